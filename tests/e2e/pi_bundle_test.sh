# A launch runs Pi's bundled entry through the launcher's entry file, which
# puts Node's compile cache and the transforms of Pi's extension loader in
# private folders of the launcher home: never in the shared temporary folder
# (where another user may have made the folders first), never through a
# variable in Pi's environment or that of the programs Pi starts. The provider
# extension finds Pi's Responses helpers inside the bundle, also with
# PI_PACKAGE_DIR set; two launches at once both reach Pi and leave the entry
# file and the cache sound; the entry file starts tl's bootstrap command
# while Pi loads, and the provider extension takes that document once (a
# reload asks again) with the failures reading as they did when the
# extension started the command; NODE_DISABLE_COMPILE_CACHE=1 is honoured; a tree
# without the bundle runs the module script. An install of an earlier
# build's web-search package (its TypeScript modules) is replaced by the
# compiled one, whose page readers load when a page is first fetched.
source "$(dirname "$0")/lib.sh"

new_home
install_managed_node
standin_start '{"device": {"approveAfterPolls": 0, "intervalSeconds": 1}}'
sign_in

node="$E2E_HOME/.tarnline/runtime/node/bin/node"
package="$E2E_HOME/.tarnline/runtime/pi/node_modules/@earendil-works/pi-coding-agent"
entry="$E2E_HOME/.tarnline/pi-entry.mjs"
settings="$E2E_HOME/.tarnline/pi-entry.json"
cache="$E2E_HOME/.tarnline/cache/node-compile"
# Another user's folder where Node would put the cache by default.
shared="$E2E_TMP/node-compile-cache"
mkdir "$shared"
chmod 0777 "$shared"
transforms="$E2E_HOME/.tarnline/cache/jiti"
# The same for the folder where Pi's extension loader keeps its transforms.
shared_transforms="$E2E_TMP/jiti"
mkdir "$shared_transforms"
chmod 0777 "$shared_transforms"
E2E_PATH="/usr/bin:/bin"

# chat TEXT: sends TEXT to Pi and waits for the relay's echo.
chat() {
  term_type "$1"
  term_keys Enter
  term_wait "echo: $1"
}

# launch: tl --raw until Pi's screen is up; sets PI_PID. (Pi names its
# process "pi", which overwrites its command line as /proc shows it.)
launch() {
  term_start "$TL_BINARY" --raw
  pi_wait_ready 400
  term_wait_pi
  assert_eq "$node" "$(readlink "/proc/$PI_PID/exe")" "Pi's Node"
}

# cached_files: the files in the private cache.
cached_files() { find "$cache" -type f 2>/dev/null; }

finish() {
  pi_quit
  term_wait_exit 60
  assert_eq 0 "$TERM_STATUS" "tl's status"
  tmux -S "$E2E_TMUX" kill-server 2>/dev/null || true
}

log "the bundled entry with a private cache"
launch
assert_eq "" "$(proc_env "$PI_PID" NODE_COMPILE_CACHE)" "NODE_COMPILE_CACHE in Pi's environment"
assert_eq "600" "$(stat -c %a "$entry")" "the entry file's mode"
assert_eq "// tarnline-managed-pi-entry:v1" "$(head -n 1 "$entry")" "the entry file's marker"
assert_eq "700" "$(stat -c %a "$cache")" "the cache folder's mode"
# What the launch decided reaches the entry file as data beside it: Pi reads
# its own argv[1] (to find its package for self-update), the bundle.
assert_eq "600" "$(stat -c %a "$settings")" "the entry settings' mode"
assert_eq "$package/dist/bundle/cli.js" "$(jq -r .bundle "$settings")" "the entry file's bundle"
assert_eq "$cache" "$(jq -r .compileCache "$settings")" "the entry file's compile cache"
chat "bundle says hi"
# A program Pi starts (a shell command typed into Pi) gets no cache variable.
term_type "!env >$E2E_TMP/pi-child.env"
term_keys Enter
wait_until "the shell command Pi runs" 60 test -s "$E2E_TMP/pi-child.env"
assert_contains "$(cat "$E2E_TMP/pi-child.env")" "TL_HARNESS=pi" "the environment of Pi's shell command"
assert_eq "" "$(grep -E '^(NODE_COMPILE_CACHE|JITI_[A-Z_]*)=' "$E2E_TMP/pi-child.env" || true)" \
  "cache variables in the environment of Pi's shell command"
finish
# Node writes the cache when the process ends.
[[ -n "$(cached_files)" ]] || fail "nothing in the private cache after Pi ended"
assert_eq "" "$(ls -A "$shared")" "the shared temporary cache folder"
# The extension loader writes its transforms as it loads the extensions.
assert_eq "700" "$(stat -c %a "$transforms")" "the transform folder's mode"
[[ -n "$(find "$transforms" -name 'extensions-tarnline.*' -type f)" ]] ||
  fail "the provider extension's transform is not in the private folder"
assert_eq "" "$(ls -A "$shared_transforms")" "the shared temporary transform folder"
run_tl doctor
assert_contains "$TL_OUT" "✓ Pi runtime: $package/dist/bundle/cli.js" "doctor with the bundle"

log "the entry file's bootstrap document: taken once, asked again on /reload, failures as before"
# tl's bootstrap command behind a script that counts its runs; Pi started
# from the entry file tl wrote, as tl starts it.
runs="$E2E_TMP/bootstrap.runs"
counting="$E2E_TMP/counting-tl"
printf '#!/bin/sh\necho run >>%q\nexec %q "$@"\n' "$runs" "$TL_BINARY" >"$counting"
chmod +x "$counting"
bootstrap_runs() { wc -l <"$runs" 2>/dev/null || echo 0; }
tl_env
term_run_line "$E2E_HOME" "$(
  printf 'cd %q\nenv -i' "$E2E_HOME"
  printf ' %q' "${E2E_ENV[@]}" "TL_BOOTSTRAP_EXECUTABLE=$counting" "$node" "$entry"
)"
pi_wait_ready 400
chat "prefetched says hi"
assert_eq 1 "$(bootstrap_runs)" "bootstrap runs once Pi took a prompt"
term_type "/reload"
term_keys Enter
term_wait "Reloaded keybindings, extensions" 120
assert_eq 2 "$(bootstrap_runs)" "bootstrap runs after /reload"
chat "reloaded says hi"
pi_quit
term_wait_exit 60
tmux -S "$E2E_TMUX" kill-server 2>/dev/null || true
# A failed bootstrap reads the same whether the entry file or the extension
# itself started the child.
refusing="$E2E_TMP/refusing-tl"
printf '#!/bin/sh\necho "not logged in" >&2\nexit 1\n' >"$refusing"
chmod +x "$refusing"
for executable in "$refusing" "$E2E_TMP/no-such-tl"; do
  for start in "$entry" "$package/dist/cli.js"; do
    env -i "${E2E_ENV[@]}" "TL_BOOTSTRAP_EXECUTABLE=$executable" "$node" "$start" --list-models \
      </dev/null >"$E2E_TMP/list.out" 2>"$E2E_TMP/list.err" || true
    grep -F "tarnline: managed Pi provider unavailable" "$E2E_TMP/list.err" >"$E2E_TMP/list.$(basename "$start")" ||
      fail "no bootstrap failure from $start with $executable: $(cat "$E2E_TMP/list.err")"
  done
  assert_eq "$(cat "$E2E_TMP/list.cli.js")" "$(cat "$E2E_TMP/list.pi-entry.mjs")" "the failure with $executable"
done
assert_contains "$(cat "$E2E_TMP/list.cli.js")" "then tl (spawn $E2E_TMP/no-such-tl ENOENT)" "the failure without the executable"

log "PI_PACKAGE_DIR set: the helpers still come from the bundle"
E2E_EXTRA_ENV=("PI_PACKAGE_DIR=$package")
launch
chat "package dir says hi"
finish
E2E_EXTRA_ENV=()

log "two launches at once, both starting cold"
# Both write the entry file and fill the same cache folder as they end. The
# second terminal is a second session of the same tmux server.
rm -rf "$cache"
entry_before="$(cat "$entry")"
settings_before="$(cat "$settings")"
term_start "$TL_BINARY" --raw
sed "s#$E2E_TMP/term\.status#$E2E_TMP/term2.status#g" "$E2E_TMP/term.sh" >"$E2E_TMP/term2.sh"
chmod +x "$E2E_TMP/term2.sh"
tmux -S "$E2E_TMUX" new-session -d -s e2e2 -x 160 -y 48 "$E2E_TMP/term2.sh"
pi_wait_ready 400
wait_until "Pi in the second terminal" 400 sh -c "tmux -S '$E2E_TMUX' capture-pane -p -t e2e2 | grep -qF 'pi v$PI_VERSION'"
chat "first of two says hi"
tmux -S "$E2E_TMUX" send-keys -t e2e2 -l "second of two says hi"
tmux -S "$E2E_TMUX" send-keys -t e2e2 Enter
wait_until "the echo in the second terminal" 120 sh -c "tmux -S '$E2E_TMUX' capture-pane -p -t e2e2 | grep -qF 'echo: second of two says hi'"
tmux -S "$E2E_TMUX" send-keys -t e2e2 C-c C-c
pi_quit
wait_until "the second launch to end" 60 test -f "$E2E_TMP/term2.status"
assert_eq 0 "$(cat "$E2E_TMP/term2.status")" "the second tl's status"
term_wait_exit 60
assert_eq 0 "$TERM_STATUS" "the first tl's status"
tmux -S "$E2E_TMUX" kill-server 2>/dev/null || true
assert_eq "$entry_before" "$(cat "$entry")" "the entry file after two launches"
assert_eq "600" "$(stat -c %a "$entry")" "the entry file's mode after two launches"
assert_eq "$settings_before" "$(cat "$settings")" "the entry settings after two launches"
assert_eq "" "$(find "$E2E_HOME/.tarnline" -maxdepth 1 -name '.pi-entry.*.tmp-*')" "entry files left half-written"
assert_eq "700" "$(stat -c %a "$cache")" "the cache folder's mode after two launches"
[[ -n "$(cached_files)" ]] || fail "nothing in the private cache after two launches"
assert_eq "" "$(ls -A "$shared")" "the shared temporary cache folder"
# The cache the two left behind serves the next start.
launch
chat "after two says hi"
finish

log "an earlier build's web-search package is replaced; a page fetch loads the readers"
search="$E2E_HOME/.pi/agent/tarnline/pi-web-access-0.13.0-tarn.1"
# What an earlier tl installed under the same version: the TypeScript modules.
for module in "$search"/*.js; do mv "$module" "${module%.js}.ts"; done
jq '.pi.extensions = ["./index.ts"]' "$search/package.json" >"$search/package.json.new"
mv "$search/package.json.new" "$search/package.json"
# A page on the loopback, which the package's address check lets through only
# when its settings say so.
mkdir "$E2E_TMP/site"
cat >"$E2E_TMP/site/notes.html" <<'HTML'
<!doctype html>
<html><head><title>Tarnline release notes</title></head>
<body><main><article>
<h1>Tarnline release notes</h1>
<p>This release starts Pi from its bundle with a private compile cache, and the
web-search package loads its page readers only when a page is first fetched.</p>
<p>The words amber lantern mark this page, so a reader that turned it into
Markdown can be told apart from one that failed.</p>
<p>The page readers take an article apart with an HTML parser, keep its
readable part and write it out as Markdown. They are large libraries, and a
start of Pi that does not fetch a page has no use for them, so they wait until
the first fetch asks for them.</p>
<p>A reader that finds too little text on a page reports it as incomplete,
which is why this page says more than its title: several paragraphs of plain
prose, long enough to count as the article that a person would read.</p>
</article></main></body></html>
HTML
"$NODE22_BIN/node" -e '
  const fs = require("node:fs");
  const server = require("node:http").createServer((request, response) => {
    response.writeHead(200, { "content-type": "text/html; charset=utf-8" });
    response.end(fs.readFileSync(process.argv[1]));
  });
  server.listen(0, "127.0.0.1", () => fs.writeFileSync(process.argv[2], String(server.address().port)));
' "$E2E_TMP/site/notes.html" "$E2E_TMP/site/port" &
E2E_PIDS+=($!)
wait_until "the page server" 30 test -s "$E2E_TMP/site/port"
page="http://127.0.0.1:$(cat "$E2E_TMP/site/port")/notes.html"
echo '{"ssrf": {"allowRanges": ["127.0.0.1/32"]}}' >"$E2E_HOME/.pi/web-search.json"
standin_scenario '{"device": {"approveAfterPolls": 0, "intervalSeconds": 1},
  "relay": {"toolCall": {"name": "fetch_content", "arguments": {"url": "'"$page"'"}}}}'
launch
assert_eq "./index.js" "$(jq -r '.pi.extensions | join(" ")' "$search/package.json")" "the package's extension"
assert_eq "" "$(find "$search" -maxdepth 1 -name '*.ts')" "TypeScript modules left in the package"
[[ -f "$search/index.js" && -f "$search/node_modules/linkedom/package.json" ]] ||
  fail "the compiled package or its dependencies are missing"
chat "fetch says hi"
# The page's words went back to the relay with the tool's result.
fetched="$(standin_requests /codex/responses | jq '[.[] | select(.body | contains("amber lantern"))]')"
assert_eq 1 "$(jq length <<<"$fetched")" "relay requests carrying the fetched page"
finish
standin_scenario '{"device": {"approveAfterPolls": 0, "intervalSeconds": 1}}'

log "NODE_DISABLE_COMPILE_CACHE=1"
rm -rf "$cache"
E2E_EXTRA_ENV=("NODE_DISABLE_COMPILE_CACHE=1")
launch
chat "no cache says hi"
finish
E2E_EXTRA_ENV=()
assert_eq "" "$(cached_files)" "files in the cache with the cache disabled"
assert_eq "" "$(ls -A "$shared")" "the shared temporary cache folder"

log "a tree without the bundle runs the module script"
rm -rf "$package/dist/bundle" "$entry"
launch
chat "module script says hi"
finish
# The module script turns on no cache, and the entry file is not written.
assert_eq "" "$(cached_files)" "files in the cache without the bundle"
[[ ! -e "$entry" ]] || fail "the entry file was written for a tree without the bundle"
run_tl doctor
assert_contains "$TL_OUT" "✓ Pi runtime: $package/dist/cli.js" "doctor without the bundle"
