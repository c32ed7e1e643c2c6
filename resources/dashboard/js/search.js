// The notes search: every word typed, in any case and with any accent.
import { SLOTS } from "./time.js";
import { isObject, entryOf } from "./document.js";

export function fold(s) { return s.normalize("NFD").replace(/[\u0300-\u036f]/g, "").toLowerCase(); }
// Every note, newest first, with its text folded: made once per document,
// not at each letter typed.
const noteLists = new WeakMap();
function notesOf(doc) {
  let list = noteLists.get(doc);
  if (list) return list;
  list = [];
  const days = Object.keys(isObject(doc.days) ? doc.days : {}).sort().reverse();
  for (const date of days) {
    for (let i = SLOTS.length - 1; i >= 0; i--) {
      const entry = entryOf(doc, date, SLOTS[i]);
      if (entry && typeof entry.d === "string" && entry.d !== "") list.push([date, SLOTS[i], entry, fold(entry.d)]);
    }
  }
  noteLists.set(doc, list);
  return list;
}
// The half hours [date, slot, entry] whose note holds every word of `query`,
// of the category `category` or of all (""), newest first; null when
// neither asks for anything.
export function searchNotes(doc, query, category) {
  const words = fold(query).split(/\s+/).filter(Boolean);
  if (!words.length && !category) return null;
  const found = [];
  for (const [date, slot, entry, note] of notesOf(doc)) {
    if ((!category || entry.c === category) && words.every(w => note.includes(w))) found.push([date, slot, entry]);
  }
  return found;
}
