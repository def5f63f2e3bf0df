# The installer's macOS branches, run here with stand-ins first on the
# search path for the programs only a Mac has or answers differently
# (uname, sw_vers, sysctl): which build each kind of Mac gets, a macOS
# below the floor refused before any download, no glibc checks, SHA-256
# through shasum, and the PATH advice for a Mac's zsh. No Mac runs here: the
# release's Mac programs are stand-ins too, so each case ends at the
# deciding check, the run of the downloaded tl, where the stand-in says which
# one it is. One case runs a whole install, with this machine's tl and Node
# standing in for the Mac ones.
source "$(dirname "$0")/lib.sh"

# A private copy of the release with Mac files beside the Linux ones (never
# edit the shared fixture through a hard link: replace whole files).
release="$E2E_TMP/release"
cp -al "$DIST_DIR" "$release" 2>/dev/null || cp -a "$DIST_DIR" "$release"
node_version="$(jq -r .node "$DIST_DIR/version.json")"
replace() { # FILE CONTENT-FROM
  rm -f "$1"
  cp "$2" "$1"
}
# list FILE...: SHA256SUMS is the Linux release's plus these files.
list() {
  { cat "$DIST_DIR/SHA256SUMS"
    local file
    for file in "$@"; do
      printf '%s  %s\n' "$(sha256sum "$release/bin/$file" | cut -d' ' -f1)" "$file"
    done; } >"$E2E_TMP/sums"
  replace "$release/SHA256SUMS" "$E2E_TMP/sums"
}
mac_files=(tl-darwin-amd64 tl-darwin-arm64 "node-v$node_version-darwin-x64.tar.gz" "node-v$node_version-darwin-arm64.tar.gz")
for file in "${mac_files[@]}"; do
  case "$file" in
    tl-*) printf '#!/bin/sh\necho "stand-in %s" >&2\nexit 1\n' "$file" >"$E2E_TMP/$file" ;;
    *) printf 'stand-in %s\n' "$file" >"$E2E_TMP/$file" ;;
  esac
  chmod 0755 "$E2E_TMP/$file"
  replace "$release/bin/$file" "$E2E_TMP/$file"
done

new_home
standin_start '{}' "$release"

# mac FOLDER SYSTEM MACHINE TRANSLATED MACOS: stand-ins in FOLDER for a Mac's
# uname, sysctl (TRANSLATED: what sysctl.proc_translated says, "" for an
# Intel Mac, which has no such key) and sw_vers (MACOS: its product version,
# "" for none); and a glibc too old and a musl, which a Mac must not be
# asked about.
mac() {
  mkdir -p "$1"
  printf '#!/bin/sh\ncase "$1" in -s) echo %s ;; -m) echo %s ;; *) exit 1 ;; esac\n' "$2" "$3" >"$1/uname"
  if [[ -n "$4" ]]; then
    printf '#!/bin/sh\n[ "$1 $2" = "-n sysctl.proc_translated" ] && echo %s\n' "$4" >"$1/sysctl"
  else
    printf '#!/bin/sh\necho "sysctl: unknown oid '"'"'$2'"'"'" >&2\nexit 1\n' >"$1/sysctl"
  fi
  if [[ -n "$5" ]]; then
    printf '#!/bin/sh\n[ "$1" = -productVersion ] && echo %s\n' "$5" >"$1/sw_vers"
  fi
  printf '#!/bin/sh\necho "glibc 2.17"\n' >"$1/getconf"
  printf '#!/bin/sh\necho "musl libc (x86_64)" >&2\nexit 1\n' >"$1/ldd"
  chmod +x "$1"/*
}

standin_log_length() { standin_log | jq length; }

log "a release made before the Mac builds: refused before anything but the checksum list is fetched"
list
mac "$E2E_TMP/fake/old-release" Darwin arm64 0 14.5
before="$(standin_log_length)"
run_installer_file "$release/install.sh" "$E2E_TMP/fake/old-release:/usr/bin:/bin"
assert_eq 1 "$INSTALL_STATUS" "status"
assert_eq "tl: $STANDIN_URL/tl has no tl for macOS on Apple silicon (tl-darwin-arm64 is not in its SHA256SUMS). Nothing was changed." \
  "$INSTALL_ERR" "message"
assert_eq "/tl/SHA256SUMS" "$(standin_log | jq -r --argjson from "$before" '[.[$from:][] | .path] | join(" ")')" "downloads"

list "${mac_files[@]}"
no_sha256sum="$(system_path_without sha256sum)"

log "each kind of Mac: its build, checked and tried (the deciding check), or a refusal before any download"
# case: system, machine, sysctl.proc_translated and sw_vers ('' for none:
# an Intel Mac has no such key); the search path after the stand-ins where
# it is not /usr/bin:/bin; then the tl it gets or the refusal.
declare -A machines=(
  [apple-silicon]="Darwin arm64 0 14.5"
  [rosetta]="Darwin x86_64 1 13.6.7"
  [intel]="Darwin x86_64 '' 11.0"
  [intel-too-old]="Darwin x86_64 '' 10.15.7"
  [apple-silicon-without-sw_vers]="Darwin arm64 0 ''"
  [apple-silicon-shasum-only]="Darwin arm64 0 15.1"
)
declare -A search_paths=([apple-silicon-shasum-only]="$no_sha256sum")
declare -A expected=(
  [apple-silicon]=tl-darwin-arm64
  [rosetta]=tl-darwin-arm64
  [intel]=tl-darwin-amd64
  [intel-too-old]="tl: this Mac runs macOS 10.15.7; tl needs macOS 11 (Big Sur) or newer. Update macOS and run this again."
  [apple-silicon-without-sw_vers]=tl-darwin-arm64
  [apple-silicon-shasum-only]=tl-darwin-arm64
)
for name in apple-silicon rosetta intel intel-too-old apple-silicon-without-sw_vers apple-silicon-shasum-only; do
  eval "fields=(${machines[$name]})"
  mac "$E2E_TMP/fake/$name" "${fields[@]}"
  before="$(standin_log_length)"
  run_installer_file "$release/install.sh" "$E2E_TMP/fake/$name:${search_paths[$name]:-/usr/bin:/bin}"
  fetched="$(standin_log | jq -r --argjson from "$before" '[.[$from:][] | .path] | join(" ")')"
  assert_eq 1 "$INSTALL_STATUS" "$name: status"
  case "${expected[$name]}" in
    tl-*)
      assert_eq "tl: the downloaded tl does not run on this machine: stand-in ${expected[$name]}" "$INSTALL_ERR" "$name: message"
      assert_eq "/tl/SHA256SUMS /tl/bin/${expected[$name]}" "$fetched" "$name: downloads"
      ;;
    *)
      assert_eq "${expected[$name]}" "$INSTALL_ERR" "$name: message"
      assert_eq "" "$fetched" "$name: downloads"
      ;;
  esac
  assert_eq "" "$(find "$E2E_HOME" -name '.install*' -o -name '.node-stage-*')" "$name: work files left behind"
  [[ ! -e "$E2E_HOME/.local" && ! -e "$E2E_HOME/.tarnline/runtime/node" ]] || fail "$name: something was installed"
done

log "a whole install on Apple silicon with shasum alone, this machine's tl and Node standing in for the Mac ones"
cp "$TL_BINARY" "$E2E_TMP/tl-darwin-arm64"
replace "$release/bin/tl-darwin-arm64" "$E2E_TMP/tl-darwin-arm64"
replace "$release/bin/node-v$node_version-darwin-arm64.tar.gz" "$DIST_DIR/bin/node-v$node_version-linux-x64.tar.gz"
list "${mac_files[@]}"
run_installer_file "$release/install.sh" "$E2E_TMP/fake/apple-silicon-shasum-only:$no_sha256sum"
assert_eq 0 "$INSTALL_STATUS" "status (stderr: $INSTALL_ERR)"
tl_version="$(jq -r .version "$DIST_DIR/version.json")"
runtime="$E2E_HOME/.tarnline/runtime"
assert_contains "$INSTALL_OUT" "tl: tl $tl_version installed to $E2E_HOME/.local/bin/tl" "summary"
assert_contains "$INSTALL_OUT" "tl: Node $node_version installed in $runtime/node" "summary"
assert_eq "node-v$node_version-darwin-arm64.tar.gz" "$(jq -r .node.archive "$runtime/manifest.json")" "the manifest's Node archive"
assert_eq "$(sha256sum "$release/bin/node-v$node_version-darwin-arm64.tar.gz" | cut -d' ' -f1)" \
  "$(jq -r .node.sha256 "$runtime/manifest.json")" "the manifest's digest (through shasum)"
cmp -s "$TL_BINARY" "$E2E_HOME/.local/bin/tl" || fail "the installed tl is not the released one"
assert_contains "$INSTALL_OUT" "tl: $E2E_HOME/.local/bin is not on your PATH; add it (for example in ~/.zprofile):" "the PATH advice"
