# Figure 12 of scripts/bench (sourced by it after the end-to-end helpers): a
# release host that accepts connections and never answers. Both sources of
# `tl install-pi-runtime` are made silent: the configured identity service
# (plain http on 127.0.0.1) and the built-in public mirror, whose name an
# /etc/hosts of the run's own points at 127.0.0.1:443. All of it runs in a
# private network namespace (only its own loopback) and mount namespace, so
# nothing is looked up or sent beyond this machine. tl runs with its own
# time-outs; the goal is each source given up within the response header
# time-out (30 s) + 5 s. Adds its row and notes to scripts/bench's own.

# Runs inside the namespaces: loopback up, the mirror's name on 127.0.0.1,
# listeners that take connections into their backlog and never read or
# answer, then the timed install. Prints the seconds it took.
silent_host_run() {
  cat <<'EOF'
set -eu
dir="$1"; tl="$2"
ip link set lo up
printf '127.0.0.1 localhost\n127.0.0.1 releases.tarnline.app\n' >"$dir/hosts"
mount --bind "$dir/hosts" /etc/hosts
python3 - 8080 443 >"$dir/listening" <<'PY' &
import socket, sys, time
held = []
for port in sys.argv[1:]:
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", int(port)))
    s.listen(64)
    held.append(s)
print("ready", flush=True)
time.sleep(3600)
PY
listener=$!
while ! grep -q ready "$dir/listening"; do sleep 0.05; done
start=$(date +%s.%N)
status=0
env -i HOME="$dir/home" PATH=/usr/bin:/bin TL_AUTH_HOST=http://127.0.0.1:8080 \
  "$tl" install-pi-runtime >"$dir/out" 2>"$dir/err" || status=$?
end=$(date +%s.%N)
kill "$listener"
echo "$status $start $end"
EOF
}

bench_silent_host() {
  log "12: install-pi-runtime against release hosts that never answer"
  local dir="$E2E_TMP/silent-host"
  rm -rf "$dir" && mkdir -p "$dir/home"
  if ! unshare --net --mount --propagation private sh -c 'ip link set lo up' 2>"$dir/probe"; then
    notes+=("Figure 12 not measured: no private network namespace here ($(cat "$dir/probe")).")
    return
  fi
  local result
  result="$(unshare --net --mount --propagation private sh -c "$(silent_host_run)" silent "$dir" "$TL_BINARY")"
  local status start end
  read -r status start end <<<"$result"
  local total per goal=35
  total="$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')"
  per="$(awk -v t="$total" 'BEGIN { printf "%.1f", t / 2 }')"
  local timeouts
  timeouts="$(grep -o 'GET "[^"]*": timeout awaiting response headers' "$dir/err" | sort -u | wc -l)"
  row "12. \`tl install-pi-runtime\`, both release sources silent (they accept and never answer)" \
    "$per s per source ($total s for 2)" "30 s response header time-out" \
    "$timeouts of 2 sources ended by it; exit $status" "<= $goal s per source" "$(met "$per" "$goal")"
  notes+=("Figure 12 (measured $(date -u '+%Y-%m-%d %H:%M UTC'), load average $(cut -d' ' -f1 /proc/loadavg)): the identity service's source is plain http on 127.0.0.1 (the request goes out and no answer comes); the mirror's is https to its real name on 127.0.0.1:443 (the TLS handshake gets no answer). Before the runtime download had a header time-out each cost the download client's whole 600 s. tl's error: \`$(grep '^Error: ' "$dir/err" | head -n 1 | cut -c1-400)\`; the lines after the first are the next source's.")
}
