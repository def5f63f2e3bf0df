#!/usr/bin/env bash
# The macOS builds' figures, written as the section "The macOS builds" of
# bench/results.md (replacing it; the other sections stay):
#
#   bench/macos.sh [--recipe]
#
# - each Mac tl as shipped (stripped, the arm64 one signed afresh) and
#   gzipped (goal: at most 3 MB), with what tl-macho-check read of it;
# - both builds from cached libraries, one after the other, in fresh
#   folders, without ccache and with an empty Zig cache, as on a fresh
#   machine once setup has run (goal: at most 3 minutes);
# - with --recipe, the library recipe per architecture (goal: at most 5
#   minutes each), in an empty cache folder so that nothing is reused
#   (Zig's fetch timed apart).
# No Mac runs anything here: the figures are of the files and the builds.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
results="$root/bench/results.md"
recipe=0
[[ "${1:-}" == --recipe ]] && recipe=1
loadAtStart="$(cut -d' ' -f1-3 /proc/loadavg)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

rows=()
mb() { awk -v b="$1" 'BEGIN { printf "%.2f", b / 1e6 }'; }

for kind in macos macos-arm64; do
  "$root/scripts/build" "$kind"
  arch=x86_64
  [[ "$kind" == macos-arm64 ]] && arch=aarch64
  tl="$root/build-$kind/src/cli/tl"
  facts="$("$root/build-$kind/host/tl-macho-check" --arch "$arch" --floor 11.0 "$tl")"
  bytes="$(stat -c %s "$tl")"
  gz="$(gzip -9 <"$tl" | wc -c)"
  met=no
  ((gz <= 3000000)) && met=yes
  rows+=("| \`tl\` for macOS $arch, stripped; gzipped (\`gzip -9\`) | $(mb "$bytes") MB | $(mb "$gz") MB gzipped | <= 3 MB gzipped | $met |")
  rows+=("| what \`tl-macho-check\` read of it | ${facts#*/tl: } | | | |")
done

seconds() { awk -v s="$1" -v e="$2" 'BEGIN { printf "%.0f", e - s }'; }
started="$(date +%s.%N)"
for arch in x86_64 aarch64; do
  macosDir="$("$root/scripts/toolchain/make-macos-libs" "$arch")"
  CCACHE_DISABLE=1 ZIG_GLOBAL_CACHE_DIR="$scratch/zig-cache" cmake -S "$root" -B "$scratch/build-$arch" \
    -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/macos-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DTL_WERROR=ON -DTL_MACOS_DIR="$macosDir" >/dev/null
  CCACHE_DISABLE=1 ZIG_GLOBAL_CACHE_DIR="$scratch/zig-cache" \
    cmake --build "$scratch/build-$arch" -j"$(nproc)" >"$scratch/build-$arch.log" 2>&1 ||
    { tail -n 30 "$scratch/build-$arch.log" >&2; exit 1; }
done
build="$(seconds "$started" "$(date +%s.%N)")"
met=no
((build <= 180)) && met=yes
rows+=("| both builds from cached libraries: fresh folders, no ccache, empty Zig cache | $build s | | <= 180 s | $met |")

if ((recipe)); then
  export XDG_CACHE_HOME="$scratch/cache"
  started="$(date +%s.%N)"
  "$root/scripts/toolchain/fetch-zig" >/dev/null 2>&1
  rows+=("| fetching Zig from npm and checking its digest | $(seconds "$started" "$(date +%s.%N)") s | | - | - |")
  for arch in x86_64 aarch64; do
    started="$(date +%s.%N)"
    "$root/scripts/toolchain/make-macos-libs" "$arch" >/dev/null 2>&1
    taken="$(seconds "$started" "$(date +%s.%N)")"
    met=no
    ((taken <= 300)) && met=yes
    rows+=("| the library recipe for $arch (make-macos-libs: downloading the Debian sources to the ready folder) | $taken s | | <= 300 s | $met |")
  done
fi

section="$scratch/section.md"
{
  echo "## The macOS builds"
  echo
  echo "- Date: $(date -u '+%Y-%m-%d %H:%M UTC'); $(nproc) cores, load average at start: $loadAtStart (at end: $(cut -d' ' -f1-3 /proc/loadavg)); source commit $(git -C "$root" rev-parse --short HEAD)"
  echo "- Written by \`bench/macos.sh$( ((recipe)) && echo " --recipe")\`."
  echo
  echo "| Figure | Measured | Result | Goal | Met |"
  echo "|---|---|---|---|---|"
  printf '%s\n' "${rows[@]}"
  echo
  echo "- Sizes: \`tl\` as \`scripts/build\` leaves it, stripped by LLVM's strip right after the link. The x86-64 file carries no signature (Intel Macs run unsigned programs); the arm64 one carries the ad-hoc signature that LLVM's strip wrote afresh (4 KiB pages, where Zig's linker signs with 16 KiB ones), its page hashes recomputed by the checker."
  echo "- Times: configure and build of both folders, one after the other, each with -j$(nproc); the machine may be shared with other builds and tests (see the load averages), which stretches the figures."
  if ((recipe)); then
    echo "- The recipe: the Debian sources downloaded and unpacked, then zlib, OpenSSL, libarchive (after autoreconf), libcurl and utf8proc built with Zig; the configure scripts run their checks one at a time, which load stretches most."
  fi
} >"$section"
# Replaces the section where it stands (up to the next one), else adds it.
awk -v file="$section" '
  /^## The macOS builds$/ { while ((getline line < file) > 0) print line; skipping = 1; done = 1; next }
  skipping && /^## / { skipping = 0; print "" }
  !skipping { print }
  END { if (!done) { print ""; while ((getline line < file) > 0) print line } }
' "$results" >"$results.new"
mv "$results.new" "$results"
cat "$section"
