// Quiet hours, as the app reads them from the data file's "quietHours"
// member ({"from": "23:00", "to": "07:00", "weekends": false}): half hours no
// panel asks about, so none of them is ever missed.
import { parseKey } from "./time.js";
import { isObject } from "./document.js";

const TIME = /^([01]\d|2[0-3]):[0-5]\d$/;
// The quiet hours of a document, or null when it has none of that shape.
export function quietOf(doc) {
  const q = doc && isObject(doc.quietHours) ? doc.quietHours : null;
  if (!q || !TIME.test(q.from) || !TIME.test(q.to) || !(q.weekends === undefined || typeof q.weekends === "boolean")) return null;
  return { from: q.from.replace(":", ""), to: q.to.replace(":", ""), weekends: q.weekends === true };
}
// Whether the half hour `slot` of counting day `date` is quiet: Saturdays and
// Sundays whole when `weekends`, and the half hours that start from `from`
// up to `to` (across midnight when `to` comes first).
export function isQuiet(quiet, date, slot) {
  if (!quiet) return false;
  if (quiet.weekends && [0, 6].includes(parseKey(date).getDay())) return true;
  const { from, to } = quiet;
  if (from === to) return false;
  return from < to ? slot >= from && slot < to : slot >= from || slot < to;
}
