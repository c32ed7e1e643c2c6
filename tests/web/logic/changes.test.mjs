// The page's edits as changes: what they do to the document, what they send
// to Quira, and what undoes them.
import { test } from "node:test";
import assert from "node:assert/strict";
import { change, several, inverseOf, mergeChanges, MAX_CHANGES } from "../../../resources/dashboard/js/changes.js";

const base = () => ({
  categories: [
    { id: "a", name: "A", color: "#111111", type: "V", extra: 1 },
    { id: "b", name: "B", color: "#222222", type: "P" },
    { id: "c", name: "C", color: "#333333", type: "V" }
  ],
  days: { "2026-03-04": { "0900": { c: "a", d: "kept", x: 1 }, "0930": { c: "b" } } },
  meta: { popups: {} },
  future: { kept: true }
});

test("setting a half hour keeps what the page does not know, trims the note and sends the same change", () => {
  const doc = base();
  const set = change.setSlot("2026-03-04", "0900", "b", "  new note ");
  assert.deepEqual(set.wire, [{ op: "set", date: "2026-03-04", slot: "0900", c: "b", d: "  new note " }]);
  const after = set.apply(doc);
  assert.deepEqual(after.days["2026-03-04"]["0900"], { c: "b", d: "new note", x: 1 });
  assert.deepEqual(after.future, { kept: true });
  assert.deepEqual(doc, base(), "the document it was applied to is unchanged");
  assert.deepEqual(change.setSlot("2026-03-04", "0900", "a", " ").apply(doc).days["2026-03-04"]["0900"], { c: "a", x: 1 });
  assert.deepEqual(change.setSlot("2026-03-06", "0000", "c", "").apply({ categories: [] }).days, { "2026-03-06": { "0000": { c: "c" } } });
});

test("clearing the last half hour of a day removes the day; clearing nothing changes nothing", () => {
  const doc = base();
  const once = change.clearSlots("2026-03-04", ["0900"]).apply(doc);
  assert.deepEqual(Object.keys(once.days["2026-03-04"]), ["0930"]);
  assert.deepEqual(change.clearSlots("2026-03-04", ["0900", "0930"]).apply(doc).days, {});
  assert.equal(change.clearSlot("2026-03-05", "0900").apply(doc), doc);
});

test("several half hours at once: a null note keeps each one's own", () => {
  const doc = base();
  const keep = change.setSlots(doc, "2026-03-04", ["0900", "0930", "1000"], "c", null);
  assert.deepEqual(keep.wire.map(w => [w.slot, w.d]), [["0900", "kept"], ["0930", ""], ["1000", ""]]);
  const day = keep.apply(doc).days["2026-03-04"];
  assert.deepEqual([day["0900"], day["0930"], day["1000"]], [{ c: "c", d: "kept", x: 1 }, { c: "c" }, { c: "c" }]);
  const same = change.setSlots(doc, "2026-03-04", ["0900", "0930"], "c", "one note").apply(doc).days["2026-03-04"];
  assert.deepEqual([same["0900"].d, same["0930"].d], ["one note", "one note"]);
});

test("categories are edited, added, moved and removed in place", () => {
  const doc = base();
  const ids = d => d.categories.map(c => c.id);
  assert.deepEqual(change.editCategory("a", { name: "Alpha" }).apply(doc).categories[0], { id: "a", name: "Alpha", color: "#111111", type: "V", extra: 1 });
  assert.deepEqual(ids(change.addCategory({ id: "d", name: "D", color: "#444444", type: "V" }).apply(doc)), ["a", "b", "c", "d"]);
  assert.deepEqual(ids(change.moveCategory("c", 0).apply(doc)), ["c", "a", "b"]);
  assert.deepEqual(ids(change.moveCategory("a", 9).apply(doc)), ["b", "c", "a"]);
  assert.equal(change.moveCategory("z", 0).apply(doc), doc);
  assert.deepEqual(ids(change.removeCategory("b").apply(doc)), ["a", "c"]);
  assert.deepEqual(change.setQuietHours({ from: "23:00", to: "07:00", weekends: false }).wire,
    [{ op: "setting", key: "quietHours", value: { from: "23:00", to: "07:00", weekends: false } }]);
  assert.equal("quietHours" in change.setQuietHours(null).apply({ ...doc, quietHours: {} }), false);
  assert.deepEqual(change.setQuietHours(null).wire, [{ op: "setting", key: "quietHours" }]);
});

test("what undoes a change puts the document back as it was", () => {
  // An answer is put back with its category and note (what a change carries).
  const doc = { ...base(), goals: { a: { kind: "min", hours: 2, per: "day" } } };
  doc.days["2026-03-04"]["0900"] = { c: "a", d: "kept" };
  for (const [name, edit] of [
    ["set a half hour", change.setSlot("2026-03-04", "0900", "b", "other")],
    ["set an empty one", change.setSlot("2026-03-05", "0700", "b", "")],
    ["clear several", change.clearSlots("2026-03-04", ["0900", "0930"])],
    ["rename and recolour", several([change.editCategory("a", { name: "Alpha" }), change.editCategory("b", { color: "#abcdef", type: "V" })])],
    ["add a category", change.addCategory({ id: "d", name: "D", color: "#444444", type: "V" })],
    ["move a category", change.moveCategory("c", 0)],
    ["remove a category", change.removeCategory("b")],
    ["a setting set and one removed", several([change.setQuietHours({ from: "22:00", to: "06:00", weekends: true }), change.setting("goals", undefined)])]
  ]) {
    const after = edit.apply(doc);
    const inverse = inverseOf(doc, after);
    assert.ok(inverse, name);
    const back = inverse.apply(after);
    assert.deepEqual(back, doc, name);
    // What undoes it is sent like any other change.
    assert.ok(inverse.wire.length > 0, name);
  }
  assert.equal(inverseOf(doc, { ...doc }), null);
});

test("an archived category that is brought back loses the mark; one that had none gets false", () => {
  const doc = base();
  const after = change.editCategory("a", { archived: true }).apply(doc);
  const back = inverseOf(doc, after).apply(after);
  assert.equal(back.categories[0].archived, false);
});

test("a merge is sent in lists Quira takes, the new categories first", () => {
  const added = Array.from({ length: MAX_CHANGES + 1 }, (_, i) => ["2026-03-04", String(i), { c: "x", d: i % 2 ? "note" : 3 }]);
  const chunks = mergeChanges({ catsAdded: [{ id: "x", storedName: "", color: "#123456", type: "P",
    stored: { id: "x", color: "#123456", type: "P", neutral: true, extra: [1] } }], added });
  assert.deepEqual(chunks.map(c => c.wire.length), [MAX_CHANGES, 2]);
  // The imported category's own members come along; what the app needs is filled in.
  assert.deepEqual(chunks[0].wire[0], { op: "addCategory", category: { id: "x", name: "x", color: "#123456", type: "P", neutral: true, extra: [1] } });
  assert.deepEqual(chunks[0].wire[1], { op: "set", date: "2026-03-04", slot: "0", c: "x", d: "" });
  assert.deepEqual(mergeChanges({ catsAdded: [], added: [] }), []);
});
