// Runs the real Pi 0.87.1 with the compact tool display against a scripted model on
// 127.0.0.1: in print mode to see which tools the model is offered, and on a real
// terminal (a private tmux server) to see the history block written and shown again
// when the chat is resumed.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { TOOL_DESCRIPTIONS, builtinToolsFor } from "../tarnline-ui.ts";
import { scratch, sseEvent, startRelay, textAnswerEvents, type Relay, type RelayRequest, type Scratch } from "./support/relay.ts";
import { piCli, piTerminal } from "./support/tmux.ts";

const extensionsDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const extensionFile = path.join(extensionsDir, "tarnline-ui.ts");

/** The events of an answer that calls one tool. */
function toolCallEvents(name: string, args: Record<string, unknown>): string[] {
	const argumentsText = JSON.stringify(args);
	const item = { type: "function_call", id: "fc_1", call_id: "call_1", name, arguments: "", status: "in_progress" };
	return [
		sseEvent({ type: "response.created", response: { id: "resp_t", status: "in_progress", output: [] } }),
		sseEvent({ type: "response.output_item.added", output_index: 0, item }),
		sseEvent({ type: "response.function_call_arguments.delta", item_id: "fc_1", output_index: 0, delta: argumentsText }),
		sseEvent({ type: "response.function_call_arguments.done", item_id: "fc_1", output_index: 0, arguments: argumentsText }),
		sseEvent({ type: "response.output_item.done", output_index: 0, item: { ...item, arguments: argumentsText, status: "completed" } }),
		sseEvent({
			type: "response.completed",
			response: { id: "resp_t", status: "completed", usage: { input_tokens: 9, output_tokens: 3, total_tokens: 12 } },
		}),
	];
}

function hasToolOutput(request: RelayRequest): boolean {
	const input = request.body.input;
	return Array.isArray(input) && input.some((item) => (item as { type?: string }).type === "function_call_output");
}

/** Pi's agent folder with a provider that talks to the relay. */
function agentFolder(work: Scratch, relay: Relay): string {
	const agentDir = work.file("agent");
	mkdirSync(agentDir, { recursive: true });
	writeFileSync(
		path.join(agentDir, "models.json"),
		JSON.stringify({ providers: { local: { baseUrl: relay.url, api: "openai-responses", apiKey: "x", models: [{ id: "m" }] } } }),
	);
	writeFileSync(path.join(agentDir, "settings.json"), JSON.stringify({ retry: { enabled: false } }));
	return agentDir;
}

function piEnvironment(work: Scratch, agentDir: string, desktop: boolean): Record<string, string> {
	return {
		PATH: process.env.PATH ?? "/usr/bin:/bin",
		HOME: work.dir,
		TERM: "xterm-256color",
		PI_CODING_AGENT_DIR: agentDir,
		PI_OFFLINE: "1",
		PI_SKIP_VERSION_CHECK: "1",
		PI_TELEMETRY: "0",
		...(desktop ? { TL_DESKTOP_SESSION: "1" } : {}),
	};
}

function runPrint(work: Scratch, agentDir: string, desktop: boolean): Promise<{ code: number | null; stderr: string }> {
	return new Promise((resolve, reject) => {
		const args = [piCli, "--print", "--no-session", "--provider", "local", "--model", "m", "-e", extensionFile, "hi"];
		const child = spawn(process.execPath, args, { cwd: work.dir, stdio: ["ignore", "ignore", "pipe"], env: piEnvironment(work, agentDir, desktop) });
		let stderr = "";
		child.stderr.on("data", (chunk: Buffer) => (stderr += chunk.toString("utf8")));
		child.on("error", reject);
		child.on("close", (code) => resolve({ code, stderr }));
	});
}

type OfferedTool = { name: string; description: string; parameters: unknown };

function offeredTools(request: RelayRequest | undefined): Map<string, OfferedTool> {
	const tools = (request?.body.tools ?? []) as OfferedTool[];
	return new Map(tools.map((tool) => [tool.name, tool]));
}

describe("compact tool display inside the real Pi", () => {
	let relay: Relay;
	let answers: (request: RelayRequest) => string[] = () => textAnswerEvents("unused");
	before(async () => {
		relay = await startRelay((request, response) => {
			response.writeHead(200, { "content-type": "text/event-stream" });
			for (const event of answers(request)) response.write(event);
			response.end();
		});
	});
	after(async () => {
		await relay.close();
	});

	test("offers its own tool descriptions only in a desktop session, with Pi's schemas", async () => {
		const work = scratch();
		try {
			const agentDir = agentFolder(work, relay);
			answers = () => textAnswerEvents("Hello");
			relay.requests.length = 0;
			const plain = await runPrint(work, agentDir, false);
			assert.equal(plain.code, 0, plain.stderr);
			const desktop = await runPrint(work, agentDir, true);
			assert.equal(desktop.code, 0, desktop.stderr);
			assert.equal(relay.requests.length, 2);

			const piTools = offeredTools(relay.requests[0]);
			const ourTools = offeredTools(relay.requests[1]);
			// Without a desktop session Pi keeps its own default tools; with one, the seven
			// replacements are registered, and Pi offers every registered extension tool.
			assert.deepEqual([...piTools.keys()].sort(), ["bash", "edit", "read", "write"]);
			assert.deepEqual([...ourTools.keys()].sort(), ["bash", "edit", "find", "grep", "ls", "read", "write"]);
			const builtins: Record<string, { description: string; parameters: unknown }> = builtinToolsFor(work.dir);
			for (const [name, tool] of piTools) assert.equal(tool.description, builtins[name]?.description, name);
			for (const [name, tool] of ourTools) {
				assert.equal(tool.description, TOOL_DESCRIPTIONS[name as keyof typeof TOOL_DESCRIPTIONS], name);
				const schema = piTools.get(name)?.parameters ?? JSON.parse(JSON.stringify(builtins[name]?.parameters));
				assert.deepEqual(tool.parameters, schema, name);
			}
		} finally {
			work.remove();
		}
	});

	test("a tool call leaves a history block in the session file that a resumed chat shows again", async (t) => {
		const work = scratch();
		const pi = piTerminal(work);
		const agentFolderPath = agentFolder(work, relay);
		t.after(() => {
			pi.close();
			work.remove();
		});
		const startPi = (extraArgs: string[]) =>
			pi.start(piEnvironment(work, agentFolderPath, true), ["--provider", "local", "--model", "m", "-e", extensionFile, ...extraArgs]);

		writeFileSync(work.file("note.txt"), "secret-free note body\n");
		answers = (request) => (hasToolOutput(request) ? textAnswerEvents("Готово, прочитал.") : toolCallEvents("read", { path: "note.txt" }));
		relay.requests.length = 0;

		await startPi([]);
		pi.type("Прочитай note.txt", { enter: true });
		let screen = await pi.waitFor("the answer", (text) => text.includes("Готово, прочитал."));
		assert.match(screen, /✓ Прочитал note\.txt · \S+ м?с/);
		// The tool's own call and result blocks stay folded away.
		assert.ok(!screen.includes("secret-free note body"), screen);
		await pi.quit();

		const sessionsDir = path.join(agentFolderPath, "sessions");
		const files = readdirSync(sessionsDir, { recursive: true, encoding: "utf8" }).filter((name) => name.endsWith(".jsonl"));
		assert.equal(files.length, 1, files.join(", "));
		const entries = readFileSync(path.join(sessionsDir, files[0] ?? ""), "utf8")
			.split("\n")
			.filter((line) => line.trim() !== "")
			.map((line) => JSON.parse(line) as { type: string; customType?: string; data?: { items: { text: string; isError: boolean; durationMs: number }[] } });
		const blocks = entries.filter((entry) => entry.type === "custom" && entry.customType === "compact-tool-history-block");
		assert.equal(blocks.length, 1);
		const items = blocks[0]?.data?.items ?? [];
		assert.equal(items.length, 1);
		assert.equal(items[0]?.text, "Прочитал note.txt");
		assert.equal(items[0]?.isError, false);
		assert.ok(typeof items[0]?.durationMs === "number" && items[0].durationMs >= 0);

		const requestsBefore = relay.requests.length;
		await startPi(["--continue"]);
		screen = await pi.waitFor("the restored chat", (text) => text.includes("Готово, прочитал."));
		assert.match(screen, /✓ Прочитал note\.txt · \S+ м?с/);
		assert.ok(!screen.includes("secret-free note body"), screen);
		assert.equal(relay.requests.length, requestsBefore, "resuming asks the model nothing");
		// Pi's expand key shows the call and its result in full.
		pi.keys("C-o");
		screen = await pi.waitFor("the expanded tool output", (text) => text.includes("secret-free note body"));
		assert.match(screen, /read note\.txt/);
		await pi.quit();
	});
});
