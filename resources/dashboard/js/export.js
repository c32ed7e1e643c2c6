// What an export writes: a range of days of the data file, and the CSV.
import { SLOTS, pad, slotStart, slotEnd, dateKey, slotMoment } from "./time.js";
import { isObject, categoriesOf, displayName, entryOf } from "./document.js";

// The document with only the days (and their panel counts) of `days`.
export function rangeOf(doc, days) {
  const keep = obj => Object.fromEntries(days.filter(d => isObject(obj) && d in obj).map(d => [d, obj[d]]));
  const out = { ...doc, days: keep(doc.days) };
  if (isObject(doc.meta)) out.meta = { ...doc.meta, popups: keep(doc.meta.popups) };
  return out;
}
// "2026-03-12T00:30:00+01:00": when a half hour really started, with the
// offset from UTC it had then.
export function isoStart(date, slot) {
  const d = slotMoment(date, slot);
  const offset = -d.getTimezoneOffset();
  return dateKey(d) + "T" + pad(d.getHours()) + ":" + pad(d.getMinutes()) + ":00"
    + (offset >= 0 ? "+" : "-") + pad(Math.floor(Math.abs(offset) / 60)) + ":" + pad(Math.abs(offset) % 60);
}

// One line per answered half hour, oldest first. "date" is the counting day;
// "starts_at" the moment the half hour began, which for one after midnight
// is the next calendar day. Category names are in the language `lang`.
export function csvOf(doc, lang) {
  const cats = new Map(categoriesOf(doc).map(c => [c.id, c]));
  const cell = v => {
    let s = String(v);
    if (/^[=+\-@\t\r]/.test(s)) s = "'" + s; // a spreadsheet must not run a note as a formula
    return /[",\n\r]/.test(s) ? '"' + s.replace(/"/g, '""') + '"' : s;
  };
  const rows = [["date", "slot", "start", "end", "category_id", "category_name", "type", "note", "starts_at", "duration_minutes"]];
  const days = isObject(doc.days) ? Object.keys(doc.days).sort() : [];
  for (const date of days) {
    for (const slot of SLOTS) {
      const entry = entryOf(doc, date, slot);
      if (!entry) continue;
      const cat = cats.get(entry.c);
      rows.push([date, slot, slotStart(slot), slotEnd(slot), entry.c, cat ? displayName(cat, lang) : "",
                 cat ? cat.type : "", typeof entry.d === "string" ? entry.d : "", isoStart(date, slot), 30]);
    }
  }
  return rows.map(r => r.map(cell).join(",")).join("\r\n") + "\r\n";
}

