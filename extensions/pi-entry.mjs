// tarnline-managed-pi-entry:v1
// Written by tl, which replaces it when it differs: starts Pi's bundled entry
// with Node's compile cache and Pi's extension transforms in tl's private
// folders, and asks for the provider extension's bootstrap document while
// Pi loads. What tl decided for the launch comes as data, in the one JSON
// line of pi-entry.json beside this file.
import { readFileSync } from "node:fs";
import { constants, createRequire, enableCompileCache } from "node:module";
import { dirname, isAbsolute, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { prefetchBootstrap } from "./bootstrap-child.mjs";

/**
 * @typedef {object} PiEntrySettings
 * @property {string} bundle Pi's bundled entry, the module that runs
 * @property {string} moduleScript Pi's module script, run when the compile cache cannot be had
 * @property {string} compileCache the private folder of Node's compile cache
 * @property {string} transformCache the private folder of the extension loader's transforms
 * @property {boolean} startBootstrap whether the provider extension will ask for the document
 */

/**
 * The settings tl wrote for this launch; throws, naming what is wrong.
 * @param {string} file
 * @returns {PiEntrySettings}
 */
function readSettings(file) {
  /** @type {unknown} */
  const value = JSON.parse(readFileSync(file, "utf8"));
  if (typeof value !== "object" || value === null || Array.isArray(value)) throw new Error("not a JSON object");
  const settings = /** @type {Record<string, unknown>} */ (value);
  for (const key of ["bundle", "moduleScript", "compileCache", "transformCache"]) {
    const path = settings[key];
    if (typeof path !== "string" || !isAbsolute(path)) throw new Error(`"${key}" is not an absolute path`);
  }
  if (typeof settings.startBootstrap !== "boolean") throw new Error('"startBootstrap" is not true or false');
  return /** @type {PiEntrySettings} */ (/** @type {unknown} */ (settings));
}

const settingsFile = fileURLToPath(new URL("pi-entry.json", import.meta.url));
/** @type {PiEntrySettings} */
let settings;
try {
  settings = readSettings(settingsFile);
} catch (error) {
  console.error(`tl: cannot start Pi: ${settingsFile}: ${error instanceof Error ? error.message : String(error)}`);
  process.exit(1);
}

// Pi cannot take a prompt before the provider extension has the answer of
// `tl pi-bootstrap`, which the extension would only ask for once Pi has
// loaded. The child starts here instead, while Pi loads, for the executable
// the extension will run (Pi's own TL_BOOTSTRAP_EXECUTABLE); without the
// extension nobody would take the answer.
const bootstrapExecutable = process.env.TL_BOOTSTRAP_EXECUTABLE;
if (settings.startBootstrap && bootstrapExecutable && isAbsolute(bootstrapExecutable)) {
  prefetchBootstrap(bootstrapExecutable);
}

// Honours NODE_DISABLE_COMPILE_CACHE. When the folder cannot be used, the
// bundle would turn the cache on in the shared temporary folder instead;
// the module script turns on none.
const cache = enableCompileCache(settings.compileCache);
const entry = cache.status === constants.compileCacheStatus.FAILED ? settings.moduleScript : settings.bundle;

// Pi's extension loader (jiti) keeps the code it transforms in the shared
// temporary folder unless told otherwise, and runs what it finds there.
// Every loader Pi makes is told to keep it in the private folder instead,
// unless its caller or JITI_FS_CACHE chose otherwise; no variable is set,
// so nothing reaches the programs Pi starts.
/**
 * @param {string} name
 * @param {boolean} fallback
 * @returns {boolean}
 */
const envFlag = (name, fallback) => {
  const value = process.env[name];
  if (value === undefined) return fallback;
  try {
    return Boolean(JSON.parse(value));
  } catch {
    return fallback;
  }
};
/**
 * @param {Record<string, unknown>} options
 * @returns {Record<string, unknown>}
 */
const privately = (options) =>
  (options.fsCache ?? options.cache ?? envFlag("JITI_FS_CACHE", envFlag("JITI_CACHE", true))) === true
    ? { ...options, fsCache: settings.transformCache }
    : options;
try {
  // The bundle loads jiti through require, whose front module calls this
  // engine. (The module script imports jiti as an ES module, which does not
  // see this: there jiti keeps its default.)
  const require = createRequire(entry);
  const engine = join(dirname(require.resolve("jiti/package.json")), "dist", "jiti.cjs");
  /** @type {(id: string, options: Record<string, unknown>, hooks: unknown, resolved: boolean) => unknown} */
  const createJiti = require(engine);
  const loaded = require.cache[engine];
  if (loaded) {
    loaded.exports = (
      /** @type {string} */ id,
      /** @type {Record<string, unknown>} */ options = {},
      /** @type {unknown} */ hooks,
      resolved = false,
    ) => createJiti(id, resolved ? options : privately(options), hooks, resolved);
  }
} catch {
  // A Pi without jiti loads no extensions this way.
}

// Pi sees the command line it would see when started directly.
process.argv[1] = entry;
await import(pathToFileURL(entry).href);
