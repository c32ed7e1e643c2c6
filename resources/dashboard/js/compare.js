// A period against the one before: the same days of it while it is under
// way, the share that counts, the categories that moved most; and the half
// hours that could have been answered at all.
import { SLOTS, slotMoment } from "./time.js";
import { entryOf, firstUseOf, kindOf } from "./document.js";
import { quietOf, isQuiet } from "./quiet.js";

// `days` against `previous` (as long or longer): up to `today` only while
// the period is under way, against as many first days of the one before, so
// that a week on its Saturday meets Monday to Saturday of the week before.
export function comparedDays(days, previous, today) {
  const sofar = days.filter(d => d <= today);
  if (sofar.length === 0 || sofar.length === days.length) return { days, previous, underWay: false };
  return { days: sofar, previous: previous.slice(0, sofar.length), underWay: true };
}
// Time that counts over time that counts or is lost; null with neither.
export function shareThatCounts(stats) {
  const typed = stats.v + stats.p;
  return typed ? stats.v / typed : null;
}
// Whether a change reads as better (1), worse (-1) or neither (0): more time
// that counts is better, more time lost worse; a neutral one is neither.
export function verdict(kind, change) {
  if (!change || (kind !== "V" && kind !== "P")) return 0;
  return (kind === "V") === (change > 0) ? 1 : -1;
}
// The `count` categories whose half hours changed most from `previous` to
// `stats`, most first: {id, now, before, change}.
export function movers(stats, previous, count = 3) {
  const ids = new Set([...stats.perCategory.keys(), ...previous.perCategory.keys()]);
  return [...ids].map(id => {
    const now = stats.perCategory.get(id) || 0, before = previous.perCategory.get(id) || 0;
    return { id, now, before, change: now - before, kind: kindOf(stats.byId.get(id) || previous.byId.get(id)) };
  }).filter(m => m.change !== 0).sort((a, b) => Math.abs(b.change) - Math.abs(a.change)).slice(0, count);
}
// The half hours of `date` that could have been answered by `now`: those
// answered, and those begun, not quiet and not before the first answer.
export function answerableSlots(doc, date, now) {
  const quiet = quietOf(doc), first = firstUseOf(doc);
  const start = first ? slotMoment(first.date, first.slot) : null;
  return SLOTS.filter(slot => {
    if (entryOf(doc, date, slot)) return true;
    const at = slotMoment(date, slot);
    return at <= now && !isQuiet(quiet, date, slot) && start !== null && at >= start;
  });
}
// The days of `days` that are in use: from the first answer up to `today`.
export function daysInUse(doc, days, today) {
  const first = firstUseOf(doc);
  return first ? days.filter(d => d >= first.date && d <= today) : [];
}
