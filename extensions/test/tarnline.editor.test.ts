// The prompt keys editor, built on Pi's real editor base and key bindings.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import type { KeybindingsManager as AppKeybindingsManager } from "@earendil-works/pi-coding-agent";
import { KeybindingsManager, setKeybindings, TUI_KEYBINDINGS, type EditorTheme, type TUI } from "@earendil-works/pi-tui";
import { registerPromptKeys } from "../tarnline.ts";
import { fakePi } from "./support/fake-pi.ts";

const ESC = "\x1b";
const UP = "\x1b[A";
const DOWN = "\x1b[B";
const UNDO = "\x1f"; // ctrl+-

const theme: EditorTheme = {
  borderColor: (text) => text,
  selectList: {
    selectedPrefix: (text) => text,
    selectedText: (text) => text,
    description: (text) => text,
    scrollInfo: (text) => text,
    noMatch: (text) => text,
  },
};

const tui = { requestRender: () => undefined, terminal: { rows: 24, columns: 80 } } as unknown as TUI;

type EditorFactory = (tui: TUI, theme: EditorTheme, keybindings: AppKeybindingsManager) => {
  handleInput(data: string): void;
  getText(): string;
  setText(text: string): void;
  addToHistory(text: string): void;
  onEscape?: () => void;
};

async function promptEditor(agent: { idle: boolean; pending: boolean }) {
  const pi = fakePi();
  registerPromptKeys(pi.api);
  let factory: EditorFactory | undefined;
  await pi.emit("session_start", { reason: "startup" }, {
    mode: "tui",
    hasUI: true,
    isIdle: () => agent.idle,
    hasPendingMessages: () => agent.pending,
    ui: { setEditorComponent: (f: EditorFactory) => (factory = f) },
  });
  assert.ok(factory, "the editor hook was used");
  // Pi shares one binding set between its editor and its app keys.
  const keybindings = new KeybindingsManager({
    ...TUI_KEYBINDINGS,
    "app.interrupt": { defaultKeys: "escape" },
  }) as unknown as AppKeybindingsManager;
  setKeybindings(keybindings as unknown as KeybindingsManager);
  const editor = factory(tui, theme, keybindings);
  let interrupts = 0;
  editor.onEscape = () => {
    interrupts += 1;
  };
  return { editor, keybindings, interrupts: () => interrupts };
}

describe("prompt keys", () => {
  test("Esc clears the draft of an idle agent, undoably, after Pi handled the key", async () => {
    const { editor, keybindings, interrupts } = await promptEditor({ idle: true, pending: false });
    editor.setText("draft prompt");
    editor.handleInput(ESC);
    assert.equal(interrupts(), 1);
    assert.equal(editor.getText(), "");
    assert.deepEqual(keybindings.getKeys("tui.editor.undo"), ["ctrl+-"]);
    editor.handleInput(UNDO);
    assert.equal(editor.getText(), "draft prompt");
  });

  test("Esc keeps the draft while the agent works or has queued messages", async () => {
    for (const agent of [
      { idle: false, pending: false },
      { idle: true, pending: true },
    ]) {
      const { editor, interrupts } = await promptEditor(agent);
      editor.setText("draft prompt");
      editor.handleInput(ESC);
      assert.equal(interrupts(), 1);
      assert.equal(editor.getText(), "draft prompt", JSON.stringify(agent));
    }
  });

  test("Up and Down browse prompt history and leave the user bindings as they were", async () => {
    const { editor, keybindings } = await promptEditor({ idle: true, pending: false });
    keybindings.setUserBindings({ "tui.editor.historyPrevious": "ctrl+p" });
    const before = structuredClone(keybindings.getUserBindings());
    editor.addToHistory("older prompt");
    editor.addToHistory("newer prompt");
    editor.setText("line one\nline two");
    editor.handleInput(UP);
    assert.equal(editor.getText(), "newer prompt");
    editor.handleInput(UP);
    assert.equal(editor.getText(), "older prompt");
    editor.handleInput(DOWN);
    assert.equal(editor.getText(), "newer prompt");
    assert.deepEqual(keybindings.getUserBindings(), before);
    assert.equal(keybindings.matches(UP, "tui.editor.historyPrevious"), false);
  });
});
