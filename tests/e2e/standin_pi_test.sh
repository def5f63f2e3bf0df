# The harness itself, end to end: the release host serves the Pi runtime
# archive that SHA256SUMS vouches for, and the real Pi, pointed straight at
# the stand-in relay, gets its streamed answer onto the terminal.
source "$(dirname "$0")/lib.sh"

new_home
standin_start '{"relay": {"replyPrefix": "relay says: "}}'

log "release host"
archive="pi-runtime-$PI_VERSION-linux-amd64.tar.gz"
curl -fsS "$STANDIN_URL/tl/SHA256SUMS" >"$E2E_TMP/SHA256SUMS"
curl -fsS "$STANDIN_URL/tl/bin/$archive" >"$E2E_TMP/$archive"
(cd "$E2E_TMP" && grep -F "  $archive" SHA256SUMS | sha256sum -c --quiet -) ||
  fail "the served archive does not match SHA256SUMS"

log "Pi against the relay"
agent="$E2E_TMP/agent"
mkdir -p "$agent"
jq -n --arg url "$STANDIN_URL/codex" \
  '{providers: {standin: {baseUrl: $url, api: "openai-responses", apiKey: "e2e-key", models: [{id: "m"}]}}}' \
  >"$agent/models.json"
E2E_EXTRA_ENV=("PI_CODING_AGENT_DIR=$agent")
term_start "$NODE22_BIN/node" "$TL_E2E_FIXTURES/pi-tree/node_modules/@earendil-works/pi-coding-agent/dist/cli.js" \
  --no-session --provider standin --model m
pi_wait_ready
term_type "hello from the harness"
term_keys Enter
term_wait "relay says: hello from the harness"

requests="$(standin_requests /codex/responses)"
assert_eq 1 "$(jq length <<<"$requests")" "relay requests"
assert_eq "Bearer e2e-key" "$(jq -r '.[0].headers.authorization' <<<"$requests")" "relay bearer"

pi_quit
term_wait_exit 30
assert_eq 0 "$TERM_STATUS" "Pi's exit status"
