// The build step that makes each installed module one file.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, describe, test } from "node:test";
import { pathToFileURL } from "node:url";
import { inlineImports } from "../inline-imports.mjs";
import { scratch } from "./support/relay.ts";

describe("inlining the modules a file imports from beside it", () => {
  const work = scratch();
  after(() => work.remove());
  let folders = 0;
  /** A fresh folder holding these files; returns its path. */
  const folder = (files: Record<string, string>) => {
    const dir = work.file(`case-${++folders}`);
    mkdirSync(dir);
    for (const [name, text] of Object.entries(files)) writeFileSync(path.join(dir, name), text);
    return dir;
  };

  test("writes each module in once, where it is first imported, and the result runs on its own", async () => {
    const dir = folder({
      "main.mjs": [
        "// marker:v1",
        'import { join } from "node:path";',
        'import { one } from "./shared.mjs";',
        "import {",
        "  two,",
        "  three,",
        '} from "./shared.mjs";',
        "export const sum = one + two + three;",
        'export const joined = join("a", "b");',
        "",
      ].join("\n"),
      "shared.mjs": 'import { sep } from "node:path";\nexport const one = 1;\nexport const two = sep.length + 1;\nexport const three = 3;',
    });
    const installed = inlineImports(path.join(dir, "main.mjs"));
    assert.ok(installed.startsWith("// marker:v1\n"), installed);
    assert.equal(installed.split("export const one = 1;").length, 2, installed);
    assert.ok(!installed.includes("./shared.mjs"), installed);
    // Alone in another folder, with nothing beside it.
    const elsewhere = folder({ "main.mjs": installed });
    const loaded = (await import(pathToFileURL(path.join(elsewhere, "main.mjs")).href)) as { sum: number; joined: string };
    assert.equal(loaded.sum, 6);
    assert.equal(loaded.joined, "a/b");
  });

  test("refuses what would not run as one file", () => {
    const cases: { name: string; files: Record<string, string>; reason: RegExp }[] = [
      {
        name: "a renamed import",
        files: { "main.mjs": 'import { one as uno } from "./shared.mjs";\n', "shared.mjs": "export const one = 1;\n" },
        reason: /may not rename/,
      },
      {
        name: "a module that imports from beside itself",
        files: {
          "main.mjs": 'import { one } from "./shared.mjs";\n',
          "shared.mjs": 'import { two } from "./other.mjs";\nexport const one = two;\n',
        },
        reason: /shared\.mjs: an inlined module may import only Node's modules/,
      },
      {
        name: "a relative import that is not inlined",
        files: { "main.mjs": 'import { helper } from "../helper.ts";\n' },
        reason: /main\.mjs: imports by a relative path that is not inlined/,
      },
      {
        name: "a missing module",
        files: { "main.mjs": 'import { one } from "./missing.mjs";\n' },
        reason: /ENOENT.*missing\.mjs/,
      },
    ];
    for (const { name, files, reason } of cases) {
      const dir = folder(files);
      assert.throws(() => inlineImports(path.join(dir, "main.mjs")), reason, name);
    }
  });
});
