# Figure 10 of scripts/bench: the arm64 tl (scripts/build arm64) on this
# x86-64 machine, where it runs only under qemu-aarch64-static. Emulation
# makes absolute times meaningless, so the figure is a ratio within it:
# `tl --version` against `/bin/true` of the same arm64 system (Debian 11,
# tests/support/debian-root bullseye arm64), both run by the emulator with
# that system as their root. Also what does not depend on the machine: the
# newest glibc version the binary needs and its size.
#
# Sourced by scripts/bench after tests/e2e/lib.sh; sets ARM64_ROWS and
# ARM64_NOTES (lines of results.md).

bench_arm64() {
  ARM64_ROWS=()
  ARM64_NOTES=()
  log "10: the arm64 tl under emulation"
  local build="${TL_BENCH_ARM64_BUILD:-}"
  if [[ -z "$build" ]]; then
    build="$root/build-arm64"
    "$root/scripts/build" arm64
  fi
  ARM64_TL="$build/src/cli/tl"
  local system
  system="$("$root/tests/support/debian-root" bullseye arm64)" || fail "no arm64 Debian 11 system"
  local qemu="qemu-aarch64-static -L $system"

  local version_s true_s ratio
  BENCH_RUNS_ARM64="${BENCH_RUNS:-100}"
  version_s="$(BENCH_RUNS="$BENCH_RUNS_ARM64" hyperfine_mean arm64-version "$qemu $ARM64_TL --version")"
  true_s="$(BENCH_RUNS="$BENCH_RUNS_ARM64" hyperfine_mean arm64-true "$qemu $system/bin/true")"
  ratio="$(awk -v a="$version_s" -v b="$true_s" 'BEGIN { printf "%.2f", a / b }')"
  # Times under the emulator say nothing of an arm64 machine: only the ratio is written.
  ARM64_ROWS+=("| 10. arm64 \`tl --version\` vs \`/bin/true\` of Debian 11 arm64, both under qemu (mean of $BENCH_RUNS_ARM64 runs each) | ${ratio}x | 1x | ${ratio}x | - | - |")

  local floor
  floor="$("$root/scripts/toolchain/check-floor" --arch aarch64 "$ARM64_TL")" || fail "the arm64 tl fails its floor check"
  local stripped="$E2E_TMP/tl-arm64"
  aarch64-linux-gnu-strip -o "$stripped" "$ARM64_TL"
  local bytes gz
  bytes="$(stat -c %s "$stripped")"
  gz="$(gzip -9 <"$stripped" | wc -c)"
  ARM64_ROWS+=("| 10. arm64 \`tl\` stripped; gzipped (\`gzip -9\`) | $(awk -v b="$bytes" 'BEGIN { printf "%.2f", b / 1e6 }') MB | - | $(awk -v b="$gz" 'BEGIN { printf "%.2f", b / 1e6 }') MB gzipped | - | - |")
  ARM64_NOTES+=("Figure 10: the arm64 tl (build-arm64): ${floor#*/tl: }.")
  ARM64_NOTES+=("Figure 10: both commands start through qemu-aarch64-static, which translates every instruction it runs, the loader's relocation of tl's linked-in libraries included; the ratio says how much more tl does at start than the smallest program of the same system, not what either costs on an arm64 machine.")
}

arm64_section() {
  section_heading "arm64 under emulation" "$(qemu-aarch64-static -L "$("$root/tests/support/debian-root" bullseye arm64)" "$ARM64_TL" --version) for arm64, source commit $(git -C "$root" rev-parse --short HEAD)"
  echo
  echo "| Figure | Measured | Baseline | Result | Goal | Met |"
  echo "|---|---|---|---|---|---|"
  printf '%s\n' "${ARM64_ROWS[@]}"
  echo
  for n in "${ARM64_NOTES[@]}"; do echo "- $n"; done
}
