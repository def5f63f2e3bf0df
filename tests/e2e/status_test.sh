# tl status --json reports what the account service says about the stored
# token: the wallet and limit of the scenario when signed in, and each refusal
# or outage as its own state.
source "$(dirname "$0")/lib.sh"

new_home
standin_start '{"device": {"approveAfterPolls": 0, "intervalSeconds": 1}}'

log "status --json, signed out"
run_tl status --json
assert_eq 0 "$TL_STATUS" "status exit"
assert_eq signed_out "$(jq -r .authState <<<"$TL_OUT")" "auth state without token"
assert_eq 0 "$(standin_log | jq length)" "requests without a token"

sign_in
log "status --json, signed in"
run_tl status --json
assert_eq 0 "$TL_STATUS" "status exit"
status="$TL_OUT"
assert_eq signed_in "$(jq -r .authState <<<"$status")" "auth state"
assert_eq user@example.test "$(jq -r .identity <<<"$status")" "identity"
assert_eq 123450 "$(jq -r .wallet.balanceKopecks <<<"$status")" "wallet balance"
assert_eq Pro "$(jq -r .wallet.tariff.tier <<<"$status")" "tariff"
assert_eq 2027-01-31T00:00:00Z "$(jq -r .wallet.paidUntil <<<"$status")" "paid until"
assert_eq 42.5 "$(jq -r .limit.pct <<<"$status")" "limit"
assert_contains "$(jq -r .walletText <<<"$status")" "1 234,50 ₽ · PRO" "wallet text"
me="$(standin_requests /v1/tl/me)"
assert_eq "Bearer $TOKEN" "$(jq -r '.[-1].headers.authorization' <<<"$me")" "account bearer"

log "status --json when the account service says no"
# An answer slower than the client's 5 s limit counts as an outage too.
while read -r state scenario; do
  standin_scenario "$scenario"
  run_tl status --json
  assert_eq 0 "$TL_STATUS" "status exit with $scenario"
  assert_eq "$state" "$(jq -r .authState <<<"$TL_OUT")" "auth state with $scenario"
  [[ "$(jq -r .error <<<"$TL_OUT")" != null ]] || fail "no error text with $scenario"
done <<'CASES'
access_not_granted {"meStatus": 402}
invalid_credential {"meStatus": 401}
invalid_credential {"meStatus": 503}
invalid_credential {"meStatus": 502, "meHtml": true}
invalid_credential {"me": ["not", "an", "account"]}
invalid_credential {"meDelayMs": 7000}
CASES

