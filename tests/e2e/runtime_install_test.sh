# tl install-pi-runtime against a release host that misbehaves: wrong
# checksums, HTML error pages, a damaged archive. Each failure is reported and
# leaves the user's files as they were; a good release then installs Pi.
source "$(dirname "$0")/lib.sh"

archive="pi-runtime-$PI_VERSION-linux-amd64.tar.gz"
pi_root_rel=".tarnline/runtime/pi"
new_home
# After the release host, tl tries the public mirror; any request that would
# leave this machine goes to a closed local port instead.
E2E_EXTRA_ENV=("https_proxy=http://127.0.0.1:9" "HTTPS_PROXY=http://127.0.0.1:9")
standin_start '{"release": {"corruptSums": true}}'

assert_nothing_installed() {
  [[ ! -e "$E2E_HOME/$pi_root_rel" ]] || fail "$1: a Pi tree appeared"
  [[ -z "$(find "$E2E_HOME/.tarnline" -name '.pi-stage-*' -o -name '.pi-backup-*')" ]] ||
    fail "$1: staging folders left behind"
}

log "wrong checksums"
run_tl install-pi-runtime
assert_eq 1 "$TL_STATUS" "exit status"
assert_contains "$TL_ERR" "tl: could not install Pi $PI_VERSION; nothing was changed." "report"
assert_contains "$TL_ERR" "$archive" "the archive is named"
assert_nothing_installed "wrong checksums"

log "HTML error pages instead of files"
empty="$E2E_TMP/empty-release"
mkdir -p "$empty"
standin_scenario "$(jq -n --arg d "$empty" '{release: {dir: $d, htmlErrors: true}}')"
run_tl install-pi-runtime
assert_eq 1 "$TL_STATUS" "exit status"
assert_contains "$TL_ERR" "HTTP 502" "report"
assert_nothing_installed "HTML errors"

log "a good release"
standin_scenario "$(jq -n --arg d "$RELEASE_DIR" '{release: {dir: $d}}')"
run_tl install-pi-runtime
assert_eq 0 "$TL_STATUS" "exit status (stderr: $TL_ERR)"
assert_contains "$TL_ERR" "tl: Pi $PI_VERSION installed." "report"
package="$E2E_HOME/$pi_root_rel/node_modules/@earendil-works/pi-coding-agent"
[[ -x "$package/dist/cli.js" ]] || fail "no executable Pi entry"
before="$(standin_log | jq length)"
run_tl install-pi-runtime
assert_eq 0 "$TL_STATUS" "second run"
assert_eq "$before" "$(standin_log | jq length)" "requests when Pi is in place"

log "a damaged archive that its checksum vouches for"
# A stale tree makes tl reinstall; the damaged download must not replace it.
jq '.version = "0.86.0"' "$package/package.json" >"$E2E_TMP/stale.json"
cp "$E2E_TMP/stale.json" "$package/package.json"
damaged="$E2E_TMP/damaged-release"
mkdir -p "$damaged/bin"
head -c 100000 "$RELEASE_DIR/bin/$archive" >"$damaged/bin/$archive"
(cd "$damaged/bin" && sha256sum "$archive") >"$damaged/SHA256SUMS"
standin_scenario "$(jq -n --arg d "$damaged" '{release: {dir: $d}}')"
run_tl install-pi-runtime
assert_eq 1 "$TL_STATUS" "exit status"
assert_contains "$TL_ERR" "unpack Pi runtime" "report"
assert_eq 0.86.0 "$(jq -r .version "$package/package.json")" "the previous tree is kept"
[[ -z "$(find "$E2E_HOME/.tarnline" -name '.pi-stage-*' -o -name '.pi-backup-*')" ]] ||
  fail "staging folders left behind"
