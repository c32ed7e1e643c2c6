// The site's change-list engine on the cases the app's engine, the
// backend's SQL function and the stand-in all run.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { applyChangeList } from "../../../site/js/change-list.js";

const { cases } = JSON.parse(readFileSync(new URL("../../rules/change-lists.json", import.meta.url), "utf8"));

for (const c of cases) {
  test(c.case, () => {
    const before = structuredClone(c.before);
    const result = applyChangeList(c.before, c.changes);
    if ("error" in c) assert.equal(result.error, c.error);
    else assert.deepEqual(result.doc, c.after);
    assert.deepEqual(c.before, before, "the document it was given is unchanged");
  });
}
