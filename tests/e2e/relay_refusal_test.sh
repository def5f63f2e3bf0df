# What the account and the relay say reaches the person inside Pi: a launch
# notice computed from the wallet shows above Pi's editor until the first
# prompt, and a relay's 402 refusal shows as Pi's reply, word for word.
source "$(dirname "$0")/lib.sh"

refusal="Баланс исчерпан — пополните счёт, чтобы продолжить работу."
new_home
install_managed_node
standin_start "$(jq -n --arg refusal "$refusal" '{
  device: {approveAfterPolls: 0, intervalSeconds: 1},
  me: {userId: "user-1", email: "low@example.test",
       wallet: {balanceKopecks: 5000, todayPaid: true, fundedDays: 1, chargeRequired: false,
                tariff: {tier: "t1", weekPriceKopecks: 99000}},
       limit: {pct: 12}},
  relay: {mode: "billing402", refusal: $refusal}}')"
sign_in

term_start "$TL_BINARY" --raw
pi_wait_ready 400
term_wait "Баланс на исходе — осталось 1 день. Пополнить:"

term_type "anything at all"
term_keys Enter
term_wait "$refusal"
assert_not_contains "$(term_screen)" "Баланс на исходе" "the notice after the first prompt"
assert_eq 1 "$(standin_requests /codex/responses | jq length)" "relay requests (a refusal is not retried)"

pi_quit
term_wait_exit 60
assert_eq 0 "$TERM_STATUS" "tl's status"
