// The data file as the page reads it: its categories, their display names,
// its answers and their notes. Nothing here changes the document.
import { BUILT_IN_NAMES, NEUTRAL_BY_DEFAULT } from "./builtins.js";
import { SLOTS } from "./time.js";

export const isObject = v => v !== null && typeof v === "object" && !Array.isArray(v);
const COLOR = /^#[0-9a-fA-F]{6}$/;

// The categories as the page uses them; the stored objects are left as they are.
export function categoriesOf(doc) {
  const list = Array.isArray(doc.categories) ? doc.categories : [];
  return list.filter(isObject).map(c => ({
    id: typeof c.id === "string" ? c.id : "?",
    storedName: typeof c.name === "string" ? c.name : "",
    color: typeof c.color === "string" && COLOR.test(c.color.replace(/^#+|#+$/g, "#")) ? c.color.replace(/^#+|#+$/g, "#") : "#888888",
    type: c.type === "P" ? "P" : "V",
    archived: c.archived === true,
    neutral: typeof c.neutral === "boolean" ? c.neutral : NEUTRAL_BY_DEFAULT.has(c.id)
  }));
}
// How the page reads a category: "V" counts, "P" lost, "N" neutral (left out
// of the share that counts); "" for an id no category has.
export function kindOf(cat) { return !cat ? "" : cat.neutral ? "N" : cat.type; }
// The categories the panel offers, in its order.
export function offeredOf(doc) { return categoriesOf(doc).filter(c => !c.archived); }
// A built-in keeps its name in the language `lang` ("fr" or "en") until the
// user gives it one of their own.
export function displayName(cat, lang) {
  const builtIn = BUILT_IN_NAMES[cat.id];
  return builtIn && (cat.storedName === "" || builtIn.includes(cat.storedName)) ? builtIn[lang === "fr" ? 0 : 1] : cat.storedName;
}
// The first answered half hour, {date, slot}, or null: nothing before it is
// missed, it is before Quira was used.
const firstUses = new WeakMap();
export function firstUseOf(doc) {
  if (firstUses.has(doc)) return firstUses.get(doc);
  let first = null;
  const days = isObject(doc.days) ? Object.keys(doc.days).sort() : [];
  for (const date of days) {
    const slot = SLOTS.find(s => entryOf(doc, date, s));
    if (slot) { first = { date, slot }; break; }
  }
  firstUses.set(doc, first);
  return first;
}
// What the first answer is known to be when `doc` holds only recent days.
export function assumeFirstUse(doc, first) { firstUses.set(doc, first); }
export function entryOf(doc, date, slot) {
  const day = isObject(doc.days) ? doc.days[date] : undefined;
  const entry = isObject(day) ? day[slot] : undefined;
  return isObject(entry) && typeof entry.c === "string" ? entry : undefined;
}
export function countUses(doc, id) {
  let n = 0;
  if (!isObject(doc.days)) return 0;
  for (const day of Object.values(doc.days)) {
    if (!isObject(day)) continue;
    for (const entry of Object.values(day)) if (isObject(entry) && entry.c === id) n++;
  }
  return n;
}

// Notes are at most 120 user-perceived characters, as the panel stores them.
export const NOTE_MAX = 120;
// Grapheme clusters are the same in every language the page speaks. The
// segmenter is slow to make, and the first view needs none.
let graphemeSegmenter = null;
const graphemes = s => (graphemeSegmenter ??= new Intl.Segmenter(undefined, { granularity: "grapheme" })).segment(s);
export function graphemeCount(s) { let n = 0; for (const _ of graphemes(s)) n++; return n; }
export function cleanNote(s) {
  const trimmed = s.trim();
  let out = "", n = 0;
  for (const { segment } of graphemes(trimmed)) { if (++n > NOTE_MAX) break; out += segment; }
  return out;
}

// An id made from a new category's name, unlike every id in `existing` and
// every built-in one.
export function newCategoryId(name, existing) {
  const base = name.normalize("NFD").replace(/[\u0300-\u036f]/g, "").toLowerCase()
    .replace(/[^a-z0-9]+/g, "-").replace(/^-|-$/g, "") || "categorie";
  let id = base, n = 2;
  while (existing.has(id) || BUILT_IN_NAMES[id]) id = base + "-" + n++;
  return id;
}

