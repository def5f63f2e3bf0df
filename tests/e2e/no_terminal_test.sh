# Refused sessions without a terminal: no token gives the gate's auth-failed
# line (bare tl) or the not-logged-in refusal (tl --raw); a rejected token and
# an account service that keeps failing are refused too. Each exits 1 and
# nothing is installed or configured.
source "$(dirname "$0")/lib.sh"

new_home
standin_start '{}'

log "bare tl"
run_tl
assert_eq 1 "$TL_STATUS" "exit status"
assert_eq 'tl: auth failed: session token missing or expired — re-authenticate with `tl login`' \
  "$TL_ERR" "refusal line"
assert_eq "" "$TL_OUT" "standard output"

log "tl --raw"
run_tl --raw
assert_eq 1 "$TL_STATUS" "exit status"
assert_contains "$TL_ERR" 'Not logged in. Run `tl login` to authenticate' "refusal"

log "a token the service rejects"
printf 'tl_revoked' >"$E2E_HOME/.tarnline/token"
chmod 0600 "$E2E_HOME/.tarnline/token"
standin_scenario '{"meStatus": 401}'
run_tl --raw
assert_eq 1 "$TL_STATUS" "exit status"
assert_contains "$TL_ERR" "Session token rejected by auth server (likely expired or revoked)." "refusal"
assert_eq "tl_revoked" "$(tr -d '[:space:]' <"$E2E_HOME/.tarnline/token")" "the stored token is kept"

log "an account service that keeps failing"
standin_scenario '{"meFailures": [502, 502]}'
run_tl --raw
assert_eq 1 "$TL_STATUS" "exit status"
assert_contains "$TL_ERR" "Session verification unavailable; try again: " "refusal"

# Nothing was installed or configured for a refused session.
[[ ! -e "$E2E_HOME/.tarnline/runtime" ]] || fail "a runtime was installed for a refused session"
[[ ! -e "$E2E_HOME/.pi" ]] || fail "Pi's folder was touched for a refused session"
assert_eq 0 "$(standin_log | jq '[.[] | select(.path != "/v1/tl/me")] | length')" "requests besides the account checks"
