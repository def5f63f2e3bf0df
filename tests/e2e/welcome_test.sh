# The title screen on a terminal: signed in, it shows the account line built
# from the service's wallet and limit and "Запустить" starts Pi; signed out,
# it offers only "Войти", whose device login signs in and brings the full menu.
# tl's own requests go over HTTPS, trusting a throw-away authority through
# SSL_CERT_FILE.
source "$(dirname "$0")/lib.sh"
E2E_TLS=1

new_home
install_managed_node
standin_start '{"device": {"approveAfterPolls": 1, "intervalSeconds": 1, "userCode": "TARN-MENU"}}'

log "signed out: the login from the menu"
term_start "$TL_BINARY"
term_wait "Вход не выполнен"
term_wait "Войти"
assert_not_contains "$(term_screen)" "Запустить" "signed-out menu"
term_keys Enter
term_wait "Device code: TARN-MENU"
term_wait "Logged in successfully."
term_wait "Запустить"
term_wait "user@example.test · 1 234,50 ₽ · PRO"
[[ -s "$E2E_HOME/.tarnline/token" ]] || fail "the login from the menu stored no token"
term_keys q
term_wait_exit 30
assert_eq 0 "$TERM_STATUS" "status after q"

log "signed in at 80x24: the account line, the menu and the launch"
tmux -S "$E2E_TMUX" kill-server
E2E_TERM_SIZE=80x24
term_start "$TL_BINARY"
term_wait "Запустить"
term_wait "user@example.test · 1 234,50 ₽ · PRO"
term_wait "лимит использован на 42%"
screen="$(term_screen)"
for item in "Пополнить" "Проверить установку" "Открыть профиль" "Что дальше?"; do
  assert_contains "$screen" "$item" "menu"
done
# The account line is wider than the window: moving through the menu still
# leaves one frame, on the screen and in the scrollback.
term_keys Down Down Up
term_wait "●  Пополнить"
assert_eq 1 "$(term_history | grep -c 'tarnline  v')" "title lines at 80x24"
assert_eq 1 "$(term_history | grep -c 'лимит использован')" "account lines at 80x24"
term_keys Up
term_wait "●  Запустить"
term_keys Enter
pi_wait_ready 400
term_type "from the title screen"
term_keys Enter
term_wait "echo: from the title screen"
pi_quit
term_wait_exit 60
assert_eq 0 "$TERM_STATUS" "status after Pi quit"
