// tarnline-managed-pi-extension:v1
// Managed Tarnline provider for Pi: obtains transport data from `tl pi-bootstrap`,
// streams model requests to the Tarn relay, and adds the launcher's UI touches
// (launch notice, desktop status, prompt keys, fullscreen clipboard bridge).
// tl installs this single file into Pi's extensions folder, with the modules it imports
// from beside it written into it at build time (inline-imports.mjs); keep it self-contained.

import { spawn, type ChildProcess, type SpawnOptions } from "node:child_process";
import { existsSync, readdirSync, readFileSync, realpathSync, renameSync, rmSync, writeFileSync } from "node:fs";
import * as nodePath from "node:path";
import { pathToFileURL } from "node:url";
import {
  clampThinkingLevel,
  createAssistantMessageEventStream,
  getCurrentSystemPrompt,
  getCurrentTools,
  type Api,
  type AssistantMessage,
  type AssistantMessageEventStream,
  type Message,
  type Model,
  type SimpleStreamOptions,
  type TranscriptContext,
} from "@earendil-works/pi-ai";
import type * as ResponsesShared from "@earendil-works/pi-ai/api/openai-responses-shared";
import * as piAgent from "@earendil-works/pi-coding-agent";
import type {
  ExtensionAPI,
  ExtensionContext,
  KeybindingsManager,
  ProviderModelConfig,
} from "@earendil-works/pi-coding-agent";
import { isKeyRelease, matchesKey, type EditorTheme, type KeyId, type TUI } from "@earendil-works/pi-tui";
import { BOOTSTRAP_TIMEOUT_MS, runBootstrapChild, takePrefetchedBootstrap } from "./bootstrap-child.mjs";

// ---------------------------------------------------------------------------
// Constants

export const CODEX_PROVIDER_ID = "tarn-codex";
export const CODEX_MODEL_ID = "gpt-6.1-sol";
export const MANAGED_WEB_SEARCH_INSTRUCTION =
  "For current or externally verifiable facts, use web_search. Use multiple queries for research, inspect primary sources with fetch_content, and cite links. Use get_search_content to revisit stored results.";
export const LAUNCH_NOTICE_WIDGET_KEY = "tarnline-launch-notice";
export const BILLING_REFUSAL_MARK = "tarnBillingRefusal";
export const CODEX_IMAGE_MAX_BASE64_BYTES = 1_572_864;
const PROMPT_CACHE_KEY_MAX = 64;
const CODEX_API = "tarn-codex-sse";
const DEFAULT_INSTRUCTIONS = "You are a helpful assistant.";
const CODEX_TOOL_CALL_PROVIDERS: ReadonlySet<string> = new Set(["openai", "openai-codex", "opencode"]);

const BOOTSTRAP_EXECUTABLE_UNAVAILABLE = "trusted tl bootstrap executable unavailable";
const BOOTSTRAP_INVALID = "invalid bootstrap response";
const PROVIDER_UNAVAILABLE_PREFIX = "tarnline: managed Pi provider unavailable; run tl login, then tl (";
const DESKTOP_CHANNEL_UNAVAILABLE = "tarnline: desktop lifecycle channel unavailable";
const ERR_BOOTSTRAP_UNAVAILABLE = "Tarn provider bootstrap is unavailable";
const ERR_GRANT_UNAVAILABLE = "Tarn Codex provider grant is unavailable";
const ERR_NO_BODY = "Tarn relay Codex response had no body";
const ERR_ABORTED = "Request was aborted";
const ERR_IMAGE_GUARD =
  "Image could not be resized below the Tarn Codex image guard; run sips -Z 1600 --setProperty format jpeg --setProperty formatOptions 70 INPUT --out OUTPUT.jpg and read OUTPUT.jpg.";
const ERR_PI_AI_MISSING = "running Pi's pi-ai dependency is missing";

export const CLIPBOARD_WIDGET_KEY = "tarnline-fullscreen-clipboard";
export const MAX_CLIPBOARD_BYTES = 8 * 1024 * 1024;
export const MAX_CLIPBOARD_WAITING = 8;
const CLIPBOARD_TIMEOUT_MS = 5_000;
const CLIPBOARD_TIMEOUT_WINDOWS_MS = 15_000;
const SUPPORTED_PI_VERSIONS: readonly string[] = ["0.84.1", "0.87.1"];
const MSG_CLIPBOARD_UNAVAILABLE = "Fullscreen native clipboard is unavailable for this Pi runtime.";
const MSG_CLIPBOARD_TOO_LARGE = "Clipboard selection is too large or unsupported.";
const MSG_CLIPBOARD_QUEUE_FULL = "Clipboard copy queue is full.";
const MSG_CLIPBOARD_FAILED = "Clipboard copy failed.";
const MSG_NATIVE_WRITE_FAILED = "Native clipboard write failed.";
const MSG_COPIED = "Copied!";

// ---------------------------------------------------------------------------
// Bootstrap document

export interface BootstrapModel {
  id: string;
  label?: string;
  default?: boolean;
}

export interface BootstrapProvider {
  kind: string;
  relayProviderId: string;
  models: unknown[];
  modelInfo?: BootstrapModel[];
}

export interface Bootstrap {
  version: number;
  relayUrl: string;
  authToken: string;
  providers: BootstrapProvider[];
}

// ---------------------------------------------------------------------------
// State for the life of the Pi process

// Pi imports this module afresh when it reloads its extensions, so module variables
// start over; what must last as long as the process is kept on a holder that a reload
// leaves alone. A change to its shape needs a new key.
const PROCESS_STATE_KEY: unique symbol = Symbol.for("tarnline.managed-pi-extension.state.v1");

interface ProcessState {
  /** The accepted document; the request path reads it and the next accepted one replaces it. */
  activeBootstrap: Bootstrap | undefined;
  /** Sentences the relay refused with HTTP 402; only grows for the life of Pi. */
  billingRefusals: Set<string>;
  launchNoticeDocked: boolean;
  /** Number of the last desktop status write. */
  desktopSequence: number;
  /** One native clipboard queue for the process, so that helpers never overlap across sessions. */
  nativeClipboardWriter: ClipboardWriter | undefined;
}

function processState(): ProcessState {
  const holder = globalThis as typeof globalThis & { [PROCESS_STATE_KEY]?: ProcessState };
  holder[PROCESS_STATE_KEY] ??= {
    activeBootstrap: undefined,
    billingRefusals: new Set(),
    launchNoticeDocked: false,
    desktopSequence: 0,
    nativeClipboardWriter: undefined,
  };
  return holder[PROCESS_STATE_KEY];
}

function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function validateBootstrap(value: unknown): Bootstrap {
  if (
    !isRecord(value) ||
    value.version !== 1 ||
    typeof value.relayUrl !== "string" ||
    value.relayUrl === "" ||
    typeof value.authToken !== "string" ||
    value.authToken === "" ||
    !Array.isArray(value.providers)
  ) {
    throw new Error(BOOTSTRAP_INVALID);
  }
  return value as unknown as Bootstrap;
}

/** Runs `tl pi-bootstrap` and returns the validated document; throws with the reason. */
export async function loadBootstrap(env: NodeJS.ProcessEnv = process.env): Promise<Bootstrap> {
  const executable = env.TL_BOOTSTRAP_EXECUTABLE;
  if (!executable || !nodePath.isAbsolute(executable)) {
    throw new Error(BOOTSTRAP_EXECUTABLE_UNAVAILABLE);
  }
  const result = await (takePrefetchedBootstrap(executable) ?? runBootstrapChild(executable));
  if ("error" in result) throw result.error;
  if (result.timedOut) {
    throw new Error(`tl pi-bootstrap timed out after ${BOOTSTRAP_TIMEOUT_MS / 1000} seconds`);
  }
  if (result.code !== 0) {
    // The child's own words explain the failure (for example "not logged in").
    const detail = result.stderr.trim();
    const status = result.code === null ? `signal ${result.signal ?? "unknown"}` : `status ${result.code}`;
    throw new Error(detail !== "" ? detail : `tl pi-bootstrap exited with ${status}`);
  }
  let parsed: unknown;
  try {
    parsed = JSON.parse(result.stdout);
  } catch {
    // Never echo the output: it carries the session token.
    throw new Error(BOOTSTRAP_INVALID);
  }
  return validateBootstrap(parsed);
}

// ---------------------------------------------------------------------------
// Provider registration

const BUILTIN_NAMES: Readonly<Record<string, string>> = {
  "gpt-6.1-sol": "GPT-6.1 Sol",
  "gpt-5.6-terra": "GPT-5.6 Terra",
  "gpt-6-luna": "GPT-6 Luna",
  "gpt-6-astra": "GPT-6 Astra",
};

export function codexName(id: string, label?: string): string {
  const trimmed = (label ?? "").trim();
  if (trimmed !== "") return `${trimmed} via Tarn relay`;
  return `${BUILTIN_NAMES[id] ?? id} via Tarn relay`;
}

export function codexModel(id: string, label?: string): ProviderModelConfig {
  return {
    id,
    name: codexName(id, label),
    reasoning: true,
    thinkingLevelMap: { xhigh: "xhigh", minimal: "low" },
    input: ["text", "image"],
    cost: { input: 0, output: 0, cacheRead: 0, cacheWrite: 0 },
    // Well below the published window: the relay's backend refuses requests near 385k tokens.
    contextWindow: 272_000,
    maxTokens: 128_000,
  };
}

/** Model ids of one entry: strings, not blank, first occurrence only. */
export function codexModelIds(models: unknown): string[] {
  const kept: string[] = [];
  if (!Array.isArray(models)) return kept;
  for (const entry of models) {
    if (typeof entry !== "string" || entry.trim() === "" || kept.includes(entry)) continue;
    kept.push(entry);
  }
  return kept;
}

function modelLabels(info: unknown): Map<string, string> {
  const labels = new Map<string, string>();
  if (!Array.isArray(info)) return labels;
  for (const item of info) {
    if (!isRecord(item) || typeof item.id !== "string") continue;
    labels.set(item.id, typeof item.label === "string" ? item.label : "");
  }
  return labels;
}

/**
 * Pi reads provider API keys and header values as its own config language: a leading "!"
 * runs a shell command and "$NAME" reads the environment. Service-issued values must stay
 * literal, so escape them in that language ("$$" is "$", "$!" is "!").
 */
export function literalConfigValue(value: string): string {
  const escaped = value.replaceAll("$", () => "$$");
  return escaped.startsWith("!") ? `$${escaped}` : escaped;
}

function registerTarnCodex(pi: ExtensionAPI, doc: Bootstrap, models: ProviderModelConfig[], relayProviderId?: string) {
  pi.registerProvider(CODEX_PROVIDER_ID, {
    name: "Tarn ChatGPT relay",
    baseUrl: doc.relayUrl,
    apiKey: literalConfigValue(doc.authToken),
    api: CODEX_API,
    ...(relayProviderId !== undefined ? { headers: { "x-tarn-provider": literalConfigValue(relayProviderId) } } : {}),
    models,
    streamSimple: streamTarnCodex,
  });
}

/** Registers "tarn-codex" from the document; returns whether managed search is available. */
export function registerFromBootstrap(pi: ExtensionAPI, doc: Bootstrap): boolean {
  let sawCodex = false;
  let managedSearch = false;
  for (const entry of doc.providers) {
    if (!isRecord(entry) || entry.kind !== "codex") continue;
    sawCodex = true;
    const labels = modelLabels(entry.modelInfo);
    const ids = codexModelIds(entry.models);
    if (ids.length === 0) continue;
    const relayProviderId = typeof entry.relayProviderId === "string" ? entry.relayProviderId : undefined;
    registerTarnCodex(
      pi,
      doc,
      ids.map((id) => codexModel(id, labels.get(id))),
      relayProviderId,
    );
    managedSearch = true;
  }
  if (!sawCodex) {
    registerTarnCodex(pi, doc, [codexModel(CODEX_MODEL_ID)]);
  }
  return managedSearch;
}

function firstCodexEntry(doc: Bootstrap): BootstrapProvider | undefined {
  return doc.providers.find((entry) => isRecord(entry) && entry.kind === "codex");
}

// ---------------------------------------------------------------------------
// Relay failures

/** The sentence of a billing refusal: HTTP 402 with a non-blank error.message. */
export function billingRefusalSentence(status: number, text: string): string | undefined {
  if (status !== 402) return undefined;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (!isRecord(parsed) || !isRecord(parsed.error)) return undefined;
  const message = parsed.error.message;
  if (typeof message !== "string" || message.trim() === "") return undefined;
  return message;
}

export function relayFailureMessage(status: number, text: string): string {
  const sentence = billingRefusalSentence(status, text);
  if (sentence !== undefined) return sentence;
  // Pi's automatic retry reads the status right after "HTTP ".
  return `Tarn relay Codex request failed: HTTP ${status}: ${text}`;
}

// ---------------------------------------------------------------------------
// Request body

type Body = Record<string, unknown>;

interface CodexOptions extends SimpleStreamOptions {
  textVerbosity?: string;
  reasoningSummary?: string | null;
  serviceTier?: string;
}

function hasRefusalMark(message: unknown): boolean {
  return isRecord(message) && message[BILLING_REFUSAL_MARK] === true;
}

function reasoningEffort(model: Model<Api>, requested: string): string | null | undefined {
  const level = clampThinkingLevel(model, requested as Parameters<typeof clampThinkingLevel>[1]) as string;
  const map = (model.thinkingLevelMap ?? {}) as Record<string, string | null | undefined>;
  if (level === "off") return undefined;
  if (level === "none") return map.off !== undefined ? map.off : "none";
  return map[level] !== undefined ? map[level] : level;
}

export function buildCodexBody(
  shared: Pick<typeof ResponsesShared, "convertResponsesMessages" | "convertResponsesTools">,
  model: Model<Api>,
  context: TranscriptContext,
  options?: CodexOptions,
): Body {
  const messages = context.messages.filter((message) => !hasRefusalMark(message));
  const transcript = { ...context, messages } as TranscriptContext;
  const instructions = getCurrentSystemPrompt(messages);
  const body: Body = {
    model: model.id,
    store: false,
    stream: true,
    instructions: instructions !== "" ? instructions : DEFAULT_INSTRUCTIONS,
    input: shared.convertResponsesMessages(model, transcript, CODEX_TOOL_CALL_PROVIDERS, { includeSystemPrompt: false }),
    text: { verbosity: options?.textVerbosity ?? "low" },
    include: ["reasoning.encrypted_content"],
  };
  if (options?.sessionId) body.prompt_cache_key = options.sessionId.slice(0, PROMPT_CACHE_KEY_MAX);
  body.tool_choice = "auto";
  body.parallel_tool_calls = true;
  if (options?.temperature !== undefined) body.temperature = options.temperature;
  if (options?.serviceTier !== undefined) body.service_tier = options.serviceTier;
  const tools = getCurrentTools(messages);
  if (tools.length > 0) body.tools = shared.convertResponsesTools(tools, { strict: null });
  if (options?.reasoning) {
    const effort = reasoningEffort(model, options.reasoning);
    if (effort !== undefined && effort !== null) {
      body.reasoning = { effort, summary: options.reasoningSummary ?? "auto" };
    }
  }
  return body;
}

// ---------------------------------------------------------------------------
// Image guard

export type ImageResizer = (
  bytes: Uint8Array,
  mimeType: string,
  options: { maxBytes: number },
) => Promise<{ data: string; mimeType: string; width: number; height: number } | null>;

const DATA_URL = /^data:([^;,]+);base64,(.*)$/s;
const IMAGE_NOTE =
  /\[Image: original (\d+)x(\d+), displayed at (\d+)x(\d+)\. Multiply coordinates by \d+(?:\.\d+)? to map to original image\.\]/;

function defaultResizer(): ImageResizer {
  return (bytes, mimeType, options) => piAgent.resizeImage(bytes, mimeType, options);
}

async function sanitizeValue(value: unknown, resize: ImageResizer): Promise<unknown> {
  if (Array.isArray(value)) {
    const out: unknown[] = [];
    let lastText: Record<string, unknown> | undefined;
    for (const item of value) {
      if (isRecord(item) && item.type === "input_text") {
        const copy = { ...item };
        lastText = copy;
        out.push(copy);
        continue;
      }
      if (isRecord(item) && item.type === "input_image" && typeof item.image_url === "string") {
        const match = DATA_URL.exec(item.image_url);
        if (match && match[2]!.length > CODEX_IMAGE_MAX_BASE64_BYTES) {
          const shrunk = await resize(Buffer.from(match[2]!, "base64"), match[1]!, {
            maxBytes: CODEX_IMAGE_MAX_BASE64_BYTES,
          });
          if (!shrunk) throw new Error(ERR_IMAGE_GUARD);
          out.push({ ...item, image_url: `data:${shrunk.mimeType};base64,${shrunk.data}` });
          if (lastText && typeof lastText.text === "string") {
            lastText.text = lastText.text.replace(IMAGE_NOTE, (_note, sourceW: string, sourceH: string) => {
              const scale = (Number(sourceW) / shrunk.width).toFixed(2);
              return `[Image: original ${sourceW}x${sourceH}, delivered ${shrunk.width}x${shrunk.height} ${shrunk.mimeType}. Multiply coordinates by ${scale} to map to original image.]`;
            });
          }
          continue;
        }
      }
      out.push(await sanitizeValue(item, resize));
    }
    return out;
  }
  if (isRecord(value)) {
    const out: Record<string, unknown> = {};
    for (const [key, child] of Object.entries(value)) out[key] = await sanitizeValue(child, resize);
    return out;
  }
  return value;
}

/** Drops fields the relay rejects and shrinks images above the relay's size guard. */
export async function sanitizeCodexBody(body: unknown, resize: ImageResizer = defaultResizer()): Promise<unknown> {
  if (!isRecord(body)) return body;
  const copy: Body = { ...body };
  delete copy.max_output_tokens;
  return sanitizeValue(copy, resize);
}

// ---------------------------------------------------------------------------
// Event stream parsing

function parseEventBlock(block: string): unknown {
  const data = block
    .split("\n")
    .filter((line) => line.startsWith("data:"))
    .map((line) => line.slice("data:".length).trim())
    .join("\n")
    .trim();
  if (data === "" || data === "[DONE]") return undefined;
  const event: unknown = JSON.parse(data);
  if (isRecord(event) && event.type === "error" && isRecord(event.error)) {
    if (event.code === undefined && event.error.code !== undefined) event.code = event.error.code;
    if (event.message === undefined && event.error.message !== undefined) event.message = event.error.message;
  }
  return event;
}

export async function* parseSSE(body: ReadableStream<Uint8Array>, signal?: AbortSignal): AsyncGenerator<unknown> {
  const reader = body.getReader();
  const decoder = new TextDecoder("utf-8");
  let buffer = "";
  let finished = false;
  try {
    for (;;) {
      if (signal?.aborted) throw new Error(ERR_ABORTED);
      const { done, value } = await reader.read();
      if (done) {
        finished = true;
        buffer += decoder.decode();
        break;
      }
      buffer += decoder.decode(value, { stream: true });
      let cut: number;
      while ((cut = buffer.indexOf("\n\n")) >= 0) {
        const block = buffer.slice(0, cut);
        buffer = buffer.slice(cut + 2);
        const event = parseEventBlock(block);
        if (event !== undefined) yield event;
      }
    }
    const event = parseEventBlock(buffer);
    if (event !== undefined) yield event;
  } finally {
    // Stopping early leaves the response open; cancel it so the connection is freed.
    if (!finished) await reader.cancel().catch(() => undefined);
    reader.releaseLock();
  }
}

// ---------------------------------------------------------------------------
// Pi's Responses helpers

type Helpers = Pick<typeof ResponsesShared, "convertResponsesMessages" | "convertResponsesTools" | "processResponsesStream">;

let helpersPromise: Promise<Helpers> | undefined;

async function importHelpers(url: string): Promise<Helpers> {
  const mod = (await import(url)) as Partial<Helpers>;
  if (
    typeof mod.convertResponsesMessages !== "function" ||
    typeof mod.convertResponsesTools !== "function" ||
    typeof mod.processResponsesStream !== "function"
  ) {
    throw new Error(`${url} does not offer the Responses helpers`);
  }
  return mod as Helpers;
}

function findPiAiDir(start: string): string {
  let dir = nodePath.resolve(start);
  for (;;) {
    const candidate = nodePath.join(dir, "node_modules", "@earendil-works", "pi-ai");
    if (existsSync(nodePath.join(candidate, "package.json"))) return candidate;
    const parent = nodePath.dirname(dir);
    if (parent === dir) throw new Error(ERR_PI_AI_MISSING);
    dir = parent;
  }
}

// Pi's bundled entry carries its own packages: extensions get them as built-in
// modules, and the helpers live in one of the bundle's chunks, the one that
// Pi's Responses provider imports them from. The same file is the same module,
// so no second copy of pi-ai is loaded. Undefined when Pi is not running from
// its bundle (or the bundle is laid out otherwise): the lookups below apply.
function bundledHelpersURL(): string | undefined {
  const entry = process.argv[1];
  if (!entry) return undefined;
  let chunks: string;
  let names: string[];
  try {
    chunks = nodePath.join(nodePath.dirname(realpathSync(entry)), "chunks");
    names = readdirSync(chunks);
  } catch {
    return undefined;
  }
  for (const name of names) {
    if (!/^openai-responses-[A-Za-z0-9_-]+\.js$/.test(name)) continue;
    const text = readFileSync(nodePath.join(chunks, name), "utf8");
    for (const match of text.matchAll(/import\s*\{([^}]*)\}\s*from\s*"\.\/([A-Za-z0-9_.-]+\.js)"/g)) {
      if (/\bprocessResponsesStream\b/.test(match[1]!)) return pathToFileURL(nodePath.join(chunks, match[2]!)).href;
    }
  }
  return undefined;
}

async function lookUpHelpers(): Promise<Helpers> {
  let resolverFailure: string;
  const bundled = bundledHelpersURL();
  if (bundled) return await importHelpers(bundled);
  try {
    const compat = import.meta.resolve("@earendil-works/pi-ai/compat");
    return await importHelpers(new URL("./api/openai-responses-shared.js", compat).href);
  } catch (error) {
    resolverFailure = errorText(error);
  }
  const packaged = process.env.PI_PACKAGE_DIR;
  if (!packaged) {
    try {
      const piAi = findPiAiDir(piAgent.getPackageDir());
      return await importHelpers(pathToFileURL(nodePath.join(piAi, "dist", "api", "openai-responses-shared.js")).href);
    } catch (error) {
      throw new Error(
        `cannot assemble the model's answer: Pi's Responses helpers are unavailable in the running runtime. Runtime: ${errorText(error)}. Resolver: ${resolverFailure}`,
      );
    }
  }
  try {
    return await importHelpers(
      pathToFileURL(nodePath.join(packaged, "vendor", "pi-ai", "api", "openai-responses-shared.js")).href,
    );
  } catch (error) {
    throw new Error(
      `cannot assemble the model's answer: Pi's Responses helpers are missing from the bundled runtime at ${packaged} and could not be resolved either. Chat will not work until the application is reinstalled. Bundled copy: ${errorText(error)}. Resolver: ${resolverFailure}`,
    );
  }
}

function openAIResponsesShared(): Promise<Helpers> {
  if (!helpersPromise) {
    helpersPromise = lookUpHelpers();
    // A failed lookup is tried again on the next request.
    helpersPromise.catch(() => {
      helpersPromise = undefined;
    });
  }
  return helpersPromise;
}

// ---------------------------------------------------------------------------
// Streaming one request

export function codexEndpoint(relayUrl: string): string {
  return `${relayUrl.replace(/\/+$/, "")}/codex/responses`;
}

export function emptyOutput(model: Model<Api>): AssistantMessage {
  return {
    role: "assistant",
    content: [],
    api: model.api,
    provider: model.provider,
    model: model.id,
    usage: {
      input: 0,
      output: 0,
      cacheRead: 0,
      cacheWrite: 0,
      totalTokens: 0,
      cost: { input: 0, output: 0, cacheRead: 0, cacheWrite: 0, total: 0 },
    },
    stopReason: "stop",
    timestamp: Date.now(),
  };
}

async function runTarnCodex(
  model: Model<Api>,
  context: TranscriptContext,
  options: CodexOptions | undefined,
  stream: AssistantMessageEventStream,
  output: AssistantMessage,
): Promise<void> {
  const signal = options?.signal;
  try {
    const doc = processState().activeBootstrap;
    if (!doc) throw new Error(ERR_BOOTSTRAP_UNAVAILABLE);
    const codex = firstCodexEntry(doc);
    if (!codex) throw new Error(ERR_GRANT_UNAVAILABLE);

    const shared = await openAIResponsesShared();
    let payload: unknown = buildCodexBody(shared, model, context, options);
    const replaced = await options?.onPayload?.(payload, model);
    if (replaced !== undefined) payload = replaced;
    payload = await sanitizeCodexBody(payload);

    const headers: Record<string, string> = {
      accept: "text/event-stream",
      "content-type": "application/json",
      authorization: `Bearer ${doc.authToken}`,
    };
    if (typeof codex.relayProviderId === "string") headers["x-tarn-provider"] = codex.relayProviderId;
    if (options?.sessionId) headers["x-pi-session-id"] = options.sessionId;

    const response = await fetch(codexEndpoint(doc.relayUrl), {
      method: "POST",
      headers,
      body: JSON.stringify(payload),
      signal,
    });
    const responseHeaders: Record<string, string> = {};
    response.headers.forEach((value, key) => {
      responseHeaders[key] = value;
    });
    await options?.onResponse?.({ status: response.status, headers: responseHeaders }, model);

    if (response.status < 200 || response.status > 299) {
      const text = await response.text();
      const sentence = billingRefusalSentence(response.status, text);
      if (sentence !== undefined) processState().billingRefusals.add(sentence);
      throw new Error(relayFailureMessage(response.status, text));
    }
    if (!response.body) throw new Error(ERR_NO_BODY);

    stream.push({ type: "start", partial: output });
    await shared.processResponsesStream(
      parseSSE(response.body, signal) as AsyncIterable<never>,
      output,
      stream,
      model,
      options?.serviceTier !== undefined ? { serviceTier: options.serviceTier as never } : undefined,
    );
    const usage = output.usage;
    usage.totalTokens = usage.input + usage.output + usage.cacheRead + usage.cacheWrite;
    if (signal?.aborted) throw new Error(ERR_ABORTED);
    const reason = output.stopReason;
    if (reason === "error" || reason === "aborted" || reason === "pending") {
      throw new Error(output.errorMessage || "Tarn relay Codex stream ended without an answer");
    }
    stream.push({ type: "done", reason, message: output });
    stream.end();
  } catch (error) {
    for (const block of output.content) {
      delete (block as { partialJson?: unknown }).partialJson;
    }
    output.stopReason = signal?.aborted ? "aborted" : "error";
    output.errorMessage = errorText(error);
    stream.push({ type: "error", reason: output.stopReason, error: output });
    stream.end();
  }
}

export function streamTarnCodex(
  model: Model<Api>,
  context: TranscriptContext,
  options?: SimpleStreamOptions,
): AssistantMessageEventStream {
  const stream = createAssistantMessageEventStream();
  const output = emptyOutput(model);
  void runTarnCodex(model, context, options as CodexOptions | undefined, stream, output);
  return stream;
}

// ---------------------------------------------------------------------------
// Billing refusal reply

export function registerBillingRefusalReply(pi: ExtensionAPI): void {
  pi.on("message_end", (event, ctx) => {
    if (ctx.mode !== "tui") return;
    const message = event.message as unknown as Record<string, unknown>;
    if (message.role !== "assistant" || message.stopReason !== "error") return;
    const sentence = message.errorMessage;
    if (typeof sentence !== "string" || !processState().billingRefusals.has(sentence)) return;
    const reply: Record<string, unknown> = { ...message };
    delete reply.errorMessage;
    reply.content = [{ type: "text", text: sentence }];
    reply.stopReason = "stop";
    reply[BILLING_REFUSAL_MARK] = true;
    return { message: reply as unknown as typeof event.message };
  });
}

// ---------------------------------------------------------------------------
// Launch notice

export function registerLaunchNotice(pi: ExtensionAPI, env: NodeJS.ProcessEnv = process.env): void {
  const notice = env.TL_LAUNCH_NOTICE;
  if (!notice) return;
  pi.on("session_start", (event, ctx) => {
    if (event.reason !== "startup" || !ctx.hasUI) return;
    const theme = ctx.ui.theme;
    ctx.ui.setWidget(
      LAUNCH_NOTICE_WIDGET_KEY,
      notice.split("\n").map((line) => theme.fg("warning", line)),
      { placement: "aboveEditor" },
    );
    processState().launchNoticeDocked = true;
  });
  pi.on("before_agent_start", (_event, ctx) => {
    const state = processState();
    if (!state.launchNoticeDocked) return;
    state.launchNoticeDocked = false;
    ctx.ui.setWidget(LAUNCH_NOTICE_WIDGET_KEY, undefined);
  });
}

// ---------------------------------------------------------------------------
// Desktop lifecycle status file

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[1-8][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i;

export function isDesktopChatId(value: string | undefined): boolean {
  return value !== undefined && UUID.test(value);
}

export function parseDesktopGeneration(value: string | undefined): number | undefined {
  if (value === undefined || value.trim() === "") return undefined;
  const generation = Number(value);
  return Number.isSafeInteger(generation) && generation >= 1 ? generation : undefined;
}

export interface DesktopStatus {
  version: 1;
  chatId: string;
  generation: number;
  sequence: number;
  state: "Working" | "Ready";
  timestamp: string;
}

export function writeDesktopStatus(statusPath: string, status: DesktopStatus, pid: number = process.pid): void {
  const temporary = `${statusPath}.tmp-${pid}`;
  // A leftover from a crashed write may carry other permissions; start afresh.
  rmSync(temporary, { force: true });
  writeFileSync(temporary, `${JSON.stringify(status)}\n`, { mode: 0o600 });
  renameSync(temporary, statusPath);
}

export function registerDesktopLifecycle(pi: ExtensionAPI, env: NodeJS.ProcessEnv = process.env): void {
  const statusPath = env.TL_DESKTOP_STATUS_PATH;
  const chatId = env.TL_DESKTOP_CHAT_ID;
  const generationText = env.TL_DESKTOP_STATUS_GENERATION;
  if (statusPath === undefined && chatId === undefined && generationText === undefined) return;
  const generation = parseDesktopGeneration(generationText);
  if (!statusPath || !nodePath.isAbsolute(statusPath) || !isDesktopChatId(chatId) || generation === undefined) {
    console.error(DESKTOP_CHANNEL_UNAVAILABLE);
    return;
  }
  const write = (state: DesktopStatus["state"]) => {
    const sequence = ++processState().desktopSequence;
    try {
      writeDesktopStatus(statusPath, {
        version: 1,
        chatId: chatId!,
        generation,
        sequence,
        state,
        timestamp: new Date().toISOString(),
      });
    } catch {
      console.error(DESKTOP_CHANNEL_UNAVAILABLE);
    }
  };
  pi.on("before_agent_start", () => write("Working"));
  pi.on("agent_end", () => write("Ready"));
}

// ---------------------------------------------------------------------------
// Prompt keys

function asKeyList(value: KeyId | KeyId[] | undefined): KeyId[] {
  if (value === undefined) return [];
  return Array.isArray(value) ? [...value] : [value];
}

export function registerPromptKeys(pi: ExtensionAPI): void {
  const Base = piAgent.CustomEditor;
  if (typeof Base !== "function") return;
  pi.on("session_start", (_event, ctx) => {
    if (ctx.mode !== "tui" || !ctx.hasUI) return;
    const PromptKeysEditor = definePromptKeysEditor(Base, ctx);
    ctx.ui.setEditorComponent((tui, theme, keybindings) => new PromptKeysEditor(tui, theme, keybindings));
  });
}

function definePromptKeysEditor(Base: typeof piAgent.CustomEditor, ctx: ExtensionContext) {
  return class PromptKeysEditor extends Base {
    readonly promptKeys: KeybindingsManager;

    constructor(tui: TUI, theme: EditorTheme, keybindings: KeybindingsManager) {
      super(tui, theme, keybindings);
      this.promptKeys = keybindings;
    }

    override handleInput(data: string): void {
      if (this.isShowingAutocomplete()) {
        super.handleInput(data);
        return;
      }
      if (this.promptKeys.matches(data, "app.interrupt")) {
        const draft = this.getText();
        const idle = ctx.isIdle() && !ctx.hasPendingMessages();
        super.handleInput(data);
        // Esc on an idle agent clears the draft; the setter keeps it undoable.
        if (idle && draft !== "" && this.getText() === draft) this.setText("");
        return;
      }
      const up = matchesKey(data, "up");
      if (up || matchesKey(data, "down")) {
        const action = up ? "tui.editor.historyPrevious" : "tui.editor.historyNext";
        const previous = this.promptKeys.getUserBindings();
        this.promptKeys.setUserBindings({ ...previous, [action]: [...asKeyList(previous[action]), up ? "up" : "down"] });
        try {
          super.handleInput(data);
        } finally {
          this.promptKeys.setUserBindings(previous);
        }
        return;
      }
      super.handleInput(data);
    }
  };
}

// ---------------------------------------------------------------------------
// Fullscreen clipboard bridge

export type ClipboardLevel = "info" | "warning" | "error";

export interface ClipboardIOOptions {
  platform: string;
  env: Record<string, string | undefined>;
  piVersion: string;
  writeText: ClipboardWriter;
}

export interface FullscreenClipboardOptions extends ClipboardIOOptions {
  notify: (message: string, level: ClipboardLevel) => void;
}

function isAbsoluteFor(platform: string, value: string | undefined): value is string {
  if (!value) return false;
  return platform === "win32" ? nodePath.win32.isAbsolute(value) : nodePath.posix.isAbsolute(value);
}

export function clipboardAuthority(platform: string, env: Record<string, string | undefined>): boolean {
  if (platform !== "darwin" && platform !== "win32") return false;
  if (!isAbsoluteFor(platform, env.TL_BOOTSTRAP_EXECUTABLE)) return false;
  const overSsh = Boolean(env.SSH_CONNECTION || env.SSH_CLIENT || env.SSH_TTY);
  const desktop = env.TL_DESKTOP_SESSION === "1" || Boolean(env.TL_DESKTOP_CHAT_ID);
  return !overSsh || desktop;
}

export function clipboardPayloadAllowed(text: string): boolean {
  return !text.includes("\0") && Buffer.byteLength(text, "utf8") <= MAX_CLIPBOARD_BYTES;
}

export interface SelectionMouseReport {
  /** Left-button press that is not a drag: it starts a selection. */
  press: boolean;
  /** Button release (SGR "m" or legacy button 3). */
  release: boolean;
}

const SGR_MOUSE = /^\x1b\[<(\d+);(\d+);(\d+)([Mm])$/;

/** A left-button mouse report that Pi's selection handles, or undefined. */
export function parseSelectionMouseReport(data: string): SelectionMouseReport | undefined {
  const sgr = SGR_MOUSE.exec(data);
  if (sgr) {
    const button = Number(sgr[1]);
    if ((button & 64) !== 0 || (button & 3) !== 0) return undefined;
    const release = sgr[4] === "m";
    return { press: !release && (button & 35) === 0, release };
  }
  if (data.length === 6 && data.startsWith("\x1b[M")) {
    const button = data.charCodeAt(3) - 32;
    if (button < 0 || (button & 64) !== 0) return undefined;
    const low = button & 3;
    if (low !== 0 && low !== 3) return undefined;
    return { press: (button & 35) === 0, release: low === 3 };
  }
  return undefined;
}

export function isCopyKey(data: string, platform: string): boolean {
  return matchesKey(data, "ctrl+c") || (platform === "darwin" && matchesKey(data, "super+c"));
}

const OSC52 = /^\x1b\]52;c;([A-Za-z0-9+/=]*)\x07$/;

/** The text of exactly one whole OSC 52 clipboard write, or undefined. */
export function decodeOsc52(data: string): string | undefined {
  const match = OSC52.exec(data);
  if (!match) return undefined;
  return Buffer.from(match[1]!, "base64").toString("utf8");
}

/** Finds the live object behind a UI reference that may be a wrapper. */
export function resolveFullscreenClipboardTarget(reference: unknown): object | undefined {
  if ((typeof reference !== "object" && typeof reference !== "function") || reference === null) return undefined;
  const ref = reference as Record<PropertyKey, unknown>;
  const probe = Symbol("tarnline-clipboard-probe");
  const receiverOf = function (this: unknown): unknown {
    return this;
  };
  let target: object | undefined;
  try {
    if (!Reflect.set(ref, probe, receiverOf)) return undefined;
    try {
      const receiver = (ref[probe] as () => unknown)();
      if ((typeof receiver === "object" || typeof receiver === "function") && receiver !== null) {
        const own = Object.getOwnPropertyDescriptor(receiver, probe);
        if (own !== undefined && own.configurable === true && own.value === receiverOf) target = receiver;
      }
    } finally {
      const cleaned: object[] = target !== undefined ? [target, ref] : [ref];
      for (const holder of cleaned) {
        if (!Reflect.deleteProperty(holder, probe)) return undefined;
        if (Object.getOwnPropertyDescriptor(holder, probe) !== undefined) return undefined;
      }
    }
  } catch {
    return undefined;
  }
  return target;
}

interface ClipboardOwner {
  target: object;
  dispose: () => void;
}

const ownersByTarget = new WeakMap<object, ClipboardOwner>();
const ownersByReference = new WeakMap<object, ClipboardOwner>();

/** The UI methods the bridge relies on; Pi declares most of them private. */
interface ClipboardTarget {
  mode?: string;
  terminal: { write(data: string): void };
  focusedComponent?: unknown;
  copySelectionToClipboard(): Promise<boolean>;
  copyActiveSelectionToClipboard?(): Promise<boolean>;
  getActiveSelectionText?(): string | undefined;
  getSelectionBounds(): unknown;
  handleSelectionMouseEvent(event: unknown): void;
  handleViewportInput(data: string): unknown;
  setFocus(component: unknown): void;
  showOverlay(...args: unknown[]): unknown;
  addInputListener(listener: (data: string) => { consume?: boolean; data?: string } | undefined): () => void;
  flash(message: string, ...rest: unknown[]): void;
  hasOverlay?(): boolean;
}

const REQUIRED_METHODS = [
  "copySelectionToClipboard",
  "getSelectionBounds",
  "handleSelectionMouseEvent",
  "handleViewportInput",
  "setFocus",
  "showOverlay",
  "addInputListener",
  "flash",
] as const;
const ACTIVE_SELECTION_METHODS = ["getActiveSelectionText", "copyActiveSelectionToClipboard"] as const;

function hasRequiredMethods(target: Record<string, unknown>, v087: boolean): boolean {
  const names: readonly string[] = v087 ? [...REQUIRED_METHODS, ...ACTIVE_SELECTION_METHODS] : REQUIRED_METHODS;
  if (!names.every((name) => typeof target[name] === "function")) return false;
  const terminal = target.terminal as Record<string, unknown> | undefined;
  if (!isRecord(terminal) && typeof terminal !== "object") return false;
  if (!terminal || typeof terminal.write !== "function") return false;
  return "focusedComponent" in target;
}

function disposeReference(reference: object): void {
  ownersByReference.get(reference)?.dispose();
}

const noop = () => undefined;

export function installFullscreenClipboard(tui: unknown, options: FullscreenClipboardOptions): () => void {
  if ((typeof tui !== "object" && typeof tui !== "function") || tui === null) return noop;
  const reference = tui as object;
  const authority = clipboardAuthority(options.platform, options.env);
  const supported = SUPPORTED_PI_VERSIONS.includes(options.piVersion);
  if (!authority || !supported) {
    disposeReference(reference);
    if (authority) options.notify(MSG_CLIPBOARD_UNAVAILABLE, "warning");
    return noop;
  }
  const target = resolveFullscreenClipboardTarget(reference);
  const previous = ownersByReference.get(reference);
  if (previous && previous.target !== target) previous.dispose();
  if (!target) {
    options.notify(MSG_CLIPBOARD_UNAVAILABLE, "warning");
    return noop;
  }
  const ui = target as unknown as ClipboardTarget & Record<string, unknown>;
  if (ui.mode === "regular") return noop;
  const v087 = options.piVersion === "0.87.1";
  if (!hasRequiredMethods(ui, v087)) {
    options.notify(MSG_CLIPBOARD_UNAVAILABLE, "warning");
    return noop;
  }
  const existing = ownersByTarget.get(target);
  if (existing) {
    ownersByReference.set(reference, existing);
    return existing.dispose;
  }
  return createBridge(reference, ui, options, v087).dispose;
}

function createBridge(
  reference: object,
  ui: ClipboardTarget & Record<string, unknown>,
  options: FullscreenClipboardOptions,
  v087: boolean,
): ClipboardOwner {
  let disposed = false;
  let activeWrite: AbortController | undefined;
  let fresh = false;
  let selectionFocus: unknown;
  let writing = false;
  const queue: string[] = [];
  const references = new Set<object>([reference]);
  const replaced = new Map<string, { original: (...args: unknown[]) => unknown; own: boolean; managed: unknown }>();
  let removeListener: () => void = noop;

  const original = (name: string) => replaced.get(name)!.original;

  const owner: ClipboardOwner = {
    target: ui,
    dispose: () => {
      if (disposed) return;
      disposed = true;
      queue.length = 0;
      activeWrite?.abort();
      try {
        removeListener();
      } catch {
        // The UI may already be gone.
      }
      for (const [name, entry] of replaced) {
        if (ui[name] !== entry.managed) continue;
        if (entry.own) ui[name] = entry.original;
        else delete ui[name];
      }
      if (ownersByTarget.get(ui) === owner) ownersByTarget.delete(ui);
      for (const ref of references) {
        if (ownersByReference.get(ref) === owner) ownersByReference.delete(ref);
      }
      references.clear();
    },
  };

  const owns = (): boolean => {
    if (disposed) return false;
    for (const ref of references) {
      if (resolveFullscreenClipboardTarget(ref) !== ui) {
        owner.dispose();
        return false;
      }
    }
    return true;
  };

  const pump = async () => {
    if (writing) return;
    writing = true;
    try {
      while (queue.length > 0 && !disposed) {
        const text = queue[0]!;
        const controller = new AbortController();
        activeWrite = controller;
        let ok = false;
        try {
          await options.writeText(text, controller.signal);
          ok = true;
        } catch {
          ok = false;
        } finally {
          activeWrite = undefined;
          if (!disposed) queue.shift();
        }
        if (controller.signal.aborted || !owns()) continue;
        if (ok) ui.flash(MSG_COPIED);
        else options.notify(MSG_CLIPBOARD_FAILED, "error");
      }
    } finally {
      writing = false;
    }
  };

  const admit = (text: string | undefined) => {
    if (!text) return;
    if (!clipboardPayloadAllowed(text)) {
      options.notify(MSG_CLIPBOARD_TOO_LARGE, "warning");
      return;
    }
    if (queue.length >= MAX_CLIPBOARD_WAITING) {
      options.notify(MSG_CLIPBOARD_QUEUE_FULL, "warning");
      return;
    }
    queue.push(text);
    void pump();
  };

  const captureOsc52Copy = async (): Promise<void> => {
    // Pi 0.84.1 copies through OSC 52 only: run its copier against a terminal that keeps
    // the one clipboard sequence and passes everything else through.
    let captured: string | undefined;
    const realTerminal = ui.terminal;
    const terminal = Object.create(realTerminal, {
      write: {
        value: (data: string) => {
          if (captured === undefined) {
            const text = decodeOsc52(data);
            if (text !== undefined) {
              captured = text;
              return;
            }
          }
          realTerminal.write(data);
        },
      },
    });
    const substitute = Object.create(ui, {
      terminal: { value: terminal },
      flash: {
        value: (message: string, ...rest: unknown[]) => {
          if (message !== MSG_COPIED) ui.flash(message, ...rest);
        },
      },
    });
    await original("copySelectionToClipboard").call(substitute);
    admit(captured);
  };

  const managedCopy = async (): Promise<boolean> => {
    if (ui.getSelectionBounds() === undefined) return false;
    if (v087) {
      admit(ui.getActiveSelectionText?.());
    } else {
      await captureOsc52Copy();
    }
    return true;
  };

  const silentCopy = async () => false;

  const withSilentCopy = <T>(run: () => T): T => {
    const saved = ui.copySelectionToClipboard;
    ui.copySelectionToClipboard = silentCopy;
    try {
      return run();
    } finally {
      ui.copySelectionToClipboard = saved;
    }
  };

  const replace = (name: string, managed: (...args: never[]) => unknown) => {
    const own = Object.prototype.hasOwnProperty.call(ui, name);
    const fn = ui[name] as (...args: unknown[]) => unknown;
    replaced.set(name, { original: fn, own, managed });
    ui[name] = managed;
  };

  function managedCopySelection(this: unknown, ...args: unknown[]) {
    if (!owns()) return original("copySelectionToClipboard").apply(ui, args);
    return managedCopy();
  }
  replace("copySelectionToClipboard", managedCopySelection);

  if (v087) {
    replace("copyActiveSelectionToClipboard", (...args: unknown[]) => {
      if (!owns()) return original("copyActiveSelectionToClipboard").apply(ui, args);
      return managedCopy();
    });
  }

  replace("handleSelectionMouseEvent", (...args: unknown[]) => {
    if (!owns()) return original("handleSelectionMouseEvent").apply(ui, args);
    const result = withSilentCopy(() => original("handleSelectionMouseEvent").apply(ui, args));
    const event = args[0];
    if (isRecord(event) && event.release === true && ui.getSelectionBounds() === undefined) fresh = false;
    return result;
  });

  replace("handleViewportInput", (...args: unknown[]) => {
    if (!owns()) return original("handleViewportInput").apply(ui, args);
    const data = typeof args[0] === "string" ? args[0] : "";
    const mouse = parseSelectionMouseReport(data);
    if (mouse?.press) {
      fresh = true;
      selectionFocus = ui.focusedComponent;
    } else if (!mouse && !isKeyRelease(data) && !isCopyKey(data, options.platform)) {
      fresh = false;
    }
    const result = withSilentCopy(() => original("handleViewportInput").apply(ui, args));
    if (mouse?.release && ui.getSelectionBounds() === undefined) fresh = false;
    return result;
  });

  replace("setFocus", (...args: unknown[]) => {
    if (owns() && args[0] !== selectionFocus) fresh = false;
    return original("setFocus").apply(ui, args);
  });

  replace("showOverlay", (...args: unknown[]) => {
    if (owns()) fresh = false;
    return original("showOverlay").apply(ui, args);
  });

  removeListener = ui.addInputListener((data: string) => {
    if (!owns() || isKeyRelease(data)) return undefined;
    const ctrlC = matchesKey(data, "ctrl+c");
    const cmdC = options.platform === "darwin" && matchesKey(data, "super+c");
    if (!ctrlC && !cmdC) {
      fresh = false;
      return undefined;
    }
    const overlay = typeof ui.hasOverlay === "function" && ui.hasOverlay();
    const focusMoved = ui.focusedComponent !== selectionFocus;
    if (overlay || focusMoved || !fresh || ui.getSelectionBounds() === undefined) {
      fresh = false;
      // Ctrl+C then interrupts as usual; a stray Cmd+C has nothing to do in Pi.
      return cmdC ? { consume: true } : undefined;
    }
    void managedCopy();
    return { consume: true };
  });

  ownersByTarget.set(ui, owner);
  ownersByReference.set(reference, owner);
  return owner;
}

// ---------------------------------------------------------------------------
// Native clipboard writer

export type ProcessStarter = (command: string, args: readonly string[], options: SpawnOptions) => ChildProcess;
export type ClipboardWriter = (text: string, signal?: AbortSignal) => Promise<void>;

const MAC_CLIPBOARD_SCRIPT = [
  "ObjC.import('AppKit');",
  "ObjC.import('Foundation');",
  "var input = $.NSFileHandle.fileHandleWithStandardInput.readDataToEndOfFile;",
  "var text = $.NSString.alloc.initWithDataEncoding(input, $.NSUTF8StringEncoding);",
  `if (!text || text.isNil()) { throw new Error(${JSON.stringify(MSG_NATIVE_WRITE_FAILED)}); }`,
  "var board = $.NSPasteboard.generalPasteboard;",
  "board.clearContents;",
  `if (!board.setStringForType(text, $.NSPasteboardTypeString)) { throw new Error(${JSON.stringify(MSG_NATIVE_WRITE_FAILED)}); }`,
].join("\n");

const WINDOWS_CLIPBOARD_COMMAND = [
  "$ErrorActionPreference = 'Stop'",
  "$stdin = [Console]::OpenStandardInput()",
  "$buffer = New-Object System.IO.MemoryStream",
  "$stdin.CopyTo($buffer)",
  "$strict = New-Object System.Text.UTF8Encoding($false, $true)",
  "$text = $strict.GetString($buffer.ToArray())",
  "Add-Type -AssemblyName 'System.Windows.Forms, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089'",
  "[System.Windows.Forms.Clipboard]::SetText($text)",
].join("; ");

interface ClipboardHelper {
  command: string;
  args: string[];
  timeoutMs: number;
}

function clipboardHelper(platform: string, env: Record<string, string | undefined>): ClipboardHelper | undefined {
  if (platform === "darwin") {
    return {
      command: "/usr/bin/osascript",
      args: ["-l", "JavaScript", "-e", MAC_CLIPBOARD_SCRIPT],
      timeoutMs: CLIPBOARD_TIMEOUT_MS,
    };
  }
  if (platform === "win32") {
    const root = env.SystemRoot || env.WINDIR || "C:\\Windows";
    const command = nodePath.win32.join(root, "System32", "WindowsPowerShell", "v1.0", "powershell.exe");
    if (!nodePath.win32.isAbsolute(command)) return undefined;
    return {
      command,
      args: ["-NoProfile", "-NonInteractive", "-Sta", "-Command", WINDOWS_CLIPBOARD_COMMAND],
      timeoutMs: CLIPBOARD_TIMEOUT_WINDOWS_MS,
    };
  }
  return undefined;
}

function runClipboardHelper(
  start: ProcessStarter,
  helper: ClipboardHelper,
  text: string,
  signal: AbortSignal | undefined,
): Promise<void> {
  return new Promise((resolve, reject) => {
    const fail = () => reject(new Error(MSG_NATIVE_WRITE_FAILED));
    if (signal?.aborted) {
      fail();
      return;
    }
    let child: ChildProcess;
    try {
      child = start(helper.command, helper.args, {
        stdio: ["pipe", "ignore", "pipe"],
        shell: false,
        windowsHide: true,
      });
    } catch {
      fail();
      return;
    }
    let failed = false;
    let settled = false;
    const kill = () => {
      failed = true;
      try {
        child.kill("SIGKILL");
      } catch {
        // Already gone.
      }
    };
    const timer = setTimeout(kill, helper.timeoutMs);
    signal?.addEventListener("abort", kill, { once: true });
    const finish = (ok: boolean) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      signal?.removeEventListener("abort", kill);
      // A process the helper left behind may still hold its pipes; the write is over
      // when the helper itself is, so let go of them instead of waiting for them.
      child.stdin?.destroy();
      child.stderr?.destroy();
      if (ok) resolve();
      else fail();
    };
    child.stderr?.resume();
    child.on("error", () => {
      failed = true;
      finish(false);
    });
    child.on("exit", (code) => finish(code === 0 && !failed));
    if (!child.stdin) {
      failed = true;
      kill();
      return;
    }
    child.stdin.on("error", () => {
      failed = true;
    });
    child.stdin.end(Buffer.from(text, "utf8"));
  });
}

export function createNativeClipboardWriter(
  platform: string,
  env: Record<string, string | undefined>,
  start: ProcessStarter = spawn as ProcessStarter,
): ClipboardWriter {
  const helper = clipboardHelper(platform, env);
  let chain: Promise<void> = Promise.resolve();
  let waiting = 0;
  return (text, signal) => {
    if (!helper || signal?.aborted || !clipboardPayloadAllowed(text) || waiting >= MAX_CLIPBOARD_WAITING) {
      return Promise.reject(new Error(MSG_NATIVE_WRITE_FAILED));
    }
    waiting += 1;
    const run = chain.then(() => {
      waiting -= 1;
      return runClipboardHelper(start, helper, text, signal);
    });
    chain = run.catch(() => undefined);
    return run;
  };
}

function defaultClipboardInputs(): ClipboardIOOptions {
  return {
    platform: process.platform,
    env: process.env,
    piVersion: piAgent.VERSION,
    writeText: (processState().nativeClipboardWriter ??= createNativeClipboardWriter(process.platform, process.env)),
  };
}

export function registerFullscreenClipboardLifecycle(pi: ExtensionAPI, injected?: Partial<ClipboardIOOptions>): void {
  let inputs: ClipboardIOOptions | undefined;
  const io = (): ClipboardIOOptions => (inputs ??= { ...defaultClipboardInputs(), ...injected });
  let disposeBridge: () => void = noop;
  const UNRESOLVED = Symbol("unresolved");
  let installedFor: object | undefined | typeof UNRESOLVED = UNRESOLVED;
  const disposeCurrent = () => {
    const dispose = disposeBridge;
    disposeBridge = noop;
    installedFor = UNRESOLVED;
    dispose();
  };

  pi.on("session_start", (_event, ctx) => {
    disposeCurrent();
    if (ctx.mode !== "tui" || !ctx.hasUI) return;
    const options: FullscreenClipboardOptions = {
      ...io(),
      notify: (message, level) => ctx.ui.notify(message, level),
    };
    ctx.ui.setWidget(CLIPBOARD_WIDGET_KEY, (tui) => {
      const sync = () => {
        const target = resolveFullscreenClipboardTarget(tui);
        if (installedFor !== UNRESOLVED && target === installedFor) return;
        disposeBridge();
        installedFor = target;
        disposeBridge = installFullscreenClipboard(tui, options);
      };
      sync();
      return {
        render: () => {
          sync();
          return [];
        },
        invalidate: noop,
        dispose: disposeCurrent,
      };
    });
  });
  pi.on("session_shutdown", () => disposeCurrent());
}

// ---------------------------------------------------------------------------
// Extension factory

export default async function tarnlineExtension(pi: ExtensionAPI, clipboardInputs?: Partial<ClipboardIOOptions>) {
  registerDesktopLifecycle(pi);
  registerLaunchNotice(pi);
  registerBillingRefusalReply(pi);
  registerFullscreenClipboardLifecycle(pi, clipboardInputs);
  registerPromptKeys(pi);

  let doc: Bootstrap;
  try {
    doc = await loadBootstrap();
  } catch (error) {
    console.error(`${PROVIDER_UNAVAILABLE_PREFIX}${errorText(error)})`);
    return;
  }
  processState().activeBootstrap = doc;
  const managedSearch = registerFromBootstrap(pi, doc);
  if (managedSearch) {
    pi.on("before_agent_start", (event) => ({
      systemPrompt: `${event.systemPrompt}\n\n${MANAGED_WEB_SEARCH_INSTRUCTION}`,
    }));
  }
}
