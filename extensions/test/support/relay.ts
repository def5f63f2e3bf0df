// Test helpers: a stand-in relay on 127.0.0.1 and a stand-in `tl pi-bootstrap`.
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import http from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";

export interface RelayRequest {
  method: string;
  url: string;
  headers: http.IncomingHttpHeaders;
  body: Record<string, unknown>;
}

export type RelayHandler = (request: RelayRequest, response: http.ServerResponse) => void;

export interface Relay {
  url: string;
  requests: RelayRequest[];
  close(): Promise<void>;
}

export async function startRelay(handler: RelayHandler): Promise<Relay> {
  const requests: RelayRequest[] = [];
  const server = http.createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on("data", (chunk: Buffer) => chunks.push(chunk));
    req.on("end", () => {
      const text = Buffer.concat(chunks).toString("utf8");
      const request: RelayRequest = {
        method: req.method ?? "",
        url: req.url ?? "",
        headers: req.headers,
        body: text === "" ? {} : (JSON.parse(text) as Record<string, unknown>),
      };
      requests.push(request);
      handler(request, res);
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}`,
    requests,
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}

export function sseEvent(data: Record<string, unknown>): string {
  return `event: ${String(data.type)}\ndata: ${JSON.stringify(data)}\n\n`;
}

/** The events of one complete text answer, as the Responses API streams them. */
export function textAnswerEvents(text: string): string[] {
  const item = { type: "message", id: "msg_1", role: "assistant", status: "in_progress", content: [] };
  const part = { type: "output_text", text: "", annotations: [] };
  return [
    sseEvent({ type: "response.created", response: { id: "resp_1", status: "in_progress", output: [] } }),
    sseEvent({ type: "response.in_progress", response: { id: "resp_1", status: "in_progress", output: [] } }),
    sseEvent({ type: "response.output_item.added", output_index: 0, item }),
    sseEvent({ type: "response.content_part.added", item_id: "msg_1", output_index: 0, content_index: 0, part }),
    sseEvent({ type: "response.output_text.delta", item_id: "msg_1", output_index: 0, content_index: 0, delta: text }),
    sseEvent({ type: "response.output_text.done", item_id: "msg_1", output_index: 0, content_index: 0, text }),
    sseEvent({
      type: "response.content_part.done",
      item_id: "msg_1",
      output_index: 0,
      content_index: 0,
      part: { ...part, text },
    }),
    sseEvent({
      type: "response.output_item.done",
      output_index: 0,
      item: { ...item, status: "completed", content: [{ ...part, text }] },
    }),
    sseEvent({
      type: "response.completed",
      response: {
        id: "resp_1",
        status: "completed",
        usage: { input_tokens: 11, output_tokens: 4, total_tokens: 15, input_tokens_details: { cached_tokens: 2 } },
      },
    }),
  ];
}

export function answerWith(text: string): RelayHandler {
  return (_request, response) => {
    response.writeHead(200, { "content-type": "text/event-stream" });
    for (const event of textAnswerEvents(text)) response.write(event);
    response.end();
  };
}

export function refuseWith(status: number, body: string): RelayHandler {
  return (_request, response) => {
    response.writeHead(status, { "content-type": "application/json" });
    response.end(body);
  };
}

export interface Scratch {
  dir: string;
  file(name: string): string;
  /** A stand-in launcher that prints `stdout` for `pi-bootstrap`, or fails with `stderr`. */
  bootstrapScript(stdout: string, options?: { stderr?: string; status?: number }): string;
  remove(): void;
}

export function scratch(): Scratch {
  const dir = mkdtempSync(path.join(tmpdir(), "tarnline-test-"));
  const file = (name: string) => path.join(dir, name);
  return {
    dir,
    file,
    bootstrapScript(stdout, options = {}) {
      const script = file("tl");
      const lines = [
        "#!/bin/sh",
        'if [ "$1" != "pi-bootstrap" ] || [ "$#" -ne 1 ]; then echo "unexpected arguments: $*" >&2; exit 64; fi',
        `cat <<'TL_EOF'\n${stdout}\nTL_EOF`,
      ];
      if (options.stderr !== undefined) lines.push(`echo '${options.stderr}' >&2`);
      lines.push(`exit ${options.status ?? 0}`);
      writeFileSync(script, `${lines.join("\n")}\n`);
      chmodSync(script, 0o755);
      return script;
    },
    remove: () => rmSync(dir, { recursive: true, force: true }),
  };
}

export function bootstrapDocument(relayUrl: string, overrides: Record<string, unknown> = {}): string {
  return JSON.stringify({
    version: 1,
    relayUrl,
    authToken: "tok-123",
    providers: [
      {
        kind: "codex",
        relayProviderId: "prov-first",
        models: ["gpt-6.1-sol", "gpt-6-luna"],
        modelInfo: [{ id: "gpt-6.1-sol", label: "Sol", default: true }, { id: "gpt-6-luna" }],
      },
    ],
    ...overrides,
  });
}
