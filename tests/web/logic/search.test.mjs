// The notes search.
import { test } from "node:test";
import assert from "node:assert/strict";
import { searchNotes } from "../../../resources/dashboard/js/search.js";

const doc = {
  categories: [],
  days: {
    "2026-03-04": { "0900": { c: "work", d: "Révision du cahier" }, "0000": { c: "read", d: "cahier de vacances" }, "1000": { c: "work" } },
    "2026-03-05": { "0700": { c: "work", d: "Cahier, révision 2" }, "0730": { c: "work", d: "" } }
  }
};
const where = found => found.map(([date, slot]) => date + " " + slot);

test("every word typed, in any case and with any accent, newest first", () => {
  assert.deepEqual(where(searchNotes(doc, "cahier", "")), ["2026-03-05 0700", "2026-03-04 0000", "2026-03-04 0900"]);
  assert.deepEqual(where(searchNotes(doc, "  REVISION   cahier ", "")), ["2026-03-05 0700", "2026-03-04 0900"]);
  assert.deepEqual(where(searchNotes(doc, "cahier", "read")), ["2026-03-04 0000"]);
  assert.deepEqual(searchNotes(doc, "piano", ""), []);
});

test("a category alone lists its notes; nothing asked finds nothing", () => {
  assert.deepEqual(where(searchNotes(doc, "", "work")), ["2026-03-05 0700", "2026-03-04 0900"]);
  assert.equal(searchNotes(doc, "   ", ""), null);
});
