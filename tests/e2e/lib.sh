# Helpers of the end-to-end tests, sourced by each tests/e2e/*_test.sh.
#
# Every test gets its own temporary folder (with a fresh HOME inside), its own
# stand-in service on an ephemeral 127.0.0.1 port and, when it needs a
# terminal, its own tmux server on a private socket. Whatever a test starts is
# stopped and its folder removed when the script exits, passed or failed.
#
# Set by the test registration: TL_BINARY, TL_STANDIN, TL_SOURCE_DIR,
# TL_E2E_FIXTURES (built by tests/e2e/build-fixtures); TL_NEXT_BINARY for the
# update test.
set -euo pipefail

: "${TL_BINARY:?}" "${TL_STANDIN:?}" "${TL_SOURCE_DIR:?}" "${TL_E2E_FIXTURES:?}"

readonly E2E_NAME="$(basename "$0" .sh)"
readonly NODE22_BIN="$TL_E2E_FIXTURES/node-runtime/node/bin"
readonly RELEASE_DIR="$TL_E2E_FIXTURES/release"
# The whole release around the built tl, as make-release writes it.
readonly DIST_DIR="$TL_E2E_FIXTURES/dist"
readonly PI_VERSION="0.87.1"
# The web-search dependencies come from the fixtures' npm cache, offline:
# a scenario's npm never reaches the registry.
readonly E2E_NPM_CACHE="$TL_E2E_FIXTURES/web-search-npm-cache"
# The trust settings of this machine go with npm into the fresh HOME, where
# its own configuration files are not found.
E2E_TRUST_ENV=()
for var in NODE_EXTRA_CA_CERTS SSL_CERT_FILE SSL_CERT_DIR; do
  [[ -n "${!var:-}" ]] && E2E_TRUST_ENV+=("$var=${!var}")
done
npm_cafile="$(npm config get cafile 2>/dev/null || true)"
[[ -n "$npm_cafile" && "$npm_cafile" != null ]] && E2E_TRUST_ENV+=("npm_config_cafile=$npm_cafile")
unset var npm_cafile

E2E_TMP="$(mktemp -d "${TMPDIR:-/tmp}/tl-e2e.XXXXXX")"
E2E_PIDS=()
# Functions run when the test ends, after what it started has stopped and
# before its folder is removed (to unmount what was mounted inside it).
E2E_CLEANUPS=()
E2E_TMUX=""
E2E_HOME=""
STANDIN_URL=""
# The base URL tl gives Pi for the relay: the stand-in's own, or its plain
# listener when it serves HTTPS (see E2E_TLS).
STANDIN_RELAY_URL=""
# E2E_TLS=1 before standin_start: the stand-in serves HTTPS with a certificate
# of a throw-away authority (E2E_CA) that tl trusts through SSL_CERT_FILE.
# The relay stays on the stand-in's plain listener: Pi reaches it with the
# trust store it was started with, and tl cleans extra authorities out of
# Pi's environment.
E2E_TLS="${E2E_TLS:-0}"
E2E_CA=""

e2e_on_exit() {
  local status=$?
  set +e
  if [[ $status -ne 0 ]]; then
    echo "---- $E2E_NAME failed (status $status)" >&2
    if [[ -n "$E2E_TMUX" && -S "$E2E_TMUX" ]]; then
      echo "---- last screen:" >&2
      # (tmux writes nothing when its output is redirected to standard error)
      local screen
      screen="$(tmux -S "$E2E_TMUX" capture-pane -p -t e2e 2>/dev/null)"
      printf '%s\n' "$screen" >&2
    fi
    for f in "$E2E_TMP"/tl.out "$E2E_TMP"/tl.err "$E2E_TMP"/install.out "$E2E_TMP"/install.err "$E2E_TMP"/standin.err; do
      [[ -s "$f" ]] && { echo "---- $(basename "$f"):" >&2; tail -n 40 "$f" >&2; }
    done
  fi
  if [[ -n "$E2E_TMUX" && -S "$E2E_TMUX" ]]; then
    # The pane's process group holds tl and Pi.
    local pane
    for pane in $(tmux -S "$E2E_TMUX" list-panes -a -F '#{pane_pid}' 2>/dev/null); do
      kill -TERM -- "-$pane" 2>/dev/null
    done
    tmux -S "$E2E_TMUX" kill-server 2>/dev/null
  fi
  local pid
  for pid in "${E2E_PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${E2E_PIDS[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null
  done
  wait 2>/dev/null
  local cleanup
  for cleanup in "${E2E_CLEANUPS[@]}"; do "$cleanup"; done
  chmod -R u+rwX "$E2E_TMP" 2>/dev/null
  rm -rf "$E2E_TMP"
  exit "$status"
}
trap e2e_on_exit EXIT
trap 'exit 130' INT TERM HUP

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

log() { echo "-- [${SECONDS}s] $*"; }

assert_eq() { # expected actual what
  [[ "$1" == "$2" ]] || fail "$3: expected [$1], got [$2]"
}

assert_contains() { # haystack needle what
  [[ "$1" == *"$2"* ]] || fail "$3: [$2] not found in:"$'\n'"$1"
}

assert_not_contains() { # haystack needle what
  [[ "$1" != *"$2"* ]] || fail "$3: [$2] unexpectedly found in:"$'\n'"$1"
}

# wait_until DESCRIPTION SECONDS COMMAND...: polls COMMAND every 0.2 s.
wait_until() {
  local what="$1" seconds="$2"
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    ((SECONDS < deadline)) || fail "timed out after ${seconds}s waiting for $what"
    sleep 0.2
  done
}

# ---- HOME

# new_home: a fresh, empty HOME in E2E_HOME. The update probe's marker is
# fresh, so no launch probes the built-in release host.
new_home() {
  E2E_HOME="$E2E_TMP/home"
  rm -rf "$E2E_HOME"
  mkdir -p "$E2E_HOME/.tarnline"
  chmod 0700 "$E2E_HOME/.tarnline"
  touch "$E2E_HOME/.tarnline/last-update-check"
  chmod 0600 "$E2E_HOME/.tarnline/last-update-check"
}

# install_managed_node: lays the installer's managed Node tree and Pi tree
# into E2E_HOME (hard links where the file system allows).
install_managed_node() {
  local runtime="$E2E_HOME/.tarnline/runtime"
  mkdir -p "$runtime"
  chmod 0700 "$runtime"
  cp -al "$TL_E2E_FIXTURES/node-runtime/node" "$runtime/node" 2>/dev/null ||
    cp -a "$TL_E2E_FIXTURES/node-runtime/node" "$runtime/node"
  cp -al "$TL_E2E_FIXTURES/pi-tree" "$runtime/pi" 2>/dev/null ||
    cp -a "$TL_E2E_FIXTURES/pi-tree" "$runtime/pi"
  cp "$TL_E2E_FIXTURES/node-runtime/manifest.json" "$runtime/manifest.json"
}

# ---- the stand-in service

# standin_start SCENARIO_JSON [RELEASE_DIR]: starts the stand-in and sets
# STANDIN_URL (and STANDIN_RELAY_URL).
standin_start() {
  local scenario="$E2E_TMP/scenario.json"
  printf '%s\n' "${1:-"{}"}" >"$scenario"
  local ready="$E2E_TMP/standin.ready"
  rm -f "$ready"
  local tls=()
  if [[ "$E2E_TLS" == 1 ]]; then
    if [[ -z "$E2E_CA" ]]; then
      "$TL_SOURCE_DIR/tests/support/make-test-certs" "$E2E_TMP/tls"
      E2E_CA="$E2E_TMP/tls/ca.pem"
    fi
    tls=(--tls-cert "$E2E_TMP/tls/server.pem" --tls-key "$E2E_TMP/tls/server.key")
  fi
  "$TL_STANDIN" --port 0 --scenario "$scenario" --release-dir "${2:-$RELEASE_DIR}" \
    --ready-file "$ready" "${tls[@]}" >"$E2E_TMP/standin.out" 2>"$E2E_TMP/standin.err" &
  E2E_PIDS+=($!)
  local pid=$!
  wait_until "the stand-in service" 30 test -s "$ready"
  kill -0 "$pid" 2>/dev/null || fail "the stand-in service exited"
  STANDIN_URL="$(sed -n 1p "$ready")"
  STANDIN_RELAY_URL="$(sed -n 2p "$ready")"
  [[ -n "$STANDIN_RELAY_URL" ]] || STANDIN_RELAY_URL="$STANDIN_URL"
}

# standin_curl ARGS...: curl that trusts the stand-in's certificate.
standin_curl() { curl -fsS ${E2E_CA:+--cacert "$E2E_CA"} "$@"; }
standin_log() { standin_curl "$STANDIN_URL/standin/log"; }
standin_approve() { standin_curl -X POST "$STANDIN_URL/standin/approve" >/dev/null; }
# standin_scenario JSON: replaces the scenario of the running service.
standin_scenario() { standin_curl -X POST --data-binary "$1" "$STANDIN_URL/standin/scenario" >/dev/null; }

# standin_requests PATH: the logged requests to PATH as a JSON array.
standin_requests() { standin_log | jq --arg p "$1" '[.[] | select(.path == $p)]'; }

# ---- running tl

# The whole environment of a tl run: nothing of the caller's leaks in.
# PATH defaults to Node 22 first, then the system (npm lives there).
tl_env() {
  E2E_ENV=(
    "HOME=$E2E_HOME"
    "PATH=${E2E_PATH:-$NODE22_BIN:/usr/bin:/bin}"
    "TERM=${E2E_TERM:-xterm-256color}"
    "LANG=C.UTF-8"
    "TMPDIR=$E2E_TMP"
    "TL_AUTH_HOST=$STANDIN_URL"
    "TL_RELAY_HOST=${STANDIN_RELAY_URL:-$STANDIN_URL}"
    "TL_ACCESS_CHECK_HOST=$STANDIN_URL"
    "TL_UPDATE_CHECK_TTL_S=31536000"
    "PI_OFFLINE=1"
    "PI_SKIP_VERSION_CHECK=1"
    "PI_TELEMETRY=0"
    "npm_config_cache=$E2E_NPM_CACHE"
    "npm_config_offline=true"
    "npm_config_update_notifier=false"
  )
  if [[ -n "$E2E_CA" ]]; then
    # The machine's own trust settings would not name the test authority.
    local entry
    for entry in "${E2E_TRUST_ENV[@]}"; do
      [[ "$entry" == SSL_CERT_FILE=* || "$entry" == SSL_CERT_DIR=* ]] || E2E_ENV+=("$entry")
    done
    E2E_ENV+=("SSL_CERT_FILE=$E2E_CA")
  else
    E2E_ENV+=("${E2E_TRUST_ENV[@]}")
  fi
  E2E_ENV+=("${E2E_EXTRA_ENV[@]}")
}
E2E_EXTRA_ENV=()
E2E_TERM_SIZE="${E2E_TERM_SIZE:-160x48}"

# run_tl ARGS...: runs tl without a terminal (stdin from /dev/null); sets
# TL_STATUS, TL_OUT and TL_ERR. Never fails by itself.
run_tl() {
  tl_env
  set +e
  env -i "${E2E_ENV[@]}" "${TL_RUN_BINARY:-$TL_BINARY}" "$@" \
    </dev/null >"$E2E_TMP/tl.out" 2>"$E2E_TMP/tl.err"
  TL_STATUS=$?
  set -e
  TL_OUT="$(cat "$E2E_TMP/tl.out")"
  TL_ERR="$(cat "$E2E_TMP/tl.err")"
}

# run_installer [SHELL] [curl|wget]: the installer as a user runs it, fetched
# from the release host with curl (or wget) and piped into SHELL (default
# sh), in E2E_HOME with E2E_INSTALL_PATH (default the system folders) as the
# search path; sets INSTALL_STATUS, INSTALL_OUT, INSTALL_ERR.
run_installer() {
  local fetch='curl -fsSL "$1/tl/install.sh"'
  [[ "${2:-curl}" == curl ]] || fetch='wget -qO- "$1/tl/install.sh"'
  set +e
  env -i "HOME=$E2E_HOME" "PATH=${E2E_INSTALL_PATH:-/usr/bin:/bin}" "LANG=C.UTF-8" "TMPDIR=$E2E_TMP" \
    "TL_UPDATE_CHECK_TTL_S=31536000" "${E2E_TRUST_ENV[@]}" "${E2E_EXTRA_ENV[@]}" \
    sh -c "$fetch"' | TL_AUTH_HOST="$1" "$2"' installer "$STANDIN_URL" "${1:-sh}" \
    </dev/null >"$E2E_TMP/install.out" 2>"$E2E_TMP/install.err"
  INSTALL_STATUS=$?
  set -e
  INSTALL_OUT="$(cat "$E2E_TMP/install.out")"
  INSTALL_ERR="$(cat "$E2E_TMP/install.err")"
}

# run_installer_file FILE [PATH]: the installer FILE (a release's
# install.sh) run by dash against the stand-in, in E2E_HOME with PATH
# (default the system folders) as the search path, for the cases that pose as
# another machine with stand-ins first on it; sets INSTALL_STATUS,
# INSTALL_OUT, INSTALL_ERR.
run_installer_file() {
  set +e
  env -i "HOME=$E2E_HOME" "PATH=${2:-/usr/bin:/bin}" "TL_AUTH_HOST=$STANDIN_URL" "TMPDIR=$E2E_TMP" \
    "${E2E_TRUST_ENV[@]}" dash "$1" </dev/null >"$E2E_TMP/install.out" 2>"$E2E_TMP/install.err"
  INSTALL_STATUS=$?
  set -e
  INSTALL_OUT="$(cat "$E2E_TMP/install.out")"
  INSTALL_ERR="$(cat "$E2E_TMP/install.err")"
}

# system_path_without NAME...: a search path like /usr/bin:/bin without the
# programs NAME (a folder of links to everything else there), for a machine
# that lacks them; prints it.
system_path_without() {
  local dir name entry
  local -A seen=()
  local links=()
  dir="$(mktemp -d "$E2E_TMP/system-bin.XXXXXX")"
  # One ln for the thousand-odd programs, not one each.
  for entry in /usr/bin/* /bin/*; do
    name="${entry##*/}"
    [[ " $* " != *" $name "* && -z "${seen[$name]:-}" ]] || continue
    seen[$name]=1
    links+=("$entry")
  done
  ln -s -t "$dir" -- "${links[@]}"
  echo "$dir"
}

# tree_state DIR...: one line per entry below DIR (path, type, inode; size and
# modification time of files and links), to tell whether anything changed.
# A folder's own time is left out: a lock or work folder that came and went
# changes nothing.
tree_state() {
  find "$@" \( -type d -printf '%p %y %i\n' \) -o -printf '%p %y %i %s %T@\n' 2>/dev/null |
    LC_ALL=C sort
}

# ---- the terminal (tmux on a private socket)

# term_run_line TMUX_HOME LINE: runs the shell command line LINE in a fresh
# terminal of E2E_TERM_SIZE (default 160x48) on a private tmux server whose
# own home is TMUX_HOME. LINE's exit status lands in $E2E_TMP/term.status
# when it ends.
term_run_line() {
  local tmux_home="$1" line="$2"
  local script="$E2E_TMP/term.sh"
  {
    echo '#!/bin/sh'
    printf '%s' "$line"
    printf '\necho $? >%q\n' "$E2E_TMP/term.status.tmp"
    printf 'mv %q %q\n' "$E2E_TMP/term.status.tmp" "$E2E_TMP/term.status"
    # Keep the last screen readable until the test is done with it.
    echo 'exec sleep 86400'
  } >"$script"
  chmod +x "$script"
  rm -f "$E2E_TMP/term.status"
  E2E_TMUX="$E2E_TMP/tmux.sock"
  env -i "HOME=$tmux_home" "PATH=/usr/bin:/bin" "LANG=C.UTF-8" "TERM=xterm-256color" \
    tmux -S "$E2E_TMUX" -f /dev/null new-session -d -s e2e \
    -x "${E2E_TERM_SIZE%x*}" -y "${E2E_TERM_SIZE#*x}" "$script"
}

# term_start ARGS...: runs ARGS (a program and its arguments) with the tl
# environment in a fresh terminal (term_run_line), in the test's home.
term_start() {
  tl_env
  term_run_line "$E2E_HOME" "$(
    printf 'cd %q\nenv -i' "$E2E_HOME"
    printf ' %q' "${E2E_ENV[@]}" "$@"
  )"
}

term_screen() { tmux -S "$E2E_TMUX" capture-pane -p -t e2e; }
# term_history: the screen with the scrollback above it.
term_history() { tmux -S "$E2E_TMUX" capture-pane -p -S - -t e2e; }
# term_keys KEYS...: tmux key names (Enter, Down, C-c, ...).
term_keys() { tmux -S "$E2E_TMUX" send-keys -t e2e "$@"; }
# term_type TEXT: types TEXT literally.
term_type() { tmux -S "$E2E_TMUX" send-keys -t e2e -l "$1"; }

_screen_has() { term_screen | grep -qF -- "$1"; }
# term_wait TEXT [SECONDS]: waits until TEXT is on the screen.
term_wait() {
  local deadline=$((SECONDS + ${2:-60}))
  until _screen_has "$1"; do
    if ((SECONDS >= deadline)); then
      fail "timed out waiting for [$1] on the screen"
    fi
    if [[ -f "$E2E_TMP/term.status" ]] && ! _screen_has "$1"; then
      fail "the program ended (status $(cat "$E2E_TMP/term.status")) before [$1] appeared"
    fi
    sleep 0.2
  done
}

# term_wait_exit [SECONDS]: waits for the program to end; sets TERM_STATUS.
term_wait_exit() {
  wait_until "the program in the terminal to end" "${1:-60}" test -f "$E2E_TMP/term.status"
  TERM_STATUS="$(cat "$E2E_TMP/term.status")"
}

# ---- Pi

# pi_wait_ready: Pi's interactive screen is up (header and editor).
pi_wait_ready() {
  term_wait "pi v$PI_VERSION" "${1:-120}"
}

# pi_quit: ends Pi the way a person does (ctrl+c twice within half a second).
pi_quit() {
  term_keys C-c C-c
}

# sign_in: the device login in its JSON form against the running stand-in
# (whose scenario approves by itself); sets TOKEN.
sign_in() {
  run_tl login --json
  [[ $TL_STATUS -eq 0 ]] || fail "login failed ($TL_STATUS): $TL_OUT $TL_ERR"
  TOKEN="$(tr -d '[:space:]' <"$E2E_HOME/.tarnline/token")"
}

# term_tl_pid, term_pi_pid: the tl process in the terminal and its child.
term_tl_pid() {
  local pane
  pane="$(tmux -S "$E2E_TMUX" list-panes -t e2e -F '#{pane_pid}')"
  pgrep -P "$pane" -x "$(basename "${TL_RUN_BINARY:-$TL_BINARY}" | cut -c1-15)" | head -n 1
}
term_pi_pid() {
  local tl
  tl="$(term_tl_pid)"
  [[ -n "$tl" ]] && pgrep -P "$tl" | head -n 1
}

# term_wait_pi [SECONDS]: waits until tl has started its child; sets PI_PID.
term_wait_pi() {
  local deadline=$((SECONDS + ${1:-400}))
  PI_PID=""
  until PI_PID="$(term_pi_pid)" && [[ -n "$PI_PID" ]]; do
    [[ ! -f "$E2E_TMP/term.status" ]] || fail "tl ended (status $(cat "$E2E_TMP/term.status")) before starting Pi"
    ((SECONDS < deadline)) || fail "timed out waiting for tl to start Pi"
    sleep 0.2
  done
}

# proc_env PID NAME: the value of NAME in the environment PID started with.
proc_env() {
  tr '\0' '\n' <"/proc/$1/environ" | sed -n "s/^$2=//p"
}

