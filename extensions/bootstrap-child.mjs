// Runs `tl pi-bootstrap`, the one way to the provider extension's bootstrap
// document, for both files that need it: the launcher's entry file starts the
// child while Pi loads and leaves its outcome for the extension, which takes
// it once and otherwise (a reload, a desktop session, a start without the
// entry file) runs its own. The build writes this module into each of them
// (inline-imports.mjs), so that Pi loads one self-contained file; its names
// share their scope.
import { spawn as spawnBootstrapChild } from "node:child_process";

/** The extension's limit for the child; it is killed after that. */
export const BOOTSTRAP_TIMEOUT_MS = 15_000;

/**
 * How one child ended and what it wrote (decoded as UTF-8).
 * @typedef {object} BootstrapChildResult
 * @property {number | null} code
 * @property {NodeJS.Signals | null} signal
 * @property {string} stdout
 * @property {string} stderr
 * @property {boolean} timedOut
 */

/**
 * A child's result, or the error that kept it from running.
 * @typedef {BootstrapChildResult | { error: unknown }} BootstrapOutcome
 */

/**
 * Runs `executable pi-bootstrap` with standard input closed; never rejects.
 * @param {string} executable an absolute path
 * @returns {Promise<BootstrapOutcome>}
 */
export function runBootstrapChild(executable) {
  return new Promise((resolve) => {
    /** @type {import("node:child_process").ChildProcessByStdio<null, import("node:stream").Readable, import("node:stream").Readable>} */
    let child;
    try {
      child = spawnBootstrapChild(executable, ["pi-bootstrap"], {
        stdio: ["ignore", "pipe", "pipe"],
        shell: false,
        windowsHide: true,
      });
    } catch (error) {
      resolve({ error });
      return;
    }
    /** @type {Buffer[]} */
    const stdout = [];
    /** @type {Buffer[]} */
    const stderr = [];
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      child.kill("SIGKILL");
    }, BOOTSTRAP_TIMEOUT_MS);
    child.stdout.on("data", (/** @type {Buffer} */ chunk) => stdout.push(chunk));
    child.stderr.on("data", (/** @type {Buffer} */ chunk) => stderr.push(chunk));
    child.on("error", (error) => {
      clearTimeout(timer);
      resolve({ error });
    });
    child.on("close", (code, signal) => {
      clearTimeout(timer);
      resolve({
        code,
        signal,
        stdout: Buffer.concat(stdout).toString("utf8"),
        stderr: Buffer.concat(stderr).toString("utf8"),
        timedOut,
      });
    });
  });
}

// Where the entry file leaves the pending outcome: on the global object,
// never in the environment or a file, since the answer carries the session
// token. A change to its shape needs a new key.
export const PREFETCHED_BOOTSTRAP_KEY = Symbol.for("tarnline.pi-entry.bootstrap.v1");

/**
 * Starts the child now and leaves its pending outcome for the extension.
 * @param {string} executable an absolute path
 */
export function prefetchBootstrap(executable) {
  Object.defineProperty(globalThis, PREFETCHED_BOOTSTRAP_KEY, {
    value: { executable, outcome: runBootstrapChild(executable) },
    configurable: true,
  });
}

/**
 * The outcome of the child started ahead for this executable, taken once; none
 * when none was started, or one for another executable (which is dropped).
 * @param {string} executable
 * @returns {Promise<BootstrapOutcome> | undefined}
 */
export function takePrefetchedBootstrap(executable) {
  const holder = /** @type {Record<symbol, unknown>} */ (/** @type {unknown} */ (globalThis));
  const prefetched = holder[PREFETCHED_BOOTSTRAP_KEY];
  if (prefetched === undefined) return undefined;
  delete holder[PREFETCHED_BOOTSTRAP_KEY];
  if (typeof prefetched !== "object" || prefetched === null) return undefined;
  const { executable: startedFor, outcome } = /** @type {{ executable?: unknown, outcome?: unknown }} */ (prefetched);
  if (startedFor !== executable) return undefined;
  const pending = /** @type {PromiseLike<BootstrapOutcome> | undefined} */ (outcome);
  if (typeof pending?.then !== "function") return undefined;
  return Promise.resolve(pending);
}
