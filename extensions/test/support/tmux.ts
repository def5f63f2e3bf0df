// Test helper: the real Pi on a real terminal, in a private tmux server whose socket
// lives in the test's scratch folder.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { fileURLToPath } from "node:url";
import type { Scratch } from "./relay.ts";

export const piCli = path.resolve(
  path.dirname(fileURLToPath(import.meta.url)),
  "..",
  "..",
  "node_modules",
  "@earendil-works",
  "pi-coding-agent",
  "dist",
  "cli.js",
);

export interface PiTerminal {
  /** The visible screen. */
  screen(): string;
  /** Types text into Pi's editor; with `enter`, sends it. */
  type(text: string, options?: { enter?: boolean }): void;
  keys(...keys: string[]): void;
  /** Waits until `found` accepts the screen and returns that screen. */
  waitFor(what: string, found: (screen: string) => boolean): Promise<string>;
  /** Starts Pi with these arguments and waits for its start screen. */
  start(env: Record<string, string>, args: string[]): Promise<void>;
  /** Quits Pi the way a person does (Ctrl+C twice) and waits until it is gone. */
  quit(): Promise<void>;
  /** Ends the tmux server and everything in it. */
  close(): void;
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** Polls `check` until it gives a value; the limit only stops a test that went wrong. */
export async function eventually<T>(what: string, check: () => T | undefined, describe = () => ""): Promise<T> {
  const deadline = Date.now() + 60_000;
  while (Date.now() < deadline) {
    const value = check();
    if (value !== undefined) return value;
    await sleep(200);
  }
  assert.fail(`${what} never happened${describe() ? `; ${describe()}` : ""}`);
}

export function piTerminal(work: Scratch, size = { columns: 150, rows: 45 }, entry = piCli): PiTerminal {
  const socket = work.file("tmux.sock");
  const tmux = (...args: string[]): string =>
    execFileSync("tmux", ["-S", socket, ...args], { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
  const screen = () => tmux("capture-pane", "-p", "-t", "pi");
  const terminal: PiTerminal = {
    screen,
    type(text, options = {}) {
      tmux("send-keys", "-t", "pi", "-l", text);
      if (options.enter) tmux("send-keys", "-t", "pi", "Enter");
    },
    keys(...keys) {
      tmux("send-keys", "-t", "pi", ...keys);
    },
    async waitFor(what, found) {
      let last = "";
      return eventually(
        what,
        () => {
          last = screen();
          return found(last) ? last : undefined;
        },
        () => `the screen:\n${last}`,
      );
    },
    async start(env, args) {
      const command = ["env", ...Object.entries(env).map(([key, value]) => `${key}=${value}`), process.execPath, entry, ...args];
      tmux(
        "new-session",
        "-d",
        "-s",
        "pi",
        "-x",
        String(size.columns),
        "-y",
        String(size.rows),
        "-c",
        work.dir,
        command.map(shellQuote).join(" "),
      );
      await terminal.waitFor("Pi's start screen", (text) => text.includes("pi v0.87.1"));
    },
    async quit() {
      tmux("send-keys", "-t", "pi", "C-c", "C-c");
      await eventually("Pi quitting", () => {
        try {
          tmux("has-session", "-t", "pi");
          return undefined;
        } catch {
          return true;
        }
      });
    },
    close() {
      try {
        tmux("kill-server");
      } catch {
        // already gone
      }
    },
  };
  return terminal;
}

function shellQuote(word: string): string {
  return `'${word.replace(/'/g, `'\\''`)}'`;
}
