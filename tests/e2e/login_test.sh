# A fresh HOME with only tl: the device login in its JSON form stores a
# private token; a second login revokes the session it replaces; failed
# logins report their reason and keep the stored token. Over HTTPS, tl
# trusting a throw-away authority through SSL_CERT_FILE.
source "$(dirname "$0")/lib.sh"
E2E_TLS=1

new_home
standin_start '{"device": {"approveAfterPolls": 1, "intervalSeconds": 1, "userCode": "TARN-E2E1"}}'

log "login --json"
run_tl login --json
assert_eq 0 "$TL_STATUS" "login status (stderr: $TL_ERR)"
assert_eq 2 "$(wc -l <"$E2E_TMP/tl.out")" "event lines"
prompt="$(sed -n 1p "$E2E_TMP/tl.out")"
assert_eq prompt "$(jq -r .event <<<"$prompt")" "first event"
assert_eq TARN-E2E1 "$(jq -r .userCode <<<"$prompt")" "user code"
assert_eq "$STANDIN_URL/device" "$(jq -r .verificationUrl <<<"$prompt")" "verification URL"
assert_eq 600 "$(jq -r .expiresInSeconds <<<"$prompt")" "lifetime"
assert_eq '{"event":"authorized"}' "$(sed -n 2p "$E2E_TMP/tl.out")" "second event"

token_file="$E2E_HOME/.tarnline/token"
[[ -f "$token_file" ]] || fail "no token file"
assert_eq 600 "$(stat -c %a "$token_file")" "token file mode"
token="$(tr -d '[:space:]' <"$token_file")"
[[ "$token" == tl_* ]] || fail "unexpected token [$token]"
start="$(standin_requests /v1/public/device/start)"
assert_eq tl "$(jq -r '.[0].body | fromjson | .client_id' <<<"$start")" "client id"
assert_eq 2 "$(standin_requests /v1/public/device/poll | jq length)" "polls (one pending, one approved)"

log "a second login revokes the session it replaces"
standin_scenario '{"device": {"approveAfterPolls": 0, "intervalSeconds": 1}}'
run_tl login --json
assert_eq 0 "$TL_STATUS" "second login (stderr: $TL_ERR)"
revoke="$(standin_requests /v1/public/session/revoke)"
assert_eq "Bearer $token" "$(jq -r '.[0].headers.authorization' <<<"$revoke")" "revoked token"
new_token="$(tr -d '[:space:]' <"$token_file")"
[[ -n "$new_token" && "$new_token" != "$token" ]] || fail "the token was not replaced"

log "failed logins keep the stored token"
for case in "denied denied" "expired expired" "malformed failed"; do
  read -r outcome reason <<<"$case"
  standin_scenario "{\"device\": {\"approveAfterPolls\": 0, \"intervalSeconds\": 1, \"outcome\": \"$outcome\"}}"
  run_tl login --json
  assert_eq 1 "$TL_STATUS" "login exit when $outcome"
  assert_eq "{\"event\":\"error\",\"reason\":\"$reason\"}" "$(tail -n 1 "$E2E_TMP/tl.out")" "last event when $outcome"
  assert_eq "$new_token" "$(tr -d '[:space:]' <"$token_file")" "token after $outcome"
done
standin_scenario '{"device": {"rateLimited": true}}'
run_tl login --json
assert_eq 1 "$TL_STATUS" "login exit when rate limited"
assert_eq '{"event":"error","reason":"rate_limited"}' "$TL_OUT" "rate-limited event"

