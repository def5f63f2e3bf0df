#include "runtime/pi_entry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/files.h"
#include "base/private_folder.h"

namespace tl::runtime {

namespace {

// The entry file is a few kilobytes; a larger file in its place is not read.
constexpr size_t kPiEntryFileLimit = 1024 * 1024;

// A JavaScript string literal holding `text`; bytes beyond ASCII pass as
// they are, since the file is read as UTF-8 like the path it names.
std::string literal(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      out += fmt::format("\\u{:04x}", byte);
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string piEntrySource(const PiEntrySettings& settings) {
  return fmt::format(
      R"({}
// Written by tl, which replaces it when it differs: starts Pi's bundled entry
// with Node's compile cache and Pi's extension transforms in tl's private
// folders, and asks for the provider extension's bootstrap document while
// Pi loads.
import {{ spawn }} from "node:child_process";
import {{ constants, createRequire, enableCompileCache }} from "node:module";
import {{ dirname, isAbsolute, join }} from "node:path";
import {{ pathToFileURL }} from "node:url";

// Pi cannot take a prompt before the provider extension has the answer of
// `tl pi-bootstrap`, which the extension would only ask for once Pi has
// loaded. The child starts here instead, while Pi loads, and the extension
// takes its outcome once, by a key on the global object (never through the
// environment or a file: the answer carries the session token); a reload
// asks afresh. The outcome is the child's, as the extension would see it.
const startBootstrap = {};
const bootstrapExecutable = process.env.TL_BOOTSTRAP_EXECUTABLE;
if (startBootstrap && bootstrapExecutable && isAbsolute(bootstrapExecutable)) {{
  const outcome = new Promise((resolve) => {{
    let child;
    try {{
      child = spawn(bootstrapExecutable, ["pi-bootstrap"], {{ stdio: ["ignore", "pipe", "pipe"], shell: false, windowsHide: true }});
    }} catch (error) {{
      resolve({{ error }});
      return;
    }}
    const stdout = [];
    const stderr = [];
    let timedOut = false;
    // The extension's own limit for the child.
    const timer = setTimeout(() => {{
      timedOut = true;
      child.kill("SIGKILL");
    }}, 15000);
    child.stdout.on("data", (chunk) => stdout.push(chunk));
    child.stderr.on("data", (chunk) => stderr.push(chunk));
    child.on("error", (error) => {{
      clearTimeout(timer);
      resolve({{ error }});
    }});
    child.on("close", (code, signal) => {{
      clearTimeout(timer);
      resolve({{
        code,
        signal,
        stdout: Buffer.concat(stdout).toString("utf8"),
        stderr: Buffer.concat(stderr).toString("utf8"),
        timedOut,
      }});
    }});
  }});
  Object.defineProperty(globalThis, Symbol.for("tarnline.pi-entry.bootstrap.v1"), {{
    value: {{ executable: bootstrapExecutable, outcome }},
    configurable: true,
  }});
}}

const bundle = {};
const moduleScript = {};
const transformCache = {};
// Honours NODE_DISABLE_COMPILE_CACHE. When the folder cannot be used, the
// bundle would turn the cache on in the shared temporary folder instead;
// the module script turns on none.
const cache = enableCompileCache({});
const entry = cache.status === constants.compileCacheStatus.FAILED ? moduleScript : bundle;

// Pi's extension loader (jiti) keeps the code it transforms in the shared
// temporary folder unless told otherwise, and runs what it finds there.
// Every loader Pi makes is told to keep it in the private folder instead,
// unless its caller or JITI_FS_CACHE chose otherwise; no variable is set,
// so nothing reaches the programs Pi starts.
const envFlag = (name, fallback) => {{
  if (!(name in process.env)) return fallback;
  try {{
    return Boolean(JSON.parse(process.env[name]));
  }} catch {{
    return fallback;
  }}
}};
const privately = (options) =>
  (options.fsCache ?? options.cache ?? envFlag("JITI_FS_CACHE", envFlag("JITI_CACHE", true))) === true
    ? {{ ...options, fsCache: transformCache }}
    : options;
try {{
  // The bundle loads jiti through require, whose front module calls this
  // engine. (The module script imports jiti as an ES module, which does not
  // see this: there jiti keeps its default.)
  const require = createRequire(entry);
  const engine = join(dirname(require.resolve("jiti/package.json")), "dist", "jiti.cjs");
  const createJiti = require(engine);
  require.cache[engine].exports = (id, options = {{}}, hooks, resolved = false) =>
    createJiti(id, resolved ? options : privately(options), hooks, resolved);
}} catch {{
  // A Pi without jiti loads no extensions this way.
}}

// Pi sees the command line it would see when started directly.
process.argv[1] = entry;
await import(pathToFileURL(entry).href);
)",
      kPiEntryMarker, settings.startBootstrap ? "true" : "false", literal(settings.bundle),
      literal(settings.module), literal(settings.transformCache), literal(settings.compileCache));
}

Result<void> preparePrivateFolder(const std::string& path) {
  const DirHandle folder = TL_TRY(makeUsersFolder(path));
  const struct stat st = TL_TRY(folder.status());
  if ((st.st_mode & 077) != 0) TL_TRY(folder.setMode(0700));
  return {};
}

Result<std::string> ensurePiEntry(const std::string& target, const PiEntrySettings& settings) {
  if (auto prepared = preparePrivateFolder(settings.compileCache); !prepared) {
    return fail(wrap(prepared.error(), "prepare Pi's compile cache"));
  }
  if (auto prepared = preparePrivateFolder(settings.transformCache); !prepared) {
    return fail(wrap(prepared.error(), "prepare Pi's extension transform cache"));
  }
  const std::string source = piEntrySource(settings);
  auto status = lstatPath(target);
  if (!status && !isNotFound(status.error())) {
    return fail(wrap(status.error(), "read Pi entry"));
  }
  if (status) {
    if (!S_ISREG(status->st_mode)) {
      return fail(fmt::format("Pi entry is not a regular file: {}", target));
    }
    auto current = readFile(target, kPiEntryFileLimit, FollowLinks::No);
    if (!current) return fail(wrap(current.error(), "read Pi entry"));
    if (*current == source && (status->st_mode & 07777) == 0600) return target;
    if (!current->starts_with(std::string(kPiEntryMarker) + "\n")) {
      return fail(fmt::format("Pi entry conflict at {}: file is not owned by tarnline", target));
    }
  }
  if (auto written = writeFileAtomic(target, source, 0600, ".pi-entry.mjs.tmp-*", SyncFolder::No);
      !written) {
    return fail(wrap(written.error(), "write Pi entry"));
  }
  return target;
}

}  // namespace tl::runtime
