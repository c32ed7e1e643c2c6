// The rules that the page and the app both apply, against the same tables of
// cases as the app's own test (tests/rules/tst_rules.cpp).
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { displayName } from "../../../resources/dashboard/js/document.js";
import { countingToday } from "../../../resources/dashboard/js/time.js";

const cases = name => JSON.parse(readFileSync(new URL(`../../rules/${name}`, import.meta.url), "utf8"));

test("a built-in keeps its name in the page's language until the user names it", () => {
  for (const c of cases("display-names.json")) {
    const cat = { id: c.id, storedName: c.name };
    assert.equal(displayName(cat, "fr"), c.fr, c.case);
    assert.equal(displayName(cat, "en"), c.en, c.case);
  }
});

test("the counting day of a moment, across changes of the clocks", () => {
  const table = cases("counting-day.json");
  const zone = process.env.TZ;
  process.env.TZ = table.zone;
  try {
    for (const c of table.cases) assert.equal(countingToday(new Date(c.local)), c.day, c.case);
  } finally {
    if (zone === undefined) delete process.env.TZ;
    else process.env.TZ = zone;
  }
});

test("the figures and the export of a range of days", async () => {
  const { statistics } = await import("../../../resources/dashboard/js/totals.js");
  const { csvOf, rangeOf } = await import("../../../resources/dashboard/js/export.js");
  const { daysFrom } = await import("../../../resources/dashboard/js/time.js");
  const table = cases("report.json");
  const zone = process.env.TZ;
  process.env.TZ = table.zone;
  try {
    for (const c of table.cases) {
      const days = daysFrom(c.from, c.to);
      const s = statistics(table.document, days);
      assert.deepEqual({ counting: s.v, lost: s.p, neutral: s.neutral, answered: s.answered, ...s.popups, categories: Object.fromEntries(s.perCategory) },
        c.figures, c.case);
      assert.deepEqual(csvOf(rangeOf(table.document, days), "en").split("\r\n").slice(0, -1), c.csv, c.case);
    }
  } finally {
    if (zone === undefined) delete process.env.TZ;
    else process.env.TZ = zone;
  }
});
