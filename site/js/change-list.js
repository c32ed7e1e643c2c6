// A list of changes applied to a data file, as Quira applies the list of a
// PATCH /data.json: checked whole first (nothing applies when one change is
// wrong), then applied in order. Every member a change does not name is
// carried through as it stands, whoever wrote it.
import { isObject, cleanNote } from "../../resources/dashboard/js/document.js";
import { MAX_CHANGES } from "../../resources/dashboard/js/changes.js";

const DAY_KEY = /^\d{4}-\d{2}-\d{2}$/;
const SLOT_KEY = /^([01]\d|2[0-3])(00|30)$/;
const COLOR_CODE = /^#[0-9a-fA-F]{6}$/;
const RESERVED_MEMBERS = ["categories", "days", "meta"];
const COUNTERS = ["shown", "ignored", "scored"];

// A real day: "2026-02-30" has the shape but no day.
function isDateKey(s) {
  if (typeof s !== "string" || !DAY_KEY.test(s)) return false;
  const day = new Date(s + "T00:00:00Z");
  return !Number.isNaN(day.getTime()) && day.toISOString().slice(0, 10) === s;
}
const isText = v => typeof v === "string" && v !== "";

// What a category field must hold; empty when it does.
function fieldProblem(name, v) {
  switch (name) {
    case "name": return isText(v) ? "" : '"name" must be a non-empty text';
    case "color": return typeof v === "string" && COLOR_CODE.test(v) ? "" : '"color" must be "#" and six hexadecimal digits';
    case "type": return v === "V" || v === "P" ? "" : '"type" must be "V" or "P"';
    case "archived": case "neutral": return typeof v === "boolean" ? "" : `"${name}" must be true or false`;
    default: return `"${name}" is not a category field that can change`;
  }
}

function problemOf(c) {
  const dateAndSlot = () => !isDateKey(c.date) ? '"date" must be a day as yyyy-MM-dd'
    : !(typeof c.slot === "string" && SLOT_KEY.test(c.slot)) ? '"slot" must be a half hour as HHmm, minutes 00 or 30' : "";
  const id = () => isText(c.id) ? "" : '"id" must be a non-empty text';
  switch (c.op) {
    case "set":
      return dateAndSlot() || (!isText(c.c) ? '"c" must be a category id' : c.d !== undefined && typeof c.d !== "string" ? '"d" must be a text' : "");
    case "clear": return dateAndSlot();
    case "addCategory": {
      if (!isObject(c.category) || !isText(c.category.id)) return '"category" must be an object with a non-empty text "id"';
      for (const f of ["name", "color", "type"]) { const p = fieldProblem(f, c.category[f]); if (p) return p; }
      return "";
    }
    case "editCategory": {
      const fields = Object.keys(c).filter(k => k !== "op" && k !== "id");
      for (const f of fields) { const p = id() || fieldProblem(f, c[f]); if (p) return p; }
      return id() || (fields.length === 0 ? "nothing to change" : "");
    }
    case "moveCategory": return id() || (Number.isInteger(c.to) && c.to >= 0 ? "" : '"to" must be a position from 0');
    case "removeCategory": return id();
    case "counters": {
      if (!isDateKey(c.date)) return '"date" must be a day as yyyy-MM-dd';
      const counts = Object.keys(c).filter(k => k !== "op" && k !== "date");
      for (const k of counts) {
        if (!COUNTERS.includes(k)) return `"${k}" is not a counter`;
        if (!(Number.isInteger(c[k]) && c[k] >= 0)) return `"${k}" must be a count from 0`;
      }
      return counts.length === 0 ? "nothing to change" : "";
    }
    case "setting": return isText(c.key) && !RESERVED_MEMBERS.includes(c.key) ? "" : '"key" must name a member other than "categories", "days" and "meta"';
    default: return 'unknown "op"';
  }
}

// What is wrong with the list, or "" when every change can be applied.
export function changeListProblem(list) {
  if (!Array.isArray(list)) return '"changes" must be a list';
  if (list.length > MAX_CHANGES) return `too many changes at once (at most ${MAX_CHANGES})`;
  for (let i = 0; i < list.length; i++) {
    const p = isObject(list[i]) ? problemOf(list[i]) : "not an object";
    if (p) return `change ${i + 1}: ${p}`;
  }
  return "";
}

const objectIn = (parent, key) => isObject(parent[key]) ? parent[key] : {};

// { doc } with the list applied, or { error } and nothing applied.
export function applyChangeList(doc, list) {
  const problem = changeListProblem(list);
  if (problem) return { error: problem };
  let next = { ...doc };
  for (const c of list) {
    if (c.op === "set" || c.op === "clear") {
      const days = { ...objectIn(next, "days") };
      const day = { ...objectIn(days, c.date) };
      if (c.op === "set") {
        const entry = { ...objectIn(day, c.slot), c: c.c };
        const note = typeof c.d === "string" ? cleanNote(c.d) : "";
        if (note) entry.d = note; else delete entry.d;
        day[c.slot] = entry;
      } else {
        if (!(c.slot in day)) continue;
        delete day[c.slot];
      }
      if (Object.keys(day).length === 0) delete days[c.date]; else days[c.date] = day;
      next.days = days;
    } else if (c.op === "counters") {
      const { op: _op, date, ...counts } = c;
      const meta = { ...objectIn(next, "meta") };
      const popups = { ...objectIn(meta, "popups") };
      popups[date] = { ...objectIn(popups, date), ...counts };
      next.meta = { ...meta, popups };
    } else if (c.op === "setting") {
      if ("value" in c) next[c.key] = c.value; else delete next[c.key];
    } else {
      const list = Array.isArray(next.categories) ? [...next.categories] : [];
      const at = list.findIndex(x => isObject(x) && x.id === (c.op === "addCategory" ? c.category.id : c.id));
      if (c.op === "addCategory") {
        if (at >= 0) return { error: `a category "${c.category.id}" exists already` };
        list.push(c.category);
      } else if (at < 0) {
        continue;
      } else if (c.op === "editCategory") {
        const { op: _op, id: _id, ...fields } = c;
        list[at] = { ...list[at], ...fields };
      } else if (c.op === "moveCategory") {
        const [moved] = list.splice(at, 1);
        list.splice(Math.min(c.to, list.length), 0, moved);
      } else {
        list.splice(at, 1);
      }
      next.categories = list;
    }
  }
  return { doc: next };
}
