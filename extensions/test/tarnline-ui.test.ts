import { after, describe, test } from "node:test";
import assert from "node:assert/strict";
import * as os from "node:os";
import type { ExtensionAPI, ExtensionContext, Theme } from "@earendil-works/pi-coding-agent";
import type { Component } from "@earendil-works/pi-tui";
import tarnlineUi, {
	compactText,
	completedToolDescription,
	describeHttpRequest,
	describeReadTarget,
	describeToolCall,
	formatDuration,
	historyLine,
	indexRestoredHistory,
	redactCommand,
	renderToolCall,
	renderToolResult,
	shortenPath,
	statusAfterTool,
	statusForTool,
	statusFromPrompt,
	TOOL_DESCRIPTIONS,
} from "../tarnline-ui.ts";

// Colours show up as tags, so tests see both the text and how it is styled.
const theme = {
	fg: (color: string, text: string) => `<${color}>${text}</${color}>`,
	bold: (text: string) => `*${text}*`,
} as unknown as Theme;

function lines(component: Component | undefined, width = 200): string[] {
	if (!component) return [];
	return component.render(width).map((line) => line.trimEnd());
}

type RenderContext = Parameters<typeof renderToolCall>[3];
function renderContext(overrides: Partial<RenderContext>): RenderContext {
	return {
		args: {},
		toolCallId: "call-1",
		invalidate: () => {},
		lastComponent: undefined,
		state: {},
		cwd: "/work",
		executionStarted: true,
		argsComplete: true,
		isPartial: true,
		expanded: false,
		showImages: false,
		isError: false,
		...overrides,
	} as RenderContext;
}

function partialOutput(name: string, text: string): string[] {
	const result = { content: [{ type: "text", text }], details: undefined };
	return lines(renderToolResult(name, result, { expanded: false, isPartial: true }, theme, renderContext({})));
}

describe("redaction", () => {
	// Each command carries one secret; none may reach a working line, a history line or partial output.
	const cases: { command: string; secrets: string[] }[] = [
		{ command: `curl -s -H "Authorization: Bearer sk-live-123" https://api.example.com/v1/items`, secrets: ["sk-live-123"] },
		{ command: "deploy --token=tok-456 --env prod", secrets: ["tok-456"] },
		{ command: "deploy --token tok-456", secrets: ["tok-456"] },
		{ command: `sshpass -p "pass word" ssh host uptime`, secrets: ["pass word", `"pass`] },
		{ command: "API_KEY=key-789 node run.js", secrets: ["key-789"] },
		{ command: "export GITHUB_TOKEN='gh p 1'; gh pr list", secrets: ["gh p 1", "'gh"] },
		{ command: "tool --client-secret s3cr3t --password=hunter2", secrets: ["s3cr3t", "hunter2"] },
		{ command: `python fetch.py "https://cdn.example.com/f.zip?X-Amz-Signature=sig-000&v=1"`, secrets: ["sig-000"] },
		{ command: `wget "https://cdn.example.com/f.zip?signature=sig-000"`, secrets: ["sig-000"] },
		{ command: `curl https://h.example.com/x?api_key=key-789 -H 'authorization: bearer sk-live-123'`, secrets: ["key-789", "sk-live-123"] },
	];

	test("secrets never survive into working, history or output lines", () => {
		for (const { command, secrets } of cases) {
			const args = { command };
			const okResult = { content: [{ type: "text", text: `ran ${command}\nHTTP/1.1 200 OK` }] };
			const texts = [
				redactCommand(command),
				describeToolCall("bash", args),
				statusForTool("bash", args),
				statusAfterTool("bash", args, false, okResult),
				statusAfterTool("bash", args, true, okResult),
				completedToolDescription("bash", args, false, okResult),
				completedToolDescription("bash", args, true, okResult),
				...partialOutput("bash", `$ ${command}\nsome output\n${command}`),
			];
			for (const text of texts) {
				for (const secret of secrets) assert.ok(!text.includes(secret), `${JSON.stringify(secret)} shown in ${JSON.stringify(text)}`);
			}
		}
	});

	test("a curl call with a bearer header and a token parameter shows method, path and hidden values only", () => {
		const command = `curl -H "Authorization: Bearer sk-live-123" "https://api.example.com/v1/items?token=tok-456&page=2"`;
		assert.equal(statusForTool("bash", { command }), "Проверяю API: GET /v1/items?token=REDACTED&page=2…");
		assert.equal(
			completedToolDescription("bash", { command }, false, { content: [{ type: "text", text: "HTTP/2 404\n{}" }] }),
			"GET /v1/items?token=REDACTED&page=2 → HTTP 404",
		);
	});

	test("redactCommand rules", () => {
		const table: [string, string][] = [
			["MY_SECRET=abc ./run", "MY_SECRET=REDACTED ./run"],
			[`db_password="a b c" x`, "db_password=REDACTED x"],
			["AUTH_HEADER='x y' z", "AUTH_HEADER=REDACTED z"],
			["cmd --KEY=v1 --Token v2", "cmd --KEY=REDACTED --Token REDACTED"],
			["cmd -password 'p w' next", "cmd -password REDACTED next"],
			["cmd --authorization=xyz", "cmd --authorization=REDACTED"],
			[`-H "Authorization: Bearer abc.def"`, `-H "Authorization: Bearer REDACTED"`],
			// An unclosed quote hides everything after it, as a cut command may end inside one.
			[`x --password "never closed`, "x --password REDACTED"],
			["ls -la /tmp", "ls -la /tmp"],
			["echo monkey=banana", "echo monkey=REDACTED"],
			["git commit --author 'A B'", "git commit --author 'A B'"],
		];
		for (const [input, expected] of table) assert.equal(redactCommand(input), expected, input);
	});

	test("-p hides a value only where it is a password", () => {
		// A port, a flag or a path: every line shows the command as it was typed.
		const shown = [
			"mkdir -p src/components/ui",
			"cp -p a b",
			"cp -pR src dst",
			"ssh -p 2222 host uptime",
			"docker run -p 8080:80 nginx",
			"tsc -p .",
			"git add -p file.ts",
			"mysql -p shop",
			"sshpass -f pw.txt ssh -p 2222 host",
		];
		for (const command of shown) {
			const args = { command };
			assert.equal(redactCommand(command), command);
			assert.equal(describeToolCall("bash", args), `$ ${command}`);
			const status = statusForTool("bash", args);
			assert.ok(status === `Выполняю: ${command}…` || !status.startsWith("Выполняю:"), status);
			assert.equal(completedToolDescription("bash", args, true, undefined), `Ошибка команды: ${command}`);
			assert.deepEqual(
				partialOutput("bash", command).map((line) => line.trim()),
				[`<toolOutput>${command}</toolOutput>`],
			);
		}
		// The MySQL and MariaDB clients take the password joined to -p, sshpass before its command.
		const hidden: [string, string][] = [
			["mysql -uroot -phunter2 shop", "mysql -uroot -pREDACTED shop"],
			["docker exec db mysqldump -u root -p'pass word' shop > dump.sql", "docker exec db mysqldump -u root -pREDACTED shop > dump.sql"],
			[`/usr/bin/mariadb -h db -p"S3 cr3t" -e 'select 1; select 2'`, "/usr/bin/mariadb -h db -pREDACTED -e 'select 1; select 2'"],
			["mysql -e 'select 1' shop -phunter2", "mysql -e 'select 1' shop -pREDACTED"],
			["cd db && mysql -phunter2; ssh -p 22 host", "cd db && mysql -pREDACTED; ssh -p 22 host"],
			["sshpass -p 'pass word' ssh -p 2222 host", "sshpass -p REDACTED ssh -p 2222 host"],
			["sshpass -v -ppw scp -P 2222 a host:", "sshpass -v -pREDACTED scp -P 2222 a host:"],
		];
		for (const [command, expected] of hidden) {
			assert.equal(redactCommand(command), expected, command);
			const args = { command };
			const secret = /-p\s*(\S+)/.exec(command.slice(command.search(/mysql|mariadb|sshpass/)))![1]!;
			for (const text of [
				describeToolCall("bash", args),
				statusForTool("bash", args),
				completedToolDescription("bash", args, true, undefined),
				...partialOutput("bash", command),
			]) {
				assert.ok(!text.includes(secret), `${secret} shown in ${text}`);
			}
		}
	});
});

describe("describeHttpRequest", () => {
	test("method, path and query; never the host", () => {
		const table: [string, string][] = [
			["echo hello", ""],
			["curl https://api.example.com", "GET /"],
			["curl -s https://api.example.com/v1/me?x=1#frag", "GET /v1/me?x=1"],
			["curl -X post https://h.example/a", "POST /a"],
			["curl -XDELETE https://h.example/a", "DELETE /a"],
			["curl --request=put https://h.example/a", "PUT /a"],
			["curl --request patch https://h.example/a", "PATCH /a"],
			["curl -I https://h.example/a", "HEAD /a"],
			["curl -sI https://h.example/a", "HEAD /a"],
			["curl --head https://h.example/a", "HEAD /a"],
			["curl -d '{}' https://h.example/a", "POST /a"],
			["curl --data=x https://h.example/a", "POST /a"],
			["curl --data-raw x https://h.example/a", "POST /a"],
			["curl --data-binary @f https://h.example/a", "POST /a"],
			["curl --data-urlencode q=1 https://h.example/a", "POST /a"],
			["curl -i https://h.example/a", "GET /a"],
			["curl https://user:pw@h.example/a?Secret_Key=1&auth=2&ok=3", "GET /a?Secret_Key=REDACTED&auth=REDACTED&ok=3"],
		];
		for (const [command, expected] of table) assert.equal(describeHttpRequest(command), expected, command);
	});

	test("an address that does not parse is cut to 80 characters and still hides secrets", () => {
		const long = describeHttpRequest(`curl "http://[broken/${"p".repeat(200)}"`);
		assert.ok(long.startsWith("GET http://[broken/ppp"), long);
		assert.equal(Array.from(long.slice("GET ".length)).length, 80);
		assert.ok(long.endsWith("…"));
		const secret = describeHttpRequest(`curl -d x "http://u:pw@[broken/path?signature=sig-1&ok=2"`);
		assert.equal(secret, "POST http://REDACTED@[broken/path?signature=REDACTED");
	});
});

describe("text helpers", () => {
	test("shortenPath", () => {
		const home = os.homedir();
		assert.equal(shortenPath(`${home}/src/a.ts`), "~/src/a.ts");
		assert.equal(shortenPath(home), "~");
		assert.equal(shortenPath(`${home}2/a.ts`), `${home}2/a.ts`);
		assert.equal(shortenPath("/etc/hosts"), "/etc/hosts");
		assert.equal(shortenPath(undefined), "");
		assert.equal(shortenPath(42), "");
	});

	test("compactText", () => {
		assert.equal(compactText("  a \n\t b  "), "a b");
		assert.equal(compactText("abcdef", 6), "abcdef");
		assert.equal(compactText("abcdefg", 6), "abcde…");
		assert.equal(compactText("😀😀😀😀", 3), "😀😀…");
		assert.equal(compactText(12), "12");
		assert.equal(compactText(undefined), "");
		assert.equal(compactText({ toString: () => "no" }), "");
		assert.equal(Array.from(compactText("x ".repeat(1_000_000))).length, 100);
	});

	test("describeReadTarget", () => {
		const home = os.homedir();
		assert.equal(describeReadTarget({ path: `${home}/a.ts`, offset: 10, limit: 5 }), "~/a.ts:10–14");
		assert.equal(describeReadTarget({ path: "a.ts", offset: 7 }), "a.ts:7");
		assert.equal(describeReadTarget({ path: "a.ts", limit: 5 }), "a.ts:1–5");
		assert.equal(describeReadTarget({ path: "a.ts", offset: "3", limit: "2" }), "a.ts:3–4");
		assert.equal(describeReadTarget({ path: "a.ts", offset: {}, limit: Number.NaN }), "a.ts");
		assert.equal(describeReadTarget({}), ".");
		assert.equal(describeReadTarget(null), ".");
		assert.equal(Array.from(describeReadTarget({ path: "/p/".repeat(100) })).length, 90);
	});

	test("formatDuration", () => {
		const table: [unknown, string][] = [
			[0, "<1 мс"],
			[0.4, "<1 мс"],
			[999, "999 мс"],
			[999.7, "1,0 с"],
			[1500, "1,5 с"],
			[9_960, "10 с"],
			[12_400, "12 с"],
			[59_600, "1 мин"],
			[61_000, "1 мин 1 с"],
			[120_000, "2 мин"],
			[3_725_000, "62 мин 5 с"],
			[Number.NaN, ""],
			[-1, ""],
			[Number.POSITIVE_INFINITY, ""],
			[Number.NEGATIVE_INFINITY, ""],
			[undefined, ""],
			["1500", ""],
		];
		for (const [ms, expected] of table) assert.equal(formatDuration(ms), expected, String(ms));
	});
});

describe("status tables", () => {
	test("statusFromPrompt takes the first matching row", () => {
		const table: [string, string][] = [
			["Посмотри скриншот экрана", "Изучаю скриншот…"],
			["fix the test for shot.PNG", "Изучаю скриншот…"],
			["Why does Pi hang?", "Разбираюсь с отображением Pi…"],
			["the tool-call block looks odd", "Разбираюсь с отображением Pi…"],
			["toolcall output", "Разбираюсь с отображением Pi…"],
			["pip install fails with error", "Ищу причину проблемы…"],
			["Почини тесты", "Разбираюсь с тестами…"],
			["не работает логин", "Ищу причину проблемы…"],
			["Опиши структуру проекта", "Изучаю файлы проекта…"],
			["Напиши функцию сортировки", "Разбираюсь с задачей…"],
			["", "Разбираюсь с задачей…"],
		];
		for (const [prompt, expected] of table) assert.equal(statusFromPrompt(prompt), expected, prompt);
		assert.equal(statusFromPrompt(undefined), "Разбираюсь с задачей…");
	});

	test("statusForTool", () => {
		const home = os.homedir();
		const table: [string, unknown, string][] = [
			["read", { path: "shots/Screen.PNG" }, "Изучаю скриншот…"],
			["read", { path: `${home}/.pi/agent/settings.json` }, "Читаю файлы Pi…"],
			["read", { path: `${home}/src/a.ts` }, "Читаю ~/src/a.ts…"],
			["read", {}, "Читаю .…"],
			["edit", { path: "node_modules/@earendil-works/pi-coding-agent/x.js" }, "Меняю настройки отображения Pi…"],
			["edit", { path: "a.ts" }, "Меняю a.ts…"],
			["write", { path: "b.ts" }, "Записываю b.ts…"],
			["grep", { pattern: "TODO", path: ".pi/agent" }, "Ищу «TODO» в файлах Pi…"],
			["find", { pattern: "*.ts" }, "Ищу «*.ts» в .…"],
			["grep", { path: "src" }, "Ищу «…» в src…"],
			["ls", { path: "src" }, "Читаю содержимое src…"],
			["web_search", {}, "Ищу актуальную информацию в интернете…"],
			["fetch_content", {}, "Изучаю найденный источник…"],
			["get_search_content", {}, "Изучаю найденный источник…"],
			["bash", { command: "npx tsc --noEmit && npm test" }, "Проверяю, что расширение Pi работает…"],
			["bash", { command: "python -m json.tool x.json" }, "Проверяю, что расширение Pi работает…"],
			["bash", { command: "npm test -- --watch=false" }, "Запускаю тесты…"],
			["bash", { command: "ruff check ." }, "Проверяю качество кода…"],
			["bash", { command: "git diff HEAD~1" }, "Проверяю изменения в Git…"],
			["bash", { command: "curl -s localhost:8080" }, "Проверяю доступ к API…"],
			["bash", { command: "docker compose ps" }, "Проверяю Docker-сервисы…"],
			["bash", { command: "cd src && rg foo" }, "Ищу информацию в файлах…"],
			["bash", { command: "git ls-files" }, "Выполняю: git ls-files…"],
			["bash", { command: "make   build" }, "Выполняю: make build…"],
			["bash", {}, "Выполняю: команду…"],
			["mcp_tool", {}, "Выполняю mcp_tool…"],
		];
		for (const [name, args, expected] of table) assert.equal(statusForTool(name, args), expected, `${name} ${JSON.stringify(args)}`);
		// Patterns only count in the first 300 characters of a command.
		assert.equal(statusForTool("bash", { command: `echo ${"x".repeat(300)} pytest` }).startsWith("Выполняю: "), true);
	});

	test("statusAfterTool", () => {
		const table: [string, unknown, boolean, unknown, string][] = [
			["read", { path: "a.ts" }, true, undefined, "Разбираюсь с ошибкой чтения a.ts…"],
			["bash", { command: "curl https://h.example/api/x" }, true, undefined, "Разбираюсь с ошибкой запроса GET /api/x…"],
			["edit", { path: "a.ts" }, true, undefined, "Разбираюсь с ошибкой edit…"],
			["read", { path: "a.ts" }, false, undefined, "Сопоставляю данные из a.ts…"],
			["write", { path: "a.ts" }, false, undefined, "Проверяю изменения в a.ts…"],
			["grep", { pattern: "p".repeat(60) }, false, undefined, `Проверяю найденное по «${"p".repeat(44)}…»…`],
			["ls", {}, false, undefined, "Сверяю содержимое .…"],
			["bash", { command: "curl -I https://h.example/" }, false, { content: [{ type: "text", text: "HTTP/1.1 301\nHTTP/1.1 200 OK" }] }, "Изучаю ответ API: HEAD / → HTTP 200…"],
			["bash", { command: "curl https://h.example/" }, false, { content: [{ type: "text", text: "ok" }] }, "Изучаю ответ API: GET /…"],
			["bash", { command: "vitest run" }, false, undefined, "Сверяю результаты тестов…"],
			["bash", { command: "tsc -p ." }, false, undefined, "Сверяю проверку расширения Pi…"],
			["bash", { command: "python -m json.tool a.json" }, false, undefined, "Изучаю результат команды…"],
			["web_search", {}, false, undefined, "Сопоставляю найденные источники…"],
			["get_search_content", {}, false, undefined, "Сверяю данные источника…"],
			["mcp_tool", {}, false, undefined, "Проверяю результат mcp_tool…"],
		];
		for (const [name, args, isError, result, expected] of table) {
			assert.equal(statusAfterTool(name, args, isError, result), expected, `${name} ${JSON.stringify(args)}`);
		}
	});

	test("completedToolDescription", () => {
		const table: [string, unknown, boolean, unknown, string][] = [
			["read", { path: "a.ts", offset: 10, limit: 5 }, true, undefined, "Не удалось прочитать a.ts:10–14"],
			["edit", {}, true, undefined, "Не удалось изменить …"],
			["write", { path: "b.ts" }, true, undefined, "Не удалось записать b.ts"],
			["find", { pattern: "*.md" }, true, undefined, "Не удалось выполнить поиск «*.md» в ."],
			["ls", { path: "x" }, true, undefined, "Не удалось прочитать содержимое x"],
			["bash", { command: "wget https://h.example/f" }, true, undefined, "Не удалось выполнить запрос GET /f"],
			["bash", { command: "python x.py https://h.example/f" }, true, undefined, "Ошибка команды: python x.py https://h.example/f"],
			["bash", {}, true, undefined, "Ошибка команды: …"],
			["web_search", {}, true, undefined, "Не удалось выполнить поиск в интернете"],
			["fetch_content", {}, true, undefined, "Не удалось прочитать источник"],
			["mcp_tool", {}, true, undefined, "Ошибка при выполнении mcp_tool"],
			["read", { path: "a.ts" }, false, undefined, "Прочитал a.ts"],
			["edit", { path: "a.ts", edits: [{}, {}, {}] }, false, undefined, "Изменил a.ts (3 фрагм.)"],
			["edit", { path: "a.ts", edits: [{}] }, false, undefined, "Изменил a.ts"],
			["write", { path: "a.ts", content: "1\n2\n3\n" }, false, undefined, "Записал a.ts (3 строк)"],
			["write", { path: "a.ts" }, false, undefined, "Записал a.ts (0 строк)"],
			["grep", { pattern: "foo", path: "src", glob: "*.ts" }, false, undefined, "Проверил «foo» в src · *.ts"],
			["grep", { pattern: "foo" }, false, undefined, "Проверил «foo» в ."],
			["find", { pattern: "*.ts", path: "src" }, false, undefined, "Искал «*.ts» в src"],
			["ls", {}, false, undefined, "Посмотрел содержимое ."],
			["web_search", { queries: ["a", "b"] }, false, undefined, "Поиск в интернете: «a; b»"],
			["web_search", { query: "c" }, false, undefined, "Поиск в интернете: «c»"],
			["web_search", {}, false, undefined, "Выполнил поиск в интернете"],
			["fetch_content", { urls: ["https://a.example/x?token=t1", "https://b.example"] }, false, undefined, "Изучил источник https://a.example/x?token=REDACTED, https://b.example"],
			["fetch_content", {}, false, undefined, "Изучил найденный источник"],
			["get_search_content", {}, false, undefined, "Изучил полный текст найденного источника"],
			["bash", { command: "npx tsc" }, false, undefined, "Проверил расширение Pi"],
			["bash", { command: "pytest -q" }, false, undefined, "Прогнал тесты"],
			["bash", { command: "eslint ." }, false, undefined, "Проверил качество кода"],
			["bash", { command: "git status" }, false, undefined, "Проверил состояние Git"],
			["bash", { command: "git diff" }, false, undefined, "Проверил изменения Git"],
			["bash", { command: "git log -3" }, false, undefined, "Посмотрел историю Git"],
			["bash", { command: "curl -X POST https://h.example/v1/run" }, false, { content: [{ type: "text", text: "HTTP/2 201" }] }, "POST /v1/run → HTTP 201"],
			["bash", { command: "python x.py https://h.example/f" }, false, undefined, "Выполнил: python x.py https://h.example/f"],
			["bash", { command: "docker ps" }, false, undefined, "Проверил Docker-сервисы"],
			["bash", { command: "rg foo" }, false, undefined, "Выполнил: rg foo"],
			["mcp_tool", {}, false, undefined, "Завершил mcp_tool"],
		];
		for (const [name, args, isError, result, expected] of table) {
			assert.equal(completedToolDescription(name, args, isError, result), expected, `${name} ${JSON.stringify(args)}`);
		}
	});

	test("call descriptions", () => {
		assert.equal(describeToolCall("bash", { command: "API_KEY=k1  make" }), "$ API_KEY=REDACTED make");
		assert.equal(describeToolCall("bash", {}), "$ …");
		assert.equal(describeToolCall("read", { path: "a.ts", offset: 10, limit: 5 }), "read a.ts:10–14");
		assert.equal(describeToolCall("write", {}), "write …");
		assert.equal(describeToolCall("grep", { pattern: "x" }), "grep /x/ in .");
		assert.equal(describeToolCall("find", { path: "src" }), "find … in src");
		assert.equal(describeToolCall("ls", {}), "ls .");
		assert.equal(describeToolCall("other", {}), "other");
	});
});

describe("tool rendering", () => {
	test("collapsed: a running call shows one accent line, nothing once done", () => {
		const args = { path: "a.ts" };
		assert.deepEqual(lines(renderToolCall("read", args, theme, renderContext({ args }))), [" <accent>● read a.ts</accent>"]);
		assert.deepEqual(lines(renderToolCall("read", args, theme, renderContext({ args, isPartial: false }))), []);
		assert.deepEqual(lines(renderToolCall("read", args, theme, renderContext({ args, executionStarted: false }))), []);
		const done = { content: [{ type: "text", text: "file text" }], details: undefined };
		assert.deepEqual(lines(renderToolResult("read", done, { expanded: false, isPartial: false }, theme, renderContext({ isPartial: false }))), []);
	});

	test("collapsed partial output: the last 10 lines, carriage returns as line ends, redacted", () => {
		const output = `${Array.from({ length: 14 }, (_, i) => `line ${i}`).join("\n")}\r\nprogress 10%\rprogress 100%\nexport TOKEN=abc   \n\n`;
		const shown = partialOutput("bash", output);
		assert.equal(shown.length, 10);
		assert.equal(shown[0], " <toolOutput>line 7</toolOutput>");
		assert.deepEqual(shown.slice(-3), [
			" <toolOutput>progress 10%</toolOutput>",
			" <toolOutput>progress 100%</toolOutput>",
			" <toolOutput>export TOKEN=REDACTED</toolOutput>",
		]);
	});

	test("expanded call lines", () => {
		const expanded = (name: string, args: unknown) => lines(renderToolCall(name, args, theme, renderContext({ args, expanded: true, isPartial: false })));
		assert.deepEqual(expanded("read", { path: "a.ts", offset: 10, limit: 5 }), [" <toolTitle>*read*</toolTitle> <accent>a.ts</accent><warning>:10-14</warning>"]);
		assert.deepEqual(expanded("read", {}), [" <toolTitle>*read*</toolTitle> <accent>...</accent>"]);
		assert.deepEqual(expanded("bash", { command: "sleep 1", timeout: 30 }), [" <toolTitle>*$ sleep 1*</toolTitle><muted> (timeout 30s)</muted>"]);
		assert.deepEqual(expanded("write", { path: "a.ts", content: "x\ny" }), [" <toolTitle>*write*</toolTitle> <accent>a.ts</accent><muted> (2 lines)</muted>"]);
		assert.deepEqual(expanded("grep", { pattern: "f", path: "src", glob: "*.ts", limit: 5 }), [" <toolTitle>*grep*</toolTitle> <accent>/f/</accent> in src (*.ts) limit 5"]);
		assert.deepEqual(expanded("find", { pattern: "*.md", limit: 9 }), [" <toolTitle>*find*</toolTitle> <accent>*.md</accent> in .<muted> (limit 9)</muted>"]);
		assert.deepEqual(expanded("ls", {}), [" <toolTitle>*ls*</toolTitle> <accent>.</accent>"]);
	});

	test("expanded results start with an empty line; write shows only failures", () => {
		const expanded = (name: string, text: string, isError = false) =>
			lines(
				renderToolResult(name, { content: [{ type: "text", text }], details: undefined }, { expanded: true, isPartial: false }, theme, renderContext({ isPartial: false, isError })),
			);
		assert.deepEqual(expanded("bash", "\n out \n"), ["", " <toolOutput>out</toolOutput>"]);
		assert.deepEqual(expanded("bash", "  \n"), []);
		assert.deepEqual(expanded("read", "a\nb"), ["", " <toolOutput>a</toolOutput>", " <toolOutput>b</toolOutput>"]);
		assert.deepEqual(expanded("write", "Successfully wrote to a.ts"), []);
		assert.deepEqual(expanded("write", "EACCES", true), ["", " <error>EACCES</error>"]);
		assert.deepEqual(expanded("edit", "Error: not found"), ["", " <error>Error: not found</error>"]);
		assert.deepEqual(expanded("edit", "Successfully replaced 1 block(s)"), ["", " <toolOutput>Successfully replaced 1 block(s)</toolOutput>"]);
	});

	test("history lines", () => {
		assert.equal(historyLine({ text: "Прочитал a.ts", isError: false, durationMs: 1500 }, theme), "<muted>✓ Прочитал a.ts · 1,5 с</muted>");
		assert.equal(historyLine({ text: "Ошибка команды: x", isError: true }, theme), "<error>✗ Ошибка команды: x</error>");
		assert.equal(historyLine({ text: "t", isError: false, durationMs: Number.NaN }, theme), "<muted>✓ t</muted>");
	});
});

// A stand-in for the part of Pi's extension API that the module uses; the real Pi is
// exercised by the integration test.
function fakePi() {
	const tools = new Map<string, any>();
	const handlers = new Map<string, (event: any, ctx: any) => unknown>();
	const renderers = new Map<string, (entry: any, options: any, theme: Theme) => Component | undefined>();
	const appended: { customType: string; data: any }[] = [];
	const api = {
		registerTool: (tool: any) => tools.set(tool.name, tool),
		on: (event: string, handler: any) => handlers.set(event, handler),
		registerEntryRenderer: (type: string, renderer: any) => renderers.set(type, renderer),
		appendEntry: (customType: string, data: any) => appended.push({ customType, data }),
	};
	return { api: api as unknown as ExtensionAPI, tools, handlers, renderers, appended };
}

function fakeContext(mode: string, entries: unknown[] = []) {
	const calls: unknown[][] = [];
	const ui = {
		setWorkingMessage: (...args: unknown[]) => calls.push(["message", ...args]),
		setWorkingVisible: (visible: boolean) => calls.push(["visible", visible]),
		setHiddenThinkingLabel: (...args: unknown[]) => calls.push(["label", ...args]),
	};
	const ctx = { mode, ui, cwd: process.cwd(), sessionManager: { getEntries: () => entries } };
	return { ctx: ctx as unknown as ExtensionContext, calls };
}

function loadExtension() {
	const pi = fakePi();
	const previous = process.env.TL_DESKTOP_SESSION;
	process.env.TL_DESKTOP_SESSION = "1";
	try {
		tarnlineUi(pi.api);
	} finally {
		if (previous === undefined) delete process.env.TL_DESKTOP_SESSION;
		else process.env.TL_DESKTOP_SESSION = previous;
	}
	const emit = (event: string, payload: any, ctx: ExtensionContext) => pi.handlers.get(event)?.({ type: event, ...payload }, ctx);
	return { ...pi, emit };
}

describe("extension", () => {
	after(() => delete process.env.TL_DESKTOP_SESSION);

	test("does nothing unless TL_DESKTOP_SESSION is exactly 1", () => {
		for (const value of [undefined, "", "0", "true", " 1", "1 "]) {
			const pi = fakePi();
			if (value === undefined) delete process.env.TL_DESKTOP_SESSION;
			else process.env.TL_DESKTOP_SESSION = value;
			tarnlineUi(pi.api);
			assert.equal(pi.tools.size + pi.handlers.size + pi.renderers.size, 0, String(value));
		}
		delete process.env.TL_DESKTOP_SESSION;
	});

	test("replaces the seven tools with Pi's schemas and its own descriptions", () => {
		const { tools } = loadExtension();
		assert.deepEqual([...tools.keys()].sort(), ["bash", "edit", "find", "grep", "ls", "read", "write"]);
		for (const [name, tool] of tools) {
			assert.equal(tool.description, TOOL_DESCRIPTIONS[name as keyof typeof TOOL_DESCRIPTIONS]);
			assert.equal(tool.renderShell, "self");
			assert.equal(tool.parameters.type, "object");
		}
		assert.deepEqual(Object.keys(tools.get("read").parameters.properties).sort(), ["limit", "offset", "path"]);
		assert.deepEqual(Object.keys(tools.get("edit").parameters.properties).sort(), ["edits", "path"]);
	});

	test("runs Pi's implementation in the call's working folder", async () => {
		const { tools } = loadExtension();
		const folder = await import("node:fs/promises").then((fs) => fs.mkdtemp(`${os.tmpdir()}/tl-ui-`));
		await import("node:fs/promises").then((fs) => fs.writeFile(`${folder}/note.txt`, "hello from the folder\n"));
		const ctx = { cwd: folder, sessionManager: { getSessionId: () => "s1", getSessionFile: () => undefined } } as unknown as ExtensionContext;
		const result = await tools.get("read").execute("c1", { path: "note.txt" }, undefined, undefined, ctx);
		assert.match(result.content[0].text, /hello from the folder/);
		const listing = await tools.get("bash").execute("c2", { command: "pwd" }, undefined, undefined, ctx);
		assert.match(listing.content[0].text, new RegExp(folder.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")));
	});

	test("two tools finished in one turn before any text are flushed as one block", () => {
		const { emit, appended } = loadExtension();
		const { ctx, calls } = fakeContext("tui");
		emit("session_start", { reason: "startup" }, ctx);
		emit("before_agent_start", { prompt: "почини тесты" }, ctx);
		emit("turn_start", {}, ctx);
		emit("tool_execution_start", { toolCallId: "a", toolName: "read", args: { path: "a.ts" } }, ctx);
		emit("tool_execution_start", { toolCallId: "b", toolName: "bash", args: { command: "npm test" } }, ctx);
		emit("tool_execution_end", { toolCallId: "a", toolName: "read", isError: false, result: {} }, ctx);
		emit("tool_execution_end", { toolCallId: "a", toolName: "read", isError: true, result: {} }, ctx);
		emit("tool_execution_end", { toolCallId: "b", toolName: "bash", isError: true, result: {} }, ctx);
		assert.equal(appended.length, 0);
		emit("turn_end", {}, ctx);
		assert.equal(appended.length, 1);
		assert.equal(appended[0]?.customType, "compact-tool-history-block");
		const items = appended[0]?.data.items;
		assert.deepEqual(
			items.map((item: any) => [item.text, item.isError]),
			[
				["Прочитал a.ts", false],
				["Ошибка команды: npm test", true],
			],
		);
		for (const item of items) assert.ok(item.durationMs >= 0);
		emit("turn_end", {}, ctx);
		assert.equal(appended.length, 1, "nothing new to flush");

		assert.deepEqual(calls, [
			["label", "Ход работы скрыт · Ctrl+T"],
			["visible", true],
			["message", "Разбираюсь с тестами…"],
			["visible", true],
			["visible", false],
			["message", "Читаю a.ts…"],
			["visible", false],
			["message", "Запускаю тесты…"],
			// a finished, b still runs: its activity stays and the working line stays hidden.
			["visible", false],
			["message", "Разбираюсь с ошибкой bash…"],
			["visible", true],
		]);
	});

	test("assistant text flushes at once; thinking hides the working line", () => {
		const { emit, appended } = loadExtension();
		const { ctx, calls } = fakeContext("tui");
		emit("before_agent_start", { prompt: "x" }, ctx);
		emit("turn_start", {}, ctx);
		emit("message_update", { assistantMessageEvent: { type: "thinking_start" } }, ctx);
		emit("message_update", { assistantMessageEvent: { type: "thinking_end" } }, ctx);
		emit("tool_execution_start", { toolCallId: "a", toolName: "ls", args: {} }, ctx);
		emit("tool_execution_end", { toolCallId: "a", toolName: "ls", isError: false, result: {} }, ctx);
		calls.length = 0;
		emit("message_update", { assistantMessageEvent: { type: "text_start" } }, ctx);
		assert.equal(appended.length, 1);
		assert.deepEqual(calls, [["visible", false]]);
		emit("message_update", { assistantMessageEvent: { type: "thinking_end" } }, ctx);
		assert.deepEqual(calls, [["visible", false]], "no working line once the turn has text");
		emit("agent_end", {}, ctx);
		emit("session_shutdown", {}, ctx);
		assert.deepEqual(calls.slice(1), [["message"], ["visible", true], ["message"], ["label"], ["visible", true]]);
	});

	test("a new prompt drops unflushed history", () => {
		const { emit, appended } = loadExtension();
		const { ctx } = fakeContext("tui");
		emit("turn_start", {}, ctx);
		emit("tool_execution_start", { toolCallId: "a", toolName: "ls", args: {} }, ctx);
		emit("tool_execution_end", { toolCallId: "a", toolName: "ls", isError: false, result: {} }, ctx);
		emit("before_agent_start", { prompt: "x" }, ctx);
		emit("turn_end", {}, ctx);
		assert.equal(appended.length, 0);
	});

	test("outside the terminal UI nothing is recorded or shown", () => {
		const { emit, appended } = loadExtension();
		for (const mode of ["print", "rpc", "json"]) {
			const { ctx, calls } = fakeContext(mode);
			emit("session_start", { reason: "startup" }, ctx);
			emit("before_agent_start", { prompt: "x" }, ctx);
			emit("turn_start", {}, ctx);
			emit("tool_execution_start", { toolCallId: "a", toolName: "ls", args: {} }, ctx);
			emit("tool_execution_end", { toolCallId: "a", toolName: "ls", isError: false, result: {} }, ctx);
			emit("turn_end", {}, ctx);
			emit("agent_end", {}, ctx);
			emit("session_shutdown", {}, ctx);
			assert.deepEqual(calls, [], mode);
		}
		assert.equal(appended.length, 0);
	});

	test("history entries render; older per-tool entries after one user message show as one block", () => {
		const { emit, renderers } = loadExtension();
		const user = (id: string) => ({ type: "message", id, message: { role: "user", content: "q" } });
		const item = (id: string, data: unknown) => ({ type: "custom", id, customType: "compact-tool-history", data });
		const entries = [
			user("u1"),
			item("h1", { text: "Прочитал a.ts", isError: false, durationMs: 5 }),
			{ type: "message", id: "m1", message: { role: "assistant", content: [] } },
			item("h2", { text: "Ошибка команды: make", isError: true }),
			item("h3", undefined),
			user("u2"),
			item("h4", { text: "Посмотрел содержимое .", isError: false }),
		];
		const { ctx } = fakeContext("tui", entries);
		emit("session_start", { reason: "resume" }, ctx);
		const render = (type: string, entry: any) => lines(renderers.get(type)?.({ ...entry, customType: type }, { expanded: false }, theme));
		assert.deepEqual(render("compact-tool-history", entries[1]), []);
		assert.deepEqual(render("compact-tool-history", entries[3]), []);
		assert.deepEqual(render("compact-tool-history", entries[4]), [
			" <muted>✓ Прочитал a.ts · 5 мс</muted>",
			" <error>✗ Ошибка команды: make</error>",
			" <muted>✓ Действие завершено</muted>",
		]);
		assert.deepEqual(render("compact-tool-history", entries[6]), [" <muted>✓ Посмотрел содержимое .</muted>"]);

		assert.deepEqual(render("compact-tool-history-block", { id: "b1", data: { items: [{ text: "Прочитал x", isError: false, durationMs: 61_000 }] } }), [
			" <muted>✓ Прочитал x · 1 мин 1 с</muted>",
		]);
		assert.deepEqual(render("compact-tool-history-block", { id: "b2", data: { items: [] } }), []);
		assert.deepEqual(render("compact-tool-history-block", { id: "b3", data: "garbage" }), []);

		const group = {
			id: "g1",
			data: {
				calls: [
					{ id: "1", toolName: "read", args: { path: "a.ts" }, description: "read a.ts", done: true, isError: false },
					{ id: "2", toolName: "read", description: "read b.ts", done: true, isError: false },
					{ id: "3", toolName: "grep", description: "grep /x/ in src", done: true, isError: false },
					{ id: "4", toolName: "bash", description: "$ git status", done: true, isError: false },
					{ id: "5", toolName: "bash", description: "$ make all", done: true, isError: true },
					{ id: "6", toolName: "mcp", description: "mcp thing", done: true, isError: false },
				],
			},
		};
		assert.deepEqual(render("compact-tool-group", group), [
			" <muted>✓ Прочитал a.ts</muted>",
			" <muted>✓ Прочитал b.ts</muted>",
			" <muted>✓ Выполнил поиск: /x/ in src</muted>",
			" <muted>✓ Проверил состояние Git</muted>",
			" <error>✗ Ошибка команды: make all</error>",
			" <muted>✓ Завершил mcp thing</muted>",
		]);
	});

	test("indexRestoredHistory ignores malformed entries", () => {
		const index = indexRestoredHistory([null, 5, "x", { type: "custom", customType: "compact-tool-history" }, { type: "message" }]);
		assert.equal(index.groups.size + index.hidden.size, 0);
	});
});

describe("bad input", () => {
	const huge = `${"x".repeat(3 * 1024 * 1024)}\n${"y ".repeat(1024 * 1024)}`;
	const nasty = "\x1b[31mred\x1b]0;title\x07 \ud800 \udc00 \x00\x08\x9b end";
	const argsCases: unknown[] = [
		undefined,
		null,
		42,
		"string",
		[],
		{ path: 5, command: {}, pattern: [], offset: "x", limit: null, edits: "no", content: 7, queries: "q", urls: [1, null] },
		{ path: nasty, command: nasty, pattern: nasty, glob: nasty, content: nasty, timeout: nasty },
		Object.defineProperty({}, "path", {
			get() {
				throw new Error("getter");
			},
		}),
	];
	const results: unknown[] = [undefined, null, "text", { content: "x" }, { content: [null, { type: "text", text: 5 }] }, { content: [{ type: "text", text: nasty }] }];
	const names = ["read", "bash", "write", "edit", "find", "grep", "ls", "web_search", "fetch_content", "get_search_content", "other", ""];

	function assertSafeLines(rendered: string[]): void {
		for (const line of rendered) {
			// The terminal library adds its own style resets when it cuts a line.
			const own = line.replace(/\x1b\[[0-9;]*m/g, "");
			assert.ok(!/[\x00-\x08\x0b-\x1f\x7f-\x9f]|\[31m/.test(own), JSON.stringify(own.slice(0, 80)));
			assert.ok(!/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/.test(own));
		}
	}

	function renderAll(name: string, args: unknown, result: unknown, isError: boolean, expandedCases: boolean[]): void {
		for (const expanded of expandedCases) {
			for (const isPartial of [false, true]) {
				const context = renderContext({ args, expanded, isPartial, isError });
				assertSafeLines(lines(renderToolCall(name, args, theme, context), 120));
				const shown = lines(renderToolResult(name, result as any, { expanded, isPartial }, theme, context), 120);
				assertSafeLines(shown);
				if (!expanded && isPartial) assert.ok(shown.length <= 10);
			}
		}
	}

	test("wrong types, control characters and broken text never throw nor reach the terminal raw", () => {
		for (const name of names) {
			for (const args of argsCases) {
				describeToolCall(name, args);
				statusForTool(name, args);
				describeReadTarget(args);
				for (const isError of [false, true]) {
					for (const result of results) {
						statusAfterTool(name, args, isError, result);
						assertSafeLines([historyLine({ text: completedToolDescription(name, args, isError, result), isError }, theme)]);
						renderAll(name, args, result, isError, [false, true]);
					}
				}
			}
		}
		for (const value of [undefined, null, 5, {}, nasty]) {
			redactCommand(value);
			describeHttpRequest(value);
			statusFromPrompt(value);
			compactText(value);
			shortenPath(value);
		}
	});

	test("megabytes of arguments and output stay one short line each", () => {
		const args = { path: huge, command: huge, pattern: huge, glob: huge, content: huge, queries: [huge], urls: [huge] };
		const result = { content: [{ type: "text", text: huge }] };
		for (const name of names) {
			for (const text of [describeToolCall(name, args), statusForTool(name, args), statusAfterTool(name, args, false, result), completedToolDescription(name, args, true, result)]) {
				assert.ok(text.length < 400, `${name}: ${text.length}`);
			}
			// The expanded view shows everything by design; the collapsed one must stay small.
			renderAll(name, args, result, false, [false]);
		}
		for (const value of [huge]) {
			assert.ok(redactCommand(value).length > 0);
			assert.equal(describeHttpRequest(value), "");
			assert.equal(statusFromPrompt(value), "Разбираюсь с задачей…");
			assert.equal(Array.from(compactText(value)).length, 100);
		}
	});

	test("event hooks and entry renderers swallow malformed events", () => {
		const { handlers, renderers } = loadExtension();
		const { ctx } = fakeContext("tui", [null, { type: "custom" }]);
		const brokenUi = { mode: "tui", ui: {}, sessionManager: {} } as unknown as ExtensionContext;
		const events: unknown[] = [undefined, null, {}, { toolCallId: 5, toolName: null, args: huge, result: nasty, isError: "yes", assistantMessageEvent: 3, prompt: {} }, { toolName: "bash", args: { command: nasty } }];
		for (const handler of handlers.values()) {
			for (const event of events) {
				for (const context of [ctx, brokenUi, undefined as unknown as ExtensionContext]) {
					assert.doesNotThrow(() => handler(event, context));
				}
			}
		}
		for (const renderer of renderers.values()) {
			for (const data of [undefined, null, 5, { items: [null, { text: 5 }, { text: nasty, durationMs: -1 }] }, { calls: [null, 1, { toolName: 7 }] }]) {
				assert.doesNotThrow(() => lines(renderer({ type: "custom", id: "e", customType: "t", data }, { expanded: false }, theme)));
			}
		}
	});
});
