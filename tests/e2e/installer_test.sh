# From a fresh HOME to a chatting Pi the way a new user gets there on a
# machine without Node or npm of its own: the installer piped from the
# release host into sh, then a sign-in and a launch in a terminal, with the
# system folders less Node and npm as the search path. Pi runs on the managed
# Node the installer laid down, with the slim web-search package its first
# launch installed with the managed npm: the model's web_search call goes
# through that package to the relay. A second installer run, fetched with
# wget on a search path without curl and run by dash, finds everything
# current and changes nothing.
source "$(dirname "$0")/lib.sh"

new_home
# The release as make-release writes it; one made before it wrote notices
# gets a notices file here, listed like the rest.
release="$E2E_TMP/release"
cp -al "$DIST_DIR" "$release" 2>/dev/null || cp -a "$DIST_DIR" "$release"
if [[ ! -f "$release/NOTICES.txt" ]]; then
  printf 'zlib 1.2.13: zlib licence\n' >"$release/NOTICES.txt"
  { grep -v ' NOTICES.txt$' "$DIST_DIR/SHA256SUMS"; sha256sum "$release/NOTICES.txt" | sed "s| .*|  NOTICES.txt|"; } >"$E2E_TMP/sums"
  rm -f "$release/SHA256SUMS"
  cp "$E2E_TMP/sums" "$release/SHA256SUMS"
fi
# The relay asks for one web search (no browser curator) before it echoes.
standin_start '{"device": {"approveAfterPolls": 0, "intervalSeconds": 1},
  "relay": {"toolCall": {"name": "web_search", "arguments": {"query": "tarnline release notes", "workflow": "none"}}}}' "$release"
tl_version="$(jq -r .version "$DIST_DIR/version.json")"
node_archive="$(cd "$DIST_DIR/bin" && ls node-v*-linux-x64.tar.gz)"
node_version="${node_archive#node-v}"
node_version="${node_version%-linux-x64.tar.gz}"
runtime="$E2E_HOME/.tarnline/runtime"

no_node="$(system_path_without node nodejs npm npx corepack)"
if PATH="$no_node" command -v node npm >/dev/null; then fail "node or npm left on $no_node"; fi
E2E_INSTALL_PATH="$no_node"

log "first install"
run_installer sh
assert_eq 0 "$INSTALL_STATUS" "installer status (stderr: $INSTALL_ERR)"
assert_contains "$INSTALL_OUT" "tl: tl $tl_version installed to $E2E_HOME/.local/bin/tl" "summary"
assert_contains "$INSTALL_OUT" "tl: Node $node_version installed in $runtime/node" "summary"
assert_contains "$INSTALL_OUT" "tl: $E2E_HOME/.local/bin is not on your PATH" "the PATH hint"
assert_contains "$INSTALL_OUT" "export PATH=\"$E2E_HOME/.local/bin:\$PATH\"" "the PATH line"
assert_contains "$INSTALL_ERR" "tl: Pi $PI_VERSION installed." "Pi through tl install-pi-runtime"
assert_contains "$INSTALL_OUT" "tl: Pi $PI_VERSION installed in $runtime/pi" "summary"
cmp -s "$TL_BINARY" "$E2E_HOME/.local/bin/tl" || fail "the installed tl is not the released one"
notices="$E2E_HOME/.local/share/tarnline/NOTICES.txt"
assert_contains "$INSTALL_OUT" "tl: notices of the software tl carries in $notices" "summary"
cmp -s "$release/NOTICES.txt" "$notices" || fail "the installed notices are not the released ones"
assert_eq 644 "$(stat -c %a "$notices")" "mode of the notices"
assert_eq 755 "$(stat -c %a "$E2E_HOME/.local/bin/tl")" "mode of tl"
assert_eq "v$node_version" "$("$runtime/node/bin/node" --version)" "the managed Node"
assert_eq "../lib/node_modules/npm/bin/npm-cli.js" "$(readlink "$runtime/node/bin/npm")" "the managed npm's link"
assert_eq "$node_version" "$(jq -r .node.version "$runtime/manifest.json")" "manifest"
[[ -f "$runtime/pi/node_modules/@earendil-works/pi-coding-agent/dist/cli.js" ]] || fail "no Pi tree"
leftovers="$(find "$E2E_HOME" -name '.install*' -o -name '.node-stage-*' -o -name '.tl-install-*' -o -name '.pi-stage-*')"
assert_eq "" "$leftovers" "work files left behind"
assert_eq 700 "$(stat -c %a "$runtime")" "mode of the runtime folder"

log "second install changes nothing"
before="$(tree_state "$E2E_HOME/.tarnline" "$E2E_HOME/.local")"
node_downloads="$(standin_requests "/tl/bin/$node_archive" | jq length)"
E2E_INSTALL_PATH="$(system_path_without node nodejs npm npx corepack curl)"
run_installer dash wget
assert_eq 0 "$INSTALL_STATUS" "second installer status (stderr: $INSTALL_ERR)"
assert_contains "$INSTALL_OUT" "everything is already current (tl $tl_version, Node $node_version, Pi $PI_VERSION); nothing was changed." "second summary"
assert_eq "" "$INSTALL_ERR" "second run's messages"
assert_eq "$before" "$(tree_state "$E2E_HOME/.tarnline" "$E2E_HOME/.local")" "files after the second run"
assert_eq "$node_downloads" "$(standin_requests "/tl/bin/$node_archive" | jq length)" "Node downloads"

log "sign in and launch without Node or npm on the PATH"
TL_RUN_BINARY="$E2E_HOME/.local/bin/tl"
E2E_PATH="$no_node"
sign_in
term_start "$TL_RUN_BINARY" --raw
pi_wait_ready 400
pi="$(term_pi_pid)"
[[ -n "$pi" ]] || fail "no Pi process under tl"
assert_eq "$runtime/node/bin/node" "$(readlink "/proc/$pi/exe")" "Pi's Node"
term_type "installed and chatting"
term_keys Enter
term_wait "echo: installed and chatting" 120
search="$(standin_requests /codex/responses | jq '[.[] | select(.body | contains("web_search_call.action.sources"))]')"
assert_eq 1 "$(jq length <<<"$search")" "web searches through the relay"
assert_contains "$(jq -r '.[0].body' <<<"$search")" "tarnline release notes" "the search request"
assert_eq "Bearer $TOKEN" "$(jq -r '.[0].headers.authorization' <<<"$search")" "the search's bearer"
package="$E2E_HOME/.pi/agent/tarnline/pi-web-access-0.13.0-tarn.1"
packages="$(jq '[.packages | keys[] | select(startswith("node_modules/"))] | length' "$package/node_modules/.package-lock.json")"
((packages <= 25)) || fail "the web-search package installed $packages packages"
[[ ! -e "$package/node_modules/@earendil-works" ]] || fail "Pi's packages were installed beside the web-search package"
pi_quit
term_wait_exit 60
assert_eq 0 "$TERM_STATUS" "tl's status"
