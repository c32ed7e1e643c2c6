// The page's edits as changes: what it shows at once and what it sends, what
// undoes each, and an import's merge cut into lists Quira takes.
import { isObject, entryOf, cleanNote } from "./document.js";
import { NEUTRAL_BY_DEFAULT } from "./builtins.js";

// The most changes Quira takes in one PATCH.
export const MAX_CHANGES = 2000;
// A change is what the page shows at once (`apply`, a function from a
// document to a new one that touches only what it changes, so every member
// the page does not know is carried through) and what it sends to Quira
// (`wire`, entries of PATCH /data.json's list, applied there the same way).
export const change = {
  setSlot: (date, slot, categoryId, note) => ({
    wire: [{ op: "set", date, slot, c: categoryId, d: note }],
    apply: doc => {
      const days = isObject(doc.days) ? doc.days : {};
      const day = isObject(days[date]) ? days[date] : {};
      const old = isObject(day[slot]) ? day[slot] : {};
      const entry = { ...old, c: categoryId };
      const cleaned = cleanNote(note);
      if (cleaned) entry.d = cleaned; else delete entry.d;
      return { ...doc, days: { ...days, [date]: { ...day, [slot]: entry } } };
    }
  }),
  clearSlot: (date, slot) => ({
    wire: [{ op: "clear", date, slot }],
    apply: doc => {
      const days = isObject(doc.days) ? doc.days : {};
      if (!isObject(days[date]) || !(slot in days[date])) return doc;
      const day = { ...days[date] };
      delete day[slot];
      const next = { ...days, [date]: day };
      if (Object.keys(day).length === 0) delete next[date];
      return { ...doc, days: next };
    }
  }),
  editCategory: (id, fields) => ({
    wire: [{ op: "editCategory", id, ...fields }],
    apply: doc => ({
      ...doc,
      categories: (Array.isArray(doc.categories) ? doc.categories : []).map(c => isObject(c) && c.id === id ? { ...c, ...fields } : c)
    })
  }),
  addCategory: category => ({
    wire: [{ op: "addCategory", category }],
    apply: doc => ({ ...doc, categories: [...(Array.isArray(doc.categories) ? doc.categories : []), category] })
  }),
  moveCategory: (id, to) => ({
    wire: [{ op: "moveCategory", id, to }],
    apply: doc => {
      const list = Array.isArray(doc.categories) ? [...doc.categories] : [];
      const from = list.findIndex(c => isObject(c) && c.id === id);
      if (from < 0) return doc;
      const [moved] = list.splice(from, 1);
      list.splice(Math.min(to, list.length), 0, moved);
      return { ...doc, categories: list };
    }
  }),
  removeCategory: id => ({
    wire: [{ op: "removeCategory", id }],
    apply: doc => ({
      ...doc,
      categories: (Array.isArray(doc.categories) ? doc.categories : []).filter(c => !(isObject(c) && c.id === id))
    })
  }),
  // Several half hours of a day at once; a null note keeps each one's own,
  // as `doc` (what the page shows now) has it.
  setSlots: (doc, date, slots, categoryId, note) => several(slots.map(slot => {
    const entry = entryOf(doc, date, slot);
    return change.setSlot(date, slot, categoryId, note === null ? (entry && typeof entry.d === "string" ? entry.d : "") : note);
  })),
  clearSlots: (date, slots) => several(slots.map(slot => change.clearSlot(date, slot))),
  // A top-level member of the page's own ("quietHours"); undefined removes it.
  setting: (key, value) => ({
    wire: [value === undefined ? { op: "setting", key } : { op: "setting", key, value }],
    apply: doc => {
      const next = { ...doc };
      if (value === undefined) delete next[key]; else next[key] = value;
      return next;
    }
  }),
  // {from, to, weekends}, or null for none.
  setQuietHours: quiet => change.setting("quietHours", quiet || undefined),
  // An import replaces the whole document (PUT); it is the only change without `wire`.
  replaceAll: imported => ({ apply: () => imported })
};

// Changes made as one: one step to undo.
export function several(changes) {
  return { wire: changes.flatMap(c => c.wire), apply: doc => changes.reduce((d, c) => c.apply(d), doc) };
}

// What undoes a change: the half hours, categories and settings it changed,
// put back as the page saw them before it, as changes of their own.
export function inverseOf(before, after) {
  const steps = [];
  const daysOf = doc => isObject(doc.days) ? doc.days : {};
  const b = daysOf(before), a = daysOf(after);
  for (const date of new Set([...Object.keys(b), ...Object.keys(a)])) {
    const bd = isObject(b[date]) ? b[date] : {}, ad = isObject(a[date]) ? a[date] : {};
    for (const slot of new Set([...Object.keys(bd), ...Object.keys(ad)])) {
      if (JSON.stringify(bd[slot]) === JSON.stringify(ad[slot])) continue;
      const was = bd[slot];
      steps.push(isObject(was) && typeof was.c === "string"
        ? change.setSlot(date, slot, was.c, typeof was.d === "string" ? was.d : "")
        : change.clearSlot(date, slot));
    }
  }
  const catsOf = doc => Array.isArray(doc.categories) ? doc.categories.filter(c => isObject(c) && typeof c.id === "string") : [];
  const bc = catsOf(before), ac = catsOf(after);
  for (const c of ac) if (!bc.some(x => x.id === c.id)) steps.push(change.removeCategory(c.id));
  for (const c of bc) {
    const now = ac.find(x => x.id === c.id);
    if (!now) { steps.push(change.addCategory(c)); continue; }
    const fields = {};
    for (const k of new Set([...Object.keys(c), ...Object.keys(now)])) {
      if (k === "id" || JSON.stringify(c[k]) === JSON.stringify(now[k])) continue;
      if (c[k] !== undefined) fields[k] = c[k];
      // A field can change but not go: back to what its absence meant.
      else if (k === "archived") fields[k] = false;
      else if (k === "neutral") fields[k] = NEUTRAL_BY_DEFAULT.has(c.id);
    }
    if (Object.keys(fields).length > 0) steps.push(change.editCategory(c.id, fields));
  }
  if (bc.map(c => c.id).join("\n") !== ac.map(c => c.id).join("\n"))
    bc.forEach((c, i) => steps.push(change.moveCategory(c.id, i)));
  for (const k of new Set([...Object.keys(before), ...Object.keys(after)])) {
    if (k !== "days" && k !== "categories" && k !== "meta" && JSON.stringify(before[k]) !== JSON.stringify(after[k]))
      steps.push(change.setting(k, before[k]));
  }
  return steps.length > 0 ? several(steps) : null;
}

// A merge as change lists Quira takes, each at most MAX_CHANGES long: the new
// categories first, then the new answers.
export function mergeChanges(diff) {
  const all = [
    ...diff.catsAdded.map(c => change.addCategory({ ...c.stored, id: c.id, name: c.storedName || c.id, color: c.color, type: c.type })),
    ...diff.added.map(([date, slot, e]) => change.setSlot(date, slot, e.c, typeof e.d === "string" ? e.d : ""))
  ];
  const chunks = [];
  for (let i = 0; i < all.length; i += MAX_CHANGES) chunks.push(several(all.slice(i, i + MAX_CHANGES)));
  return chunks;
}

