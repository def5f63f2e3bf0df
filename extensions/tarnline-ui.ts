// tarnline-managed-pi-ui-extension:v1
// Compact tool display for Tarnline desktop sessions of Pi: one Russian working line
// above the editor while the agent works, one short history line per finished tool,
// and Pi's full call and result blocks only after the user expands tool output.
// This file is written into Pi's extensions folder by tl and is replaced on update.

import * as os from "node:os";
import type { ExtensionAPI, ExtensionContext, Theme, ToolDefinition } from "@earendil-works/pi-coding-agent";
import {
	createBashToolDefinition,
	createEditToolDefinition,
	createFindToolDefinition,
	createGrepToolDefinition,
	createLsToolDefinition,
	createReadToolDefinition,
	createWriteToolDefinition,
} from "@earendil-works/pi-coding-agent";
import { type Component, Container, Spacer, Text, TruncatedText } from "@earendil-works/pi-tui";

// ---------------------------------------------------------------------------
// Records

export interface CompactToolCall {
	id: string;
	toolName: string;
	args: unknown;
	description: string;
	activity: string;
	startedAt: number;
	done: boolean;
	isError: boolean;
}

export interface CompactToolHistory {
	text: string;
	isError: boolean;
	durationMs?: number;
}

export interface CompactToolHistoryBlock {
	items: CompactToolHistory[];
}

export interface CompactToolGroup {
	calls: CompactToolCall[];
}

export const HISTORY_BLOCK_TYPE = "compact-tool-history-block";
export const HISTORY_ITEM_TYPE = "compact-tool-history";
export const TOOL_GROUP_TYPE = "compact-tool-group";

const DEFAULT_GOAL = "Разбираюсь с задачей…";
const HIDDEN_THINKING_LABEL = "Ход работы скрыт · Ctrl+T";
const ENTRY_WITHOUT_DATA = "Действие завершено";
const REDACTED = "REDACTED";

export const COMPACT_TOOL_NAMES = ["read", "bash", "write", "edit", "find", "grep", "ls"] as const;
export type CompactToolName = (typeof COMPACT_TOOL_NAMES)[number];

export const TOOL_DESCRIPTIONS: Record<CompactToolName, string> = {
	read: "Read the contents of a file. Supports text files and images (jpg, png, gif, webp). Images are sent as attachments. For text files, output is truncated to 2000 lines or 50KB (whichever is hit first). Use offset/limit for large files.",
	bash: "Execute a bash command in the current working directory. Returns stdout and stderr. Output is truncated to last 2000 lines or 50KB (whichever is hit first).",
	write: "Write content to a file. Creates the file if it doesn't exist, overwrites if it does. Automatically creates parent directories.",
	edit: "Edit a file by replacing exact text. The oldText must match exactly (including whitespace). Use this for precise, surgical edits.",
	find: "Find files by name pattern (glob). Searches recursively from the specified path. Output limited to 200 results.",
	grep: "Search file contents by regex pattern. Uses ripgrep for fast searching. Output limited to 200 matches.",
	ls: "List directory contents with file sizes. Shows files and directories with their sizes. Output limited to 500 entries.",
};

// ---------------------------------------------------------------------------
// Defensive access: tool arguments and results come from the model and from
// older session files, so any of them may be missing or of the wrong type.

function field(value: unknown, key: string): unknown {
	if (value === null || typeof value !== "object") return undefined;
	try {
		return (value as Record<string, unknown>)[key];
	} catch {
		return undefined;
	}
}

function asText(value: unknown): string {
	if (typeof value === "string") return value;
	if (typeof value === "number") return Number.isFinite(value) ? String(value) : "";
	if (typeof value === "boolean") return String(value);
	return "";
}

function asNumber(value: unknown): number | undefined {
	if (typeof value === "number") return Number.isFinite(value) ? value : undefined;
	if (typeof value === "string" && value.trim() !== "") {
		const parsed = Number(value);
		return Number.isFinite(parsed) ? parsed : undefined;
	}
	return undefined;
}

function stringList(value: unknown): string[] {
	if (!Array.isArray(value)) return [];
	return value.filter((item): item is string => typeof item === "string" && item.trim() !== "");
}

/** Cuts text to at most max characters (code points), the last one being "…". */
function cutText(text: string, max: number): string {
	if (!(max >= 1) || text.length <= max) return text;
	// A code point takes at most two code units, so this prefix always holds enough of them.
	const head = Array.from(text.slice(0, max * 2 + 2));
	if (text.length <= max * 2 && Array.from(text).length <= max) return text;
	return `${head.slice(0, max - 1).join("")}…`;
}

/** Text of a tool result: its text blocks joined by line ends. */
export function resultText(result: unknown): string {
	const content = field(result, "content");
	if (!Array.isArray(content)) return "";
	const parts: string[] = [];
	for (const block of content) {
		if (field(block, "type") !== "text") continue;
		const text = field(block, "text");
		if (typeof text === "string") parts.push(text);
	}
	return parts.join("\n");
}

const ANSI_SEQUENCE = /\x1b\[[0-?]*[ -/]*[@-~]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\|$)|\x1b[@-Z\\-_]?/g;
const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;
const CONTROL_CHARACTERS = /[\x00-\x08\x0b-\x1f\x7f-\x9f\ufff9-\ufffb]/g;

/**
 * Makes model- or tool-provided text safe to put on the terminal: escape sequences
 * and control characters could otherwise move the cursor or restyle Pi's screen.
 * Line ends stay; tabs become spaces.
 */
export function displaySafe(text: string): string {
	return text
		.replace(ANSI_SEQUENCE, "")
		.replace(LONE_SURROGATE, "\uFFFD")
		.replace(/\r\n?/g, "\n")
		.replace(/\t/g, "   ")
		.replace(CONTROL_CHARACTERS, "");
}

// ---------------------------------------------------------------------------
// Text helpers

/** A path under the user's home folder shows "~" in place of the home folder. */
export function shortenPath(path: unknown): string {
	if (typeof path !== "string") return "";
	let home = "";
	try {
		home = os.homedir();
	} catch {
		return path;
	}
	if (!home || home === "/" || !path.startsWith(home)) return path;
	const next = path.charAt(home.length);
	if (next !== "" && next !== "/" && next !== "\\") return path;
	return `~${path.slice(home.length)}`;
}

/** The value as one line: white space runs become one space; longer than max, cut with "…". */
export function compactText(value: unknown, max = 100): string {
	const text = asText(value);
	// Joins words only until the cut is certain, so megabytes of text cost little.
	const bound = Number.isFinite(max) ? max * 2 + 2 : Number.POSITIVE_INFINITY;
	const words = /\S+/g;
	let joined = "";
	for (let match = words.exec(text); match !== null; match = words.exec(text)) {
		joined = joined ? `${joined} ${match[0]}` : match[0];
		if (joined.length > bound) break;
	}
	return cutText(joined, max);
}

// A value is a single-quoted string, a double-quoted string or a run of non-space
// characters. An unclosed quote runs to the end, so a cut command cannot leak the rest.
const VALUE = String.raw`(?:'[^']*(?:'|$)|"(?:[^"\\]|\\[\s\S])*(?:"|$)|\S+)`;
// Signed addresses carry their credential in a "signature" parameter.
const SECRET_ASSIGNMENT = new RegExp(String.raw`\b([A-Za-z0-9_]*(?:token|key|secret|password|auth|signature)[A-Za-z0-9_]*)=${VALUE}`, "gi");
const SECRET_OPTION = new RegExp(
	String.raw`(^|\s)(--?[A-Za-z0-9_-]*(?:token|key|secret|password|authorization)[A-Za-z0-9_-]*)(=|\s+)${VALUE}`,
	"gi",
);
// A shell word: quoted parts and plain characters up to white space or a command separator.
const WORD = String.raw`(?:'[^']*'|"(?:[^"\\]|\\[\s\S])*"|[^\s;&|'"])+`;
// The same, where an unclosed quote runs to the end.
const WORD_VALUE = String.raw`(?:'[^']*(?:'|$)|"(?:[^"\\]|\\[\s\S])*(?:"|$)|[^\s;&|'"])+`;
const COMMAND_START = String.raw`(?:^|[\s;&|(])(?:[^\s;&|'"()]*\/)?`;
// "-p" means a port, a flag or a path to most programs. Two families take a password
// with it: the MySQL and MariaDB clients joined to the option ("-phunter2"; a separate
// word is a database name), and sshpass among its own options, before the command it runs.
const MYSQL_PASSWORD = new RegExp(
	String.raw`(${COMMAND_START}(?:mysql[a-z]*|mariadb(?:-[a-z]+)?)(?:\s+${WORD})*?\s+-p)${WORD_VALUE}`,
	"g",
);
const SSHPASS_PASSWORD = new RegExp(String.raw`(${COMMAND_START}sshpass(?:\s+(?:-[Pdf]\s*\S+|-[vVhe]+))*\s+-p\s*)${WORD_VALUE}`, "g");
const BEARER = /\b(bearer)(\s+)[^\s'"]+/gi;

/** Hides secret values in a command text. */
export function redactCommand(command: unknown): string {
	return asText(command)
		.replace(SECRET_ASSIGNMENT, (_match, name: string) => `${name}=${REDACTED}`)
		.replace(SECRET_OPTION, (_match, lead: string, option: string, joint: string) => `${lead}${option}${joint}${REDACTED}`)
		.replace(MYSQL_PASSWORD, (_match, head: string) => `${head}${REDACTED}`)
		.replace(SSHPASS_PASSWORD, (_match, head: string) => `${head}${REDACTED}`)
		.replace(BEARER, (_match, word: string, space: string) => `${word}${space}${REDACTED}`);
}

const SECRET_PARAMETER = /token|key|secret|password|auth|signature/i;

function decodeName(name: string): string {
	try {
		return decodeURIComponent(name.replace(/\+/g, " "));
	} catch {
		return name;
	}
}

/** The query (with or without its "?") with the values of secret-looking parameters hidden. */
function redactQuery(query: string): string {
	const body = query.startsWith("?") ? query.slice(1) : query;
	if (body === "") return "";
	const parts = body.split("&").map((part) => {
		const eq = part.indexOf("=");
		const name = eq < 0 ? part : part.slice(0, eq);
		return SECRET_PARAMETER.test(decodeName(name)) ? `${name}=${REDACTED}` : part;
	});
	return `?${parts.join("&")}`;
}

/** An address with its user information and secret query values hidden, for display. */
function redactAddress(address: string): string {
	let text = address.replace(/^([a-z][a-z0-9+.-]*:\/\/)[^/?#@\s]*@/i, `$1${REDACTED}@`);
	const queryStart = text.indexOf("?");
	if (queryStart >= 0) {
		const hashStart = text.indexOf("#", queryStart);
		const query = hashStart < 0 ? text.slice(queryStart) : text.slice(queryStart, hashStart);
		const rest = hashStart < 0 ? "" : text.slice(hashStart);
		text = text.slice(0, queryStart) + redactQuery(query) + rest;
	}
	return redactCommand(text);
}

const HTTP_ADDRESS = /https?:\/\/[^\s'"<>`]+/i;

function requestMethod(command: string): string {
	const explicit = /(?:^|\s)(?:-X\s*|--request(?:\s+|=))['"]?([A-Za-z]+)/.exec(command);
	if (explicit?.[1]) return explicit[1].toUpperCase();
	if (/(?:^|\s)(?:--head|-[A-Za-z]*I[A-Za-z]*)(?=\s|$)/.test(command)) return "HEAD";
	if (/(?:^|\s)(?:-d|--data(?:-(?:raw|binary|urlencode))?)(?=\s|=)/.test(command)) return "POST";
	return "GET";
}

/** "METHOD /path?query" of the first web address in a command; empty without one. The host is not shown. */
export function describeHttpRequest(command: unknown): string {
	const text = asText(command);
	const match = HTTP_ADDRESS.exec(text);
	if (!match) return "";
	const method = requestMethod(text);
	let url: URL;
	try {
		url = new URL(match[0]);
	} catch {
		return `${method} ${cutText(redactAddress(match[0]), 80)}`;
	}
	return `${method} ${url.pathname}${redactQuery(url.search)}`;
}

/** The shortened path of a read, with its line range when one was asked for. */
export function describeReadTarget(args: unknown): string {
	const path = compactText(shortenPath(field(args, "path")), 90) || ".";
	const offset = asNumber(field(args, "offset"));
	const limit = asNumber(field(args, "limit"));
	if (offset === undefined && limit === undefined) return path;
	const first = offset ?? 1;
	return limit === undefined ? `${path}:${first}` : `${path}:${first}–${first + limit - 1}`;
}

/** A duration in Russian; empty when it is missing, not finite or negative. */
export function formatDuration(ms: unknown): string {
	if (typeof ms !== "number" || !Number.isFinite(ms) || ms < 0) return "";
	if (ms < 1) return "<1 мс";
	const wholeMs = Math.round(ms);
	if (wholeMs < 1000) return `${wholeMs} мс`;
	const seconds = ms / 1000;
	const tenths = Math.round(seconds * 10) / 10;
	if (tenths < 10) return `${tenths.toFixed(1).replace(".", ",")} с`;
	const wholeSeconds = Math.round(seconds);
	if (wholeSeconds < 60) return `${wholeSeconds} с`;
	const minutes = Math.floor(wholeSeconds / 60);
	const rest = wholeSeconds % 60;
	return rest === 0 ? `${minutes} мин` : `${minutes} мин ${rest} с`;
}

// ---------------------------------------------------------------------------
// Argument views shared by the status tables

function pathOf(args: unknown, max: number, absent = "."): string {
	return compactText(shortenPath(field(args, "path")), max) || absent;
}

function patternOf(args: unknown, max: number): string {
	return compactText(field(args, "pattern"), max) || "…";
}

function isPiPath(args: unknown): boolean {
	const path = field(args, "path");
	return typeof path === "string" && (path.includes("pi-coding-agent") || path.includes(".pi/"));
}

function commandOf(args: unknown): string {
	return asText(field(args, "command"));
}

/** The command as the bash tables test it: cut to 300 characters and lower-cased. */
function commandKey(command: string): string {
	return command.slice(0, 300).toLowerCase();
}

const includesAny = (text: string, words: readonly string[]): boolean => words.some((word) => text.includes(word));

const EXTENSION_CHECK_WORDS = ["tsc", "typecheck", "loadextensions"] as const;
const TEST_WORDS = ["pytest", "vitest", "playwright", "npm test", "yarn test"] as const;
const LINT_WORDS = ["ruff", "mypy", "eslint", "prettier"] as const;
const SEARCH_WORD = /(?:^|[^a-z0-9_.-])(?:rg|grep|find|ls)(?=$|[^a-z0-9_.-])/;

const isExtensionCheck = (key: string, withJsonTool: boolean): boolean =>
	includesAny(key, EXTENSION_CHECK_WORDS) || (withJsonTool && key.includes("json.tool"));
const isTestRun = (key: string): boolean => includesAny(key, TEST_WORDS);
const isLint = (key: string): boolean => includesAny(key, LINT_WORDS);
const isGitCheck = (key: string): boolean => includesAny(key, ["git status", "git diff", "git log"]);
const isHttpClient = (key: string): boolean => includesAny(key, ["curl", "wget"]);
const isDocker = (key: string): boolean => includesAny(key, ["docker", "compose"]);

/** The HTTP status code that the output reports, or empty. */
function httpCode(output: string): string {
	if (!output.includes("HTTP")) return "";
	let code = "";
	for (const match of output.matchAll(/HTTP(?:\/[\d.]+)?[ :=]*(\d{3})(?!\d)/g)) code = match[1] ?? code;
	return code;
}

function webQueries(args: unknown): string[] {
	const queries = stringList(field(args, "queries"));
	if (queries.length > 0) return queries;
	return stringList([field(args, "query")]);
}

function webAddresses(args: unknown): string[] {
	const urls = stringList(field(args, "urls"));
	const list = urls.length > 0 ? urls : stringList([field(args, "url")]);
	return list.map(redactAddress);
}

function countLines(text: string): number {
	if (text === "") return 0;
	let count = 1;
	for (let at = text.indexOf("\n"); at >= 0; at = text.indexOf("\n", at + 1)) count++;
	return text.endsWith("\n") ? count - 1 : count;
}

// ---------------------------------------------------------------------------
// Status tables

/** The call line of a tool. */
export function describeToolCall(name: string, args: unknown): string {
	switch (name) {
		case "bash":
			return `$ ${compactText(redactCommand(commandOf(args))) || "…"}`;
		case "read":
			return `read ${describeReadTarget(args)}`;
		case "edit":
		case "write":
			return `${name} ${pathOf(args, 100, "…")}`;
		case "grep":
			return `grep /${patternOf(args, 55)}/ in ${pathOf(args, 100)}`;
		case "find":
			return `find ${patternOf(args, 55)} in ${pathOf(args, 100)}`;
		case "ls":
			return `ls ${pathOf(args, 100)}`;
		default:
			return name;
	}
}

/** The goal shown on the working line for a new prompt. */
export function statusFromPrompt(prompt: unknown): string {
	const text = asText(prompt).toLowerCase();
	if (includesAny(text, ["скрин", "screenshot", "изображ", ".png", ".jpg", ".jpeg"])) return "Изучаю скриншот…";
	if (
		/(?<![\p{L}\p{N}_])pi(?![\p{L}\p{N}_])/u.test(text) ||
		/tool.?call/su.test(text) ||
		includesAny(text, ["thinking", "working", "вывод", "интерфейс"])
	) {
		return "Разбираюсь с отображением Pi…";
	}
	if (includesAny(text, ["тест", "test", "pytest", "vitest", "playwright"])) return "Разбираюсь с тестами…";
	if (includesAny(text, ["ошиб", "error", "bug", "баг", "сломал", "не работает"])) return "Ищу причину проблемы…";
	if (includesAny(text, ["файл", "директор", "проект", "репозитор"])) return "Изучаю файлы проекта…";
	return DEFAULT_GOAL;
}

/** The working line while a tool runs. */
export function statusForTool(name: string, args: unknown): string {
	const path = pathOf(args, 75);
	switch (name) {
		case "read":
			if (/\.(?:png|jpe?g|gif|webp)$/i.test(asText(field(args, "path")).trim())) return "Изучаю скриншот…";
			if (isPiPath(args)) return "Читаю файлы Pi…";
			return `Читаю ${path}…`;
		case "edit":
		case "write":
			if (isPiPath(args)) return "Меняю настройки отображения Pi…";
			return `${name === "edit" ? "Меняю" : "Записываю"} ${path}…`;
		case "grep":
		case "find":
			if (isPiPath(args)) return `Ищу «${patternOf(args, 55)}» в файлах Pi…`;
			return `Ищу «${patternOf(args, 55)}» в ${path}…`;
		case "ls":
			return `Читаю содержимое ${path}…`;
		case "web_search":
			return "Ищу актуальную информацию в интернете…";
		case "fetch_content":
		case "get_search_content":
			return "Изучаю найденный источник…";
		case "bash": {
			const command = commandOf(args);
			const key = commandKey(command);
			if (isExtensionCheck(key, true)) return "Проверяю, что расширение Pi работает…";
			if (isTestRun(key)) return "Запускаю тесты…";
			if (isLint(key)) return "Проверяю качество кода…";
			if (isGitCheck(key)) return "Проверяю изменения в Git…";
			if (isHttpClient(key)) {
				const request = describeHttpRequest(command);
				return request ? `Проверяю API: ${request}…` : "Проверяю доступ к API…";
			}
			if (isDocker(key)) return "Проверяю Docker-сервисы…";
			if (SEARCH_WORD.test(key)) return "Ищу информацию в файлах…";
			return `Выполняю: ${compactText(redactCommand(command), 80) || "команду"}…`;
		}
		default:
			return `Выполняю ${name}…`;
	}
}

/** The working line after a tool finished while the agent goes on. */
export function statusAfterTool(name: string, args: unknown, isError: boolean, result: unknown): string {
	const path = pathOf(args, 75);
	const command = name === "bash" ? commandOf(args) : "";
	const request = name === "bash" ? describeHttpRequest(command) : "";
	if (isError) {
		if (name === "read") return `Разбираюсь с ошибкой чтения ${path}…`;
		if (name === "bash" && request) return `Разбираюсь с ошибкой запроса ${request}…`;
		return `Разбираюсь с ошибкой ${name}…`;
	}
	switch (name) {
		case "read":
			return `Сопоставляю данные из ${path}…`;
		case "edit":
		case "write":
			return `Проверяю изменения в ${path}…`;
		case "grep":
		case "find":
			return `Проверяю найденное по «${patternOf(args, 45)}»…`;
		case "ls":
			return `Сверяю содержимое ${path}…`;
		case "bash": {
			const key = commandKey(command);
			if (request) {
				const code = httpCode(resultText(result));
				return `Изучаю ответ API: ${request}${code ? ` → HTTP ${code}` : ""}…`;
			}
			if (isTestRun(key)) return "Сверяю результаты тестов…";
			if (isExtensionCheck(key, false)) return "Сверяю проверку расширения Pi…";
			return "Изучаю результат команды…";
		}
		case "web_search":
			return "Сопоставляю найденные источники…";
		case "fetch_content":
		case "get_search_content":
			return "Сверяю данные источника…";
		default:
			return `Проверяю результат ${name}…`;
	}
}

/** The history line of a finished tool. */
export function completedToolDescription(name: string, args: unknown, isError: boolean, result: unknown): string {
	const path = pathOf(args, 90);
	const filePath = pathOf(args, 90, "…");
	const pattern = patternOf(args, 55);
	const command = name === "bash" ? commandOf(args) : "";
	const key = commandKey(command);
	const request = name === "bash" && isHttpClient(key) ? describeHttpRequest(command) : "";
	const shownCommand = compactText(redactCommand(command), 90) || "…";
	if (isError) {
		switch (name) {
			case "read":
				return `Не удалось прочитать ${describeReadTarget(args)}`;
			case "edit":
				return `Не удалось изменить ${filePath}`;
			case "write":
				return `Не удалось записать ${filePath}`;
			case "grep":
			case "find":
				return `Не удалось выполнить поиск «${pattern}» в ${path}`;
			case "ls":
				return `Не удалось прочитать содержимое ${path}`;
			case "bash":
				return request ? `Не удалось выполнить запрос ${request}` : `Ошибка команды: ${shownCommand}`;
			case "web_search":
				return "Не удалось выполнить поиск в интернете";
			case "fetch_content":
			case "get_search_content":
				return "Не удалось прочитать источник";
			default:
				return `Ошибка при выполнении ${name}`;
		}
	}
	switch (name) {
		case "read":
			return `Прочитал ${describeReadTarget(args)}`;
		case "edit": {
			const edits = field(args, "edits");
			const count = Array.isArray(edits) ? edits.length : 0;
			return `Изменил ${filePath}${count > 1 ? ` (${count} фрагм.)` : ""}`;
		}
		case "write":
			return `Записал ${filePath} (${countLines(asText(field(args, "content")))} строк)`;
		case "grep": {
			const glob = compactText(field(args, "glob"), 35);
			return `Проверил «${pattern}» в ${path}${glob ? ` · ${glob}` : ""}`;
		}
		case "find":
			return `Искал «${pattern}» в ${path}`;
		case "ls":
			return `Посмотрел содержимое ${path}`;
		case "web_search": {
			const queries = webQueries(args);
			return queries.length > 0 ? `Поиск в интернете: «${compactText(queries.join("; "), 90)}»` : "Выполнил поиск в интернете";
		}
		case "fetch_content": {
			const addresses = webAddresses(args);
			return addresses.length > 0 ? `Изучил источник ${compactText(addresses.join(", "), 90)}` : "Изучил найденный источник";
		}
		case "get_search_content":
			return "Изучил полный текст найденного источника";
		case "bash": {
			if (isExtensionCheck(key, true)) return "Проверил расширение Pi";
			if (isTestRun(key)) return "Прогнал тесты";
			if (isLint(key)) return "Проверил качество кода";
			if (key.includes("git status")) return "Проверил состояние Git";
			if (key.includes("git diff")) return "Проверил изменения Git";
			if (key.includes("git log")) return "Посмотрел историю Git";
			if (request) {
				const code = httpCode(resultText(result));
				return `${request}${code ? ` → HTTP ${code}` : ""}`;
			}
			if (isDocker(key)) return "Проверил Docker-сервисы";
			return `Выполнил: ${shownCommand}`;
		}
		default:
			return `Завершил ${name}`;
	}
}

// ---------------------------------------------------------------------------
// History entries

function historyItem(data: unknown): CompactToolHistory | undefined {
	const text = field(data, "text");
	if (typeof text !== "string") return undefined;
	const item: CompactToolHistory = { text, isError: field(data, "isError") === true };
	const duration = field(data, "durationMs");
	if (typeof duration === "number" && Number.isFinite(duration) && duration >= 0) item.durationMs = duration;
	return item;
}

/** The history items of a stored block; anything malformed is left out. */
export function historyBlockItems(data: unknown): CompactToolHistory[] {
	const items = field(data, "items");
	if (!Array.isArray(items)) return [];
	const result: CompactToolHistory[] = [];
	for (const raw of items) {
		const item = historyItem(raw);
		if (item) result.push(item);
	}
	return result;
}

/** A per-tool entry of older sessions; one without usable data still shows that something finished. */
function legacyHistoryItem(data: unknown): CompactToolHistory {
	return historyItem(data) ?? { text: ENTRY_WITHOUT_DATA, isError: false };
}

const LEGACY_PREFIXES: Record<string, string> = {
	read: "Прочитал ",
	edit: "Изменил ",
	write: "Записал ",
	ls: "Посмотрел содержимое ",
	grep: "Выполнил поиск: ",
	find: "Выполнил поиск: ",
};

/** One history line for a call record of an older session's group entry. */
export function legacyCallText(call: unknown): string {
	const name = asText(field(call, "toolName")) || asText(field(call, "name"));
	const isError = field(call, "isError") === true;
	const args = field(call, "args");
	if (args !== null && typeof args === "object") return completedToolDescription(name, args, isError, undefined);
	const description = compactText(field(call, "description"), 200);
	let rest = description;
	if (name && rest.startsWith(name)) rest = rest.slice(name.length).trim();
	if (name === "bash") {
		rest = rest.replace(/^\$\s*/, "");
		return completedToolDescription("bash", { command: rest }, isError, undefined);
	}
	const prefix = LEGACY_PREFIXES[name];
	if (prefix) return `${prefix}${rest}`;
	return `Завершил ${description || name}`;
}

export interface RestoredHistoryIndex {
	/** Entry id → the items of the whole group it shows. */
	groups: Map<string, CompactToolHistory[]>;
	/** Entries shown by another entry of their group. */
	hidden: Set<string>;
}

/**
 * Older sessions stored one entry per finished tool. Consecutive ones after a user
 * message are shown together under the last of them, as one block.
 */
export function indexRestoredHistory(entries: readonly unknown[]): RestoredHistoryIndex {
	const index: RestoredHistoryIndex = { groups: new Map(), hidden: new Set() };
	let group: { id: string; data: unknown }[] = [];
	const closeGroup = (): void => {
		const last = group[group.length - 1];
		if (group.length > 1 && last) {
			index.groups.set(
				last.id,
				group.map((entry) => legacyHistoryItem(entry.data)),
			);
			for (const entry of group.slice(0, -1)) index.hidden.add(entry.id);
		}
		group = [];
	};
	for (const entry of entries) {
		const type = field(entry, "type");
		if (type === "message" && field(field(entry, "message"), "role") === "user") {
			closeGroup();
		} else if (type === "custom" && field(entry, "customType") === HISTORY_ITEM_TYPE) {
			const id = field(entry, "id");
			if (typeof id === "string") group.push({ id, data: field(entry, "data") });
		}
	}
	closeGroup();
	return index;
}

/** One history line, styled: a tick and muted, or a cross in the error colour. */
export function historyLine(item: CompactToolHistory, theme: Theme): string {
	const duration = formatDuration(item.durationMs);
	const text = displaySafe(`${item.isError ? "✗" : "✓"} ${item.text}${duration ? ` · ${duration}` : ""}`).replace(/\n/g, " ");
	return theme.fg(item.isError ? "error" : "muted", text);
}

function historyComponent(items: readonly CompactToolHistory[], theme: Theme): Component | undefined {
	if (items.length === 0) return undefined;
	return new Text(items.map((item) => historyLine(item, theme)).join("\n"), 1, 0);
}

// ---------------------------------------------------------------------------
// Tool rendering

type RenderCallContext = Parameters<NonNullable<ToolDefinition["renderCall"]>>[2];
type RenderResultOptions = Parameters<NonNullable<ToolDefinition["renderResult"]>>[1];
type RenderResultContext = Parameters<NonNullable<ToolDefinition["renderResult"]>>[3];

const PARTIAL_LINES = 10;
// Longest part of one output line that is looked at; the screen shows far less.
const PARTIAL_LINE_LIMIT = 4096;

/** The last lines of output so far (carriage returns end lines too), without trailing white space. */
export function lastOutputLines(output: string, count: number): string[] {
	const text = output.trimEnd();
	// Only the tail matters; megabytes of output are not split as a whole.
	let start = text.length;
	for (let found = 0; found < count && start > 0; found++) {
		const at = start > 0 ? Math.max(text.lastIndexOf("\n", start - 1), text.lastIndexOf("\r", start - 1)) : -1;
		if (at < 0) {
			start = 0;
			break;
		}
		start = text[at] === "\n" && text[at - 1] === "\r" ? at - 1 : at;
	}
	const lines = text
		.slice(start)
		.replace(/\r\n?/g, "\n")
		.split("\n")
		.map((line) => line.trimEnd());
	if (start > 0) lines.shift();
	return lines.slice(-count);
}

function styledLines(text: string, color: "toolOutput" | "error", theme: Theme): string {
	return displaySafe(text)
		.split("\n")
		.map((line) => theme.fg(color, line))
		.join("\n");
}

function expandedCallLine(name: string, args: unknown, theme: Theme): string {
	const raw = (value: unknown): string => displaySafe(asText(value));
	const title = (text: string): string => theme.fg("toolTitle", theme.bold(text));
	const accent = (text: string): string => theme.fg("accent", text);
	const muted = (text: string): string => theme.fg("muted", text);
	const path = raw(shortenPath(field(args, "path")));
	const limit = asNumber(field(args, "limit"));
	const limitNote = limit !== undefined ? muted(` (limit ${limit})`) : "";
	switch (name) {
		case "read": {
			const offset = asNumber(field(args, "offset"));
			let range = "";
			if (offset !== undefined || limit !== undefined) {
				const first = offset ?? 1;
				range = theme.fg("warning", limit === undefined ? `:${first}` : `:${first}-${first + limit - 1}`);
			}
			return `${title("read")} ${accent(path || "...")}${range}`;
		}
		case "bash": {
			const timeout = asNumber(field(args, "timeout"));
			return `${title(`$ ${raw(field(args, "command"))}`)}${timeout !== undefined ? muted(` (timeout ${timeout}s)`) : ""}`;
		}
		case "write":
			return `${title("write")} ${accent(path || "...")}${muted(` (${countLines(asText(field(args, "content")))} lines)`)}`;
		case "edit":
			return `${title("edit")} ${accent(path || "...")}`;
		case "find":
			return `${title("find")} ${accent(raw(field(args, "pattern")))} in ${path || "."}${limitNote}`;
		case "grep": {
			const glob = raw(field(args, "glob"));
			return `${title("grep")} ${accent(`/${raw(field(args, "pattern"))}/`)} in ${path || "."}${glob ? ` (${glob})` : ""}${limit !== undefined ? ` limit ${limit}` : ""}`;
		}
		case "ls":
			return `${title("ls")} ${accent(path || ".")}${limitNote}`;
		default:
			return title(raw(name));
	}
}

function expandedResultBody(name: string, result: unknown, isError: boolean, theme: Theme): string {
	const output = resultText(result);
	switch (name) {
		case "read":
			return output ? styledLines(output, "toolOutput", theme) : "";
		case "write":
			// Pi's write reports success as text too; only a failure is worth showing.
			return isError && output ? styledLines(output, "error", theme) : "";
		case "edit":
			if (!output) return "";
			return styledLines(output, isError || /error/i.test(output) ? "error" : "toolOutput", theme);
		default: {
			const trimmed = output.trim();
			return trimmed ? styledLines(trimmed, "toolOutput", theme) : "";
		}
	}
}

export function renderToolCall(name: string, args: unknown, theme: Theme, context: RenderCallContext): Component {
	try {
		if (context.expanded) return new Text(expandedCallLine(name, args, theme), 1, 0);
		if (context.executionStarted && context.isPartial) {
			return new TruncatedText(theme.fg("accent", displaySafe(`● ${describeToolCall(name, args)}`)), 1, 0);
		}
	} catch {
		// A broken call line must not take the transcript with it.
	}
	return new Container();
}

export function renderToolResult(
	name: string,
	result: unknown,
	options: RenderResultOptions,
	theme: Theme,
	context: RenderResultContext,
): Component {
	const container = new Container();
	try {
		if (options.expanded) {
			const body = expandedResultBody(name, result, context.isError, theme);
			if (body) {
				container.addChild(new Spacer(1));
				container.addChild(new Text(body, 1, 0));
			}
		} else if (options.isPartial) {
			for (const line of lastOutputLines(resultText(result), PARTIAL_LINES)) {
				const shown = displaySafe(redactCommand(line.slice(0, PARTIAL_LINE_LIMIT)));
				container.addChild(new TruncatedText(theme.fg("toolOutput", shown), 1, 0));
			}
		}
	} catch {
		container.clear();
	}
	return container;
}

// ---------------------------------------------------------------------------
// Pi's built-in tools, one set per working folder

type BuiltinTool = ToolDefinition<any, any, any>;
const builtinTools = new Map<string, Record<CompactToolName, BuiltinTool>>();

export function builtinToolsFor(cwd: string): Record<CompactToolName, BuiltinTool> {
	let tools = builtinTools.get(cwd);
	if (!tools) {
		tools = {
			read: createReadToolDefinition(cwd),
			bash: createBashToolDefinition(cwd),
			write: createWriteToolDefinition(cwd),
			edit: createEditToolDefinition(cwd),
			find: createFindToolDefinition(cwd),
			grep: createGrepToolDefinition(cwd),
			ls: createLsToolDefinition(cwd),
		};
		builtinTools.set(cwd, tools);
	}
	return tools;
}

function registerCompactTool(pi: ExtensionAPI, name: CompactToolName): void {
	const builtin = builtinToolsFor(process.cwd())[name];
	pi.registerTool({
		name,
		label: builtin.label,
		description: TOOL_DESCRIPTIONS[name],
		parameters: builtin.parameters,
		// Keep the model's view of the tool as Pi gives it: prompt lines and argument shims.
		promptSnippet: builtin.promptSnippet,
		promptGuidelines: builtin.promptGuidelines,
		prepareArguments: builtin.prepareArguments,
		executionMode: builtin.executionMode,
		renderShell: "self",
		execute(toolCallId, params, signal, onUpdate, ctx) {
			const cwd = typeof ctx?.cwd === "string" && ctx.cwd ? ctx.cwd : process.cwd();
			return builtinToolsFor(cwd)[name].execute(toolCallId, params, signal, onUpdate, ctx);
		},
		renderCall: (args, theme, context) => renderToolCall(name, args, theme, context),
		renderResult: (result, options, theme, context) => renderToolResult(name, result, options, theme, context),
	});
}

// ---------------------------------------------------------------------------
// The extension

export default function tarnlineUi(pi: ExtensionAPI): void {
	if (process.env.TL_DESKTOP_SESSION !== "1") return;

	const calls = new Map<string, CompactToolCall>();
	let history: CompactToolHistory[] = [];
	let turnHasText = false;
	let goal = DEFAULT_GOAL;
	let lastWorkingText: string | undefined;
	let restored: RestoredHistoryIndex = { groups: new Map(), hidden: new Set() };

	// Display problems must never reach the agent loop.
	const guard = (action: () => void): void => {
		try {
			action();
		} catch {
			// ignored on purpose
		}
	};
	const isTui = (ctx: ExtensionContext): boolean => ctx?.mode === "tui";
	const setWorkingText = (ctx: ExtensionContext, text: string): void => {
		if (text === lastWorkingText) return;
		lastWorkingText = text;
		ctx.ui.setWorkingMessage(displaySafe(text).replace(/\n/g, " "));
	};
	const hasPendingCall = (): boolean => [...calls.values()].some((call) => !call.done);
	const flush = (): void => {
		if (history.length === 0) return;
		const block: CompactToolHistoryBlock = { items: history.map((item) => ({ ...item })) };
		history = [];
		pi.appendEntry<CompactToolHistoryBlock>(HISTORY_BLOCK_TYPE, block);
	};

	pi.registerEntryRenderer<CompactToolHistoryBlock>(HISTORY_BLOCK_TYPE, (entry, _options, theme) => {
		try {
			return historyComponent(historyBlockItems(entry.data), theme);
		} catch {
			return undefined;
		}
	});
	pi.registerEntryRenderer<CompactToolHistory>(HISTORY_ITEM_TYPE, (entry, _options, theme) => {
		try {
			if (restored.hidden.has(entry.id)) return undefined;
			const group = restored.groups.get(entry.id);
			return historyComponent(group ?? [legacyHistoryItem(entry.data)], theme);
		} catch {
			return undefined;
		}
	});
	pi.registerEntryRenderer<CompactToolGroup>(TOOL_GROUP_TYPE, (entry, _options, theme) => {
		try {
			const callsOfGroup = field(entry.data, "calls");
			if (!Array.isArray(callsOfGroup)) return undefined;
			const items = callsOfGroup.map((call) => ({ text: legacyCallText(call), isError: field(call, "isError") === true }));
			return historyComponent(items, theme);
		} catch {
			return undefined;
		}
	});

	for (const name of COMPACT_TOOL_NAMES) registerCompactTool(pi, name);

	pi.on("session_start", (_event, ctx) =>
		guard(() => {
			if (!isTui(ctx)) return;
			restored = indexRestoredHistory(ctx.sessionManager.getEntries());
			lastWorkingText = undefined;
			ctx.ui.setHiddenThinkingLabel(HIDDEN_THINKING_LABEL);
			ctx.ui.setWorkingVisible(true);
		}),
	);

	pi.on("before_agent_start", (event, ctx) =>
		guard(() => {
			if (!isTui(ctx)) return;
			history = [];
			goal = statusFromPrompt(event?.prompt);
			setWorkingText(ctx, goal);
			ctx.ui.setWorkingVisible(true);
		}),
	);

	pi.on("turn_start", () =>
		guard(() => {
			calls.clear();
			turnHasText = false;
		}),
	);

	pi.on("message_update", (event, ctx) =>
		guard(() => {
			if (!isTui(ctx)) return;
			switch (field(event?.assistantMessageEvent, "type")) {
				case "thinking_start":
					ctx.ui.setWorkingVisible(false);
					break;
				case "thinking_end":
					if (!turnHasText && !hasPendingCall()) ctx.ui.setWorkingVisible(true);
					break;
				case "text_start":
					turnHasText = true;
					flush();
					ctx.ui.setWorkingVisible(false);
					break;
			}
		}),
	);

	pi.on("tool_execution_start", (event, ctx) =>
		guard(() => {
			if (!isTui(ctx)) return;
			ctx.ui.setWorkingVisible(false);
			const toolName = asText(event?.toolName);
			const call: CompactToolCall = {
				id: asText(event?.toolCallId),
				toolName,
				args: event?.args,
				description: describeToolCall(toolName, event?.args),
				activity: statusForTool(toolName, event?.args),
				startedAt: Date.now(),
				done: false,
				isError: false,
			};
			calls.set(call.id, call);
			setWorkingText(ctx, call.activity);
		}),
	);

	pi.on("tool_execution_end", (event, ctx) =>
		guard(() => {
			if (!isTui(ctx)) return;
			const call = calls.get(asText(event?.toolCallId));
			if (!call || call.done) return;
			call.done = true;
			call.isError = event.isError === true;
			history.push({
				text: completedToolDescription(call.toolName, call.args, call.isError, event.result),
				isError: call.isError,
				durationMs: Math.max(0, Date.now() - call.startedAt),
			});
			const pending = [...calls.values()].filter((other) => !other.done);
			const latest = pending[pending.length - 1];
			setWorkingText(ctx, latest ? latest.activity : statusAfterTool(call.toolName, call.args, call.isError, event.result));
			ctx.ui.setWorkingVisible(pending.length === 0);
		}),
	);

	pi.on("turn_end", () =>
		guard(() => {
			flush();
			calls.clear();
		}),
	);

	pi.on("agent_end", (_event, ctx) =>
		guard(() => {
			if (!isTui(ctx)) return;
			flush();
			lastWorkingText = undefined;
			ctx.ui.setWorkingMessage();
			ctx.ui.setWorkingVisible(true);
		}),
	);

	pi.on("session_shutdown", (_event, ctx) =>
		guard(() => {
			if (!isTui(ctx)) return;
			lastWorkingText = undefined;
			ctx.ui.setWorkingMessage();
			ctx.ui.setHiddenThinkingLabel();
			ctx.ui.setWorkingVisible(true);
		}),
	);
}
