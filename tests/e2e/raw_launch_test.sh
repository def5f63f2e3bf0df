# tl --raw on a machine with only tl and a Node 22 on the search path: the Pi
# tree comes from the release host, verified and unpacked; the provider
# extension, the settings and the web-search package (a real npm ci) are put in
# place; the real Pi starts in the terminal and a prompt typed into it reaches
# the relay with the session token and the provider header, and the echoed
# reply shows on the screen. Pi's exit status becomes tl's. tl's own requests
# go over HTTPS, trusting a throw-away authority through SSL_CERT_FILE.
source "$(dirname "$0")/lib.sh"
E2E_TLS=1

new_home
standin_start '{"device": {"approveAfterPolls": 0, "intervalSeconds": 1}}'
sign_in

log "first launch installs and configures"
term_start "$TL_BINARY" --raw
# The first launch downloads Pi and runs npm ci: generous limit.
pi_wait_ready 400

pi_root="$E2E_HOME/.tarnline/runtime/pi"
cli="$pi_root/node_modules/@earendil-works/pi-coding-agent/dist/cli.js"
[[ -f "$cli" && -x "$cli" ]] || fail "Pi's entry point is not installed"
assert_eq "$PI_VERSION" "$(jq -r .version "$pi_root/node_modules/@earendil-works/pi-coding-agent/package.json")" "installed Pi"
[[ -z "$(find "$E2E_HOME/.tarnline/runtime" -maxdepth 1 -name '.pi-*')" ]] || fail "staging folders left behind"
assert_eq 1 "$(standin_requests /tl/bin/pi-runtime-$PI_VERSION-linux-amd64.tar.gz | jq length)" "archive downloads"

agent="$E2E_HOME/.pi/agent"
[[ -f "$agent/extensions/tarnline.ts" ]] || fail "provider extension missing"
assert_eq 600 "$(stat -c %a "$agent/extensions/tarnline.ts")" "provider extension mode"
settings="$(cat "$agent/settings.json")"
assert_eq tarn-codex "$(jq -r .defaultProvider <<<"$settings")" "default provider"
assert_eq gpt-6.1-sol "$(jq -r .defaultModel <<<"$settings")" "default model"
search="$agent/tarnline/pi-web-access-0.13.0-tarn.1"
assert_eq "$search" "$(jq -r '.packages[-1]' <<<"$settings")" "web-search package entry"
[[ -f "$search/node_modules/@mozilla/readability/package.json" ]] || fail "web-search dependencies missing"
[[ -z "$(find "$agent/tarnline" -maxdepth 1 -name '.pi-web-access-*')" ]] || fail "web-search staging left behind"

pi="$(term_pi_pid)"
[[ -n "$pi" ]] || fail "no Pi process under tl"
assert_eq "$TL_BINARY" "$(proc_env "$pi" TL_BOOTSTRAP_EXECUTABLE)" "bootstrap executable"
assert_eq "$NODE22_BIN:/usr/bin:/bin" "$(proc_env "$pi" PATH)" "the child's search path is the launcher's"
# The search path's Node runs Pi's bundle through tl's entry file.
assert_eq "$(readlink -f "$NODE22_BIN/node")" "$(readlink "/proc/$pi/exe")" "Pi's Node"
assert_eq "" "$(proc_env "$pi" NODE_COMPILE_CACHE)" "NODE_COMPILE_CACHE in Pi's environment"

log "a prompt reaches the relay and the reply shows"
term_type "hello through tl"
term_keys Enter
term_wait "echo: hello through tl"
relay="$(standin_requests /codex/responses)"
assert_eq 1 "$(jq length <<<"$relay")" "relay requests"
assert_eq "Bearer $TOKEN" "$(jq -r '.[0].headers.authorization' <<<"$relay")" "relay bearer"
assert_eq codex-main "$(jq -r '.[0].headers["x-tarn-provider"]' <<<"$relay")" "provider header"
assert_eq gpt-6.1-sol "$(jq -r '.[0].body | fromjson | .model' <<<"$relay")" "model"

pi_quit
term_wait_exit 60
assert_eq 0 "$TERM_STATUS" "tl's status after Pi quit"
cache="$E2E_HOME/.tarnline/cache/node-compile"
assert_eq 700 "$(stat -c %a "$cache")" "the compile cache folder's mode"
[[ -n "$(find "$cache" -type f -print -quit)" ]] || fail "nothing in the private compile cache after Pi ended"

log "second launch: nothing to install; a Pi ended by a signal gives 1"
tmux -S "$E2E_TMUX" kill-server
term_start "$TL_BINARY" --raw
pi_wait_ready 120
assert_eq 1 "$(standin_requests /tl/bin/pi-runtime-$PI_VERSION-linux-amd64.tar.gz | jq length)" "archive downloads"
pi="$(term_pi_pid)"
kill -KILL "$pi"
term_wait_exit 60
assert_eq 1 "$TERM_STATUS" "tl's status after Pi was killed"
