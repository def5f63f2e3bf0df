# Figure 11 of scripts/bench: the largest resident set of `tl install-pi-runtime`
# (GNU time's %M) for archives of three sizes from the stand-in release host:
# the real Pi archive, one of the real Pi tree and random bytes just under the
# 256 MiB download cap, and 256 MiB and one byte (refused while it arrives).
# The goal: the archive at the cap costs at most 1.25 times the real one, so
# memory no longer grows with the archive. The baseline is the install that
# held the archive in memory: tl of source commit ARCHIVE_MEMORY_BASELINE_COMMIT
# (built from that commit's own source, or the binary
# TL_BENCH_ARCHIVE_BASELINE_TL names), measured in the same run.
#
# Sourced by scripts/bench after tests/e2e/lib.sh; sets ARCHIVE_MEMORY_ROWS and
# ARCHIVE_MEMORY_NOTES (lines of results.md).

# main just before the archive streamed to disk.
ARCHIVE_MEMORY_BASELINE_COMMIT=a843e03
# The download cap (runtime::maxArchiveBytes).
ARCHIVE_MEMORY_CAP=268435456

# archive_memory_baseline_tl: prints the baseline tl.
archive_memory_baseline_tl() {
  if [[ -n "${TL_BENCH_ARCHIVE_BASELINE_TL:-}" ]]; then
    echo "$TL_BENCH_ARCHIVE_BASELINE_TL"
    return
  fi
  tl_built_from "$ARCHIVE_MEMORY_BASELINE_COMMIT"
}

# archive_memory_fixtures: prints the folder that holds three release folders
# (real/, cap/, over/), each a SHA256SUMS and bin/ with one archive under the
# launcher's name; made once per real archive.
archive_memory_fixtures() {
  local dir="$TL_E2E_FIXTURES/archive-memory" real name digest
  real="$(ls "$RELEASE_DIR"/bin/pi-runtime-*.tar.gz | head -n 1)"
  name="$(basename "$real")"
  digest="$(sha256sum "$real" | cut -d' ' -f1)"
  if [[ "$(cat "$dir/made-from" 2>/dev/null || true)" != "$digest" ]]; then
    log "11: making the archives (once)" >&2
    rm -rf "$dir"
    mkdir -p "$dir/real/bin" "$dir/cap/bin" "$dir/over/bin" "$dir/filler"
    ln "$real" "$dir/real/bin/$name" 2>/dev/null || cp "$real" "$dir/real/bin/$name"
    # The real tree and random bytes, which gzip cannot shrink: the filler is
    # sized again from the first try's archive, to end just under the cap.
    local filler=$((ARCHIVE_MEMORY_CAP - 2 * $(stat -c %s "$real"))) size pass
    for pass in 1 2; do
      head -c "$filler" /dev/urandom >"$dir/filler/bench-filler"
      tar -C "$TL_E2E_FIXTURES/pi-tree" -cf - . -C "$dir/filler" bench-filler |
        gzip -1 >"$dir/cap/bin/$name"
      size="$(stat -c %s "$dir/cap/bin/$name")"
      filler=$((filler + ARCHIVE_MEMORY_CAP - size - 65536))
    done
    ((size <= ARCHIVE_MEMORY_CAP)) || fail "the archive at the cap came out at $size bytes"
    rm -rf "$dir/filler"
    # Never unpacked: refused while it arrives.
    head -c $((ARCHIVE_MEMORY_CAP + 1)) /dev/urandom >"$dir/over/bin/$name"
    local kind
    for kind in real cap over; do
      (cd "$dir/$kind/bin" && sha256sum "$name") >"$dir/$kind/SHA256SUMS"
    done
    echo "$digest" >"$dir/made-from"
  fi
  echo "$dir"
}

# archive_memory_peak TL URL OUTCOME: the largest resident set (KiB) of one
# `tl install-pi-runtime` into a fresh home from the release host at URL;
# OUTCOME "installed" or "refused" is checked. The public mirror, which a
# refused install tries next, is sent to a proxy address on loopback where
# nothing listens, so nothing leaves the machine.
archive_memory_peak() {
  local tl="$1" url="$2" outcome="$3" home="$E2E_TMP/archive-memory-home"
  rm -rf "$home"
  mkdir -p "$home"
  local status=0
  env -i "HOME=$home" PATH=/usr/bin:/bin "TL_AUTH_HOST=$url" "https_proxy=http://127.0.0.1:9" \
    /usr/bin/time -f %M -o "$E2E_TMP/archive-memory.peak" "$tl" install-pi-runtime \
    >/dev/null 2>"$E2E_TMP/archive-memory.err" || status=$?
  if [[ "$outcome" == installed ]]; then
    ((status == 0)) || fail "$tl install-pi-runtime failed: $(cat "$E2E_TMP/archive-memory.err")"
  else
    grep -q "is larger than $ARCHIVE_MEMORY_CAP bytes" "$E2E_TMP/archive-memory.err" ||
      fail "$tl install-pi-runtime did not refuse the archive past the cap: $(cat "$E2E_TMP/archive-memory.err")"
  fi
  tail -n 1 "$E2E_TMP/archive-memory.peak"
}

bench_archive_memory() {
  ARCHIVE_MEMORY_ROWS=()
  ARCHIVE_MEMORY_NOTES=()
  log "11: peak memory of the runtime install by archive size"
  local baseline_tl fixtures
  baseline_tl="$(archive_memory_baseline_tl)"
  fixtures="$(archive_memory_fixtures)"
  local -A url bytes
  local kind
  for kind in real cap over; do
    standin_start '{}' "$fixtures/$kind"
    url[$kind]="$STANDIN_URL"
    bytes[$kind]="$(stat -c %s "$fixtures/$kind/bin/"*.tar.gz)"
  done
  local runs="${BENCH_ARCHIVE_MEMORY_RUNS:-3}" i
  local -A new old
  for kind in real cap over; do
    local outcome=installed news=() olds=()
    [[ "$kind" == over ]] && outcome=refused
    for i in $(seq 1 "$runs"); do
      olds+=("$(archive_memory_peak "$baseline_tl" "${url[$kind]}" "$outcome")")
      news+=("$(archive_memory_peak "$TL_BINARY" "${url[$kind]}" "$outcome")")
    done
    new[$kind]="$(printf '%s\n' "${news[@]}" | median)"
    old[$kind]="$(printf '%s\n' "${olds[@]}" | median)"
  done
  local -A what=(
    [real]="the real Pi $PI_VERSION archive ($((bytes[real] / 1024)) KiB)"
    [cap]="an archive just under the 256 MiB cap (${bytes[cap]} bytes: the real tree and random bytes)"
    [over]="an archive one byte over the cap (${bytes[over]} bytes), refused while it arrives"
  )
  for kind in real cap over; do
    ARCHIVE_MEMORY_ROWS+=("| 11. peak memory of \`tl install-pi-runtime\`, ${what[$kind]} (median of $runs) | ${new[$kind]} KiB | ${old[$kind]} KiB | $(awk -v a="${new[$kind]}" -v b="${old[$kind]}" 'BEGIN { printf "%.2fx", a / b }') | - | - |")
  done
  local ratio ratio_old
  ratio="$(awk -v a="${new[cap]}" -v b="${new[real]}" 'BEGIN { printf "%.2f", a / b }')"
  ratio_old="$(awk -v a="${old[cap]}" -v b="${old[real]}" 'BEGIN { printf "%.2f", a / b }')"
  ARCHIVE_MEMORY_ROWS+=("| 11. peak memory at the cap against the real archive | ${ratio}x | ${ratio_old}x | ${ratio}x | <= 1.25x | $(met "$ratio" 1.25) |")
  ARCHIVE_MEMORY_NOTES+=("Figure 11: baseline = tl $("$baseline_tl" --version | sed 's/^tl //') built from source commit $ARCHIVE_MEMORY_BASELINE_COMMIT (main before the archive streamed to disk), which held the archive in memory (and, one byte over the cap, the body string grown again while the byte past the cap arrived); measured = this tl, which writes it as it arrives to an unlinked file in the launcher home and unpacks from there. Peak memory is GNU time's largest resident set of the whole process, in a fresh home, from the stand-in release host on loopback; the page cache holding the file is not part of it.")
}

archive_memory_section() {
  section_heading "Memory of the runtime install" "$("$TL_BINARY" --version), source commit $(git -C "$root" rev-parse --short HEAD)"
  echo
  echo "| Figure | Measured | Baseline | Result | Goal | Met |"
  echo "|---|---|---|---|---|---|"
  printf '%s\n' "${ARCHIVE_MEMORY_ROWS[@]}"
  echo
  for n in "${ARCHIVE_MEMORY_NOTES[@]}"; do echo "- $n"; done
  echo
}
