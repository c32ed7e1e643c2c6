// An imported file: whether it is a data file, and what it would change.
import { TEXTS, format } from "./texts.js";
import { SLOT_INDEX } from "./time.js";
import { isObject, categoriesOf, entryOf } from "./document.js";

// What an imported file must look like to replace the data; what is wrong
// with it is told in the language `lang`.
export function validateDocument(text, lang) {
  const say = (key, values) => format(TEXTS[lang][key], values, lang);
  let doc;
  try { doc = JSON.parse(text); } catch { return { error: say("notJson") }; }
  if (!isObject(doc)) return { error: say("notObject") };
  if (!Array.isArray(doc.categories)) return { error: say("needCategories") };
  if (!isObject(doc.days)) return { error: say("needDays") };
  const ids = new Set();
  for (const [i, c] of doc.categories.entries()) {
    if (!isObject(c) || typeof c.id !== "string" || c.id === "") return { error: say("badCategory", { i: i + 1 }) };
    if (ids.has(c.id)) return { error: say("duplicateId", { id: c.id }) };
    ids.add(c.id);
  }
  let slots = 0;
  for (const [day, entries] of Object.entries(doc.days)) {
    if (!/^\d{4}-\d{2}-\d{2}$/.test(day) || !isObject(entries)) return { error: say("badDay", { day }) };
    for (const [slot, entry] of Object.entries(entries)) {
      if (!SLOT_INDEX.has(slot) || !isObject(entry) || typeof entry.c !== "string"
          || ("d" in entry && typeof entry.d !== "string")) return { error: say("badEntry", { day, slot }) };
      slots++;
    }
  }
  const days = Object.keys(doc.days).sort();
  return { doc, summary: { cats: doc.categories.length, days: days.length, slots, first: days[0], last: days[days.length - 1] } };
}

// What an import changes in `doc`: the half hours [date, slot] it adds,
// replaces and removes (a merge adds only), and the categories.
export function importDiff(doc, imported, merge) {
  const added = [], replaced = [], removed = [];
  for (const [date, entries] of Object.entries(imported.days)) {
    for (const [slot, e] of Object.entries(entries)) {
      const old = entryOf(doc, date, slot);
      if (!old) added.push([date, slot, e]);
      else if (!merge && (old.c !== e.c || (old.d || "") !== (e.d || ""))) replaced.push([date, slot, e]);
    }
  }
  if (!merge) {
    for (const [date, entries] of Object.entries(isObject(doc.days) ? doc.days : {}))
      for (const slot of isObject(entries) ? Object.keys(entries) : [])
        if (entryOf(doc, date, slot) && !isObject(imported.days[date]?.[slot])) removed.push([date, slot]);
  }
  const mine = new Map(categoriesOf(doc).map(c => [c.id, c]));
  // Each keeps the stored object too, whose members a merge carries over ("neutral"…).
  const stored = (Array.isArray(imported.categories) ? imported.categories : []).filter(isObject);
  const theirs = categoriesOf(imported).map((c, i) => ({ ...c, stored: stored[i] }));
  const catsAdded = theirs.filter(c => !mine.has(c.id));
  const catsChanged = merge ? [] : theirs.filter(c => {
    const old = mine.get(c.id);
    return old && (old.storedName !== c.storedName || old.color !== c.color || old.type !== c.type || old.neutral !== c.neutral);
  });
  const catsRemoved = merge ? [] : [...mine.values()].filter(c => !theirs.some(x => x.id === c.id));
  return { added, replaced, removed, catsAdded, catsChanged, catsRemoved };
}
