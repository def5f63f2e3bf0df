# The installer on a machine it does not serve, cut off in transit, against
# a release host that serves the wrong thing, and killed part-way: every refusal names what failed and leaves the previous
# install exactly as it was; a kill never leaves a Node tree that tl would
# run without it being whole, and the next run repairs the install.
source "$(dirname "$0")/lib.sh"

# A private copy of the release whose files the cases replace (never edit
# the shared fixture through a hard link: replace whole files).
release="$E2E_TMP/release"
cp -al "$DIST_DIR" "$release" 2>/dev/null || cp -a "$DIST_DIR" "$release"
node_archive="$(cd "$release/bin" && ls node-v*-linux-x64.tar.gz)"
node_version="${node_archive#node-v}"
node_version="${node_version%-linux-x64.tar.gz}"
replace() { # FILE CONTENT-FROM
  rm -f "$1"
  cp "$2" "$1"
}
# A release made before make-release wrote notices gets one, listed like the rest.
if [[ ! -f "$release/NOTICES.txt" ]]; then
  printf 'zlib 1.2.13: zlib licence\n' >"$release/NOTICES.txt"
  sha256sum "$release/NOTICES.txt" | sed "s| .*|  NOTICES.txt|" >>"$E2E_TMP/notices.sum"
  cat "$DIST_DIR/SHA256SUMS" "$E2E_TMP/notices.sum" >"$E2E_TMP/sums"
  replace "$release/SHA256SUMS" "$E2E_TMP/sums"
fi
cp "$release/SHA256SUMS" "$E2E_TMP/sums.good"
cp "$release/bin/tl-linux-amd64" "$E2E_TMP/tl.good"
cp "$release/NOTICES.txt" "$E2E_TMP/notices.good"
restore() {
  replace "$release/SHA256SUMS" "$E2E_TMP/sums.good"
  replace "$release/bin/tl-linux-amd64" "$E2E_TMP/tl.good"
  replace "$release/NOTICES.txt" "$E2E_TMP/notices.good"
}

new_home
standin_start '{}' "$release"
runtime="$E2E_HOME/.tarnline/runtime"

log "other platforms, a 32-bit ARM system, musl and an old glibc: refused before any download"
fakes="$E2E_TMP/fake-bin"
mkdir -p "$fakes/freebsd" "$fakes/riscv" "$fakes/arm32" "$fakes/arm32kernel64" "$fakes/musl" "$fakes/oldglibc"
fake_uname() { # FOLDER SYSTEM MACHINE
  printf '#!/bin/sh\ncase "$1" in -s) echo %s ;; -m) echo %s ;; esac\n' "$2" "$3" >"$1/uname"
}
fake_uname "$fakes/freebsd" FreeBSD amd64
fake_uname "$fakes/riscv" Linux riscv64
fake_uname "$fakes/arm32" Linux armv7l
# A 32-bit system on a 64-bit kernel: the kernel says aarch64, and there is
# no arm64 loader (this x86-64 machine has none either).
fake_uname "$fakes/arm32kernel64" Linux aarch64
# musl's getconf knows no GNU_LIBC_VERSION; its ldd names itself on stderr.
printf '#!/bin/sh\necho "getconf: GNU_LIBC_VERSION: unknown variable" >&2\nexit 1\n' >"$fakes/musl/getconf"
printf '#!/bin/sh\nprintf "musl libc (x86_64)\\nVersion 1.2.5\\n" >&2\nexit 1\n' >"$fakes/musl/ldd"
printf '#!/bin/sh\necho "glibc 2.27"\n' >"$fakes/oldglibc/getconf"
chmod +x "$fakes"/*/*
unsupported="tl: this installer supports Linux on x86-64 and on 64-bit ARM (arm64), and macOS on Intel and Apple silicon, only; this machine is"
declare -A refusal=(
  [freebsd]="$unsupported FreeBSD on amd64."
  [riscv]="$unsupported Linux on riscv64."
  [arm32]="$unsupported Linux on armv7l."
  [arm32kernel64]="tl: this machine runs a 32-bit system on a 64-bit ARM processor (there is no /lib/ld-linux-aarch64.so.1); tl needs a 64-bit (arm64) Linux system."
  [musl]="tl: this machine's C library is musl (as on Alpine Linux); tl needs glibc 2.28 or newer and does not run on musl."
  [oldglibc]="tl: this machine has glibc 2.27; tl needs glibc 2.28 or newer (Debian 10, Ubuntu 20.04, RHEL 8 and later have it). Upgrade the system and run this again."
)
for fake in freebsd riscv arm32 arm32kernel64 musl oldglibc; do
  if [[ $fake == arm32kernel64 && -e /lib/ld-linux-aarch64.so.1 ]]; then
    echo "SKIP: $fake: this machine has an arm64 loader, so it cannot pose as a 32-bit ARM system"
    continue
  fi
  run_installer_file "$release/install.sh" "$fakes/$fake:/usr/bin:/bin"
  assert_eq 1 "$INSTALL_STATUS" "$fake: status"
  assert_eq "${refusal[$fake]}" "$INSTALL_ERR" "$fake: message"
  [[ ! -e "$runtime" ]] || fail "$fake: the runtime folder was created"
done
assert_eq 0 "$(standin_requests /tl/SHA256SUMS | jq length)" "downloads before the refusals"

log "a launcher home someone else could change: refused before any download, nothing changed through a link"
mode_of() { stat -c %a "$1"; }
shared="$E2E_TMP/shared"
declare -A home_refusal=(
  [link-to-sticky]="tl: $E2E_HOME/.tarnline is a link to $shared, which is writable by other users; link it to a folder of your own"
  [open]="tl: $E2E_HOME/.tarnline is writable by other users; run: chmod go-w $E2E_HOME/.tarnline"
  [foreign]="tl: $E2E_HOME/.tarnline belongs to another user; move it aside: mv $E2E_HOME/.tarnline $E2E_HOME/.tarnline.foreign"
)
for kind in link-to-sticky open foreign; do
  rm -rf "$E2E_HOME/.tarnline" "$shared"
  case "$kind" in
    link-to-sticky)
      # Like the shared temporary folder: everyone may write, the sticky bit set.
      mkdir -m 1777 "$shared"
      ln -s "$shared" "$E2E_HOME/.tarnline"
      ;;
    open) mkdir -m 0777 "$E2E_HOME/.tarnline" ;;
    foreign) mkdir -m 0700 "$E2E_HOME/.tarnline" && chown 12346:12346 "$E2E_HOME/.tarnline" ;;
  esac
  run_installer_file "$release/install.sh"
  assert_eq 1 "$INSTALL_STATUS" "$kind: status"
  assert_eq "${home_refusal[$kind]}" "$INSTALL_ERR" "$kind: message"
  [[ ! -e "$E2E_HOME/.tarnline/runtime" && ! -e "$E2E_HOME/.local" ]] || fail "$kind: files were made"
  if [[ $kind == link-to-sticky ]]; then
    assert_eq 1777 "$(mode_of "$shared")" "the shared folder behind the link"
  fi
done
rm -rf "$E2E_HOME/.tarnline" "$shared"
# The fix a refusal names is one command to paste as it stands, even in a
# home whose name has a space and a quote in it.
E2E_HOME="$E2E_TMP/it's my home"
mkdir -p "$E2E_HOME/.tarnline"
chmod 0777 "$E2E_HOME/.tarnline"
run_installer_file "$release/install.sh"
assert_eq 1 "$INSTALL_STATUS" "an open folder in an odd home: status"
sh -c "${INSTALL_ERR##*; run: }"
assert_eq 755 "$(mode_of "$E2E_HOME/.tarnline")" "the pasted fix for an open folder (refusal: $INSTALL_ERR)"
chown 12346:12346 "$E2E_HOME/.tarnline"
run_installer_file "$release/install.sh"
assert_eq 1 "$INSTALL_STATUS" "another user's folder in an odd home: status"
sh -c "${INSTALL_ERR##*; move it aside: }"
[[ -d "$E2E_HOME/.tarnline.foreign" && ! -e "$E2E_HOME/.tarnline" ]] ||
  fail "the pasted fix for another user's folder (refusal: $INSTALL_ERR)"
rm -rf "$E2E_HOME"
assert_eq 0 "$(standin_requests /tl/SHA256SUMS | jq length)" "downloads before the refusals"
new_home

log "an installer cut off part-way runs nothing, wherever the cut falls"
# Four hundred shells: each cut is written and checked with the shell's own
# commands, so that the shell under test is the only program a cut starts.
mapfile -t installer_lines <"$release/install.sh"
for ((cut = 1; cut < ${#installer_lines[@]}; cut++)); do
  printf '%s\n' "${installer_lines[@]:0:cut}" >"$E2E_TMP/cut.sh"
  env -i "HOME=$E2E_HOME" "PATH=/usr/bin:/bin" "TL_AUTH_HOST=$STANDIN_URL" \
    dash <"$E2E_TMP/cut.sh" >"$E2E_TMP/install.out" 2>/dev/null || true
  [[ ! -s "$E2E_TMP/install.out" ]] || fail "cut after line $cut: output [$(<"$E2E_TMP/install.out")]"
  [[ ! -e "$E2E_HOME/.tarnline/runtime" && ! -e "$E2E_HOME/.local" ]] || fail "cut after line $cut: files were made"
done
assert_eq 0 "$(standin_log | jq '[.[] | select(.path | startswith("/tl/"))] | length')" "downloads by cut-off installers"

log "a first install"
run_installer
assert_eq 0 "$INSTALL_STATUS" "the first install (stderr: $INSTALL_ERR)"
state() { tree_state "$E2E_HOME/.tarnline" "$E2E_HOME/.local"; }
good="$(state)"

# refused STDERR-PART WHAT: the installer failed with that text and nothing changed.
refused() {
  run_installer
  assert_eq 1 "$INSTALL_STATUS" "$2: status"
  assert_contains "$INSTALL_ERR" "$1" "$2: message"
  assert_eq "$good" "$(state)" "$2: the install after the refusal"
  restore
}

log "a tampered tl"
{ cat "$E2E_TMP/tl.good"; printf 'x'; } >"$E2E_TMP/tl.bad"
replace "$release/bin/tl-linux-amd64" "$E2E_TMP/tl.bad"
refused "bin/tl-linux-amd64 (the tl program) does not match the release's checksum" "tampered tl"

log "tampered notices"
{ cat "$E2E_TMP/notices.good"; printf 'x'; } >"$E2E_TMP/notices.bad"
replace "$release/NOTICES.txt" "$E2E_TMP/notices.bad"
refused "NOTICES.txt (the notices file) does not match the release's checksum" "tampered notices"

log "a new Node archive whose bytes do not match its listed digest"
sed "s/^[0-9a-f]\{64\}  $node_archive\$/$(printf '%064d' 0)  $node_archive/" "$E2E_TMP/sums.good" >"$E2E_TMP/sums.bad"
replace "$release/SHA256SUMS" "$E2E_TMP/sums.bad"
refused "bin/$node_archive (the Node $node_version archive) does not match the release's checksum" "tampered Node"
assert_eq "v$node_version" "$("$runtime/node/bin/node" --version)" "the old managed Node still runs"

log "an HTML page in place of tl, and of the checksum list"
printf '<!DOCTYPE html>\n<html><body>Please sign in to the network</body></html>\n' >"$E2E_TMP/page.html"
replace "$release/bin/tl-linux-amd64" "$E2E_TMP/page.html"
refused "bin/tl-linux-amd64 came back as an HTML page, not the tl program" "HTML tl"
replace "$release/SHA256SUMS" "$E2E_TMP/page.html"
refused "SHA256SUMS came back as an HTML page, not a checksum list" "HTML SHA256SUMS"

log "a checksum list without tl"
grep -v ' tl-linux-amd64$' "$E2E_TMP/sums.good" >"$E2E_TMP/sums.bad"
replace "$release/SHA256SUMS" "$E2E_TMP/sums.bad"
refused "SHA256SUMS lists no tl-linux-amd64" "missing entry"

log "killed at random points on a fresh machine"
# Slow the release host down so that the kills land across the whole run.
standin_scenario '{"release": {"delayMs": 150}}'
for round in 1 2 3; do
  new_home
  delay="$(awk -v r="$RANDOM" 'BEGIN { printf "%.2f", (r % 400) / 100 }')"
  env -i "HOME=$E2E_HOME" "PATH=/usr/bin:/bin" "TMPDIR=$E2E_TMP" \
    setsid sh -c 'curl -fsSL "$1/tl/install.sh" | TL_AUTH_HOST="$1" sh' installer "$STANDIN_URL" \
    </dev/null >"$E2E_TMP/install.out" 2>&1 &
  group=$!
  sleep "$delay"
  kill -KILL -- "-$group" 2>/dev/null || true
  wait "$group" 2>/dev/null || true
  # Whatever is there now: a node folder only whole, a manifest only beside it.
  if [[ -e "$runtime/node" ]]; then
    assert_eq "v$node_version" "$("$runtime/node/bin/node" --version 2>&1)" "round $round ($delay s): the Node tree"
  fi
  if [[ -e "$runtime/pi" ]]; then
    [[ -f "$runtime/pi/node_modules/@earendil-works/pi-coding-agent/dist/cli.js" ]] ||
      fail "round $round ($delay s): a Pi tree without its entry point"
  fi
  if [[ -e "$E2E_HOME/.local/bin/tl" ]]; then
    cmp -s "$TL_BINARY" "$E2E_HOME/.local/bin/tl" || fail "round $round ($delay s): a partial tl"
  fi
  log "round $round: killed after $delay s; the next run repairs"
  run_installer
  assert_eq 0 "$INSTALL_STATUS" "round $round: the repairing run (stderr: $INSTALL_ERR)"
  assert_eq "v$node_version" "$("$runtime/node/bin/node" --version)" "round $round: the repaired Node"
  [[ -f "$runtime/manifest.json" ]] || fail "round $round: no manifest after the repair"
  leftovers="$(find "$E2E_HOME" -name '.install*' -o -name '.node-stage-*' -o -name '.tl-install-*')"
  assert_eq "" "$leftovers" "round $round: work files left behind"
done
