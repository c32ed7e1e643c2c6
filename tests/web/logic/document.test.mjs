// The data file as the page reads it: categories, display names, notes, ids;
// and the colours that need an outline.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import {
  categoriesOf, offeredOf, entryOf, countUses, graphemeCount, cleanNote, NOTE_MAX, newCategoryId
} from "../../../resources/dashboard/js/document.js";
import { BUILT_IN_NAMES } from "../../../resources/dashboard/js/builtins.js";
import { faintThemes, distinctColors, contrast } from "../../../resources/dashboard/js/colors.js";

test("the built-in names are the ones of resources/categories.json", () => {
  const file = JSON.parse(readFileSync(new URL("../../../resources/categories.json", import.meta.url), "utf8"));
  assert.deepEqual(BUILT_IN_NAMES, file.names);
  assert.deepEqual(BUILT_IN_NAMES.sleep, ["Sommeil", "Sleep"]);
});

test("categories are read with a fallback for every field, and the stored objects are left alone", () => {
  const stored = [
    { id: "a", name: "A", color: "#2a78d6", type: "P", extra: 1 },
    { id: 7, name: null, color: "##1BAF7A", type: "X", archived: true },
    { color: "red" },
    "not a category"
  ];
  const doc = { categories: stored };
  assert.deepEqual(categoriesOf(doc), [
    { id: "a", storedName: "A", color: "#2a78d6", type: "P", archived: false, neutral: false },
    { id: "?", storedName: "", color: "#1BAF7A", type: "V", archived: true, neutral: false },
    { id: "?", storedName: "", color: "#888888", type: "V", archived: false, neutral: false }
  ]);
  assert.deepEqual(offeredOf(doc).map(c => c.storedName), ["A", ""]);
  assert.deepEqual(categoriesOf({}), []);
  assert.equal(stored[1].color, "##1BAF7A");
});

test("an entry is an object with a category id; uses are counted over every day", () => {
  const doc = { days: { "2026-03-04": { "0900": { c: "a", d: "x" }, "0930": { d: "no id" }, "1000": "text" }, "2026-03-05": { "0700": { c: "a" } }, bad: 3 } };
  assert.deepEqual(entryOf(doc, "2026-03-04", "0900"), { c: "a", d: "x" });
  assert.equal(entryOf(doc, "2026-03-04", "0930"), undefined);
  assert.equal(entryOf(doc, "2026-03-04", "1000"), undefined);
  assert.equal(entryOf({ days: [] }, "2026-03-04", "0900"), undefined);
  assert.equal(countUses(doc, "a"), 2);
  assert.equal(countUses({}, "a"), 0);
});

test("a note is trimmed and cut at 120 user-perceived characters", () => {
  const family = "👨‍👩‍👧";
  assert.equal(graphemeCount(family + "é"), 2);
  assert.equal(cleanNote("  scales \n"), "scales");
  assert.equal(cleanNote(family.repeat(NOTE_MAX + 5)), family.repeat(NOTE_MAX));
  assert.equal(cleanNote("   "), "");
});

test("a new category's id comes from its name, unlike every other id and every built-in one", () => {
  for (const [name, existing, id] of [
    ["Guitare électrique", [], "guitare-electrique"],
    ["  Piano!!  ", [], "piano"],
    ["Guitar", ["guitar", "guitar-2"], "guitar-3"],
    ["Sleep", [], "sleep-2"],
    ["Sommeil", ["sommeil-2"], "sommeil-3"],
    ["日本語", [], "categorie"]
  ]) assert.equal(newCategoryId(name, new Set(existing)), id, name);
});

test("a colour close to a theme's card gets an outline in that theme", () => {
  assert.deepEqual(faintThemes("#ffffff"), ["light"]);
  assert.deepEqual(faintThemes("#fafafa"), ["light"]);
  assert.deepEqual(faintThemes("#151a24"), ["dark"]);
  assert.deepEqual(faintThemes("#104281"), ["dark"]);
  assert.deepEqual(faintThemes("#2a78d6"), []);
  assert.deepEqual(faintThemes("red"), []);
});

test("colours too close to an earlier one are drawn lighter until they stand apart; the others as they are", () => {
  // Sleep, then Reading (1.16:1), then Deep work.
  const drawn = distinctColors(["#4a3aa7", "#104281", "#2a78d6", "not a colour"]);
  assert.equal(drawn[0], "#4a3aa7");
  assert.notEqual(drawn[1], "#104281");
  assert.ok(contrast(drawn[0], drawn[1]) >= 1.3, drawn[1]);
  assert.equal(drawn[2], "#2a78d6");
  assert.equal(drawn[3], "not a colour");
});
