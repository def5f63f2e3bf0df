# The release as a new user meets it on a plain Debian system: a minimal
# system made with debootstrap (tests/support/debian-root) that has no
# libcurl, libarchive, curl, Node or npm, only wget and the system's
# certificate store. Sourced by one test per Debian release, which sets
# DEBIAN_SUITE first (and DEBIAN_ARCH when not the host's, with
# DEBIAN_RELEASE_DIR, the release to serve, which must hold a tl for it).
#
# A system of another architecture runs its programs through qemu's binfmt
# handler: there /proc/PID/exe of each is qemu, and the program it runs is
# the second word of its command line.
#
# Each run works on an overlay of the cached system, so the cache stays as
# it was made and a run leaves nothing behind; its mounts (the overlay, /proc,
# the host's /dev/pts for the tmux pane) live in a private mount namespace,
# so the host never sees them and they cannot outlive the run. Runs on one
# system take turns on a lock. The system shares the host's loopback: the
# stand-in serves HTTPS on 127.0.0.1 with a throw-away authority that is
# installed into the system's own store, and tl must find it there with no
# SSL_CERT_FILE in its environment.
set -euo pipefail
: "${DEBIAN_SUITE:?}" "${TL_SOURCE_DIR:?}"

debian_roots="${TL_ROOTS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tl-roots}"
debian_arch="${DEBIAN_ARCH:-$(dpkg --print-architecture)}"
if [[ "${TL_E2E_DEBIAN_RUN:-}" != "$DEBIAN_SUITE" ]]; then
  if [[ $(id -u) -ne 0 ]]; then
    echo "FAIL: the Debian $DEBIAN_SUITE test needs root (chroot, mounts)" >&2
    exit 1
  fi
  mkdir -p "$debian_roots"
  # flock holds the lock for the whole run and keeps it out of the run's own
  # processes (-o), so one left running after a kill cannot keep it.
  status=0
  flock -o -w 1800 -E 75 "$debian_roots/$DEBIAN_SUITE-$debian_arch.lock" \
    unshare --mount --propagation private \
    env TL_E2E_DEBIAN_RUN="$DEBIAN_SUITE" bash "$0" "$@" || status=$?
  [[ $status -ne 75 ]] || echo "FAIL: another run kept the Debian $DEBIAN_SUITE system for 30 minutes" >&2
  exit "$status"
fi

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
E2E_TLS=1
DEBIAN_RELEASE_DIR="${DEBIAN_RELEASE_DIR:-$DIST_DIR}"
case "$debian_arch" in
  amd64) debian_tl_arch=amd64 ;;
  arm64) debian_tl_arch=arm64 ;;
  *) fail "no tl is released for $debian_arch" ;;
esac
[[ -f "$DEBIAN_RELEASE_DIR/bin/tl-linux-$debian_tl_arch" ]] ||
  fail "the release in $DEBIAN_RELEASE_DIR has no tl-linux-$debian_tl_arch"

readonly ROOT_USER_ID=4242
readonly ROOT_HOME=/home/tester
readonly CHROOT="$(command -v chroot)"
ROOT="$E2E_TMP/root"

# debian_unmount: the run's mounts go before its folder does.
debian_unmount() {
  umount --recursive --lazy "$ROOT" 2>/dev/null || true
  umount --lazy "$E2E_TMP/overlay" 2>/dev/null || true
}

# debian_mount: the cached system under a per-run overlay at ROOT, with what
# Node, Pi and the terminal need from the kernel.
debian_mount() {
  local cached
  cached="$("$TL_SOURCE_DIR/tests/support/debian-root" "$DEBIAN_SUITE" "$debian_arch")" ||
    fail "no Debian $DEBIAN_SUITE system to run in (see above)"
  mkdir -p "$E2E_TMP/overlay" "$ROOT"
  E2E_CLEANUPS+=(debian_unmount)
  # What the run writes stays in memory: removing the installed trees from
  # a disk took longer than the run itself on a busy machine.
  mount -t tmpfs -o size=4g,mode=0700 tl-run "$E2E_TMP/overlay"
  mkdir "$E2E_TMP/overlay/upper" "$E2E_TMP/overlay/work"
  mount -t overlay overlay \
    -o "lowerdir=$cached,upperdir=$E2E_TMP/overlay/upper,workdir=$E2E_TMP/overlay/work" "$ROOT"
  mount -t proc proc "$ROOT/proc"
  mount --bind /dev/pts "$ROOT/dev/pts"
  "$CHROOT" "$ROOT" useradd --create-home --uid "$ROOT_USER_ID" --user-group --shell /bin/sh tester
}

# in_root_env: the whole environment of a program run in the system as the
# user; nothing names a certificate file.
in_root_env() {
  ROOT_ENV=(
    "HOME=$ROOT_HOME"
    "PATH=/usr/bin:/bin"
    "TERM=xterm-256color"
    "LANG=C.UTF-8"
    "TMPDIR=/tmp"
    "TL_AUTH_HOST=$STANDIN_URL"
    "TL_RELAY_HOST=$STANDIN_RELAY_URL"
    "TL_ACCESS_CHECK_HOST=$STANDIN_URL"
    "TL_UPDATE_CHECK_TTL_S=31536000"
    "PI_OFFLINE=1"
    "PI_SKIP_VERSION_CHECK=1"
    "PI_TELEMETRY=0"
    # The web-search dependencies come from a cache laid into the home, never
    # from the registry.
    "npm_config_cache=$ROOT_HOME/.npm-offline"
    "npm_config_offline=true"
    "npm_config_update_notifier=false"
  )
}

# in_root_command ARGS...: ARGS as the user, in the home, in the system.
in_root_command() {
  in_root_env
  ROOT_COMMAND=(env -i "${ROOT_ENV[@]}" "$CHROOT" --userspec="$ROOT_USER_ID:$ROOT_USER_ID"
    "$ROOT" /usr/bin/env -C "$ROOT_HOME" "$@")
}

# run_in_root ARGS...: sets ROOT_STATUS, ROOT_OUT and ROOT_ERR.
run_in_root() {
  in_root_command "$@"
  set +e
  "${ROOT_COMMAND[@]}" </dev/null >"$E2E_TMP/tl.out" 2>"$E2E_TMP/tl.err"
  ROOT_STATUS=$?
  set -e
  ROOT_OUT="$(cat "$E2E_TMP/tl.out")"
  ROOT_ERR="$(cat "$E2E_TMP/tl.err")"
}

# root_term_start ARGS...: ARGS as the user in the system, in a terminal of
# the host's tmux (whose pane is on the bound /dev/pts); the terminal helpers
# of lib.sh work on it.
root_term_start() {
  in_root_command "$@"
  term_run_line "$E2E_TMP" "$(printf '%q ' "${ROOT_COMMAND[@]}")"
}

# program_of PID: the program PID runs, as the system names it.
program_of() {
  if [[ "$debian_arch" == "$(dpkg --print-architecture)" ]]; then
    readlink "/proc/$1/exe"
  else
    tr '\0' '\n' <"/proc/$1/cmdline" | sed -n 2p
  fi
}

# debian_trust_authority: the stand-in's authority joins the system's store
# where update-ca-certificates would put it: the bundle and the folder hashed
# by subject. (The tool itself rebuilds the whole store, seconds of work per
# run.)
debian_trust_authority() {
  local store="$ROOT/etc/ssl/certs"
  cp "$E2E_CA" "$ROOT/usr/local/share/ca-certificates/tl-test-authority.crt"
  ln -s /usr/local/share/ca-certificates/tl-test-authority.crt "$store/tl-test-authority.pem"
  ln -s tl-test-authority.pem "$store/$(openssl x509 -hash -noout -in "$E2E_CA").0"
  cat "$E2E_CA" >>"$store/ca-certificates.crt"
}

# debian_refused_without_own_tl: a release without this architecture's tl
# is refused before anything is installed (a foreign system only; the
# x86-64 release fixture has no arm64 tl).
debian_refused_without_own_tl() {
  standin_start '{}' "$DIST_DIR"
  run_in_root sh -c 'wget -qO- "$1/tl/install.sh" | sh' installer "$STANDIN_URL"
  assert_eq 1 "$ROOT_STATUS" "installer status against a release without tl-linux-$debian_tl_arch"
  assert_eq "tl: $STANDIN_URL/tl has no tl for Linux on aarch64 (tl-linux-$debian_tl_arch is not in its SHA256SUMS). Nothing was changed." \
    "$ROOT_ERR" "the refusal"
  [[ ! -e "$ROOT$ROOT_HOME/.local/bin/tl" && ! -e "$ROOT$ROOT_HOME/.tarnline/runtime/node" ]] ||
    fail "the refused install left files"
}

# debian_scenario: from a fresh account to a chatting Pi, all inside the system.
debian_scenario() {
  local started=$SECONDS
  # The authority of the stand-ins below, trusted by the system.
  "$TL_SOURCE_DIR/tests/support/make-test-certs" "$E2E_TMP/tls"
  E2E_CA="$E2E_TMP/tls/ca.pem"
  debian_mount
  log "Debian $DEBIAN_SUITE ($debian_arch) mounted"
  [[ "$debian_arch" != arm64 ]] || assert_eq aarch64 "$("$CHROOT" "$ROOT" uname -m)" "the system's machine"
  debian_trust_authority
  if [[ "$DEBIAN_RELEASE_DIR" != "$DIST_DIR" ]]; then
    log "installer: a release without tl-linux-$debian_tl_arch"
    debian_refused_without_own_tl
  fi
  # The relay asks for one web search (no browser curator) before it echoes.
  standin_start '{"device": {"approveAfterPolls": 0, "intervalSeconds": 1},
    "relay": {"toolCall": {"name": "web_search", "arguments": {"query": "tarnline release notes", "workflow": "none"}}}}' "$DEBIAN_RELEASE_DIR"

  run_in_root sh -c 'for p in curl node npm; do command -v "$p"; done; /sbin/ldconfig -p | grep -E "libcurl|libarchive"'
  assert_eq "" "$ROOT_OUT" "programs and libraries the system must not have"

  cp -a "$E2E_NPM_CACHE" "$ROOT$ROOT_HOME/.npm-offline"
  mkdir -p "$ROOT$ROOT_HOME/.tarnline"
  touch "$ROOT$ROOT_HOME/.tarnline/last-update-check"
  chown -R "$ROOT_USER_ID:$ROOT_USER_ID" "$ROOT$ROOT_HOME"

  local tl_version runtime="$ROOT_HOME/.tarnline/runtime"
  tl_version="$(jq -r .version "$DEBIAN_RELEASE_DIR/version.json")"
  log "installer: wget | sh"
  run_in_root sh -c 'wget -qO- "$1/tl/install.sh" | sh' installer "$STANDIN_URL"
  assert_eq 0 "$ROOT_STATUS" "installer status (stdout: $ROOT_OUT; stderr: $ROOT_ERR)"
  assert_contains "$ROOT_OUT" "tl: tl $tl_version installed to $ROOT_HOME/.local/bin/tl" "summary"
  assert_contains "$ROOT_OUT" "installed in $runtime/node" "summary"
  assert_contains "$ROOT_OUT" "tl: Pi $PI_VERSION installed in $runtime/pi" "summary"
  cmp -s "$DEBIAN_RELEASE_DIR/bin/tl-linux-$debian_tl_arch" "$ROOT$ROOT_HOME/.local/bin/tl" ||
    fail "the installed tl is not the released tl-linux-$debian_tl_arch"
  local tl="$ROOT_HOME/.local/bin/tl"
  # tl chose the Pi archive of its own architecture: the bundler's binary says which.
  local esbuild=x64
  [[ "$debian_arch" != arm64 ]] || esbuild=arm64
  assert_eq "linux-$esbuild" "$(ls "$ROOT$runtime/pi/node_modules/@esbuild")" "the Pi tree's platform package"

  log "tl login --json"
  run_in_root "$tl" login --json
  assert_eq 0 "$ROOT_STATUS" "login status (stderr: $ROOT_ERR)"
  assert_eq '{"event":"authorized"}' "$(tail -n 1 <<<"$ROOT_OUT")" "login's last event"
  local token
  token="$(tr -d '[:space:]' <"$ROOT$ROOT_HOME/.tarnline/token")"

  log "tl status"
  run_in_root "$tl" status
  assert_eq 0 "$ROOT_STATUS" "status exit (stderr: $ROOT_ERR)"
  assert_contains "$ROOT_OUT" "logged in as user@example.test" "status"

  log "tl --raw: Pi on the managed Node, a web search and an echo through the relay"
  root_term_start "$tl" --raw
  pi_wait_ready 400
  local pi
  pi="$(term_pi_pid)"
  [[ -n "$pi" ]] || fail "no Pi process under tl"
  if [[ "$debian_arch" == "$(dpkg --print-architecture)" ]]; then
    assert_eq "$ROOT$runtime/node/bin/node" "$(program_of "$pi")" "Pi's Node"
  else
    assert_eq "$runtime/node/bin/node" "$(program_of "$pi")" "Pi's Node"
  fi
  [[ -z "$(proc_env "$pi" SSL_CERT_FILE)" ]] || fail "Pi was given SSL_CERT_FILE"
  term_type "chatting on Debian $DEBIAN_SUITE"
  term_keys Enter
  term_wait "echo: chatting on Debian $DEBIAN_SUITE" 120
  local search
  search="$(standin_requests /codex/responses | jq '[.[] | select(.body | contains("web_search_call.action.sources"))]')"
  assert_eq 1 "$(jq length <<<"$search")" "web searches through the relay"
  assert_eq "Bearer $token" "$(jq -r '.[0].headers.authorization' <<<"$search")" "the search's bearer"
  local package
  package="$(find "$ROOT$ROOT_HOME/.pi/agent/tarnline" -maxdepth 1 -name 'pi-web-access-*' -type d)"
  [[ -f "$package/node_modules/@mozilla/readability/package.json" ]] ||
    fail "the web-search dependencies were not installed"
  pi_quit
  term_wait_exit 60
  assert_eq 0 "$TERM_STATUS" "tl's status"
  log "Debian $DEBIAN_SUITE passed in $((SECONDS - started)) s"
}
