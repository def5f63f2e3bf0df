import { test } from "node:test";
import assert from "node:assert/strict";

test("tests run on Node 22 with type stripping", () => {
  const major: number = Number(process.versions.node.split(".")[0]);
  assert.equal(major, 22);
});
