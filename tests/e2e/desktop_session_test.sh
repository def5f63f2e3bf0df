# The desktop application's launch: its own Node and Pi entry script through
# `tl desktop-session`, the managed transport and the compact display put in
# place, the real Pi answering from the stand-in relay in a real terminal,
# and Pi's exit status coming back as tl's.
source "$(dirname "$0")/lib.sh"

new_home
standin_start '{
  "relay": {"replyPrefix": "relay says: "},
  "providers": [{"id": "codex-main", "name": "Tarn Codex", "type": "openai-codex-oauth",
                 "models": [{"id": "gpt-6.1-sol", "default": true}]}]
}'
sign_in

agent="$E2E_HOME/.pi/agent"
pi_entry="$TL_E2E_FIXTURES/pi-tree/node_modules/@earendil-works/pi-coding-agent/dist/cli.js"
# The web-search package has its own scenario; here it would only add npm.
E2E_EXTRA_ENV=("TL_PI_MANAGED_WEB_SEARCH=off" "TL_DESKTOP_SESSION=0" "pi_skip_version_check=0")

log "refused Pi arguments start nothing"
run_tl desktop-session --node "$NODE22_BIN/node" --pi-entry "$pi_entry" -- --model gpt-6-luna
assert_eq 1 "$TL_STATUS" "exit status of a refused argument"
assert_contains "$TL_ERR" 'Error: desktop-session: Pi argument "--model" is not allowed' "refusal"
[[ ! -e "$agent/extensions" ]] || fail "a refused session touched Pi's extensions folder"

log "a desktop session"
term_start "$TL_BINARY" desktop-session --node "$NODE22_BIN/node" --pi-entry "$pi_entry" \
  -- --no-session --name "desktop e2e"
pi_wait_ready
pi="$(term_pi_pid)"
[[ -n "$pi" ]] || fail "no Pi process under tl"
assert_eq "1" "$(proc_env "$pi" TL_DESKTOP_SESSION)" "TL_DESKTOP_SESSION in Pi"
assert_eq "1" "$(proc_env "$pi" PI_SKIP_VERSION_CHECK)" "PI_SKIP_VERSION_CHECK in Pi"
assert_eq "" "$(proc_env "$pi" pi_skip_version_check)" "the other spelling is gone"
assert_eq "$TL_BINARY" "$(proc_env "$pi" TL_BOOTSTRAP_EXECUTABLE)" "TL_BOOTSTRAP_EXECUTABLE"
# Pi renames its own process, so its arguments show on the screen instead:
# the session name came through.
term_wait "desktop e2e"

term_type "hello from the desktop"
term_keys Enter
term_wait "relay says: hello from the desktop"
requests="$(standin_requests /codex/responses)"
assert_eq 1 "$(jq length <<<"$requests")" "relay requests"
assert_eq "Bearer $TOKEN" "$(jq -r '.[0].headers.authorization' <<<"$requests")" "relay bearer"

pi_quit
term_wait_exit 30
assert_eq 0 "$TERM_STATUS" "tl's exit status after Pi ended normally"

log "the managed files"
head -n 1 "$agent/extensions/tarnline-ui.ts" | grep -qx '// tarnline-managed-pi-ui-extension:v1' ||
  fail "the compact display extension is not installed"
assert_eq "fullscreen" "$(jq -r .tuiMode "$agent/settings.json")" "tuiMode"
assert_eq "false" "$(jq -r .hideThinkingBlock "$agent/settings.json")" "hideThinkingBlock"

log "Pi's own failure status comes back"
run_tl desktop-session --node "$NODE22_BIN/node" --pi-entry "$pi_entry" -- --fork no-such-session
assert_eq 1 "$TL_STATUS" "tl's exit status after Pi failed"
assert_contains "$TL_OUT$TL_ERR" "No session found matching 'no-such-session'" "Pi's own message"
assert_contains "$TL_ERR" "Error: Pi exited with status 1" "tl's report"
