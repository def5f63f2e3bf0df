# A machine with only the downloaded tl and the distribution's Node, which is
# older than Pi supports: the launch says so in one line with the installer
# command, ends with status 1 and starts nothing, not even a Pi download.
source "$(dirname "$0")/lib.sh"

new_home
E2E_PATH="/usr/bin:/bin"
node_version="$(/usr/bin/node --version 2>/dev/null || true)"
node_path=/usr/bin/node
if [[ "$node_version" =~ ^v(2[3-9]|[3-9][0-9]|22\.(19|[2-9][0-9]))\. ]]; then
  # This machine's Node is new enough: an old one goes first on the PATH.
  mkdir -p "$E2E_TMP/old-node"
  printf '#!/bin/sh\necho v18.19.1\n' >"$E2E_TMP/old-node/node"
  chmod +x "$E2E_TMP/old-node/node"
  node_version=v18.19.1
  node_path="$E2E_TMP/old-node/node"
  E2E_PATH="$E2E_TMP/old-node:/usr/bin:/bin"
fi
standin_start '{"device": {"approveAfterPolls": 0, "intervalSeconds": 1}}'
sign_in

run_tl --raw
assert_eq 1 "$TL_STATUS" "tl's status"
if [[ -n "$node_version" ]]; then
  found="$node_path is $node_version"
else
  found="there is no node on the PATH"
fi
assert_eq "Error: Pi $PI_VERSION needs Node 22.19.0 or newer, but $found; install TL with its own Node: curl -fsSL $STANDIN_URL/tl/install.sh | sh" \
  "$TL_ERR" "the message"
assert_eq "" "$TL_OUT" "standard output"
assert_eq 0 "$(standin_log | jq '[.[] | select(.path | startswith("/tl/"))] | length')" "release host requests"
[[ ! -e "$E2E_HOME/.tarnline/runtime/pi" ]] || fail "a Pi tree was installed"
[[ ! -e "$E2E_HOME/.pi" ]] || fail "Pi's folder was touched"
