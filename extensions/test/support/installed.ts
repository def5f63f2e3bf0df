// The files tl installs, made from the modules here as the build makes the
// ones it compiles in: with what they import from beside them written in.
import path from "node:path";
import { fileURLToPath } from "node:url";
import { inlineImports } from "../../inline-imports.mjs";

const extensionsDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..");

/** The installed text of `name`, a module of extensions/. */
export function installedForm(name: string): string {
  return inlineImports(path.join(extensionsDir, name));
}
