// The launcher's entry file as tl installs it, started by Node 22 the way tl
// starts it, in front of a stand-in Pi (a bundle, a module script and a jiti
// that report what they were given) and a stand-in tl that counts its runs.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, describe, test } from "node:test";
import { bootstrapDocument, scratch } from "./support/relay.ts";
import { installedForm } from "./support/installed.ts";

// What the stand-in Pi saw; the bundle and the module script write the same.
interface Report {
  script: "bundle" | "module script";
  argv: string[];
  compileCacheDir: string | null;
  prefetched: { executable: unknown; outcome: unknown } | null;
  jiti: unknown[];
}

// A script of Pi's that loads jiti through require, as the bundle does, and
// asks it for a loader with each of the options in STANDIN_JITI_OPTIONS.
const standInScript = (name: Report["script"]) => `
import { writeFileSync } from "node:fs";
import { createRequire, getCompileCacheDir } from "node:module";
const require = createRequire(import.meta.url);
const createJiti = require("jiti");
const engine = require("jiti/dist/jiti.cjs");
const prefetched = globalThis[Symbol.for("tarnline.pi-entry.bootstrap.v1")];
const jiti = JSON.parse(process.env.STANDIN_JITI_OPTIONS ?? "[]").map(({ options, resolved }) =>
  resolved ? engine("/id", options, {}, true).options : createJiti("/id", options).options,
);
writeFileSync(process.env.STANDIN_REPORT, JSON.stringify({
  script: ${JSON.stringify(name)},
  argv: process.argv.slice(1),
  compileCacheDir: getCompileCacheDir() ?? null,
  prefetched: prefetched === undefined ? null : { executable: prefetched.executable, outcome: await prefetched.outcome },
  jiti,
}));
`;

/** An environment without the variables given as undefined. */
function definedOnly(env: Record<string, string | undefined>): Record<string, string> {
  return Object.fromEntries(Object.entries(env).filter((entry): entry is [string, string] => entry[1] !== undefined));
}

interface Started {
  code: number | null;
  stderr: string;
  report: Report | undefined;
  bootstrapRuns: string[];
}

describe("the launcher's entry file", () => {
  const work = scratch();
  after(() => work.remove());

  const pi = work.file("pi");
  const bundle = path.join(pi, "dist", "bundle", "cli.js");
  const moduleScript = path.join(pi, "dist", "cli.js");
  const jiti = path.join(pi, "node_modules", "jiti");
  const files: Record<string, string> = {
    [path.join(pi, "package.json")]: JSON.stringify({ name: "stand-in-pi", type: "module" }),
    [bundle]: standInScript("bundle"),
    [moduleScript]: standInScript("module script"),
    [path.join(jiti, "package.json")]: JSON.stringify({ name: "jiti", main: "./lib/jiti.cjs" }),
    // jiti's front module and its engine, which the entry file wraps.
    [path.join(jiti, "lib", "jiti.cjs")]:
      'const engine = require("../dist/jiti.cjs");\nmodule.exports = (id, options = {}) => engine(id, options, {});\n',
    [path.join(jiti, "dist", "jiti.cjs")]:
      "module.exports = (id, options, hooks, resolved) => ({ id, options, hooks, resolved });\n",
  };
  for (const [file, text] of Object.entries(files)) {
    mkdirSync(path.dirname(file), { recursive: true });
    writeFileSync(file, text);
  }

  const launcher = work.file("launcher");
  mkdirSync(launcher);
  const entry = path.join(launcher, "pi-entry.mjs");
  writeFileSync(entry, installedForm("pi-entry.mjs"));
  const compileCache = path.join(launcher, "cache", "node-compile");
  const transformCache = path.join(launcher, "cache", "jiti");

  // The stand-in tl: writes one line per run and answers with a document.
  const runs = work.file("bootstrap.runs");
  const tl = work.file("tl");
  writeFileSync(tl, `#!/bin/sh\necho "$0 $*" >>'${runs}'\ncat <<'EOF'\n${bootstrapDocument("https://early")}\nEOF\n`);
  chmodSync(tl, 0o755);

  const settingsFile = path.join(launcher, "pi-entry.json");
  let startCount = 0;
  /** Writes the settings beside the entry file, then starts it as tl does. */
  function start(settings: string, env: Record<string, string | undefined> = {}): Promise<Started> {
    writeFileSync(settingsFile, settings);
    const report = work.file(`report-${++startCount}.json`);
    writeFileSync(runs, "");
    return new Promise((resolve, reject) => {
      const child = spawn(process.execPath, [entry, "--print", "hello"], {
        cwd: work.dir,
        stdio: ["ignore", "ignore", "pipe"],
        env: definedOnly({ PATH: process.env.PATH, TL_BOOTSTRAP_EXECUTABLE: tl, STANDIN_REPORT: report, ...env }),
      });
      let stderr = "";
      child.stderr.on("data", (chunk: Buffer) => (stderr += chunk.toString("utf8")));
      child.on("error", reject);
      child.on("close", (code) =>
        resolve({
          code,
          stderr,
          report: existsSync(report) ? (JSON.parse(readFileSync(report, "utf8")) as Report) : undefined,
          bootstrapRuns: readFileSync(runs, "utf8").split("\n").filter((line) => line !== ""),
        }),
      );
    });
  }
  /** The one JSON line tl writes, with some of its values replaced. */
  const settings = (overrides: Record<string, unknown> = {}) =>
    `${JSON.stringify({ bundle, moduleScript, compileCache, transformCache, startBootstrap: true, ...overrides })}\n`;

  test("runs the bundle with the private compile cache, the bootstrap child started once", async () => {
    const started = await start(settings());
    assert.equal(started.code, 0, started.stderr);
    const report = started.report!;
    assert.equal(report.script, "bundle");
    // Pi sees the command line it would see when started directly.
    assert.deepEqual(report.argv, [bundle, "--print", "hello"]);
    assert.ok(report.compileCacheDir?.startsWith(compileCache), String(report.compileCacheDir));
    assert.notDeepEqual(readdirSync(compileCache), [], "nothing in the compile cache after the run");
    assert.deepEqual(started.bootstrapRuns, [`${tl} pi-bootstrap`]);
    // The outcome waits on the global object, as the extension takes it.
    assert.deepEqual(report.prefetched, {
      executable: tl,
      outcome: { code: 0, signal: null, stdout: `${bootstrapDocument("https://early")}\n`, stderr: "", timedOut: false },
    });
  });

  test("starts no bootstrap child without the switch or an absolute executable", async () => {
    const cases: { name: string; startBootstrap: boolean; executable: string | undefined }[] = [
      { name: "the extension will not ask", startBootstrap: false, executable: tl },
      { name: "a relative executable", startBootstrap: true, executable: "tl" },
      { name: "no executable", startBootstrap: true, executable: undefined },
    ];
    for (const { name, startBootstrap, executable } of cases) {
      const started = await start(settings({ startBootstrap }), { TL_BOOTSTRAP_EXECUTABLE: executable });
      assert.equal(started.code, 0, `${name}: ${started.stderr}`);
      assert.equal(started.report?.script, "bundle", name);
      assert.equal(started.report?.prefetched, null, name);
      assert.deepEqual(started.bootstrapRuns, [], name);
    }
  });

  test("every jiti loader keeps its transforms in the private folder unless told otherwise", async () => {
    const cases: {
      name: string;
      options: Record<string, unknown>;
      resolved?: boolean;
      env?: Record<string, string>;
      privately: boolean;
    }[] = [
      { name: "no cache option", options: {}, privately: true },
      { name: "the cache asked for", options: { fsCache: true }, privately: true },
      { name: "the old cache option", options: { cache: true }, privately: true },
      { name: "the cache turned off", options: { fsCache: false }, privately: false },
      { name: "a folder of the caller's", options: { fsCache: "/caller/cache" }, privately: false },
      { name: "JITI_FS_CACHE=false", options: {}, env: { JITI_FS_CACHE: "false" }, privately: false },
      { name: "JITI_CACHE=0", options: {}, env: { JITI_CACHE: "0" }, privately: false },
      { name: "JITI_FS_CACHE unreadable", options: {}, env: { JITI_FS_CACHE: "no" }, privately: true },
      { name: "a loader jiti makes for itself", options: { other: 1 }, resolved: true, privately: false },
    ];
    for (const { name, options, resolved, env, privately } of cases) {
      const started = await start(settings({ startBootstrap: false }), {
        STANDIN_JITI_OPTIONS: JSON.stringify([{ options, resolved: resolved ?? false }]),
        ...env,
      });
      assert.equal(started.code, 0, `${name}: ${started.stderr}`);
      assert.deepEqual(started.report?.jiti, [privately ? { ...options, fsCache: transformCache } : options], name);
    }
  });

  test("runs the module script when the compile cache folder cannot be used, and honours the switch off", async () => {
    const file = work.file("a-file");
    writeFileSync(file, "");
    const unusable = await start(settings({ compileCache: path.join(file, "cache") }));
    assert.equal(unusable.code, 0, unusable.stderr);
    assert.equal(unusable.report?.script, "module script");
    assert.deepEqual(unusable.report?.argv, [moduleScript, "--print", "hello"]);
    assert.equal(unusable.report?.compileCacheDir, null);
    // The bootstrap document is on its way all the same.
    assert.deepEqual(unusable.bootstrapRuns, [`${tl} pi-bootstrap`]);

    const disabledCache = work.file("disabled-cache");
    const disabled = await start(settings({ compileCache: disabledCache }), { NODE_DISABLE_COMPILE_CACHE: "1" });
    assert.equal(disabled.code, 0, disabled.stderr);
    assert.equal(disabled.report?.script, "bundle");
    assert.equal(disabled.report?.compileCacheDir, null);
    assert.ok(!existsSync(disabledCache) || readdirSync(disabledCache).length === 0, "a cache written while disabled");
  });

  test("settings it cannot use stop it in one line, before anything starts", async () => {
    const cases: { name: string; text: string; reason: string }[] = [
      { name: "not JSON", text: "{", reason: "JSON" },
      { name: "not an object", text: "[]\n", reason: "not a JSON object" },
      { name: "a relative bundle", text: settings({ bundle: "cli.js" }), reason: '"bundle" is not an absolute path' },
      {
        name: "no transform cache",
        text: settings({ transformCache: undefined }),
        reason: '"transformCache" is not an absolute path',
      },
      {
        name: "the switch as text",
        text: settings({ startBootstrap: "yes" }),
        reason: '"startBootstrap" is not true or false',
      },
    ];
    for (const { name, text, reason } of cases) {
      const refused = await start(text);
      assert.equal(refused.code, 1, name);
      const lines = refused.stderr.trimEnd().split("\n");
      assert.equal(lines.length, 1, `${name}: ${refused.stderr}`);
      assert.ok(lines[0]!.startsWith(`tl: cannot start Pi: ${settingsFile}: `), `${name}: ${refused.stderr}`);
      assert.ok(lines[0]!.includes(reason), `${name}: ${refused.stderr}`);
      assert.equal(refused.report, undefined, name);
      assert.deepEqual(refused.bootstrapRuns, [], name);
    }
  });
});
