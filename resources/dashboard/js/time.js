// Counting days and their half hours (slots): keys, the moments they stand
// for, weeks and months. Dates are keys "yyyy-MM-dd", slots "HHmm".

// The counting day runs from 07:00 to 06:30 the next morning: 48 slots.
export const SLOTS = Array.from({ length: 48 }, (_, i) => {
  const minutes = (7 * 60 + 30 * i) % (24 * 60);
  return pad(Math.floor(minutes / 60)) + pad(minutes % 60);
});
export const SLOT_INDEX = new Map(SLOTS.map((s, i) => [s, i]));
export function pad(n) { return String(n).padStart(2, "0"); }
export function slotStart(slot) { return slot.slice(0, 2) + ":" + slot.slice(2); }
export function slotEnd(slot) {
  const minutes = (Number(slot.slice(0, 2)) * 60 + Number(slot.slice(2)) + 30) % (24 * 60);
  return pad(Math.floor(minutes / 60)) + ":" + pad(minutes % 60);
}
// "2026-03-04" and back, in local time.
export function dateKey(d) { return d.getFullYear() + "-" + pad(d.getMonth() + 1) + "-" + pad(d.getDate()); }
export function parseKey(key) { const [y, m, d] = key.split("-").map(Number); return new Date(y, m - 1, d); }
export function addDays(key, n) { const d = parseKey(key); d.setDate(d.getDate() + n); return dateKey(d); }
export function countingToday(now = new Date()) {
  const d = new Date(now);
  if (d.getHours() < 7) d.setDate(d.getDate() - 1);
  return dateKey(d);
}
// When a half hour of a counting day really starts: one after midnight
// belongs to the day before.
export function slotMoment(date, slot) {
  const d = parseKey(SLOT_INDEX.get(slot) >= 34 ? addDays(date, 1) : date);
  d.setHours(Number(slot.slice(0, 2)), Number(slot.slice(2)));
  return d;
}
// "past", "now" (the half hour under way) or "future".
export function slotTense(date, slot, now = new Date()) {
  const start = slotMoment(date, slot);
  return now < start ? "future" : now - start < 30 * 60000 ? "now" : "past";
}
export function weekStart(key) { const d = parseKey(key); return addDays(key, -((d.getDay() + 6) % 7)); }
export function monthStart(key) { return key.slice(0, 8) + "01"; }
export function monthDays(key) { const d = parseKey(key); return new Date(d.getFullYear(), d.getMonth() + 1, 0).getDate(); }
// The anchor moved by `n` weeks or months.
export function shiftPeriod(view, anchor, n) {
  if (view === "week") return addDays(anchor, 7 * n);
  const d = parseKey(monthStart(anchor));
  d.setMonth(d.getMonth() + n);
  return dateKey(d);
}
// The days from `from` to `to`, both included.
export function daysFrom(from, to) {
  const days = [];
  for (let d = from; d <= to; d = addDays(d, 1)) days.push(d);
  return days;
}
// The days of the week or the month of `anchor`.
export function periodDays(view, anchor) {
  const first = view === "week" ? weekStart(anchor) : monthStart(anchor);
  const count = view === "week" ? 7 : monthDays(anchor);
  return Array.from({ length: count }, (_, i) => addDays(first, i));
}
