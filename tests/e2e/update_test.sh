# tl update against a release host that publishes a newer build (the same
# sources with another version string): a copy of the binary is replaced and
# then reports the new version, and the new binary puts its Pi in place. A
# release whose checksums do not match changes nothing.
source "$(dirname "$0")/lib.sh"
: "${TL_NEXT_BINARY:?}"

archive="pi-runtime-$PI_VERSION-linux-amd64.tar.gz"
release="$E2E_TMP/release"
mkdir -p "$release/bin"
cp "$TL_NEXT_BINARY" "$release/bin/tl-linux-amd64"
ln -s "$RELEASE_DIR/bin/$archive" "$release/bin/$archive"
{
  cat "$RELEASE_DIR/SHA256SUMS"
  (cd "$release/bin" && sha256sum tl-linux-amd64)
} >"$release/SHA256SUMS"
echo '{"version": "0.2.74", "artifacts": {"linux/amd64": "bin/tl-linux-amd64"}}' >"$release/version.json"

new_home
mkdir -p "$E2E_TMP/bin"
cp "$TL_BINARY" "$E2E_TMP/bin/tl"
TL_RUN_BINARY="$E2E_TMP/bin/tl"

log "checksums that do not match"
standin_start '{"release": {"corruptSums": true}}' "$release"
run_tl update
assert_eq 1 "$TL_STATUS" "exit status"
assert_contains "$TL_ERR" "Error: update check failed: fetch binary bin/tl-linux-amd64" "error"
cmp -s "$TL_BINARY" "$E2E_TMP/bin/tl" || fail "the binary changed after a failed update"
[[ -z "$(find "$E2E_TMP/bin" -name '.tl-update-*')" ]] || fail "temporary file left behind"

log "a newer release"
before="$(standin_requests /tl/bin/tl-linux-amd64 | jq length)"
standin_scenario '{}'
run_tl update
assert_eq 0 "$TL_STATUS" "exit status (stderr: $TL_ERR)"
assert_contains "$TL_OUT" $'Current version: v0.2.73\nChecking for updates...\ntl updated successfully. Run tl again to use the new version.' "output"
assert_contains "$TL_OUT" "tl: Pi $PI_VERSION installed." "the new binary's Pi install"
[[ -x "$E2E_HOME/.tarnline/runtime/pi/node_modules/@earendil-works/pi-coding-agent/dist/cli.js" ]] ||
  fail "no Pi after the update"
run_tl --version
assert_eq "tl v0.2.74" "$TL_OUT" "the replaced binary's version"
assert_eq 755 "$(stat -c %a "$E2E_TMP/bin/tl")" "mode of the replaced binary"

log "already current"
run_tl update
assert_eq 0 "$TL_STATUS" "exit status"
assert_contains "$TL_OUT" "Already up to date." "output"
assert_eq $((before + 1)) "$(standin_requests /tl/bin/tl-linux-amd64 | jq length)" "binary downloads"
