# Figure 9 of scripts/bench: Enter on the title screen until Pi takes a prompt
# (its header, the loaded extensions and the editor drawn) in an 80x24 tmux
# pane, with the real Pi 0.87.1 on the managed Node, both extensions and the
# web-search package loaded, against the stand-in relay. The baseline is the
# launch as it was before Pi was started from its bundle: tl of source commit
# PI_READY_BASELINE_COMMIT (built from that commit's own source, or the
# binary TL_BENCH_BASELINE_TL names) in a home it installed itself, so Pi runs
# from the module script dist/cli.js with no compile cache, and loads that
# tl's extensions and its web-search package (TypeScript, with the page
# readers imported at load). The measured arm is this tl in its own home:
# Pi's bundle through tl's entry file. Both homes hold the same managed Node
# and Pi tree and the same stored sign-in. Rounds interleave the two; "cold"
# rounds first remove the private compile cache (the first start after an
# install). Also Pi's peak memory (VmHWM) once it takes a prompt.
#
# Sourced by scripts/bench after tests/e2e/lib.sh; sets PI_READY_ROWS and
# PI_READY_NOTES (lines of results.md).

# main just before Pi's bundle, its entry file and the compiled web-search
# package.
PI_READY_BASELINE_COMMIT=e9017a8

# The screen Pi shows once it takes a prompt: its header and the editor's
# border below the listed extensions.
PI_READY_PATTERN='pi v[0-9.]+(.|\n)*tarnline\.ts(.|\n)*─{20,}'

# pi_ready_baseline_tl: prints the baseline tl.
pi_ready_baseline_tl() {
  if [[ -n "${TL_BENCH_BASELINE_TL:-}" ]]; then
    echo "$TL_BENCH_BASELINE_TL"
    return
  fi
  tl_built_from "$PI_READY_BASELINE_COMMIT"
}

# pi_ready_once TL HOME [VAR=VALUE...]: one launch of TL from the title
# screen in HOME, with the variables added to tl's environment; prints
# "MS KIB".
pi_ready_once() {
  local tl="$1"
  E2E_HOME="$2"
  E2E_EXTRA_ENV=("${@:3}")
  E2E_PATH="/usr/bin:/bin"
  E2E_TERM_SIZE=80x24
  term_start "$tl"
  term_wait "Запустить" 60
  # The account line fills in from the background; the choice is the same.
  sleep 0.5
  local ms
  ms="$("$NODE22_BIN/node" "$TL_SOURCE_DIR/bench/pi_ready_probe.mjs" "$E2E_TMUX" e2e "$PI_READY_PATTERN" 60000)" ||
    fail "Pi did not take a prompt: $(term_screen)"
  term_wait_pi 10
  local kib
  kib="$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$PI_PID/status")"
  pi_quit
  term_wait_exit 30
  tmux -S "$E2E_TMUX" kill-server 2>/dev/null || true
  E2E_EXTRA_ENV=()
  echo "$ms $kib"
}

bench_pi_ready() {
  PI_READY_ROWS=()
  PI_READY_NOTES=()
  log "9: Enter on the title screen to Pi taking a prompt"
  local baseline_tl
  baseline_tl="$(pi_ready_baseline_tl)"
  new_home
  install_managed_node
  standin_start '{"device": {"approveAfterPolls": 0, "intervalSeconds": 1}}'
  sign_in
  local bundled="$E2E_HOME"
  # The first launch installs the extensions and the web-search package.
  pi_ready_once "$TL_BINARY" "$bundled" >/dev/null
  # The baseline tl's home: the same Node, Pi tree and sign-in; its first
  # launch installs that tl's own extensions and web-search package.
  local baseline="$E2E_TMP/home-baseline"
  E2E_HOME="$baseline"
  mkdir -p "$baseline/.tarnline"
  chmod 0700 "$baseline/.tarnline"
  cp -p "$bundled/.tarnline/last-update-check" "$bundled/.tarnline/token" "$baseline/.tarnline/"
  install_managed_node
  pi_ready_once "$baseline_tl" "$baseline" >/dev/null
  [[ ! -e "$baseline/.tarnline/pi-entry.mjs" ]] || fail "the baseline tl started the bundle"
  [[ -f "$baseline/.pi/agent/tarnline/pi-web-access-0.13.0-tarn.1/index.ts" ]] ||
    fail "the baseline's web-search package is not its TypeScript one"

  local rounds="${BENCH_PI_READY_ROUNDS:-15}" cold_rounds="${BENCH_PI_READY_COLD_ROUNDS:-5}"
  local old_ms=() new_ms=() old_kib=() new_kib=() cold_old=() cold_new=()
  local i out
  for i in $(seq 1 "$rounds"); do
    # Alternate which goes first, so neither always follows the other.
    if ((i % 2)); then
      out="$(pi_ready_once "$baseline_tl" "$baseline")"; old_ms+=("${out% *}"); old_kib+=("${out#* }")
      out="$(pi_ready_once "$TL_BINARY" "$bundled")"; new_ms+=("${out% *}"); new_kib+=("${out#* }")
    else
      out="$(pi_ready_once "$TL_BINARY" "$bundled")"; new_ms+=("${out% *}"); new_kib+=("${out#* }")
      out="$(pi_ready_once "$baseline_tl" "$baseline")"; old_ms+=("${out% *}"); old_kib+=("${out#* }")
    fi
  done
  for i in $(seq 1 "$cold_rounds"); do
    rm -rf "$bundled/.tarnline/cache/node-compile"
    out="$(pi_ready_once "$TL_BINARY" "$bundled")"; cold_new+=("${out% *}")
    out="$(pi_ready_once "$baseline_tl" "$baseline")"; cold_old+=("${out% *}")
  done
  E2E_HOME="$bundled"

  local warm_old warm_new c_old c_new kib_old kib_new
  warm_old="$(printf '%s\n' "${old_ms[@]}" | median)"
  warm_new="$(printf '%s\n' "${new_ms[@]}" | median)"
  c_old="$(printf '%s\n' "${cold_old[@]}" | median)"
  c_new="$(printf '%s\n' "${cold_new[@]}" | median)"
  kib_old="$(printf '%s\n' "${old_kib[@]}" | median)"
  kib_new="$(printf '%s\n' "${new_kib[@]}" | median)"
  local ratio_warm ratio_cold mib_saved
  ratio_warm="$(awk -v a="$warm_new" -v b="$warm_old" 'BEGIN { printf "%.2f", a / b }')"
  ratio_cold="$(awk -v a="$c_new" -v b="$c_old" 'BEGIN { printf "%.2f", a / b }')"
  mib_saved="$(awk -v a="$kib_new" -v b="$kib_old" 'BEGIN { printf "%.1f", (b - a) / 1024 }')"
  PI_READY_ROWS+=("| 9. Enter on the title screen → Pi takes a prompt, warm (median of $rounds interleaved rounds) | $warm_new ms | $warm_old ms | ${ratio_warm}x | <= 0.5x | $(met "$ratio_warm" 0.5) |")
  PI_READY_ROWS+=("| 9. the same, cold: first start after an install (median of $cold_rounds) | $c_new ms | $c_old ms | ${ratio_cold}x | <= 0.75x | $(met "$ratio_cold" 0.75) |")
  PI_READY_ROWS+=("| 9. Pi's peak memory (VmHWM once it takes a prompt, median) | $((kib_new / 1024)) MiB | $((kib_old / 1024)) MiB | -$mib_saved MiB | >= 20 MiB less | $(met 20 "$mib_saved") |")
  PI_READY_NOTES+=("Figure 9: baseline = tl $("$baseline_tl" --version | sed 's/^tl //') built from source commit $PI_READY_BASELINE_COMMIT (main before Pi's bundle) in a home it installed itself: Pi from its module script \`dist/cli.js\` without a compile cache, that tl's extensions and its web-search package as TypeScript with the page readers and review server imported at load, the extension loader's transforms in \`\$TMPDIR/jiti\`; measured = this tl in its own home: Pi's bundled entry through tl's entry file (which also starts \`tl pi-bootstrap\` while Pi loads), the compile cache in \`~/.tarnline/cache/node-compile\`, the transforms in \`~/.tarnline/cache/jiti\`, the web-search package compiled to JavaScript (both transform caches warm, also in the cold rounds). The same managed Node 22 and Pi tree, the same sign-in and stand-in service. Each launch: tl's title screen in an 80x24 tmux pane, Enter, then one tmux control client polls the screen every 10 ms until Pi's header, the extension list and the editor are drawn. Rounds: warm $(printf '%s ' "${new_ms[@]}")ms against $(printf '%s ' "${old_ms[@]}")ms; cold $(printf '%s ' "${cold_new[@]}")ms against $(printf '%s ' "${cold_old[@]}")ms.")
}

pi_ready_section() {
  section_heading "Pi ready to take a prompt" "$("$TL_BINARY" --version), source commit $(git -C "$root" rev-parse --short HEAD)"
  echo
  echo "| Figure | Measured | Baseline | Result | Goal | Met |"
  echo "|---|---|---|---|---|---|"
  printf '%s\n' "${PI_READY_ROWS[@]}"
  echo
  for n in "${PI_READY_NOTES[@]}"; do echo "- $n"; done
  echo
}
