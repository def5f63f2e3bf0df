// Writes the modules that a file imports from beside it ("./name.mjs") into
// the file itself, in place of the first import of each, so that what tl
// installs is one self-contained file: Pi takes every .ts and .js file in its
// extensions folder for an extension, and each file tl kept there would be one
// more to own, update and remove beside the person's own. The build runs it
// on each module tl embeds; the tests run it to get the files tl installs.
//
//   node inline-imports.mjs INPUT OUTPUT [DEPFILE]
//
// DEPFILE, for the build, names the files OUTPUT was made from, so that a
// change to any of them, or its removal, makes it again.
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
 * @param {Set<string>} [inlined] receives the paths of the modules written in
 * @returns {string}
 */
export function inlineImports(file, inlined = new Set()) {
  const text = readFileSync(file, "utf8");
  const out = text.replace(localImport, (statement, /** @type {string} */ names, /** @type {string} */ module) => {
    if (/\sas\s/.test(names)) throw new Error(`${file}: an inlined import may not rename: ${statement.trim()}`);
    const path = join(dirname(file), module);
    if (inlined.has(path)) return "";
    inlined.add(path);
    const source = readFileSync(path, "utf8");
    if (relativeSpecifier.test(source)) throw new Error(`${path}: an inlined module may import only Node's modules`);
    return source.endsWith("\n") ? source : `${source}\n`;
  });
  if (relativeSpecifier.test(out)) throw new Error(`${file}: imports by a relative path that is not inlined`);
  return out;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [input, output, depfile] = process.argv.slice(2);
  if (input === undefined || output === undefined) {
    console.error("usage: node inline-imports.mjs INPUT OUTPUT [DEPFILE]");
    process.exit(2);
  }
  try {
    /** @type {Set<string>} */
    const inlined = new Set();
    writeFileSync(output, inlineImports(input, inlined));
    if (depfile !== undefined) {
      const escaped = (/** @type {string} */ path) => path.replaceAll(" ", "\\ ");
      writeFileSync(depfile, `${escaped(output)}: ${[input, ...inlined].map(escaped).join(" ")}\n`);
    }
  } catch (error) {
    console.error(`inline-imports: ${error instanceof Error ? error.message : String(error)}`);
    process.exit(1);
  }
}
