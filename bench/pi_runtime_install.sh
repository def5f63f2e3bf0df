#!/usr/bin/env bash
# Benchmark: tl's download + verify + unpack of a 50 MiB Pi runtime archive
# (`tl install-pi-runtime` against a release host on 127.0.0.1) against
#   curl -s URL | tee >(sha256sum) | tar xz
# on the same file. Prints the median of each and their ratio (tl / pipeline);
# the goal is a ratio of at most 1.0.
#
#   bench/pi_runtime_install.sh [path-to-tl] [runs]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
tl="${1:-$root/build/src/cli/tl}"
runs="${2:-5}"
[[ -x "$tl" ]] || { echo "pi_runtime_install: no tl binary at $tl (build it first)" >&2; exit 1; }
for tool in curl python3 sha256sum tar gzip; do
  command -v "$tool" >/dev/null || { echo "pi_runtime_install: $tool is missing" >&2; exit 1; }
done

work="$(mktemp -d)"
server_pid=""
cleanup() {
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A Pi tree the installer accepts, padded with text files (JS-like in how
# they compress) until the archive is about 50 MiB.
version=0.87.1  # the Pi version tl pins
os="$(uname -s | tr '[:upper:]' '[:lower:]')"
case "$(uname -m)" in x86_64 | amd64) arch=amd64 ;; aarch64 | arm64) arch=arm64 ;; *) arch="$(uname -m)" ;; esac
name="pi-runtime-${version}-${os}-${arch}.tar.gz"
tree="$work/tree"
pkg="$tree/node_modules/@earendil-works/pi-coding-agent"
mkdir -p "$pkg/dist" "$tree/node_modules/filler"
printf '{"name":"@earendil-works/pi-coding-agent","version":"%s"}\n' "$version" >"$pkg/package.json"
printf '#!/usr/bin/env node\n' >"$pkg/dist/cli.js"
chmod 755 "$pkg/dist/cli.js"
mkdir -p "$work/host/tl/bin"
archive="$work/host/tl/bin/$name"
# base64 text compresses to about three quarters: ~1400 files of 48 KiB.
i=0
batch=1400
while :; do
  for _ in $(seq 1 "$batch"); do
    head -c 36864 /dev/urandom | base64 >"$tree/node_modules/filler/f$i.js"
    i=$((i + 1))
  done
  tar -C "$tree" -czf "$archive" node_modules
  (($(stat -c %s "$archive") >= 50 * 1024 * 1024)) && break
  batch=50
done
(cd "$work/host/tl" && sha256sum "bin/$name" | sed "s| bin/| |" >SHA256SUMS)
size_mib=$(($(stat -c %s "$archive") / 1024 / 1024))
files=$(find "$tree" -type f | wc -l)

port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$work/host" >/dev/null 2>&1 &
server_pid=$!
for _ in $(seq 1 100); do
  curl -sf "http://127.0.0.1:$port/tl/SHA256SUMS" >/dev/null && break
  sleep 0.1
done
url="http://127.0.0.1:$port/tl/bin/$name"

now() { date +%s.%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

tl_times=()
pipe_times=()
for run in $(seq 1 "$runs"); do
  home="$work/home-$run"
  mkdir -p "$home"
  start=$(now)
  HOME="$home" TL_AUTH_HOST="http://127.0.0.1:$port" "$tl" install-pi-runtime 2>"$work/tl.log" ||
    { cat "$work/tl.log" >&2; exit 1; }
  tl_times+=("$(echo "$(now) - $start" | bc -l)")
  rm -rf "$home"

  dest="$work/pipe-$run"
  mkdir -p "$dest"
  start=$(now)
  curl -s "$url" | tee >(sha256sum >"$work/pipe.sum") | tar xz -C "$dest"
  pipe_times+=("$(echo "$(now) - $start" | bc -l)")
  rm -rf "$dest"
done

tl_median=$(printf '%s\n' "${tl_times[@]}" | median)
pipe_median=$(printf '%s\n' "${pipe_times[@]}" | median)
printf 'archive: %s MiB, %s files; %s runs each\n' "$size_mib" "$files" "$runs"
printf 'tl install-pi-runtime: %.3f s (median)\n' "$tl_median"
printf 'curl | tee >(sha256sum) | tar xz: %.3f s (median)\n' "$pipe_median"
printf 'ratio: %.2f\n' "$(echo "$tl_median / $pipe_median" | bc -l)"
