# The release for all four platforms as make-release writes it (the fixture
# dist-all, from this build's tl, the arm64 one and the two Mac builds):
# every platform's tl, Node and Pi listed and right, the Mac files as a Mac
# needs them (judged by the files: no Mac runs here), one notices file for
# both systems, the installer on an Apple-silicon stand-in taking the real
# Mac build up to its run; and make-release refusing Mac builds it must not
# ship, and write-notices two versions of one library.
source "$(dirname "$0")/lib.sh"
: "${TL_ARM64_BINARY:?}" "${TL_MACOS_BINARY:?}" "${TL_MACOS_ARM64_BINARY:?}" "${TL_MACHO_CHECK:?}"

dist="$TL_E2E_FIXTURES/dist-all"
version="$(jq -r .version "$dist/version.json")"
node_version="$(jq -r .node "$dist/version.json")"

log "version.json names the four builds; SHA256SUMS lists every file, and every file matches"
assert_eq '{"darwin/amd64":"bin/tl-darwin-amd64","darwin/arm64":"bin/tl-darwin-arm64","linux/amd64":"bin/tl-linux-amd64","linux/arm64":"bin/tl-linux-arm64"}' \
  "$(jq -cS .artifacts "$dist/version.json")" "artifacts"
assert_eq "$PI_VERSION" "$(jq -r .pi "$dist/version.json")" "Pi"
expected_files="$(
  for platform in linux-amd64 linux-arm64 darwin-amd64 darwin-arm64; do
    node_arch="${platform#*-}"
    node_arch="${node_arch/amd64/x64}"
    printf '%s\n' "tl-$platform" "pi-runtime-$PI_VERSION-$platform.tar.gz" "node-v$node_version-${platform%-*}-$node_arch.tar.gz"
  done
  printf '%s\n' install.sh version.json NOTICES.txt
)"
assert_eq "$(LC_ALL=C sort <<<"$expected_files")" "$(awk '{ print $2 }' "$dist/SHA256SUMS")" "the files listed"
assert_eq "$(LC_ALL=C sort <<<"$expected_files")" \
  "$(cd "$dist" && find . -type f ! -name SHA256SUMS -printf '%f\n' | LC_ALL=C sort)" "the files there"
while read -r digest name; do
  file="$dist/$name"
  [[ -f "$file" ]] || file="$dist/bin/$name"
  assert_eq "$digest" "$(sha256sum "$file" | cut -d' ' -f1)" "the digest of $name"
done <"$dist/SHA256SUMS"
cmp -s "$TL_SOURCE_DIR/tools/release/install.sh" "$dist/install.sh" || fail "install.sh is not the source's"

log "the Mac tl are the builds byte for byte, and their files hold what a Mac needs"
cmp -s "$TL_MACOS_BINARY" "$dist/bin/tl-darwin-amd64" || fail "tl-darwin-amd64 is not the Intel build"
cmp -s "$TL_MACOS_ARM64_BINARY" "$dist/bin/tl-darwin-arm64" || fail "tl-darwin-arm64 is not the Apple-silicon build"
"$TL_MACHO_CHECK" --arch x86_64 --floor 11.0 "$dist/bin/tl-darwin-amd64"
signature="$("$TL_MACHO_CHECK" --arch aarch64 --floor 11.0 "$dist/bin/tl-darwin-arm64")"
echo "$signature"
assert_contains "$signature" "all match" "the arm64 tl's signature"

log "each Mac's Node: its own architecture, signature intact, npm laid in as on Linux"
npm_version() { jq -r .version "$1/node/lib/node_modules/npm/package.json"; }
tar -C "$E2E_TMP" -xzf "$dist/bin/node-v$node_version-linux-x64.tar.gz" node/lib/node_modules/npm/package.json
linux_npm="$(npm_version "$E2E_TMP")"
for pair in x64:x86_64 arm64:aarch64; do
  archive="$dist/bin/node-v$node_version-darwin-${pair%:*}.tar.gz"
  name="$(basename "$archive")"
  listing="$(tar -tvzf "$archive")"
  assert_eq "node" "$(awk '{ print $6 }' <<<"$listing" | cut -d/ -f1 | sort -u)" "$name: its top folder"
  assert_contains "$listing" " node/bin/npm -> ../lib/node_modules/npm/bin/npm-cli.js" "$name: npm's link"
  rm -rf "$E2E_TMP/mac-node"
  mkdir "$E2E_TMP/mac-node"
  tar -C "$E2E_TMP/mac-node" -xzf "$archive" node/bin/node node/lib/node_modules/npm/package.json
  assert_contains "$("$TL_MACHO_CHECK" --arch "${pair#*:}" --floor 11.0 "$E2E_TMP/mac-node/node/bin/node")" "all match" \
    "$name: the Node's signature"
  assert_eq "$linux_npm" "$(npm_version "$E2E_TMP/mac-node")" "$name: its npm"
done

log "the Macs' Pi trees differ from Linux's only in the bundler's platform package"
for platform in darwin-amd64 darwin-arm64; do
  cpu="${platform#*-}"
  cpu="${cpu/amd64/x64}"
  assert_eq "make-release: what differs between the linux-amd64 and $platform Pi trees:
  node_modules/.package-lock.json: differs (npm's record of the packages it laid down)
  node_modules/@esbuild/darwin-$cpu: only in pi-runtime-$PI_VERSION-$platform.tar.gz (platform package: darwin $cpu)
  node_modules/@esbuild/linux-x64: only in pi-runtime-$PI_VERSION-linux-amd64.tar.gz (platform package: linux x64)" \
    "$(grep -A3 "^make-release: what differs between the linux-amd64 and $platform " "$TL_E2E_FIXTURES/dist-all.log")" \
    "$platform: make-release's comparison"
done

log "one notices file: every library once, each system's C++ runtime marked as its own"
headings="$(grep -A1 '^=====' "$dist/NOTICES.txt" | grep -v '^=\|^--')"
for library in OpenSSL zlib libarchive curl fmt utf8proc nlohmann-json CLI11; do
  assert_eq 1 "$(grep -c "^$library " <<<"$headings")" "sections for $library"
done
assert_contains "$headings" "GCC C++ runtime" "the Linux builds' runtime"
assert_eq 1 "$(grep -c '^GCC C++ runtime .*(in the Linux builds)$' <<<"$headings")" "GCC's runtime, in the Linux builds"
assert_eq 1 "$(grep -c '^LLVM libc++ .*(in the macOS builds)$' <<<"$headings")" "LLVM's libc++, in the macOS builds"
assert_eq 1 "$(grep -c '^Zig compiler_rt .*(in the macOS builds)$' <<<"$headings")" "Zig's compiler_rt, in the macOS builds"
assert_contains "$(head -n 3 "$dist/NOTICES.txt")" "the GNU C Library on Linux, libSystem on macOS" "the system libraries"

log "the installer on an Apple-silicon stand-in takes the real Mac build, up to its run"
new_home
standin_start '{}' "$dist"
fake="$E2E_TMP/fake-mac"
mkdir -p "$fake"
printf '#!/bin/sh\ncase "$1" in -s) echo Darwin ;; -m) echo arm64 ;; esac\n' >"$fake/uname"
printf '#!/bin/sh\necho 15.1\n' >"$fake/sw_vers"
printf '#!/bin/sh\necho 0\n' >"$fake/sysctl"
chmod +x "$fake"/*
run_installer_file "$dist/install.sh" "$fake:/usr/bin:/bin"
assert_eq 1 "$INSTALL_STATUS" "the installer's status"
assert_contains "$INSTALL_ERR" "tl: the downloaded tl does not run on this machine: " "the run check"
assert_eq '["/tl/SHA256SUMS","/tl/bin/tl-darwin-arm64"]' "$(standin_log | jq -c '[.[] | .path]')" "downloads"

log "make-release refuses Mac builds it must not ship, before it makes anything"
cp "$TL_MACOS_ARM64_BINARY" "$E2E_TMP/broken-signature"
# One byte of the code, well inside the signed pages: its page hash no longer matches.
printf 'x' | dd of="$E2E_TMP/broken-signature" bs=1 seek=65536 conv=notrunc status=none
sed "s/$version/v9.9.99/" "$TL_MACOS_BINARY" >"$E2E_TMP/other-version"
chmod +x "$E2E_TMP/broken-signature" "$E2E_TMP/other-version"
# case: the Intel and Apple-silicon tl given, then what the refusal names.
declare -A given=(
  [swapped]="$TL_MACOS_ARM64_BINARY $TL_MACOS_BINARY"
  [broken-signature]="$TL_MACOS_BINARY $E2E_TMP/broken-signature"
  [other-version]="$E2E_TMP/other-version $TL_MACOS_ARM64_BINARY"
)
declare -A refusal=(
  [swapped]="make-release: $TL_MACOS_ARM64_BINARY is not a darwin-amd64 tl for macOS 11 and up with a valid signature"
  [broken-signature]="make-release: $E2E_TMP/broken-signature is not a darwin-arm64 tl for macOS 11 and up with a valid signature"
  [other-version]="make-release: $E2E_TMP/other-version does not carry the version $version of the other platforms' tl"
)
for name in swapped broken-signature other-version; do
  read -r intel apple <<<"${given[$name]}"
  set +e
  TL_RELEASE_CACHE="$TL_E2E_FIXTURES/release-cache" "$TL_SOURCE_DIR/tools/release/make-release" \
    --tl "$TL_BINARY" --tl-linux-arm64 "$TL_ARM64_BINARY" --tl-darwin-amd64 "$intel" --tl-darwin-arm64 "$apple" \
    "$E2E_TMP/release-$name" >"$E2E_TMP/make-release.out" 2>"$E2E_TMP/make-release.err"
  status=$?
  set -e
  assert_eq 1 "$status" "$name: status"
  assert_contains "$(cat "$E2E_TMP/make-release.err")" "${refusal[$name]}" "$name: message"
  [[ ! -e "$E2E_TMP/release-$name" ]] || fail "$name: a release was made"
done

log "one notices file cannot name two versions of a library: write-notices refuses them"
for system in linux macos; do
  mkdir -p "$E2E_TMP/toolchain-$system/bundle/licenses"
  echo "zlib licence" >"$E2E_TMP/toolchain-$system/bundle/licenses/zlib.txt"
done
printf 'zlib\t1.2.13.dfsg (Debian 1:1.2.13.dfsg-1)\tlicenses/zlib.txt\n' >"$E2E_TMP/toolchain-linux/bundle/BUNDLED"
printf 'zlib\t1.3.dfsg (Debian 1:1.3.dfsg-3, built for macOS)\tlicenses/zlib.txt\n' >"$E2E_TMP/toolchain-macos/bundle/BUNDLED"
set +e
"$TL_SOURCE_DIR/tools/release/write-notices" "$E2E_TMP/NOTICES.txt" \
  --linux "$E2E_TMP/toolchain-linux" --macos "$E2E_TMP/toolchain-macos" 2>"$E2E_TMP/notices.err"
status=$?
set -e
assert_eq 1 "$status" "write-notices' status"
assert_eq "write-notices: the Linux and macOS builds carry different versions of zlib (1.2.13.dfsg (Debian 1:1.2.13.dfsg-1); 1.3.dfsg (Debian 1:1.3.dfsg-3, built for macOS)); one NOTICES.txt cannot name both" \
  "$(cat "$E2E_TMP/notices.err")" "write-notices' refusal"
[[ ! -e "$E2E_TMP/NOTICES.txt" ]] || fail "a notices file was written"
