// The fullscreen clipboard bridge and the native clipboard writer.
import assert from "node:assert/strict";
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { describe, test } from "node:test";
import {
  CLIPBOARD_WIDGET_KEY,
  MAX_CLIPBOARD_BYTES,
  clipboardAuthority,
  clipboardPayloadAllowed,
  createNativeClipboardWriter,
  decodeOsc52,
  installFullscreenClipboard,
  parseSelectionMouseReport,
  registerFullscreenClipboardLifecycle,
  resolveFullscreenClipboardTarget,
  type FullscreenClipboardOptions,
  type ProcessStarter,
} from "../tarnline.ts";
import { Text, TuiAltScreen, type Terminal } from "@earendil-works/pi-tui";
// Pi hands extensions this stable reference instead of the UI object itself.
import { createInteractiveTuiReference } from "../node_modules/@earendil-works/pi-coding-agent/dist/modes/interactive/tui-renderer.js";
import { fakePi, fakeUI } from "./support/fake-pi.ts";
import { scratch } from "./support/relay.ts";

const CTRL_C = "\x03";
const CMD_C = "\x1b[99;9u"; // super+c in the kitty keyboard protocol
const PRESS = "\x1b[<0;3;4M";
const DRAG = "\x1b[<32;9;4M";
const RELEASE = "\x1b[<0;9;4m";
const WHEEL = "\x1b[<64;3;4M";
const EXECUTABLE = "/Users/me/.tarnline/bin/tl";

/**
 * Models the parts of Pi's fullscreen UI that the bridge wraps: input listeners run in
 * order and a consumed input never reaches the focused component; a mouse release
 * copies the selection (copy-on-select), through OSC 52 on Pi 0.84.1.
 */
class FakeFullscreenUI {
  readonly mode: string = "fullscreen";
  readonly editor = { name: "editor" };
  focusedComponent: unknown = this.editor;
  terminal = { written: [] as string[], write: (data: string) => void this.terminal.written.push(data) };
  flashes: string[] = [];
  reachedPi: string[] = [];
  piCopies: string[] = [];
  overlay = false;
  private selection: string | undefined;
  private pendingSelection = "";
  private listeners: ((data: string) => { consume?: boolean } | undefined)[] = [];

  constructor() {
    this.addInputListener((data) => this.handleViewportInput(data));
  }

  input(data: string): void {
    for (const listener of [...this.listeners]) {
      if (listener(data)?.consume) return;
    }
    this.reachedPi.push(data);
  }

  select(text: string): void {
    this.pendingSelection = text;
    this.input(PRESS);
    this.input(DRAG);
    this.input(RELEASE);
  }

  addInputListener(listener: (data: string) => { consume?: boolean } | undefined): () => void {
    this.listeners.push(listener);
    return () => {
      this.listeners = this.listeners.filter((l) => l !== listener);
    };
  }

  handleViewportInput(data: string): { consume: boolean } | undefined {
    const sgr = /^\x1b\[<(\d+);\d+;\d+([Mm])$/.exec(data);
    if (!sgr) return undefined;
    const button = Number(sgr[1]);
    if ((button & 64) === 0) this.handleSelectionMouseEvent({ button, release: sgr[2] === "m" });
    return { consume: true };
  }

  handleSelectionMouseEvent(event: { button: number; release: boolean }): void {
    if (event.release) {
      void this.copySelectionToClipboard();
      return;
    }
    if ((event.button & 32) !== 0) {
      this.selection = this.pendingSelection;
      return;
    }
    this.selection = undefined;
  }

  getSelectionBounds(): object | undefined {
    return this.selection ? { start: 0, end: this.selection.length } : undefined;
  }

  getActiveSelectionText(): string | undefined {
    return this.selection;
  }

  async copySelectionToClipboard(): Promise<boolean> {
    const text = this.selection;
    if (!text) return false;
    this.piCopies.push(text);
    this.terminal.write("\x1b[?25l");
    this.terminal.write(`\x1b]52;c;${Buffer.from(text).toString("base64")}\x07`);
    this.flash("Copied!");
    return true;
  }

  async copyActiveSelectionToClipboard(): Promise<boolean> {
    return this.copySelectionToClipboard();
  }

  setFocus(component: unknown): void {
    this.focusedComponent = component;
  }

  showOverlay(component: unknown): object {
    this.overlay = true;
    this.setFocus(component);
    return {};
  }

  hasOverlay(): boolean {
    return this.overlay;
  }

  flash(message: string): void {
    this.flashes.push(message);
  }
}

class FakeOldFullscreenUI extends FakeFullscreenUI {}
// Pi 0.84.1 has no active-selection methods.
Object.defineProperty(FakeOldFullscreenUI.prototype, "getActiveSelectionText", { value: undefined });
Object.defineProperty(FakeOldFullscreenUI.prototype, "copyActiveSelectionToClipboard", { value: undefined });

interface Harness {
  ui: FakeFullscreenUI;
  writes: string[];
  notices: { message: string; level: string }[];
  release(ok?: boolean): void;
  options: FullscreenClipboardOptions;
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

function harness(overrides: Partial<FullscreenClipboardOptions> = {}, ui = new FakeFullscreenUI()): Harness {
  const writes: string[] = [];
  const notices: { message: string; level: string }[] = [];
  const pending: { resolve: () => void; reject: (e: Error) => void }[] = [];
  const options: FullscreenClipboardOptions = {
    platform: "darwin",
    env: { TL_BOOTSTRAP_EXECUTABLE: EXECUTABLE },
    piVersion: "0.87.1",
    writeText: (text) =>
      new Promise<void>((resolve, reject) => {
        writes.push(text);
        pending.push({ resolve, reject });
      }),
    notify: (message, level) => notices.push({ message, level }),
    ...overrides,
  };
  return {
    ui,
    writes,
    notices,
    options,
    release(ok = true) {
      const next = pending.shift();
      if (!next) return;
      if (ok) next.resolve();
      else next.reject(new Error("helper failed"));
    },
  };
}

describe("authority and payload", () => {
  test("only launcher sessions on macOS or Windows, and not over SSH outside the desktop app", () => {
    const base = { TL_BOOTSTRAP_EXECUTABLE: EXECUTABLE };
    const cases: [string, Record<string, string | undefined>, boolean][] = [
      ["darwin", base, true],
      ["win32", { TL_BOOTSTRAP_EXECUTABLE: "C:\\Users\\me\\tl.exe" }, true],
      ["linux", base, false],
      ["darwin", {}, false],
      ["darwin", { TL_BOOTSTRAP_EXECUTABLE: "bin/tl" }, false],
      ["darwin", { ...base, SSH_CONNECTION: "1.2.3.4 5 6.7.8.9 22" }, false],
      ["darwin", { ...base, SSH_TTY: "/dev/ttys001" }, false],
      ["darwin", { ...base, SSH_CLIENT: "x", TL_DESKTOP_SESSION: "1" }, true],
      ["darwin", { ...base, SSH_CLIENT: "x", TL_DESKTOP_CHAT_ID: "chat" }, true],
      ["darwin", { ...base, SSH_CLIENT: "x", TL_DESKTOP_SESSION: "0" }, false],
    ];
    for (const [platform, env, expected] of cases) {
      assert.equal(clipboardAuthority(platform, env), expected, `${platform} ${JSON.stringify(env)}`);
    }
  });

  test("payload: no NUL, at most 8 MiB of UTF-8", () => {
    assert.equal(clipboardPayloadAllowed("hello"), true);
    assert.equal(clipboardPayloadAllowed("a\0b"), false);
    assert.equal(clipboardPayloadAllowed("x".repeat(MAX_CLIPBOARD_BYTES)), true);
    assert.equal(clipboardPayloadAllowed("x".repeat(MAX_CLIPBOARD_BYTES + 1)), false);
    assert.equal(clipboardPayloadAllowed("я".repeat(MAX_CLIPBOARD_BYTES / 2 + 1)), false);
  });

  test("mouse reports that belong to a selection", () => {
    const cases: [string, ReturnType<typeof parseSelectionMouseReport>][] = [
      ["\x1b[<0;10;5M", { press: true, release: false }],
      ["\x1b[<0;10;5m", { press: false, release: true }],
      ["\x1b[<32;10;5M", { press: false, release: false }],
      ["\x1b[<4;10;5M", { press: true, release: false }], // modifier bits do not matter
      ["\x1b[<2;10;5M", undefined],
      ["\x1b[<64;10;5M", undefined],
      ["\x1b[<65;10;5M", undefined],
      ["\x1b[M" + String.fromCharCode(32, 40, 40), { press: true, release: false }],
      ["\x1b[M" + String.fromCharCode(35, 40, 40), { press: false, release: true }],
      ["\x1b[M" + String.fromCharCode(33, 40, 40), undefined],
      ["\x1b[M" + String.fromCharCode(96, 40, 40), undefined],
      ["a", undefined],
    ];
    for (const [data, expected] of cases) assert.deepEqual(parseSelectionMouseReport(data), expected, JSON.stringify(data));
  });

  test("OSC 52 decoding takes exactly one whole sequence", () => {
    const encoded = Buffer.from("привет").toString("base64");
    assert.equal(decodeOsc52(`\x1b]52;c;${encoded}\x07`), "привет");
    assert.equal(decodeOsc52(`x\x1b]52;c;${encoded}\x07`), undefined);
    assert.equal(decodeOsc52(`\x1b]52;p;${encoded}\x07`), undefined);
  });
});

describe("resolving the live UI object", () => {
  test("finds the object behind a wrapper and leaves no probe behind", () => {
    const live = new FakeFullscreenUI();
    assert.equal(resolveFullscreenClipboardTarget(live), live);
    const bound = new Proxy(live, {
      get(target, key) {
        const value = Reflect.get(target, key);
        return typeof value === "function" ? value.bind(target) : value;
      },
    });
    assert.equal(resolveFullscreenClipboardTarget(bound), live);
    assert.deepEqual(Object.getOwnPropertySymbols(live), []);
  });

  test("no target when the probe cannot be stored or removed", () => {
    assert.equal(resolveFullscreenClipboardTarget(Object.freeze({})), undefined);
    assert.equal(resolveFullscreenClipboardTarget(null), undefined);
    const sticky = new Proxy({}, { deleteProperty: () => false });
    assert.equal(resolveFullscreenClipboardTarget(sticky), undefined);
    const throwing = new Proxy({}, { set: () => { throw new Error("no"); } });
    assert.equal(resolveFullscreenClipboardTarget(throwing), undefined);
  });
});

describe("fullscreen clipboard bridge", () => {
  test("release copies nothing; Ctrl+C copies, flashes and does not reach Pi", async () => {
    const h = harness();
    const dispose = installFullscreenClipboard(h.ui, h.options);
    h.ui.select("selected words");
    await settle();
    assert.deepEqual(h.writes, []);
    assert.deepEqual(h.ui.piCopies, []);
    h.ui.input(CTRL_C);
    await settle();
    assert.deepEqual(h.writes, ["selected words"]);
    assert.deepEqual(h.ui.reachedPi, []);
    h.release();
    await settle();
    assert.deepEqual(h.ui.flashes, ["Copied!"]);
    // Pi's own Ctrl+X path copies through the bridge as well.
    await h.ui.copyActiveSelectionToClipboard();
    assert.deepEqual(h.writes, ["selected words", "selected words"]);
    dispose();
  });

  test("copy keys without a fresh selection", async () => {
    const h = harness();
    installFullscreenClipboard(h.ui, h.options);
    h.ui.input(CTRL_C);
    h.ui.input(CMD_C);
    assert.deepEqual(h.ui.reachedPi, [CTRL_C]);

    const stale: [string, (ui: FakeFullscreenUI) => void][] = [
      ["typing", (ui) => ui.input("x")],
      ["scrolling", (ui) => ui.input(WHEEL)],
      ["moving the focus", (ui) => ui.setFocus({ name: "other" })],
      ["showing an overlay", (ui) => ui.showOverlay({ name: "overlay" })],
    ];
    for (const [name, spoil] of stale) {
      const s = harness();
      installFullscreenClipboard(s.ui, s.options);
      s.ui.select("text");
      spoil(s.ui);
      s.ui.reachedPi.length = 0;
      s.ui.input(CTRL_C);
      await settle();
      assert.deepEqual(s.writes, [], name);
      assert.deepEqual(s.ui.reachedPi, [CTRL_C], name);
    }
  });

  test("Cmd+C copies on macOS only", async () => {
    const mac = harness();
    installFullscreenClipboard(mac.ui, mac.options);
    mac.ui.select("mac text");
    mac.ui.input(CMD_C);
    await settle();
    assert.deepEqual(mac.writes, ["mac text"]);

    const win = harness({ platform: "win32", env: { TL_BOOTSTRAP_EXECUTABLE: "C:\\tl\\tl.exe" } });
    installFullscreenClipboard(win.ui, win.options);
    win.ui.select("win text");
    win.ui.input(CMD_C);
    await settle();
    assert.deepEqual(win.writes, []);
    assert.deepEqual(win.ui.reachedPi, [CMD_C]);
  });

  test("the queue holds eight copies, in order; failures and oversized selections are reported", async () => {
    const h = harness();
    installFullscreenClipboard(h.ui, h.options);
    for (let i = 1; i <= 9; i++) {
      h.ui.select(`copy ${i}`);
      h.ui.input(CTRL_C);
    }
    await settle();
    assert.deepEqual(h.notices, [{ message: "Clipboard copy queue is full.", level: "warning" }]);
    assert.deepEqual(h.writes, ["copy 1"]);
    h.release(false);
    for (let i = 0; i < 7; i++) {
      await settle();
      h.release();
    }
    await settle();
    assert.deepEqual(h.writes, ["copy 1", "copy 2", "copy 3", "copy 4", "copy 5", "copy 6", "copy 7", "copy 8"]);
    assert.deepEqual(h.notices.slice(1), [{ message: "Clipboard copy failed.", level: "error" }]);
    assert.equal(h.ui.flashes.filter((f) => f === "Copied!").length, 7);

    h.notices.length = 0;
    h.ui.select("x".repeat(9 * 1024 * 1024));
    h.ui.input(CTRL_C);
    await settle();
    assert.deepEqual(h.notices, [{ message: "Clipboard selection is too large or unsupported.", level: "warning" }]);
  });

  test("disposal aborts the running write, restores Pi's methods and hands Ctrl+C back", async () => {
    let aborted = false;
    const h = harness({
      writeText: (_text, signal) =>
        new Promise<void>((_resolve, reject) => {
          signal?.addEventListener("abort", () => {
            aborted = true;
            reject(new Error("aborted"));
          });
        }),
    });
    const dispose = installFullscreenClipboard(h.ui, h.options);
    assert.ok(Object.hasOwn(h.ui, "copySelectionToClipboard"));
    h.ui.select("text");
    h.ui.input(CTRL_C);
    await settle();
    dispose();
    dispose();
    await settle();
    assert.equal(aborted, true);
    assert.deepEqual(h.notices, []);
    for (const name of ["copySelectionToClipboard", "copyActiveSelectionToClipboard", "handleSelectionMouseEvent", "handleViewportInput", "setFocus", "showOverlay"]) {
      assert.equal(Object.hasOwn(h.ui, name), false, name);
    }
    h.ui.reachedPi.length = 0;
    h.ui.select("again");
    await settle();
    assert.deepEqual(h.ui.piCopies, ["again"], "Pi copies on release again");
    h.ui.input(CTRL_C);
    assert.deepEqual(h.ui.reachedPi, [CTRL_C]);
  });

  test("one bridge per UI object, however many references", () => {
    const h = harness();
    const first = installFullscreenClipboard(h.ui, h.options);
    const wrapper = new Proxy(h.ui, {
      get(target, key) {
        const value = Reflect.get(target, key);
        return typeof value === "function" ? value.bind(target) : value;
      },
    });
    const second = installFullscreenClipboard(wrapper, h.options);
    assert.equal(first, second);
    first();
    assert.equal(Object.hasOwn(h.ui, "setFocus"), false);
  });

  test("stays passive where it may not act", () => {
    const passive: [string, Partial<FullscreenClipboardOptions>, string[]][] = [
      ["Linux", { platform: "linux" }, []],
      ["SSH", { env: { TL_BOOTSTRAP_EXECUTABLE: EXECUTABLE, SSH_TTY: "/dev/pts/1" } }, []],
      ["no launcher", { env: {} }, []],
      ["unknown Pi", { piVersion: "0.90.0" }, ["Fullscreen native clipboard is unavailable for this Pi runtime."]],
    ];
    for (const [name, overrides, notices] of passive) {
      const h = harness(overrides);
      installFullscreenClipboard(h.ui, h.options);
      assert.equal(Object.hasOwn(h.ui, "copySelectionToClipboard"), false, name);
      assert.deepEqual(h.notices.map((n) => n.message), notices, name);
    }
    const regular = harness();
    Object.defineProperty(regular.ui, "mode", { value: "regular" });
    installFullscreenClipboard(regular.ui, regular.options);
    assert.equal(Object.hasOwn(regular.ui, "setFocus"), false);
    assert.deepEqual(regular.notices, []);

    const incomplete = harness();
    Object.defineProperty(incomplete.ui, "getSelectionBounds", { value: undefined });
    installFullscreenClipboard(incomplete.ui, incomplete.options);
    assert.deepEqual(incomplete.notices.map((n) => n.message), ["Fullscreen native clipboard is unavailable for this Pi runtime."]);
  });

  test("Pi 0.84.1: the OSC 52 copy is kept from the terminal, other output passes", async () => {
    const h = harness({ piVersion: "0.84.1" }, new FakeOldFullscreenUI());
    installFullscreenClipboard(h.ui, h.options);
    h.ui.select("old pi text");
    await settle();
    assert.deepEqual(h.ui.terminal.written, []);
    h.ui.input(CTRL_C);
    await settle();
    assert.deepEqual(h.writes, ["old pi text"]);
    assert.deepEqual(h.ui.terminal.written, ["\x1b[?25l"]);
    assert.deepEqual(h.ui.flashes, [], "Pi's own Copied! is swallowed");
    h.release();
    await settle();
    assert.deepEqual(h.ui.flashes, ["Copied!"]);
  });

  test("lifecycle: the widget installs the bridge and session shutdown removes it", async () => {
    const pi = fakePi();
    const writes: string[] = [];
    registerFullscreenClipboardLifecycle(pi.api, {
      platform: "darwin",
      env: { TL_BOOTSTRAP_EXECUTABLE: EXECUTABLE },
      piVersion: "0.87.1",
      writeText: async (text) => void writes.push(text),
    });
    const { ui: ctxUI, widgets } = fakeUI();
    await pi.emit("session_start", { reason: "startup" }, { mode: "print", hasUI: false, ui: ctxUI });
    assert.equal(widgets.length, 0);
    await pi.emit("session_start", { reason: "startup" }, { mode: "tui", hasUI: true, ui: ctxUI });
    assert.equal(widgets.length, 1);
    assert.equal(widgets[0]!.key, CLIPBOARD_WIDGET_KEY);
    const live = new FakeFullscreenUI();
    const factory = widgets[0]!.content as (tui: unknown) => { render(width: number): string[] };
    const component = factory(live);
    assert.deepEqual(component.render(80), []);
    assert.ok(Object.hasOwn(live, "setFocus"));
    live.select("from widget");
    live.input(CTRL_C);
    await settle();
    assert.deepEqual(writes, ["from widget"]);
    await pi.emit("session_shutdown", {}, { mode: "tui", hasUI: true, ui: ctxUI });
    assert.equal(Object.hasOwn(live, "setFocus"), false);
  });
});

describe("the bridge on Pi's own fullscreen UI", () => {
  /** A terminal of fixed size that records output and lets the test type. */
  class ScriptedTerminal implements Terminal {
    output = "";
    private onInput: (data: string) => void = () => undefined;
    start(onInput: (data: string) => void): void {
      this.onInput = onInput;
    }
    stop(): void {}
    async drainInput(): Promise<void> {}
    write(data: string): void {
      this.output += data;
    }
    get columns(): number {
      return 60;
    }
    get rows(): number {
      return 12;
    }
    get kittyProtocolActive(): boolean {
      return false;
    }
    moveBy(): void {}
    hideCursor(): void {}
    showCursor(): void {}
    clearLine(): void {}
    clearFromCursor(): void {}
    clearScreen(): void {}
    setTitle(): void {}
    setProgress(): void {}
    type(data: string): void {
      this.onInput(data);
    }
  }

  test("a mouse selection in Pi's alternate screen is copied by the bridge on Ctrl+C, never on release", async (t) => {
    const terminal = new ScriptedTerminal();
    const piCopies: string[] = [];
    // Pi's fullscreen mode builds its UI like this, with its own clipboard copier.
    const tui = new TuiAltScreen(terminal, false, undefined, {
      copySelection: async (text) => {
        piCopies.push(text);
        return true;
      },
    });
    const editorInput: string[] = [];
    const editor = { render: () => ["> draft"], invalidate: () => undefined, handleInput: (data: string) => void editorInput.push(data) };
    tui.addChild(new Text("Selected words stay here", 0, 0));
    tui.addChild(editor);
    tui.setFocus(editor);
    tui.start();
    t.after(() => tui.stop());
    tui.renderNow(true);

    const writes: string[] = [];
    const dispose = installFullscreenClipboard(createInteractiveTuiReference(() => tui), {
      platform: "darwin",
      env: { TL_BOOTSTRAP_EXECUTABLE: EXECUTABLE },
      piVersion: "0.87.1",
      writeText: async (text) => void writes.push(text),
      notify: (message) => assert.fail(`unexpected notice: ${message}`),
    });
    // Press on the first cell, drag to the end of "Selected words", release (SGR, 1-based).
    const selectFirstWords = () => {
      terminal.type("\x1b[<0;1;1M");
      terminal.type("\x1b[<32;14;1M");
      terminal.type("\x1b[<0;14;1m");
    };
    selectFirstWords();
    await settle();
    assert.deepEqual(piCopies, [], "Pi copied on release");
    assert.deepEqual(writes, []);

    terminal.type(CTRL_C);
    await settle();
    assert.deepEqual(writes, ["Selected words"]);
    assert.deepEqual(editorInput, [], "Ctrl+C reached the editor");
    tui.renderNow();
    assert.match(terminal.output, /Copied!/);
    // Pi's own Ctrl+X copy of the active selection takes the same way.
    await tui.copyActiveSelectionToClipboard();
    assert.deepEqual(writes, ["Selected words", "Selected words"]);
    assert.deepEqual(piCopies, []);

    // Without the bridge Pi copies on release again, and Ctrl+C is the editor's.
    dispose();
    selectFirstWords();
    await settle();
    assert.deepEqual(piCopies, ["Selected words"]);
    terminal.type(CTRL_C);
    assert.deepEqual(editorInput, [CTRL_C]);
  });
});

describe("native clipboard writer", () => {
  const shellStarter =
    (script: string, calls: { command: string; args: readonly string[] }[] = []): ProcessStarter =>
    (command, args, options) => {
      calls.push({ command, args });
      return spawn("/bin/sh", ["-c", script], options);
    };

  test("macOS and Windows helpers receive the text on standard input", async (t) => {
    const work = scratch();
    t.after(() => work.remove());
    const out = work.file("clip.txt");
    const calls: { command: string; args: readonly string[] }[] = [];
    const mac = createNativeClipboardWriter("darwin", {}, shellStarter(`cat > '${out}'`, calls));
    await mac("Привет, clipboard");
    assert.equal(readFileSync(out, "utf8"), "Привет, clipboard");
    assert.equal(calls[0]!.command, "/usr/bin/osascript");
    assert.deepEqual(calls[0]!.args.slice(0, 3), ["-l", "JavaScript", "-e"]);

    const win = createNativeClipboardWriter("win32", { WINDIR: "D:\\Win" }, shellStarter(`cat > '${out}'`, calls));
    await win("windows text");
    assert.equal(readFileSync(out, "utf8"), "windows text");
    assert.equal(calls[1]!.command, "D:\\Win\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
    assert.deepEqual(calls[1]!.args.slice(0, 4), ["-NoProfile", "-NonInteractive", "-Sta", "-Command"]);
  });

  test("failures reject with the native failure message", async () => {
    const failure = /^Error: Native clipboard write failed\.$/;
    await assert.rejects(createNativeClipboardWriter("linux", {})("text"), failure);
    const failing = createNativeClipboardWriter("darwin", {}, shellStarter("cat >/dev/null; exit 3"));
    await assert.rejects(failing("text"), failure);
    const ok = createNativeClipboardWriter("darwin", {}, shellStarter("cat >/dev/null"));
    await assert.rejects(ok("a\0b"), failure);
    await assert.rejects(ok("text", AbortSignal.abort()), failure);
    const broken: ProcessStarter = () => {
      throw new Error("spawn failed");
    };
    await assert.rejects(createNativeClipboardWriter("darwin", {}, broken)("text"), failure);
  });

  /** Starts each helper with the next script and remembers the children. */
  const scriptedStarter = (scripts: string[], children: ChildProcess[]): ProcessStarter => {
    return (_command, _args, options) => {
      const child = spawn("/bin/sh", ["-c", scripts[children.length] ?? "exit 99"], options);
      children.push(child);
      return child;
    };
  };
  const hasEnded = (child: ChildProcess) => child.exitCode !== null || child.signalCode !== null;
  const waitFor = async (done: () => boolean) => {
    while (!done()) await new Promise((resolve) => setTimeout(resolve, 10));
  };
  const textOf = (file: string) => (existsSync(file) ? readFileSync(file, "utf8") : "");

  test("two live writes run one after the other, in order", async (t) => {
    const work = scratch();
    t.after(() => work.remove());
    const log = work.file("log");
    const release = work.file("release");
    const children: ChildProcess[] = [];
    const overlapped: boolean[] = [];
    const scripts = [
      `cat >> '${log}'; echo >> '${log}'; while [ ! -e '${release}' ]; do sleep 0.02; done`,
      `cat >> '${log}'; echo >> '${log}'`,
    ];
    const start = scriptedStarter(scripts, children);
    const writer = createNativeClipboardWriter("darwin", {}, (command, args, options) => {
      overlapped.push(!children.every(hasEnded));
      return start(command, args, options);
    });
    const first = writer("first", new AbortController().signal);
    const second = writer("second", new AbortController().signal);
    await waitFor(() => textOf(log).includes("first"));
    assert.equal(children.length, 1, "the second helper started while the first was running");
    writeFileSync(release, "");
    await first;
    await second;
    assert.equal(textOf(log), "first\nsecond\n");
    assert.deepEqual(overlapped, [false, false]);
  });

  test("a queued write whose signal aborts while it waits never starts", async (t) => {
    const work = scratch();
    t.after(() => work.remove());
    const log = work.file("log");
    const release = work.file("release");
    const children: ChildProcess[] = [];
    const line = `cat >> '${log}'; echo >> '${log}'; while [ ! -e '${release}' ]; do sleep 0.02; done`;
    const writer = createNativeClipboardWriter("darwin", {}, scriptedStarter([line, line], children));
    const first = writer("first", new AbortController().signal);
    const waiting = new AbortController();
    const queued = writer("queued", waiting.signal);
    await waitFor(() => textOf(log) === "first\n");
    waiting.abort();
    writeFileSync(release, "");
    await first;
    await assert.rejects(queued, /^Error: Native clipboard write failed\.$/);
    assert.equal(children.length, 1);
    assert.equal(textOf(log), "first\n");
  });

  // The limit only stops a run that would otherwise wait for the leftover forever.
  test("an abort kills the running helper, and the next write starts although a leftover holds its pipes", { timeout: 60_000 }, async (t) => {
    const work = scratch();
    const log = work.file("log");
    // The subshell outlives the killed helper and keeps its standard error open while this exists.
    const hold = work.file("hold");
    writeFileSync(hold, "");
    t.after(() => work.remove());
    const children: ChildProcess[] = [];
    const scripts = [
      `cat >> '${log}'; echo >> '${log}'; (while [ -e '${hold}' ]; do sleep 0.05; done)`,
      `cat >> '${log}'; echo >> '${log}'`,
    ];
    const writer = createNativeClipboardWriter("darwin", {}, scriptedStarter(scripts, children));
    const controller = new AbortController();
    const first = writer("first", controller.signal);
    const next = writer("next", new AbortController().signal);
    // Abort once the helper has taken its input, so the kill hits a running helper.
    await waitFor(() => textOf(log) === "first\n");
    controller.abort();
    await assert.rejects(first, /^Error: Native clipboard write failed\.$/);
    assert.equal(children[0]!.signalCode, "SIGKILL");
    await next;
    assert.equal(textOf(log), "first\nnext\n");
  });
});
