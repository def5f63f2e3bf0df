// The provider's pure pieces and its request path, run in-process against a local relay.
import assert from "node:assert/strict";
import { readFileSync, statSync } from "node:fs";
import { after, before, describe, test } from "node:test";
import { deflateSync, crc32 } from "node:zlib";
import {
  normalizeContext,
  type Api,
  type AssistantMessage,
  type AssistantMessageEvent,
  type Model,
  type SimpleStreamOptions,
} from "@earendil-works/pi-ai";
import * as responsesShared from "@earendil-works/pi-ai/api/openai-responses-shared";
import tarnlineExtension, {
  BILLING_REFUSAL_MARK,
  CODEX_IMAGE_MAX_BASE64_BYTES,
  LAUNCH_NOTICE_WIDGET_KEY,
  buildCodexBody,
  billingRefusalSentence,
  codexEndpoint,
  codexModel,
  codexModelIds,
  codexName,
  emptyOutput,
  isDesktopChatId,
  literalConfigValue,
  loadBootstrap,
  parseDesktopGeneration,
  parseSSE,
  registerDesktopLifecycle,
  registerLaunchNotice,
  relayFailureMessage,
  sanitizeCodexBody,
  streamTarnCodex,
  validateBootstrap,
  type ImageResizer,
} from "../tarnline.ts";
import { PREFETCHED_BOOTSTRAP_KEY } from "../bootstrap-child.mjs";
import { fakePi, fakeUI } from "./support/fake-pi.ts";
import {
  answerWith,
  bootstrapDocument,
  refuseWith,
  scratch,
  sseEvent,
  startRelay,
  textAnswerEvents,
  type Relay,
  type RelayHandler,
} from "./support/relay.ts";

function tarnModel(id = "gpt-6.1-sol"): Model<Api> {
  return { ...codexModel(id), api: "tarn-codex-sse", provider: "tarn-codex", baseUrl: "http://unused" } as Model<Api>;
}

function userText(text: string) {
  return { role: "user" as const, content: text, timestamp: 1 };
}

function streamFrom(text: string, chunkSize: number): ReadableStream<Uint8Array> {
  const bytes = new TextEncoder().encode(text);
  let offset = 0;
  return new ReadableStream({
    pull(controller) {
      if (offset >= bytes.length) {
        controller.close();
        return;
      }
      controller.enqueue(bytes.slice(offset, offset + chunkSize));
      offset += chunkSize;
    },
  });
}

async function collect(iterable: AsyncIterable<unknown>): Promise<unknown[]> {
  const out: unknown[] = [];
  for await (const item of iterable) out.push(item);
  return out;
}

describe("model catalog and naming", () => {
  test("display names", () => {
    const cases: [string, string | undefined, string][] = [
      ["gpt-6.1-sol", undefined, "GPT-6.1 Sol via Tarn relay"],
      ["gpt-5.6-terra", "", "GPT-5.6 Terra via Tarn relay"],
      ["gpt-6-luna", "   ", "GPT-6 Luna via Tarn relay"],
      ["gpt-6-astra", undefined, "GPT-6 Astra via Tarn relay"],
      ["gpt-6-luna", "  Luna Pro  ", "Luna Pro via Tarn relay"],
      ["other-model", undefined, "other-model via Tarn relay"],
    ];
    for (const [id, label, name] of cases) assert.equal(codexName(id, label), name, `${id}/${label}`);
  });

  test("model ids keep the first occurrence of each non-blank string", () => {
    assert.deepEqual(codexModelIds(["a", "", "b", 7, "a", "  ", null, "c", "b"]), ["a", "b", "c"]);
    assert.deepEqual(codexModelIds("a"), []);
  });

  test("model record", () => {
    const model = codexModel("gpt-6-luna", "Luna");
    assert.equal(model.contextWindow, 272_000);
    assert.equal(model.maxTokens, 128_000);
    assert.deepEqual(model.thinkingLevelMap, { xhigh: "xhigh", minimal: "low" });
    assert.deepEqual(model.input, ["text", "image"]);
  });

  test("bootstrap validation", () => {
    const good = { version: 1, relayUrl: "https://relay", authToken: "t", providers: [] };
    assert.deepEqual(validateBootstrap(good), good);
    const bad: unknown[] = [
      null,
      [],
      { ...good, version: 2 },
      { ...good, version: "1" },
      { ...good, relayUrl: "" },
      { ...good, authToken: "" },
      { ...good, authToken: 5 },
      { ...good, providers: null },
      { ...good, providers: {} },
    ];
    for (const value of bad) assert.throws(() => validateBootstrap(value), /^Error: invalid bootstrap response$/);
  });

  test("service values stay literal in Pi's config language", () => {
    assert.equal(literalConfigValue("plain-token"), "plain-token");
    assert.equal(literalConfigValue("!rm -rf /"), "$!rm -rf /");
    assert.equal(literalConfigValue("a$HOME${X}"), "a$$HOME$${X}");
    assert.equal(literalConfigValue("$!x"), "$$!x");
  });

  test("relay endpoint has exactly one slash before codex/responses", () => {
    assert.equal(codexEndpoint("https://relay.example"), "https://relay.example/codex/responses");
    assert.equal(codexEndpoint("https://relay.example///"), "https://relay.example/codex/responses");
  });
});

describe("provider registration", () => {
  const work = scratch();
  after(() => work.remove());

  async function loadWith(doc: string) {
    const pi = fakePi();
    const previous = process.env.TL_BOOTSTRAP_EXECUTABLE;
    process.env.TL_BOOTSTRAP_EXECUTABLE = work.bootstrapScript(doc);
    try {
      await tarnlineExtension(pi.api);
    } finally {
      if (previous === undefined) delete process.env.TL_BOOTSTRAP_EXECUTABLE;
      else process.env.TL_BOOTSTRAP_EXECUTABLE = previous;
    }
    return pi;
  }

  test("one registration per Codex entry, with the entry's relay provider id and labels", async () => {
    const pi = await loadWith(
      bootstrapDocument("https://relay", {
        authToken: "$TOKEN",
        providers: [
          {
            kind: "codex",
            relayProviderId: "p1",
            models: ["m1", "m2", "m1"],
            modelInfo: [{ id: "m1", label: "First" }],
          },
          { kind: "other", relayProviderId: "x", models: ["z"] },
          { kind: "codex", relayProviderId: "p2", models: [""] },
          { kind: "codex", relayProviderId: "p3", models: ["m3"] },
        ],
      }),
    );
    assert.deepEqual(
      pi.providers.map((p) => [p.name, p.config.headers?.["x-tarn-provider"], p.config.models?.map((m) => m.name)]),
      [
        ["tarn-codex", "p1", ["First via Tarn relay", "m2 via Tarn relay"]],
        ["tarn-codex", "p3", ["m3 via Tarn relay"]],
      ],
    );
    const config = pi.providers[0]!.config;
    assert.equal(config.name, "Tarn ChatGPT relay");
    assert.equal(config.api, "tarn-codex-sse");
    assert.equal(config.baseUrl, "https://relay");
    assert.equal(config.apiKey, "$$TOKEN");
    assert.equal(config.streamSimple, streamTarnCodex);
    const [result] = await pi.emit("before_agent_start", { systemPrompt: "base" });
    assert.ok(String((result as { systemPrompt: string }).systemPrompt).startsWith("base\n\nFor current or externally"));
  });

  test("without a Codex grant a single model is offered and requests fail with the grant message", async () => {
    const pi = await loadWith(bootstrapDocument("https://relay", { providers: [{ kind: "other", models: ["x"] }] }));
    assert.equal(pi.providers.length, 1);
    assert.equal(pi.providers[0]!.config.headers, undefined);
    assert.deepEqual(
      pi.providers[0]!.config.models?.map((m) => [m.id, m.name]),
      [["gpt-6.1-sol", "GPT-6.1 Sol via Tarn relay"]],
    );
    // Only a usable grant brings the web-search instruction.
    assert.deepEqual(await pi.emit("before_agent_start", { systemPrompt: "base" }), []);
    const stream = streamTarnCodex(tarnModel(), normalizeContext({ messages: [userText("hi")] }));
    const message = await stream.result();
    assert.equal(message.stopReason, "error");
    assert.equal(message.errorMessage, "Tarn Codex provider grant is unavailable");
  });
});

describe("bootstrap started by the launcher's entry file", () => {
  const work = scratch();
  after(() => work.remove());
  const key = PREFETCHED_BOOTSTRAP_KEY;
  const holder = globalThis as Record<symbol, unknown>;
  const leave = (executable: string, outcome: unknown) => {
    holder[key] = { executable, outcome: Promise.resolve(outcome) };
  };
  const done = (stdout: string, extra: Record<string, unknown> = {}) => ({
    code: 0,
    signal: null,
    stdout,
    stderr: "",
    timedOut: false,
    ...extra,
  });

  test("is taken once; the next load runs its own child", async () => {
    // The executable refuses, so only the entry's outcome can give a document.
    const executable = work.bootstrapScript("", { stderr: "not logged in", status: 1 });
    leave(executable, done(bootstrapDocument("https://prefetched")));
    const doc = await loadBootstrap({ TL_BOOTSTRAP_EXECUTABLE: executable });
    assert.equal(doc.relayUrl, "https://prefetched");
    assert.equal(key in holder, false);
    await assert.rejects(loadBootstrap({ TL_BOOTSTRAP_EXECUTABLE: executable }), /^Error: not logged in$/);
  });

  test("one started for another executable is dropped, not used", async () => {
    const executable = work.bootstrapScript(bootstrapDocument("https://own"));
    leave("/elsewhere/tl", done(bootstrapDocument("https://prefetched")));
    assert.equal((await loadBootstrap({ TL_BOOTSTRAP_EXECUTABLE: executable })).relayUrl, "https://own");
    assert.equal(key in holder, false);
  });

  test("its failures read as those of the extension's own child", async () => {
    const cases: { name: string; outcome: unknown; reason: RegExp }[] = [
      { name: "not started", outcome: { error: new Error("spawn /x/tl ENOENT") }, reason: /^Error: spawn \/x\/tl ENOENT$/ },
      { name: "refused", outcome: done("", { code: 1, stderr: "not logged in\n" }), reason: /^Error: not logged in$/ },
      {
        name: "killed",
        outcome: done("", { code: null, signal: "SIGTERM" }),
        reason: /^Error: tl pi-bootstrap exited with signal SIGTERM$/,
      },
      {
        name: "timed out",
        outcome: done("", { code: null, signal: "SIGKILL", timedOut: true }),
        reason: /^Error: tl pi-bootstrap timed out after 15 seconds$/,
      },
      { name: "not JSON", outcome: done('{"authToken": "secret'), reason: /^Error: invalid bootstrap response$/ },
    ];
    for (const { name, outcome, reason } of cases) {
      leave("/x/tl", outcome);
      await assert.rejects(loadBootstrap({ TL_BOOTSTRAP_EXECUTABLE: "/x/tl" }), reason, name);
      assert.equal(key in holder, false, name);
    }
  });
});

describe("request body", () => {
  test("carries the managed fields and leaves converted refusals out", () => {
    const refusal: AssistantMessage & Record<string, unknown> = {
      ...emptyOutput(tarnModel()),
      content: [{ type: "text", text: "REFUSAL SENTENCE" }],
      timestamp: 2,
      [BILLING_REFUSAL_MARK]: true,
    };
    const context = normalizeContext({
      systemPrompt: "Be brief.",
      messages: [userText("first"), refusal, userText("second")],
    });
    const sessionId = "s".repeat(80);
    const body = buildCodexBody(responsesShared, tarnModel(), context, {
      sessionId,
      temperature: 0.3,
      reasoning: "minimal",
    });
    assert.deepEqual(Object.keys(body), [
      "model",
      "store",
      "stream",
      "instructions",
      "input",
      "text",
      "include",
      "prompt_cache_key",
      "tool_choice",
      "parallel_tool_calls",
      "temperature",
      "reasoning",
    ]);
    assert.equal(body.instructions, "Be brief.");
    assert.equal(body.prompt_cache_key, "s".repeat(64));
    assert.deepEqual(body.text, { verbosity: "low" });
    assert.equal(body.temperature, 0.3);
    assert.deepEqual(body.reasoning, { effort: "low", summary: "auto" });
    const input = JSON.stringify(body.input);
    assert.ok(input.includes("first") && input.includes("second"));
    assert.ok(!input.includes("REFUSAL SENTENCE"));
    assert.ok(!input.includes("Be brief."));
  });

  test("defaults and reasoning mapping", () => {
    const context = normalizeContext({ messages: [userText("hi")] });
    const plain = buildCodexBody(responsesShared, tarnModel(), context);
    assert.equal(plain.instructions, "You are a helpful assistant.");
    assert.equal("prompt_cache_key" in plain, false);
    assert.equal("reasoning" in plain, false);
    assert.equal("tools" in plain, false);
    const xhigh = buildCodexBody(responsesShared, tarnModel(), context, {
      reasoning: "xhigh",
      textVerbosity: "high",
      reasoningSummary: "detailed",
    } as SimpleStreamOptions);
    assert.deepEqual(xhigh.reasoning, { effort: "xhigh", summary: "detailed" });
    assert.deepEqual(xhigh.text, { verbosity: "high" });
    const medium = buildCodexBody(responsesShared, tarnModel(), context, { reasoning: "medium" });
    assert.deepEqual(medium.reasoning, { effort: "medium", summary: "auto" });
    const off = buildCodexBody(responsesShared, tarnModel(), context, { reasoning: "off" as never });
    assert.equal("reasoning" in off, false);
  });

  test("tools are sent in Responses form without strictness", () => {
    const context = normalizeContext({
      messages: [userText("hi")],
      tools: [{ name: "read", description: "Read a file", parameters: { type: "object", properties: {} } as never }],
    });
    const body = buildCodexBody(responsesShared, tarnModel(), context);
    const tools = body.tools as Record<string, unknown>[];
    assert.equal(tools.length, 1);
    assert.equal(tools[0]!.name, "read");
    assert.equal(tools[0]!.strict, null);
  });
});

function pngOfNoise(width: number, height: number): Buffer {
  const chunk = (type: string, data: Buffer) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const typed = Buffer.concat([Buffer.from(type, "ascii"), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(typed));
    return Buffer.concat([length, typed, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bit depth
  header[9] = 2; // RGB
  const raw = Buffer.alloc((width * 3 + 1) * height);
  let seed = 12345;
  for (let i = 0; i < raw.length; i++) {
    if (i % (width * 3 + 1) === 0) continue; // filter byte 0
    seed = (seed * 1103515245 + 12345) >>> 0;
    raw[i] = seed >>> 24;
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(raw, { level: 0 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

describe("image guard", () => {
  const imageItem = (data: string) => ({ type: "input_image", detail: "auto", image_url: `data:image/png;base64,${data}` });

  test("drops max_output_tokens and leaves the caller's body untouched", async () => {
    const body = { model: "m", max_output_tokens: 100, input: [{ role: "user", content: [{ type: "input_text", text: "x" }] }] };
    const sanitized = (await sanitizeCodexBody(body)) as Record<string, unknown>;
    assert.equal("max_output_tokens" in sanitized, false);
    assert.equal(body.max_output_tokens, 100);
    assert.deepEqual(sanitized.input, body.input);
  });

  test("resizes only above 1,572,864 base64 bytes", async () => {
    const calls: number[] = [];
    const resizer: ImageResizer = async (bytes) => {
      calls.push(bytes.length);
      return { data: "c21hbGw=", mimeType: "image/jpeg", width: 10, height: 5 };
    };
    const atLimit = "A".repeat(CODEX_IMAGE_MAX_BASE64_BYTES);
    const over = "A".repeat(CODEX_IMAGE_MAX_BASE64_BYTES + 4);
    const body = { input: [{ role: "user", content: [imageItem(atLimit)] }, { role: "user", content: [imageItem(over)] }] };
    const sanitized = (await sanitizeCodexBody(body, resizer)) as { input: { content: { image_url: string }[] }[] };
    assert.equal(calls.length, 1);
    assert.equal(sanitized.input[0]!.content[0]!.image_url, `data:image/png;base64,${atLimit}`);
    assert.equal(sanitized.input[1]!.content[0]!.image_url, "data:image/jpeg;base64,c21hbGw=");
  });

  test("a real oversized picture is shrunk by Pi's resizer and its note rewritten", async () => {
    const png = pngOfNoise(1000, 700).toString("base64");
    assert.ok(png.length > CODEX_IMAGE_MAX_BASE64_BYTES);
    const note = "[Image: original 2000x1400, displayed at 1000x700. Multiply coordinates by 2.00 to map to original image.]";
    const body = {
      input: [{ role: "user", content: [{ type: "input_text", text: `Look ${note}` }, imageItem(png)] }],
    };
    const sanitized = (await sanitizeCodexBody(body)) as { input: { content: Record<string, string>[] }[] };
    const [text, image] = sanitized.input[0]!.content;
    const match = /^data:(image\/[a-z]+);base64,(.*)$/s.exec(image!.image_url!);
    assert.ok(match, "image stays a data URL");
    assert.ok(match[2]!.length <= CODEX_IMAGE_MAX_BASE64_BYTES);
    const rewritten = /^Look \[Image: original 2000x1400, delivered (\d+)x(\d+) (image\/[a-z]+)\. Multiply coordinates by (\d+\.\d\d) to map to original image\.\]$/.exec(
      text!.text!,
    );
    assert.ok(rewritten, text!.text);
    assert.equal(rewritten[3], match[1]);
    assert.equal(rewritten[4], (2000 / Number(rewritten[1])).toFixed(2));
  });

  test("an image that cannot be shrunk fails with the guard message", async () => {
    const garbage = Buffer.alloc(CODEX_IMAGE_MAX_BASE64_BYTES, 7).toString("base64");
    await assert.rejects(
      sanitizeCodexBody({ input: [{ content: [imageItem(garbage)] }] }),
      /^Error: Image could not be resized below the Tarn Codex image guard; run sips -Z 1600/,
    );
  });
});

describe("event stream parsing", () => {
  test("splits events across chunk boundaries and joins data lines", async () => {
    const text =
      ': comment\n\nevent: a\ndata: {"type":"a",\ndata:  "n":1}\n\n' +
      "data: [DONE]\n\n" +
      'data: {"type":"error","error":{"code":"quota","message":"no quota"}}\n\n' +
      'data: {"type":"error","code":"own","error":{"code":"c","message":"m"}}\n\n' +
      'data: {"type":"tail"}';
    for (const size of [1, 3, 1000]) {
      const events = await collect(parseSSE(streamFrom(text, size)));
      assert.deepEqual(
        events,
        [
          { type: "a", n: 1 },
          { type: "error", error: { code: "quota", message: "no quota" }, code: "quota", message: "no quota" },
          { type: "error", code: "own", error: { code: "c", message: "m" }, message: "m" },
          { type: "tail" },
        ],
        `chunk size ${size}`,
      );
    }
  });

  test("garbage fails, an aborted signal fails, and the reader is released either way", async () => {
    const garbage = streamFrom("data: {nope\n\n", 4);
    await assert.rejects(collect(parseSSE(garbage)), SyntaxError);
    assert.equal(garbage.locked, false);

    const controller = new AbortController();
    const body = streamFrom('data: {"type":"a"}\n\ndata: {"type":"b"}\n\n', 20);
    const seen: unknown[] = [];
    await assert.rejects(
      (async () => {
        for await (const event of parseSSE(body, controller.signal)) {
          seen.push(event);
          controller.abort();
        }
      })(),
      /^Error: Request was aborted$/,
    );
    assert.deepEqual(seen, [{ type: "a" }]);
    assert.equal(body.locked, false);
  });
});

describe("relay failures", () => {
  test("402 sentences and the generic failure text", () => {
    const cases: [number, string, string | undefined, string][] = [
      [402, '{"error":{"message":"Top up, please."}}', "Top up, please.", "Top up, please."],
      [402, '{"error":{"message":"   "}}', undefined, 'Tarn relay Codex request failed: HTTP 402: {"error":{"message":"   "}}'],
      [402, "payment required", undefined, "Tarn relay Codex request failed: HTTP 402: payment required"],
      [402, '{"error":"flat"}', undefined, 'Tarn relay Codex request failed: HTTP 402: {"error":"flat"}'],
      [500, '{"error":{"message":"x"}}', undefined, 'Tarn relay Codex request failed: HTTP 500: {"error":{"message":"x"}}'],
      [429, "", undefined, "Tarn relay Codex request failed: HTTP 429: "],
    ];
    for (const [status, body, sentence, message] of cases) {
      assert.equal(billingRefusalSentence(status, body), sentence, body);
      assert.equal(relayFailureMessage(status, body), message, body);
    }
  });
});

describe("streaming against a local relay", () => {
  let relay: Relay;
  let handler: RelayHandler = answerWith("unused");
  const work = scratch();
  const pi = fakePi();

  before(async () => {
    relay = await startRelay((request, response) => handler(request, response));
    const previous = process.env.TL_BOOTSTRAP_EXECUTABLE;
    process.env.TL_BOOTSTRAP_EXECUTABLE = work.bootstrapScript(bootstrapDocument(relay.url));
    try {
      await tarnlineExtension(pi.api);
    } finally {
      if (previous === undefined) delete process.env.TL_BOOTSTRAP_EXECUTABLE;
      else process.env.TL_BOOTSTRAP_EXECUTABLE = previous;
    }
  });
  after(async () => {
    await relay.close();
    work.remove();
  });

  async function request(options: SimpleStreamOptions = {}) {
    const events: AssistantMessageEvent[] = [];
    const stream = streamTarnCodex(tarnModel(), normalizeContext({ messages: [userText("hi")] }), options);
    for await (const event of stream) events.push(event);
    return { events, message: await stream.result() };
  }

  test("a complete answer, with Pi's payload and response hooks", async () => {
    handler = answerWith("All good");
    relay.requests.length = 0;
    const statuses: number[] = [];
    const { events, message } = await request({
      sessionId: "session-1",
      onPayload: (payload) => ({ ...(payload as object), max_output_tokens: 5, marker: "hooked" }),
      onResponse: (response) => {
        statuses.push(response.status);
      },
    });
    assert.equal(events[0]!.type, "start");
    assert.equal(events.at(-1)!.type, "done");
    assert.equal(message.stopReason, "stop");
    assert.deepEqual(message.content.map((block) => (block.type === "text" ? block.text : block.type)), ["All good"]);
    assert.equal(message.usage.totalTokens, message.usage.input + message.usage.output + message.usage.cacheRead + message.usage.cacheWrite);
    assert.ok(message.usage.totalTokens > 0);
    assert.deepEqual(statuses, [200]);
    const sent = relay.requests[0]!;
    assert.equal(sent.body.marker, "hooked");
    assert.equal("max_output_tokens" in sent.body, false);
    assert.equal(sent.headers["x-pi-session-id"], "session-1");
    assert.equal(sent.headers["x-tarn-provider"], "prov-first");
  });

  const failures: { name: string; handler: RelayHandler; error: RegExp }[] = [
    {
      name: "garbage in the stream",
      handler: (_req, res) => {
        res.writeHead(200, { "content-type": "text/event-stream" });
        res.end("data: this is not json\n\n");
      },
      error: /JSON/,
    },
    {
      name: "a stream cut before the end",
      handler: (_req, res) => {
        res.writeHead(200, { "content-type": "text/event-stream" });
        for (const event of textAnswerEvents("partial").slice(0, 5)) res.write(event);
        res.end();
      },
      error: /stream ended before a terminal response event/,
    },
    {
      name: "an error event",
      handler: (_req, res) => {
        res.writeHead(200, { "content-type": "text/event-stream" });
        res.end(sseEvent({ type: "error", error: { code: "server_error", message: "relay melted" } }));
      },
      error: /relay melted/,
    },
    {
      name: "a connection dropped mid-stream",
      handler: (_req, res) => {
        res.writeHead(200, { "content-type": "text/event-stream" });
        res.write(textAnswerEvents("partial")[0]!);
        setTimeout(() => res.socket?.destroy(), 20);
      },
      error: /terminated|aborted|socket|other side closed|ended before/i,
    },
    {
      name: "a 402 refusal",
      handler: refuseWith(402, '{"error":{"message":"Balance is empty."}}'),
      error: /^Balance is empty\.$/,
    },
  ];
  for (const failure of failures) {
    test(`${failure.name} ends as an error message`, async () => {
      handler = failure.handler;
      const { events, message } = await request();
      const last = events.at(-1)!;
      assert.equal(last.type, "error");
      assert.equal(message.stopReason, "error");
      assert.match(message.errorMessage ?? "", failure.error);
    });
  }

  test("an abort in the middle of a stream stops with reason aborted", async () => {
    const controller = new AbortController();
    handler = (_req, res) => {
      res.writeHead(200, { "content-type": "text/event-stream" });
      const events = textAnswerEvents("slow");
      for (const event of events.slice(0, 4)) res.write(event);
      // Keep the stream open until the client gives up.
    };
    const events: AssistantMessageEvent[] = [];
    const stream = streamTarnCodex(tarnModel(), normalizeContext({ messages: [userText("hi")] }), {
      signal: controller.signal,
    });
    for await (const event of stream) {
      events.push(event);
      if (event.type === "start") controller.abort();
    }
    const message = await stream.result();
    assert.equal(message.stopReason, "aborted");
    assert.equal(events.at(-1)!.type, "error");
  });

  test("a converted refusal replaces the error in the terminal UI only", async () => {
    handler = refuseWith(402, '{"error":{"message":"Limit reached for this week."}}');
    const { message } = await request();
    const [tuiResult] = await pi.emit("message_end", { message }, { mode: "tui" });
    const reply = (tuiResult as { message: Record<string, unknown> }).message;
    assert.equal(reply.stopReason, "stop");
    assert.equal("errorMessage" in reply, false);
    assert.deepEqual(reply.content, [{ type: "text", text: "Limit reached for this week." }]);
    assert.equal(reply[BILLING_REFUSAL_MARK], true);
    assert.deepEqual(await pi.emit("message_end", { message }, { mode: "print" }), [undefined]);
    const other = { ...message, errorMessage: "something else" };
    assert.deepEqual(await pi.emit("message_end", { message: other }, { mode: "tui" }), [undefined]);
  });

  test("a fresh copy of the module, as /reload imports it, keeps what lives for the Pi process", async () => {
    handler = refuseWith(402, '{"error":{"message":"Weekly limit reached before the reload."}}');
    const { message: refused } = await request();
    const launch = fakePi();
    registerLaunchNotice(launch.api, { TL_LAUNCH_NOTICE: "Баланс низкий" });
    const { ui, widgets } = fakeUI();
    await launch.emit("session_start", { reason: "startup" }, { hasUI: true, ui });

    const reloaded = (await import(new URL("../tarnline.ts?reloaded", import.meta.url).href)) as typeof import("../tarnline.ts");
    assert.notEqual(reloaded.streamTarnCodex, streamTarnCodex, "a separate module instance");
    const after = fakePi();
    reloaded.registerBillingRefusalReply(after.api);
    reloaded.registerLaunchNotice(after.api, { TL_LAUNCH_NOTICE: "Баланс низкий" });
    // The refusal memory: the earlier refusal still reads as a reply.
    const [converted] = await after.emit("message_end", { message: refused }, { mode: "tui" });
    assert.deepEqual((converted as { message: Record<string, unknown> }).message.content, [
      { type: "text", text: "Weekly limit reached before the reload." },
    ]);
    // The docked launch notice goes away at the first prompt, whichever copy sees it.
    await after.emit("before_agent_start", { systemPrompt: "" }, { ui });
    assert.deepEqual(widgets.at(-1), { key: LAUNCH_NOTICE_WIDGET_KEY, content: undefined });
    // The accepted document: the request path works before the new copy has loaded its own.
    handler = answerWith("Still connected");
    const stream = reloaded.streamTarnCodex(tarnModel(), normalizeContext({ messages: [userText("hi")] }));
    const answer = await stream.result();
    assert.equal(answer.stopReason, "stop", answer.errorMessage);
  });
});

describe("launch notice", () => {
  test("shown at startup only, one warning line per notice line, gone at the first prompt", async () => {
    const pi = fakePi();
    registerLaunchNotice(pi.api, { TL_LAUNCH_NOTICE: "Баланс низкий\nПополните счёт" });
    const { ui, widgets } = fakeUI();
    await pi.emit("session_start", { reason: "resume" }, { hasUI: true, ui });
    assert.equal(widgets.length, 0);
    await pi.emit("session_start", { reason: "startup" }, { hasUI: true, ui });
    assert.deepEqual(widgets, [
      {
        key: LAUNCH_NOTICE_WIDGET_KEY,
        content: ["<warning>Баланс низкий</warning>", "<warning>Пополните счёт</warning>"],
      },
    ]);
    await pi.emit("before_agent_start", { systemPrompt: "" }, { ui });
    await pi.emit("before_agent_start", { systemPrompt: "" }, { ui });
    assert.deepEqual(widgets.slice(1), [{ key: LAUNCH_NOTICE_WIDGET_KEY, content: undefined }]);
  });
});

describe("desktop lifecycle", () => {
  test("chat id and generation checks", () => {
    assert.equal(isDesktopChatId("0f8fad5b-d9cb-469f-a165-70867728950e"), true);
    assert.equal(isDesktopChatId("0F8FAD5B-D9CB-469F-A165-70867728950E"), true);
    assert.equal(isDesktopChatId("0f8fad5b-d9cb-969f-a165-70867728950e"), false); // version 9
    assert.equal(isDesktopChatId("0f8fad5b-d9cb-469f-c165-70867728950e"), false); // variant c
    assert.equal(isDesktopChatId("0f8fad5bd9cb469fa16570867728950e"), false);
    assert.equal(isDesktopChatId(undefined), false);
    const generations: [string | undefined, number | undefined][] = [
      ["1", 1],
      ["42", 42],
      ["0", undefined],
      ["1.5", undefined],
      ["-3", undefined],
      ["", undefined],
      ["abc", undefined],
      ["9007199254740993", undefined],
      [undefined, undefined],
    ];
    for (const [text, value] of generations) assert.equal(parseDesktopGeneration(text), value, String(text));
  });

  test("writes Working and Ready with rising sequence numbers, atomically and private", async (t) => {
    const work = scratch();
    t.after(() => work.remove());
    const statusPath = work.file("status.json");
    const pi = fakePi();
    registerDesktopLifecycle(pi.api, {
      TL_DESKTOP_STATUS_PATH: statusPath,
      TL_DESKTOP_CHAT_ID: "0f8fad5b-d9cb-469f-a165-70867728950e",
      TL_DESKTOP_STATUS_GENERATION: "3",
    });
    await pi.emit("before_agent_start", {});
    const working = JSON.parse(readFileSync(statusPath, "utf8"));
    await pi.emit("agent_end", {});
    const text = readFileSync(statusPath, "utf8");
    const ready = JSON.parse(text);
    assert.ok(text.endsWith("}\n"));
    assert.equal(statSync(statusPath).mode & 0o777, 0o600);
    assert.deepEqual(Object.keys(ready), ["version", "chatId", "generation", "sequence", "state", "timestamp"]);
    assert.equal(working.state, "Working");
    assert.equal(ready.state, "Ready");
    assert.equal(ready.sequence, working.sequence + 1);
    assert.equal(ready.generation, 3);
    assert.match(ready.timestamp, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  });

  test("invalid settings or an unwritable file print the unavailability line", async (t) => {
    const errors: string[] = [];
    t.mock.method(console, "error", (line: string) => errors.push(line));
    const valid = {
      TL_DESKTOP_STATUS_PATH: "/nonexistent-dir/status.json",
      TL_DESKTOP_CHAT_ID: "0f8fad5b-d9cb-469f-a165-70867728950e",
      TL_DESKTOP_STATUS_GENERATION: "1",
    };
    const invalid = [
      { ...valid, TL_DESKTOP_STATUS_GENERATION: "0" },
      { ...valid, TL_DESKTOP_STATUS_GENERATION: "1.5" },
      { ...valid, TL_DESKTOP_STATUS_PATH: "status.json" },
      { TL_DESKTOP_CHAT_ID: valid.TL_DESKTOP_CHAT_ID },
    ];
    for (const env of invalid) {
      const pi = fakePi();
      registerDesktopLifecycle(pi.api, env);
      assert.equal(pi.handlers.size, 0);
    }
    assert.deepEqual(errors, Array(invalid.length).fill("tarnline: desktop lifecycle channel unavailable"));
    errors.length = 0;
    const pi = fakePi();
    registerDesktopLifecycle(pi.api, {});
    assert.equal(pi.handlers.size, 0);
    registerDesktopLifecycle(pi.api, valid);
    await pi.emit("before_agent_start", {});
    assert.deepEqual(errors, ["tarnline: desktop lifecycle channel unavailable"]);
  });
});
