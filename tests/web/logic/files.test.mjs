// Files in and out: what an import must look like and what it changes, a
// range of days, and the CSV.
process.env.TZ = "Europe/Paris";
import { test } from "node:test";
import assert from "node:assert/strict";
import { validateDocument, importDiff } from "../../../resources/dashboard/js/importing.js";
import { rangeOf, isoStart, csvOf } from "../../../resources/dashboard/js/export.js";

test("an import is refused, with the reason in the page's language, unless it is a data file", () => {
  for (const [text, en] of [
    ["{", "it is not valid JSON"],
    ["[]", "the document must be a JSON object"],
    ['{"days": {}}', "“categories” must be a list of categories"],
    ['{"categories": [], "days": []}', "“days” must be an object"],
    ['{"categories": [{"id": ""}], "days": {}}', "category #1 is invalid (it needs a non-empty text “id”)"],
    ['{"categories": [{"id": "a"}, {"id": "a"}], "days": {}}', "duplicate category id: “a”"],
    ['{"categories": [], "days": {"4 mars": {}}}', "day “4 mars” is invalid"],
    ['{"categories": [], "days": {"2026-03-04": {"0915": {"c": "a"}}}}', "half hour “2026-03-04 0915” is invalid"],
    ['{"categories": [], "days": {"2026-03-04": {"0900": {"c": "a", "d": 3}}}}', "half hour “2026-03-04 0900” is invalid"]
  ]) assert.deepEqual(validateDocument(text, "en"), { error: en }, text);
  assert.deepEqual(validateDocument("[]", "fr"), { error: "le document doit être un objet JSON" });
});

test("an accepted import is summed up", () => {
  const text = JSON.stringify({ categories: [{ id: "a" }], days: { "2026-03-05": { "0700": { c: "a" } }, "2026-03-01": { "0900": { c: "a", d: "x" }, "0930": { c: "b" } } }, more: 1 });
  const { doc, summary } = validateDocument(text, "en");
  assert.equal(doc.more, 1);
  assert.deepEqual(summary, { cats: 1, days: 2, slots: 3, first: "2026-03-01", last: "2026-03-05" });
  assert.deepEqual(validateDocument('{"categories": [], "days": {}}', "en").summary, { cats: 0, days: 0, slots: 0, first: undefined, last: undefined });
});

test("a merge only adds; a replace also replaces and removes, answers and categories", () => {
  const mine = {
    categories: [{ id: "a", name: "A", color: "#111111", type: "V" }, { id: "b", name: "B", color: "#222222", type: "P" }],
    days: { "2026-03-04": { "0900": { c: "a" }, "0930": { c: "a", d: "mine" }, "1000": { c: "b" } } }
  };
  const theirs = {
    categories: [{ id: "a", name: "A", color: "#999999", type: "V" }, { id: "c", name: "C", color: "#333333", type: "V" }],
    days: { "2026-03-04": { "0900": { c: "a" }, "0930": { c: "a", d: "theirs" } }, "2026-03-05": { "0700": { c: "c" } } }
  };
  const merge = importDiff(mine, theirs, true);
  assert.deepEqual(merge.added, [["2026-03-05", "0700", { c: "c" }]]);
  assert.deepEqual([merge.replaced, merge.removed, merge.catsChanged, merge.catsRemoved], [[], [], [], []]);
  assert.deepEqual(merge.catsAdded.map(c => c.id), ["c"]);
  const replace = importDiff(mine, theirs, false);
  assert.deepEqual(replace.added, [["2026-03-05", "0700", { c: "c" }]]);
  assert.deepEqual(replace.replaced, [["2026-03-04", "0930", { c: "a", d: "theirs" }]]);
  assert.deepEqual(replace.removed, [["2026-03-04", "1000"]]);
  assert.deepEqual([replace.catsChanged.map(c => c.id), replace.catsRemoved.map(c => c.id)], [["a"], ["b"]]);
});

test("a range keeps its days and their panel counts, and every other member", () => {
  const doc = { categories: [], days: { "2026-03-03": {}, "2026-03-04": { "0900": { c: "a" } } }, meta: { popups: { "2026-03-03": { shown: 1 }, "2026-03-04": { shown: 2 } }, other: 1 }, goals: {} };
  assert.deepEqual(rangeOf(doc, ["2026-03-04", "2026-03-05"]), {
    categories: [], days: { "2026-03-04": { "0900": { c: "a" } } }, meta: { popups: { "2026-03-04": { shown: 2 } }, other: 1 }, goals: {}
  });
  assert.equal("meta" in rangeOf({ days: {} }, ["2026-03-04"]), false);
});

test("a half hour's real start, with the offset from UTC it had then", () => {
  assert.equal(isoStart("2026-03-04", "0930"), "2026-03-04T09:30:00+01:00");
  assert.equal(isoStart("2026-03-28", "0130"), "2026-03-29T01:30:00+01:00");
  assert.equal(isoStart("2026-03-28", "0330"), "2026-03-29T03:30:00+02:00");
  assert.equal(isoStart("2026-07-01", "2330"), "2026-07-01T23:30:00+02:00");
});

test("the CSV: one line per answered half hour, oldest first, in the counting day's order, safe in a spreadsheet", () => {
  const doc = {
    categories: [{ id: "sleep", name: "Sleep", color: "#4a3aa7", type: "V" }, { id: "doom", name: "Doom, \"really\"", color: "#eb6834", type: "P" }],
    days: {
      "2026-03-05": { "0700": { c: "sleep" } },
      "2026-03-04": { "0000": { c: "doom", d: "=1+2" }, "2330": { c: "gone", d: "two\nlines" }, "0930": { c: "sleep", d: "-nap" } }
    }
  };
  const header = "date,slot,start,end,category_id,category_name,type,note,starts_at,duration_minutes";
  assert.equal(csvOf(doc, "fr"), [
    header,
    "2026-03-04,0930,09:30,10:00,sleep,Sommeil,V,'-nap,2026-03-04T09:30:00+01:00,30",
    "2026-03-04,2330,23:30,00:00,gone,,,\"two\nlines\",2026-03-04T23:30:00+01:00,30",
    "2026-03-04,0000,00:00,00:30,doom,\"Doom, \"\"really\"\"\",P,'=1+2,2026-03-05T00:00:00+01:00,30",
    "2026-03-05,0700,07:00,07:30,sleep,Sommeil,V,,2026-03-05T07:00:00+01:00,30",
    ""
  ].join("\r\n"));
  assert.match(csvOf(doc, "en"), /,sleep,Sleep,V,/);
  assert.equal(csvOf({}, "en"), header + "\r\n");
});
