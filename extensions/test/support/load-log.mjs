// Preloaded into Pi by tests (node --import): appends the URL of every module
// Node loads to the file named by TL_TEST_LOAD_LOG.
import { appendFileSync } from "node:fs";
import { registerHooks } from "node:module";

const log = process.env.TL_TEST_LOAD_LOG;
if (log) {
  registerHooks({
    load(url, context, nextLoad) {
      appendFileSync(log, `${url}\n`);
      return nextLoad(url, context);
    },
  });
}
