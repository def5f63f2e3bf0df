# Without a terminal and without a token, tl refuses before touching
# anything: the gate's auth-failed line and status 1, no request sent.
source "$(dirname "$0")/lib.sh"

new_home
standin_start '{}'

log "bare tl"
run_tl
assert_eq 1 "$TL_STATUS" "exit status"
assert_eq 'tl: auth failed: session token missing or expired — re-authenticate with `tl login`' \
  "$TL_ERR" "refusal line"
assert_eq "" "$TL_OUT" "standard output"

[[ ! -e "$E2E_HOME/.pi" ]] || fail "Pi's folder was touched for a refused session"
assert_eq 0 "$(standin_log | jq length)" "requests to the service"
