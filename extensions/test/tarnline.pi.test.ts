// Runs the real Pi 0.87.1 with the managed extension against a relay on 127.0.0.1.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { MANAGED_WEB_SEARCH_INSTRUCTION } from "../tarnline.ts";
import {
  answerWith,
  bootstrapDocument,
  refuseWith,
  scratch,
  startRelay,
  type Relay,
  type RelayHandler,
  type Scratch,
} from "./support/relay.ts";
import { installedForm } from "./support/installed.ts";
import { eventually, piTerminal } from "./support/tmux.ts";

const extensionsDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const extensionFile = path.join(extensionsDir, "tarnline.ts");
const piPackage = path.join(extensionsDir, "node_modules", "@earendil-works", "pi-coding-agent");
const piCli = path.join(piPackage, "dist", "cli.js");
// The command Pi's package declares: one bundle that carries Pi's packages.
const piBundle = path.join(piPackage, "dist", "bundle", "cli.js");
const loadLogHook = path.join(extensionsDir, "test", "support", "load-log.mjs");

interface PiRun {
  code: number | null;
  stdout: string;
  stderr: string;
}

/** Pi's environment with its own agent folder in the scratch folder. */
function piEnvironment(work: Scratch, env: Record<string, string>): Record<string, string> {
  const agentDir = work.file("agent");
  mkdirSync(agentDir, { recursive: true });
  // Pi would retry a failed turn with backoff; the tests look at a single attempt.
  writeFileSync(path.join(agentDir, "settings.json"), JSON.stringify({ retry: { enabled: false } }));
  return {
    PATH: process.env.PATH ?? "/usr/bin:/bin",
    HOME: work.dir,
    PI_CODING_AGENT_DIR: agentDir,
    PI_OFFLINE: "1",
    PI_SKIP_VERSION_CHECK: "1",
    PI_TELEMETRY: "0",
    ...env,
  };
}

function runPi(work: Scratch, args: string[], env: Record<string, string>, entry = piCli): Promise<PiRun> {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [entry, ...args], {
      cwd: work.dir,
      stdio: ["ignore", "pipe", "pipe"],
      env: piEnvironment(work, env),
    });
    let stdout = "";
    let stderr = "";
    child.stdout.on("data", (chunk: Buffer) => (stdout += chunk.toString("utf8")));
    child.stderr.on("data", (chunk: Buffer) => (stderr += chunk.toString("utf8")));
    child.on("error", reject);
    child.on("close", (code) => resolve({ code, stdout, stderr }));
  });
}

function printArgs(model = "gpt-6.1-sol", extension = extensionFile): string[] {
  return ["--print", "--provider", "tarn-codex", "--model", model, "-e", extension, "Say hello"];
}

/**
 * The extension as the launcher installs it, in Pi's agent folder: one file, with no node_modules
 * and nothing to import beside it.
 */
function installedExtension(work: Scratch): string {
  const dir = work.file(path.join("agent", "extensions"));
  mkdirSync(dir, { recursive: true });
  const target = path.join(dir, "tarnline.ts");
  writeFileSync(target, installedForm("tarnline.ts"));
  return target;
}

describe("managed provider inside the real Pi", () => {
  let relay: Relay;
  let handler: RelayHandler = answerWith("unused");
  before(async () => {
    relay = await startRelay((request, response) => handler(request, response));
  });
  after(async () => {
    await relay.close();
  });

  const entries: { name: string; entry: string; env: Record<string, string> }[] = [
    { name: "the module script", entry: piCli, env: {} },
    { name: "the bundle", entry: piBundle, env: {} },
    { name: "the bundle with PI_PACKAGE_DIR", entry: piBundle, env: { PI_PACKAGE_DIR: piPackage } },
  ];
  for (const { name, entry, env } of entries) {
    test(`from ${name}: streams the relay's answer and sends the managed request`, async () => {
      const work = scratch();
      try {
        handler = answerWith("Hello from the relay");
        relay.requests.length = 0;
        const pwned = work.file("pwned");
        const loadLog = work.file("loaded-modules");
        // A token that Pi's config language would run as a command must stay a literal.
        const token = `!touch ${pwned} $HOME`;
        const doc = bootstrapDocument(`${relay.url}//`, {
          authToken: token,
          providers: [
            { kind: "codex", relayProviderId: "prov-first", models: ["gpt-6.1-sol"] },
            { kind: "codex", relayProviderId: "prov-second", models: ["gpt-6-luna"] },
          ],
        });
        const run = await runPi(
          work,
          printArgs("gpt-6-luna", installedExtension(work)),
          {
          TL_BOOTSTRAP_EXECUTABLE: work.bootstrapScript(doc),
          TMPDIR: work.dir,
          NODE_OPTIONS: `--import=${loadLogHook}`,
          TL_TEST_LOAD_LOG: loadLog,
          ...env,
        },
          entry,
        );
        assert.equal(run.code, 0, run.stderr);
        assert.equal(run.stdout.trim(), "Hello from the relay");
        assert.equal(existsSync(pwned), false, "the token was run as a command");

        assert.equal(relay.requests.length, 1);
        const [request] = relay.requests;
        assert.equal(request!.method, "POST");
        assert.equal(request!.url, "/codex/responses");
        assert.equal(request!.headers.authorization, `Bearer ${token}`);
        assert.equal(request!.headers["x-tarn-provider"], "prov-first");
        assert.equal(request!.headers.accept, "text/event-stream");
        const sessionId = request!.headers["x-pi-session-id"];
        assert.equal(typeof sessionId, "string");
        assert.ok((sessionId as string).length > 0);

        const body = request!.body;
        assert.equal(body.model, "gpt-6-luna");
        assert.equal(body.store, false);
        assert.equal(body.stream, true);
        assert.ok(String(body.instructions).endsWith(`\n\n${MANAGED_WEB_SEARCH_INSTRUCTION}`));
        assert.equal(body.prompt_cache_key, (sessionId as string).slice(0, 64));
        assert.ok(String(body.prompt_cache_key).length <= 64);
        assert.equal("max_output_tokens" in body, false);
        assert.deepEqual(body.include, ["reasoning.encrypted_content"]);
        assert.equal(body.tool_choice, "auto");
        assert.ok(Array.isArray(body.tools) && body.tools.length > 0);
        assert.ok(JSON.stringify(body.input).includes("Say hello"));
        if (entry === piBundle) {
          // The bundle carries Pi's packages; a second copy from node_modules would be loaded beside them.
          const loaded = readFileSync(loadLog, "utf8").split("\n");
          const copies = loaded.filter((url) => url.includes("/node_modules/@earendil-works/pi-ai/"));
          assert.deepEqual(copies, []);
          assert.ok(loaded.some((url) => url.includes("/dist/bundle/chunks/")), "the load log names no module of the bundle");
        }
        // The installer's macOS floor (11) holds while this does: esbuild's Mac binaries need macOS 12.
        const esbuild = readFileSync(loadLog, "utf8")
          .split("\n")
          .filter((url) => /\/node_modules\/(esbuild|@esbuild)\//.test(url));
        assert.deepEqual(esbuild, [], "Pi loaded esbuild");
      } finally {
        work.remove();
      }
    });
  }

  test("a billing refusal ends the turn with the relay's sentence alone", async () => {
    const work = scratch();
    try {
      const sentence = "Your Tarnline balance is empty. Top up to continue.";
      handler = refuseWith(402, JSON.stringify({ error: { message: sentence } }));
      const run = await runPi(work, printArgs(), {
        TL_BOOTSTRAP_EXECUTABLE: work.bootstrapScript(bootstrapDocument(relay.url)),
      });
      assert.notEqual(run.code, 0);
      const output = run.stdout + run.stderr;
      assert.ok(output.includes(sentence), output);
      assert.ok(!output.includes("Tarn relay Codex request failed"), output);
    } finally {
      work.remove();
    }
  });

  test("another relay failure names the status and the body", async () => {
    const work = scratch();
    try {
      handler = refuseWith(500, "upstream exploded");
      const run = await runPi(work, printArgs(), {
        TL_BOOTSTRAP_EXECUTABLE: work.bootstrapScript(bootstrapDocument(relay.url)),
      });
      assert.notEqual(run.code, 0);
      const output = run.stdout + run.stderr;
      assert.ok(output.includes("Tarn relay Codex request failed: HTTP 500: upstream exploded"), output);
    } finally {
      work.remove();
    }
  });

  const unavailable = "tarnline: managed Pi provider unavailable; run tl login, then tl (";
  const bootstrapFailures: { name: string; env: (work: Scratch) => Record<string, string>; reason: string }[] = [
    {
      name: "the launcher refuses",
      env: (work) => ({ TL_BOOTSTRAP_EXECUTABLE: work.bootstrapScript("", { stderr: "not logged in", status: 1 }) }),
      reason: "not logged in",
    },
    {
      name: "the document is not JSON",
      env: (work) => ({ TL_BOOTSTRAP_EXECUTABLE: work.bootstrapScript("{not json") }),
      reason: "invalid bootstrap response",
    },
    {
      name: "the document has no token",
      env: (work) => ({ TL_BOOTSTRAP_EXECUTABLE: work.bootstrapScript(bootstrapDocument(relay.url, { authToken: "" })) }),
      reason: "invalid bootstrap response",
    },
    {
      name: "the executable path is relative",
      env: () => ({ TL_BOOTSTRAP_EXECUTABLE: "bin/tl" }),
      reason: "trusted tl bootstrap executable unavailable",
    },
  ];
  for (const failure of bootstrapFailures) {
    test(`no tarn-codex provider when ${failure.name}`, async () => {
      const work = scratch();
      try {
        relay.requests.length = 0;
        const run = await runPi(work, ["--list-models", "-e", extensionFile], failure.env(work));
        assert.ok(run.stderr.includes(`${unavailable}${failure.reason})`), run.stderr);
        assert.ok(!run.stdout.includes("tarn-codex"), run.stdout);
        assert.equal(relay.requests.length, 0);
      } finally {
        work.remove();
      }
    });
  }

  test("lists the granted models under tarn-codex with their display names", async () => {
    const work = scratch();
    try {
      const run = await runPi(work, ["--list-models", "-e", extensionFile], {
        TL_BOOTSTRAP_EXECUTABLE: work.bootstrapScript(bootstrapDocument(relay.url)),
      });
      assert.equal(run.code, 0, run.stderr);
      const lines = run.stdout.split("\n").filter((line) => line.includes("tarn-codex"));
      assert.equal(lines.length, 2, run.stdout);
      assert.ok(lines.some((line) => line.includes("gpt-6.1-sol")));
      assert.ok(lines.some((line) => line.includes("gpt-6-luna")));
    } finally {
      work.remove();
    }
  });

  for (const { name, entry } of entries.slice(0, 2)) {
    test(`from ${name}: the desktop status sequence keeps rising across /reload`, async (t) => {
      const work = scratch();
      const pi = piTerminal(work, undefined, entry);
      t.after(() => {
        pi.close();
        work.remove();
      });
      let answered = 0;
      handler = (request, response) => answerWith(`Answer ${++answered}`)(request, response);
      const statusPath = work.file("status.json");
      const chatId = "0f8fad5b-d9cb-469f-a165-70867728950e";
      const status = () =>
        existsSync(statusPath) ? (JSON.parse(readFileSync(statusPath, "utf8")) as Record<string, unknown>) : undefined;
      // The Ready status of a turn that ended after `previous` was written.
      const readyAfter = (previous?: Record<string, unknown>) =>
        eventually(
          "a new Ready status",
          () => {
            const current = status();
            return current?.state === "Ready" && current.timestamp !== previous?.timestamp ? current : undefined;
          },
          () => `status ${JSON.stringify(status())}; the screen:\n${pi.screen()}`,
        );
      const env = piEnvironment(work, {
        TERM: "xterm-256color",
        TL_BOOTSTRAP_EXECUTABLE: work.bootstrapScript(bootstrapDocument(relay.url)),
        TL_DESKTOP_STATUS_PATH: statusPath,
        TL_DESKTOP_CHAT_ID: chatId,
        TL_DESKTOP_STATUS_GENERATION: "3",
      });
      await pi.start(env, ["--provider", "tarn-codex", "--model", "gpt-6.1-sol", "-e", extensionFile]);

      pi.type("first question", { enter: true });
      await pi.waitFor("the first answer", (screen) => screen.includes("Answer 1"));
      const first = await readyAfter();
      assert.equal(first.sequence, 2);

      // Pi imports the extension afresh; the status file must not start counting again.
      pi.type("/reload", { enter: true });
      await pi.waitFor("the end of the reload", (screen) => screen.includes("Reloaded keybindings, extensions"));

      pi.type("second question", { enter: true });
      await pi.waitFor("the second answer", (screen) => screen.includes("Answer 2"));
      const second = await readyAfter(first);
      assert.deepEqual(
        { chatId: second.chatId, generation: second.generation, sequence: second.sequence },
        { chatId, generation: 3, sequence: 4 },
      );
      await pi.quit();
    });
  }
});
