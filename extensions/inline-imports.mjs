// Writes the modules that a file imports from beside it ("./name.mjs") into
// the file itself, in place of the first import of each, so that what tl
// installs is one self-contained file: Pi takes every .ts and .js file in its
// extensions folder for an extension, and each file tl kept there would be one
// more to own, update and remove beside the person's own. The build runs it
// on each module tl embeds; the tests run it to get the files tl installs.
//
//   node inline-imports.mjs INPUT OUTPUT
//
// An inlined module's top-level names share the file's scope, so an import
// may not rename them, and an inlined module imports only Node's own
// modules. What remains may import nothing by a relative path.
import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const localImport = /^import\s+(?:type\s+)?\{([^}]*)\}\s*from\s*"\.\/([^"/]+\.mjs)";[ \t]*\n/gm;
const relativeSpecifier = /\bfrom\s*["']\.\.?\//;

/**
 * The text of `file` with its imports of modules beside it written in.
 * @param {string} file
 * @returns {string}
 */
export function inlineImports(file) {
  const text = readFileSync(file, "utf8");
  /** @type {Set<string>} */
  const inlined = new Set();
  const out = text.replace(localImport, (statement, /** @type {string} */ names, /** @type {string} */ module) => {
    if (/\sas\s/.test(names)) throw new Error(`${file}: an inlined import may not rename: ${statement.trim()}`);
    if (inlined.has(module)) return "";
    inlined.add(module);
    const path = join(dirname(file), module);
    const source = readFileSync(path, "utf8");
    if (relativeSpecifier.test(source)) throw new Error(`${path}: an inlined module may import only Node's modules`);
    return source.endsWith("\n") ? source : `${source}\n`;
  });
  if (relativeSpecifier.test(out)) throw new Error(`${file}: imports by a relative path that is not inlined`);
  return out;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [input, output] = process.argv.slice(2);
  if (input === undefined || output === undefined) {
    console.error("usage: node inline-imports.mjs INPUT OUTPUT");
    process.exit(2);
  }
  try {
    writeFileSync(output, inlineImports(input));
  } catch (error) {
    console.error(`inline-imports: ${error instanceof Error ? error.message : String(error)}`);
    process.exit(1);
  }
}
