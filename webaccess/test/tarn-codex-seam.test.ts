// The managed tarn-codex seam of the web-search fork, exercised against Pi's
// real model registry and a relay on 127.0.0.1. run-tests copies this file next
// to the built fork tree (TL_WEBACCESS_TREE) and Pi's node_modules.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { createServer, type IncomingHttpHeaders, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, beforeEach, describe, test } from "node:test";
import { pathToFileURL } from "node:url";

import { ModelRegistry, ModelRuntime } from "@earendil-works/pi-coding-agent";
import type { ExtensionContext, ProviderConfig } from "@earendil-works/pi-coding-agent";

const tree = process.env.TL_WEBACCESS_TREE;
if (!tree) throw new Error("TL_WEBACCESS_TREE must name the built web-search fork tree");
const providerExtension = process.env.TL_PROVIDER_EXTENSION;
if (!providerExtension) throw new Error("TL_PROVIDER_EXTENSION must name the managed provider extension (tarnline.ts)");

interface OpenAISearchModule {
	resolveOpenAIAuth(ctx?: ExtensionContext): Promise<
		{ provider: string; apiKey: string; model: string; headers: Record<string, string>; baseUrl?: string } | undefined
	>;
	searchWithOpenAI(
		query: string,
		options?: Record<string, unknown>,
		ctx?: ExtensionContext,
	): Promise<{ answer: string; results: Array<{ title: string; url: string }> }>;
}
interface SearchModule {
	search(
		query: string,
		options?: Record<string, unknown>,
	): Promise<{ provider: string; answer: string; results: Array<{ url: string }> }>;
}

interface ProviderExtensionModule {
	registerFromBootstrap(
		pi: { registerProvider(name: string, config: ProviderConfig): void },
		doc: { version: 1; relayUrl: string; authToken: string; providers: unknown[] },
	): boolean;
}

const openaiSearch = (await import(pathToFileURL(join(tree, "openai-search.js")).href)) as OpenAISearchModule;
const geminiSearch = (await import(pathToFileURL(join(tree, "gemini-search.js")).href)) as SearchModule;
const providerModule = (await import(pathToFileURL(providerExtension).href)) as ProviderExtensionModule;

const TOKEN = "tl-session-token-for-seam-tests";
const RELAY_PROVIDER_ID = "relay-provider-7";

interface RecordedRequest {
	method: string;
	url: string;
	headers: IncomingHttpHeaders;
	body: Record<string, unknown>;
}

// A relay that answers every request with one scripted reply and records what it got.
class Relay {
	server: Server = createServer();
	requests: RecordedRequest[] = [];
	status = 200;
	replyText = "";

	async start(): Promise<void> {
		this.server.on("request", (req, res) => {
			const chunks: Buffer[] = [];
			req.on("data", (chunk: Buffer) => chunks.push(chunk));
			req.on("end", () => {
				const text = Buffer.concat(chunks).toString("utf8");
				this.requests.push({
					method: req.method ?? "",
					url: req.url ?? "",
					headers: req.headers,
					body: text ? JSON.parse(text) : {},
				});
				if (this.status !== 200) {
					res.writeHead(this.status, { "content-type": "application/json" });
					res.end(this.replyText);
					return;
				}
				res.writeHead(200, { "content-type": "text/event-stream" });
				res.end(this.replyText);
			});
		});
		await new Promise<void>((resolve) => this.server.listen(0, "127.0.0.1", resolve));
	}

	get origin(): string {
		return `http://127.0.0.1:${(this.server.address() as AddressInfo).port}`;
	}

	answerWithSearchResult(answer: string, url: string): void {
		const message = {
			type: "message",
			role: "assistant",
			content: [
				{
					type: "output_text",
					text: answer,
					annotations: [{ type: "url_citation", url, title: "Source", start_index: 0, end_index: answer.length }],
				},
			],
		};
		const events = [
			{ type: "response.created", response: { id: "resp_1", status: "in_progress", output: [] } },
			{ type: "response.output_item.done", item: message },
			{ type: "response.completed", response: { id: "resp_1", status: "completed", output: [message] } },
		];
		this.status = 200;
		this.replyText = events.map((event) => `event: ${event.type}\ndata: ${JSON.stringify(event)}\n\n`).join("");
	}

	fail(status: number, body: string): void {
		this.status = status;
		this.replyText = body;
	}
}

const relay = new Relay();
const scratch = mkdtempSync(join(tmpdir(), "webaccess-seam-"));

// Every outgoing request of the package is recorded; anything but the loopback
// relay is refused at once, so a fallback to another provider shows up here
// instead of reaching the network.
const contacted: string[] = [];
const realFetch = globalThis.fetch;
globalThis.fetch = (async (input: string | URL | Request, init?: RequestInit) => {
	const url = input instanceof Request ? input.url : String(input);
	contacted.push(url);
	if (new URL(url).hostname !== "127.0.0.1") throw new Error(`blocked request to ${url}`);
	return realFetch(input, init);
}) as typeof fetch;

function tarnCodexProvider(baseUrl: string, modelIds: string[]): ProviderConfig {
	return {
		name: "Tarn ChatGPT relay",
		baseUrl,
		apiKey: TOKEN,
		api: "tarn-codex-sse",
		headers: { "x-tarn-provider": RELAY_PROVIDER_ID },
		models: modelIds.map((id) => ({
			id,
			name: `${id} via Tarn relay`,
			reasoning: true,
			input: ["text", "image"] as ("text" | "image")[],
			cost: { input: 0, output: 0, cacheRead: 0, cacheWrite: 0 },
			contextWindow: 272000,
			maxTokens: 128000,
		})),
		streamSimple: () => {
			throw new Error("the seam must not stream through Pi");
		},
	};
}

let contextCount = 0;
// A real Pi model registry, as an extension sees it, with optional tarn-codex
// models and an OpenAI key that would win without the seam.
async function piContext(options: {
	tarnModels?: string[];
	baseUrl?: string;
	openaiKey?: boolean;
	/** Registers tarn-codex the way the managed provider extension does, from this document. */
	bootstrap?: { token: string; relayProviderId: string };
}): Promise<ExtensionContext> {
	const dir = join(scratch, `agent-${contextCount++}`);
	const runtime = await ModelRuntime.create({
		authPath: join(dir, "auth.json"),
		modelsPath: null,
		modelsStorePath: join(dir, "models-store.json"),
		refreshOnCreate: false,
	});
	if (options.openaiKey) await runtime.setRuntimeApiKey("openai", "sk-openai-key-that-must-not-be-used");
	const modelRegistry = new ModelRegistry(runtime);
	if (options.tarnModels) {
		modelRegistry.registerProvider("tarn-codex", tarnCodexProvider(options.baseUrl ?? `${relay.origin}/`, options.tarnModels));
	}
	if (options.bootstrap) {
		const registered = providerModule.registerFromBootstrap(
			{ registerProvider: (name, config) => modelRegistry.registerProvider(name, config) },
			{
				version: 1,
				relayUrl: `${relay.origin}/`,
				authToken: options.bootstrap.token,
				providers: [{ kind: "codex", relayProviderId: options.bootstrap.relayProviderId, models: ["gpt-6.1-sol"] }],
			},
		);
		assert.equal(registered, true);
	}
	return { modelRegistry } as unknown as ExtensionContext;
}

before(async () => {
	await relay.start();
});

after(() => {
	relay.server.close();
	globalThis.fetch = realFetch;
	rmSync(scratch, { recursive: true, force: true });
});

beforeEach(() => {
	relay.requests = [];
	contacted.length = 0;
	relay.answerWithSearchResult("Answer from the relay.", "https://example.org/page?utm_source=openai");
});

describe("credential lookup", () => {
	test("tarn-codex comes before an OpenAI key, with the registry's first model, token, headers and base URL", async () => {
		const ctx = await piContext({ tarnModels: ["gpt-7-default", "gpt-5.6-terra"], openaiKey: true });
		const auth = await openaiSearch.resolveOpenAIAuth(ctx);
		assert.ok(auth);
		assert.equal(auth.provider, "tarn-codex");
		assert.equal(auth.model, "gpt-7-default", "Pi's order, default first, not a sorted or built-in list");
		assert.equal(auth.apiKey, TOKEN);
		assert.equal(auth.baseUrl, `${relay.origin}/`);
		assert.equal(auth.headers["x-tarn-provider"], RELAY_PROVIDER_ID);
	});

	test("without tarn-codex the upstream order still applies", async () => {
		const ctx = await piContext({ openaiKey: true });
		const auth = await openaiSearch.resolveOpenAIAuth(ctx);
		assert.ok(auth);
		assert.equal(auth.provider, "openai");
	});
});

describe("request to the relay", () => {
	const cases = [
		{ name: "base URL with a trailing slash", base: (origin: string) => `${origin}/relay/`, path: "/relay/codex/responses" },
		{ name: "base URL with several trailing slashes", base: (origin: string) => `${origin}//`, path: "/codex/responses" },
		{ name: "base URL without a trailing slash", base: (origin: string) => origin, path: "/codex/responses" },
	];
	for (const { name, base, path } of cases) {
		test(`goes to <base>/codex/responses: ${name}`, async () => {
			const ctx = await piContext({ tarnModels: ["gpt-6.1-sol"], baseUrl: base(relay.origin) });
			await openaiSearch.searchWithOpenAI("what is new", {}, ctx);
			assert.equal(relay.requests.length, 1);
			assert.equal(relay.requests[0].method, "POST");
			assert.equal(relay.requests[0].url, path);
		});
	}

	test("is a Codex request with the bootstrap token and the relay provider header", async () => {
		const ctx = await piContext({ tarnModels: ["gpt-6.1-sol", "gpt-6-luna"], openaiKey: true });
		const result = await openaiSearch.searchWithOpenAI("latest node release", { numResults: 3 }, ctx);

		const [request] = relay.requests;
		assert.equal(request.headers.authorization, `Bearer ${TOKEN}`);
		assert.equal(request.headers["x-tarn-provider"], RELAY_PROVIDER_ID);
		assert.equal(request.headers.originator, "pi");
		assert.equal(request.headers["chatgpt-account-id"], undefined);
		assert.equal(request.body.model, "gpt-6.1-sol");
		assert.equal(request.body.stream, true);
		assert.equal(request.body.store, false);
		assert.deepEqual(request.body.tools, [{ type: "web_search" }]);
		assert.deepEqual(request.body.input, [{ role: "user", content: [{ type: "input_text", text: "latest node release" }] }]);

		assert.equal(result.answer, "Answer from the relay.");
		assert.deepEqual(result.results.map((r) => r.url), ["https://example.org/page"]);
		assert.deepEqual(contacted, [`${relay.origin}/codex/responses`]);
	});
});

describe("automatic provider mode", () => {
	test("uses the relay even where upstream would skip OpenAI", async () => {
		const ctx = await piContext({ tarnModels: ["gpt-6.1-sol"] });
		const result = await geminiSearch.search("news", { extensionContext: ctx, recencyFilter: "week", numResults: 8 });
		assert.equal(result.provider, "openai");
		assert.equal(result.answer, "Answer from the relay.");
		assert.deepEqual(contacted, [`${relay.origin}/codex/responses`]);
	});

	const failures = [
		{ status: 402, body: JSON.stringify({ error: { message: "Top up your balance to keep searching." } }) },
		{ status: 500, body: "upstream exploded" },
		{ status: 401, body: JSON.stringify({ error: { message: "token rejected" } }) },
	];
	for (const { status, body } of failures) {
		test(`reports a relay ${status} as it is and tries no other provider`, async () => {
			relay.fail(status, body);
			const ctx = await piContext({ tarnModels: ["gpt-6.1-sol"], openaiKey: true });
			await assert.rejects(geminiSearch.search("news", { extensionContext: ctx }), (err: Error) => {
				assert.equal(err.message, `OpenAI API error ${status}: ${body}`);
				return true;
			});
			assert.equal(relay.requests.length, 1);
			assert.deepEqual(contacted, [`${relay.origin}/codex/responses`]);
		});
	}

	test("searches with the credentials it found, never looking them up again", async () => {
		// A second lookup would now fail and let the OpenAI key answer instead.
		const ctx = await piContext({ tarnModels: ["gpt-6.1-sol"], openaiKey: true });
		const registry = ctx.modelRegistry;
		const lookUp = registry.getApiKeyAndHeaders.bind(registry);
		let tarnLookups = 0;
		registry.getApiKeyAndHeaders = async (model) => {
			if (model.provider !== "tarn-codex") return lookUp(model);
			tarnLookups += 1;
			return tarnLookups === 1 ? lookUp(model) : { ok: false, error: "credentials went away" };
		};
		const result = await geminiSearch.search("news", { extensionContext: ctx });
		assert.equal(result.answer, "Answer from the relay.");
		assert.equal(tarnLookups, 1);
		assert.equal(relay.requests[0].headers.authorization, `Bearer ${TOKEN}`);
		assert.deepEqual(contacted, [`${relay.origin}/codex/responses`]);
	});

	test("a token that Pi's config language would read is sent as issued, as the managed extension registers it", async () => {
		const pwned = join(scratch, "pwned");
		// Pi runs a value that starts with "!" as a command and reads "$NAME" from the environment.
		const token = `!touch ${pwned} $HOME $$`;
		const relayProviderId = "prov-$HOME";
		const ctx = await piContext({ bootstrap: { token, relayProviderId }, openaiKey: true });
		const result = await geminiSearch.search("news", { extensionContext: ctx });
		assert.equal(result.answer, "Answer from the relay.");
		const [request] = relay.requests;
		assert.equal(request.headers.authorization, `Bearer ${token}`);
		assert.equal(request.headers["x-tarn-provider"], relayProviderId);
		assert.equal(existsSync(pwned), false, "the token was run as a command");
		assert.deepEqual(contacted, [`${relay.origin}/codex/responses`]);
	});

	test("an unreachable relay is the answer too, not a reason to fall back", async () => {
		const closed = createServer();
		await new Promise<void>((resolve) => closed.listen(0, "127.0.0.1", resolve));
		const deadOrigin = `http://127.0.0.1:${(closed.address() as AddressInfo).port}`;
		await new Promise<void>((resolve) => closed.close(() => resolve()));

		const ctx = await piContext({ tarnModels: ["gpt-6.1-sol"], baseUrl: deadOrigin });
		await assert.rejects(geminiSearch.search("news", { extensionContext: ctx }));
		assert.deepEqual(contacted, [`${deadOrigin}/codex/responses`]);
	});

	test("without tarn-codex the upstream fallback chain runs (the guard above would see it)", async () => {
		const ctx = await piContext({});
		await assert.rejects(geminiSearch.search("news", { extensionContext: ctx }));
		assert.equal(relay.requests.length, 0);
		assert.ok(contacted.length > 0 && contacted.every((url) => !url.startsWith(relay.origin)));
	});
});

// The page readers (linkedom, turndown, readability, unpdf) cost most of the
// package's load; Pi loads the package at every start, a page is fetched
// seldom. run-tests installs none of the package's own dependencies, so here
// the readers' libraries cannot be found: the package loads and registers its
// tools all the same, and only a fetch reaches for them.
describe("start-up", () => {
	test("the package loads without its page readers; a fetch imports them when it needs them", async () => {
		const index = (await import(pathToFileURL(join(tree, "index.js")).href)) as {
			default: (pi: unknown) => unknown;
		};
		type Tool = { execute(id: string, params: unknown, signal?: AbortSignal): Promise<unknown> };
		const tools = new Map<string, Tool>();
		// Every other part of Pi's API does nothing here.
		const pi: object = new Proxy(
			{},
			{
				get: (_target, key) =>
					key === "registerTool"
						? (tool: Tool & { name: string }) => tools.set(tool.name, tool)
						: key === "events"
							? pi
							: () => undefined,
			},
		);
		await index.default(pi);
		const fetchContent = tools.get("fetch_content");
		assert.ok(fetchContent, "fetch_content is registered");
		await assert.rejects(
			fetchContent.execute("call-1", { url: "https://example.com/" }, AbortSignal.timeout(10_000)),
			/Cannot find (package|module) '(@mozilla\/readability|linkedom|turndown|p-limit|unpdf)'/,
		);
	});
});
