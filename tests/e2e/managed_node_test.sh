# tl --raw on a machine set up by the product's installer: the managed Node
# tree and the Pi tree lie under ~/.tarnline/runtime. Nothing is downloaded;
# Pi runs on the managed Node with its folder, /usr/bin and /bin as the only
# search path, and chats with the relay.
source "$(dirname "$0")/lib.sh"

new_home
install_managed_node
standin_start '{"device": {"approveAfterPolls": 0, "intervalSeconds": 1}}'
sign_in

# No Node 22 on the launcher's search path: only the managed one can run Pi.
E2E_PATH="/usr/bin:/bin"
term_start "$TL_BINARY" --raw
pi_wait_ready 400

node_bin="$E2E_HOME/.tarnline/runtime/node/bin"
pi="$(term_pi_pid)"
[[ -n "$pi" ]] || fail "no Pi process under tl"
assert_eq "$node_bin/node" "$(readlink "/proc/$pi/exe")" "Pi's Node"
assert_eq "$node_bin:/usr/bin:/bin" "$(proc_env "$pi" PATH)" "the child's search path"
assert_eq 0 "$(standin_log | jq '[.[] | select(.path | startswith("/tl/"))] | length')" "release host requests"

term_type "managed node says hi"
term_keys Enter
term_wait "echo: managed node says hi"
assert_eq "Bearer $TOKEN" "$(standin_requests /codex/responses | jq -r '.[0].headers.authorization')" "relay bearer"

pi_quit
term_wait_exit 60
assert_eq 0 "$TERM_STATUS" "tl's status"
