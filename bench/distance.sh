# Figure 8 of scripts/bench (sourced by it after the end-to-end helpers): a
# launch over TLS at real network distances. The stand-in serves HTTPS with a
# throw-away authority; the delaying proxy (tools/delay_proxy) gives the
# account host and the identity host each their own port and adds a round trip
# time (RTT) of 0, 50 and 100 ms. Pi is a stand-in script that exits at once,
# so the figures are the launcher's own.
#
# Sets DISTANCE_ROWS (table rows) and DISTANCE_NOTES.

DISTANCE_ROWS=()
DISTANCE_NOTES=()

# distance_proxy_start RTT_MS UPSTREAM_URL: a proxy in front of the stand-in
# at UPSTREAM_URL; sets ACCOUNT_PORT and IDENTITY_PORT.
distance_proxy_start() {
  local ready="$E2E_TMP/proxy.ready"
  rm -f "$ready"
  "$TL_DELAY_PROXY" --upstream "${2#*://}" --rtt-ms "$1" --host account --host identity \
    --ready-file "$ready" >/dev/null 2>"$E2E_TMP/proxy.err" &
  DISTANCE_PROXY_PID=$!
  E2E_PIDS+=("$DISTANCE_PROXY_PID")
  wait_until "the delaying proxy" 30 test -s "$ready"
  ACCOUNT_PORT="$(awk '$1 == "account" { print $2 }' "$ready")"
  IDENTITY_PORT="$(awk '$1 == "identity" { print $2 }' "$ready")"
}
distance_proxy_stop() {
  kill -TERM "$DISTANCE_PROXY_PID" 2>/dev/null || true
  wait "$DISTANCE_PROXY_PID" 2>/dev/null || true
}

# distance_env SCHEME: tl's environment through the running proxy.
distance_env() {
  E2E_EXTRA_ENV=("TL_ACCESS_CHECK_HOST=$1://127.0.0.1:$ACCOUNT_PORT"
    "TL_AUTH_HOST=$1://127.0.0.1:$IDENTITY_PORT" "TL_PI_MANAGED_WEB_SEARCH=0")
  tl_env
}

# distance_cpu_ms NAME: mean user + system CPU time of a distance_median_ms run.
distance_cpu_ms() {
  jq -r '(.results[0].user + .results[0].system) * 1000' "$E2E_TMP/$1.json"
}

# distance_median_ms NAME ARGS...: the median of 9 timed runs, in ms.
distance_median_ms() {
  local name="$1"
  shift
  hyperfine -N --warmup 2 --runs "${BENCH_DISTANCE_RUNS:-9}" \
    --export-json "$E2E_TMP/$name.json" "$@" >/dev/null 2>&1 || fail "hyperfine $name failed"
  jq -r '.results[0].median * 1000' "$E2E_TMP/$name.json"
}

# distance_welcome_ms: median over a few runs of Enter on the welcome screen
# (after 2 s on it) to the hand-off to Pi, from the launch diagnostics.
distance_welcome_ms() {
  local runs=() err="$E2E_TMP/distance-welcome.err"
  local saved=("${E2E_EXTRA_ENV[@]}")
  E2E_EXTRA_ENV+=("TL_LAUNCH_DIAGNOSTICS=1")
  for _ in $(seq 1 "${BENCH_DISTANCE_WELCOMES:-5}"); do
    rm -f "$err"
    term_start sh -c "exec \"\$0\" \"\$@\" 2>$err" "$TL_BINARY"
    sleep 2
    term_keys Enter
    wait_until "the hand-off to Pi" 60 grep -q spawn_handoff "$err"
    local selected handed
    selected="$(launch_phase "$err" selection)"
    handed="$(launch_phase "$err" spawn_handoff)"
    runs+=($((handed - selected)))
    tmux -S "$E2E_TMUX" kill-server 2>/dev/null || true
  done
  E2E_EXTRA_ENV=("${saved[@]}")
  printf '%s\n' "${runs[@]}" | median
}

bench_distance() {
  log "8: launches over TLS at 0, 50 and 100 ms round-trip time"
  E2E_TLS=1
  new_home
  standin_start '{}'
  # Any token is accepted by the stand-in's default scenario.
  printf 'tok-bench' >"$E2E_HOME/.tarnline/token"
  chmod 0600 "$E2E_HOME/.tarnline/token"
  local module="$E2E_HOME/.tarnline/runtime/pi/node_modules/@earendil-works/pi-coding-agent"
  mkdir -p "$module/dist"
  printf '{"name":"@earendil-works/pi-coding-agent","version":"%s"}\n' "$PI_VERSION" >"$module/package.json"
  printf '#!/bin/sh\nexit 0\n' >"$module/dist/cli.js"
  chmod 0755 "$module/dist/cli.js"
  # No managed Node tree: the launch checks the search path's node, which
  # only has to say it is new enough.
  mkdir -p "$E2E_TMP/node-bin"
  printf '#!/bin/sh\necho v22.24.0\n' >"$E2E_TMP/node-bin/node"
  chmod 0755 "$E2E_TMP/node-bin/node"
  E2E_PATH="$E2E_TMP/node-bin:/usr/bin:/bin"

  declare -A raw welcome bootstrap
  local rtt
  for rtt in 0 50 100; do
    log "8: RTT $rtt ms"
    distance_proxy_start "$rtt" "$STANDIN_URL"
    distance_env https
    raw[$rtt]="$(distance_median_ms "raw-$rtt" "env -i ${E2E_ENV[*]} $TL_BINARY --raw")"
    bootstrap[$rtt]="$(distance_median_ms "bootstrap-$rtt" "env -i ${E2E_ENV[*]} $TL_BINARY pi-bootstrap")"
    welcome[$rtt]="$(distance_welcome_ms)"
    distance_proxy_stop
  done

  # The CA store: tl --raw at RTT 0 over TLS with the whole system bundle
  # (and the test authority) given as SSL_CERT_FILE, against plain HTTP.
  log "8: the trust store's cost at RTT 0"
  local bundle="$E2E_TMP/bundle.pem"
  cat /etc/ssl/certs/ca-certificates.crt "$E2E_CA" >"$bundle"
  distance_proxy_start 0 "$STANDIN_URL"
  distance_env https
  local tls_env=("${E2E_ENV[@]}" "SSL_CERT_FILE=$bundle")
  local bundle_ms
  bundle_ms="$(distance_median_ms raw-bundle "env -i ${tls_env[*]} $TL_BINARY --raw")"
  distance_proxy_stop
  distance_proxy_start 0 "$STANDIN_RELAY_URL"
  distance_env http
  local plain_ms
  plain_ms="$(distance_median_ms raw-plain "env -i ${E2E_ENV[*]} $TL_BINARY --raw")"
  distance_proxy_stop
  E2E_EXTRA_ENV=()
  # What no round trip can save: starting a process that loads libcurl and
  # the libraries it brings (tl loads the same on its first request).
  local floor_ms
  floor_ms="$(distance_median_ms curl-version "curl --version")"

  # Round trips: what 100 ms of RTT adds, in units of 100 ms.
  trips() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", (b - a) / 100 }'; }
  fmt_ms() { awk -v v="$1" 'BEGIN { printf "%.0f ms", v }'; }
  goal_met() { # VALUE_AT_50 VALUE_AT_100 TRIPS EXTRA_MS
    awk -v a="$1" -v b="$2" -v n="$3" -v e="$4" \
      'BEGIN { print (a <= n * 50 + e && b <= n * 100 + e) ? "yes" : "no" }'
  }
  DISTANCE_ROWS+=("| Enter on the welcome screen (after 2 s on it) → Pi starts (median of ${BENCH_DISTANCE_WELCOMES:-5}) | $(fmt_ms "${welcome[0]}") | $(fmt_ms "${welcome[50]}") | $(fmt_ms "${welcome[100]}") | $(trips "${welcome[0]}" "${welcome[100]}") | <= 2 RTT + 15 ms | $(goal_met "${welcome[50]}" "${welcome[100]}" 2 15) |")
  DISTANCE_ROWS+=("| \`tl --raw\` start → Pi starts (median of ${BENCH_DISTANCE_RUNS:-9}) | $(fmt_ms "${raw[0]}") | $(fmt_ms "${raw[50]}") | $(fmt_ms "${raw[100]}") | $(trips "${raw[0]}" "${raw[100]}") | <= 4 RTT + 20 ms | $(goal_met "${raw[50]}" "${raw[100]}" 4 20) |")
  DISTANCE_ROWS+=("| \`tl pi-bootstrap\` (median of ${BENCH_DISTANCE_RUNS:-9}) | $(fmt_ms "${bootstrap[0]}") | $(fmt_ms "${bootstrap[50]}") | $(fmt_ms "${bootstrap[100]}") | $(trips "${bootstrap[0]}" "${bootstrap[100]}") | - | - |")
  local extra bundle_cpu plain_cpu cpu_extra
  extra="$(awk -v a="$bundle_ms" -v b="$plain_ms" 'BEGIN { printf "%+.0f", a - b }')"
  bundle_cpu="$(distance_cpu_ms raw-bundle)"
  plain_cpu="$(distance_cpu_ms raw-plain)"
  cpu_extra="$(awk -v a="$bundle_cpu" -v b="$plain_cpu" 'BEGIN { printf "%+.1f", a - b }')"
  DISTANCE_ROWS+=("| \`tl --raw\` at RTT 0: TLS with the system bundle as SSL_CERT_FILE ($(fmt_ms "$bundle_ms")) against plain HTTP ($(fmt_ms "$plain_ms")), wall clock | $extra ms | | | | <= +25 ms | $(awk -v x="$extra" 'BEGIN { print (x <= 25) ? "yes" : "no" }') |")
  DISTANCE_ROWS+=("| the same, CPU time (user + system): TLS $(awk -v v="$bundle_cpu" 'BEGIN { printf "%.1f", v }') ms against plain $(awk -v v="$plain_cpu" 'BEGIN { printf "%.1f", v }') ms | $cpu_extra ms | | | | <= +25 ms | $(awk -v x="$cpu_extra" 'BEGIN { print (x <= 25) ? "yes" : "no" }') |")
  DISTANCE_NOTES+=("Figure 8, the time at RTT 0: on this machine a process that only loads libcurl and its libraries (\`curl --version\`) takes $(fmt_ms "$floor_ms"), and a plain-HTTP \`tl --raw\` $(fmt_ms "$plain_ms"); the goals' fixed allowances (15 and 20 ms) are measured against the whole start, that loading included.")
  DISTANCE_NOTES+=("Figure 8: the stand-in speaks TLS 1.3 with a throw-away authority; tl-delay-proxy holds every chunk for half the RTT each way and a new connection's first bytes for one RTT more, as a TCP handshake would. Pi is a script that exits at once and web search is off, so each figure is the launcher's own. Round trips = (time at 100 ms − time at 0) / 100 ms. The welcome figure is spawn_handoff minus selection of the launch diagnostics (milliseconds). On a machine shared with other builds the wall-clock figures carry the scheduler's delays (a plain-HTTP \`tl --raw\` at RTT 0 is several times its idle cost); the CPU row shows the TLS and trust store cost without them.")
}
