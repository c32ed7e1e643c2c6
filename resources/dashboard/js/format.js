// Dates, hours and percentages in the page's language.

const dateFormat = new Intl.DateTimeFormat(LANG, { weekday: "long", day: "numeric", month: "long", year: "numeric" });
const shortDate = new Intl.DateTimeFormat(LANG, { weekday: "short", day: "numeric" });
const shortDay = new Intl.DateTimeFormat(LANG, { day: "numeric", month: "short" });
const shortMonth = new Intl.DateTimeFormat(LANG, { month: "short" });
const weekdayFormat = new Intl.DateTimeFormat(LANG, { weekday: "long" });
const monthFormat = new Intl.DateTimeFormat(LANG, { month: "long", year: "numeric" });
const mediumDate = new Intl.DateTimeFormat(LANG, { day: "numeric", month: "short", year: "numeric" });
const longDateTime = new Intl.DateTimeFormat(LANG, { weekday: "short", day: "numeric", month: "short", year: "numeric", hour: "2-digit", minute: "2-digit" });
const percent = new Intl.NumberFormat(LANG, { style: "percent", maximumFractionDigits: 0 });
const hoursFormat = new Intl.NumberFormat(LANG, { maximumFractionDigits: 1 });
// Formatting is slow next to drawing: each figure is formatted once.
const hoursText = new Map();
function hours(halfHours) {
  let text = hoursText.get(halfHours);
  if (text === undefined) hoursText.set(halfHours, text = hoursFormat.format(halfHours / 2) + " h");
  return text;
}
const signedHours = new Intl.NumberFormat(LANG, { maximumFractionDigits: 1, signDisplay: "exceptZero" });
const signedPercent = new Intl.NumberFormat(LANG, { style: "percent", maximumFractionDigits: 0, signDisplay: "exceptZero" });
// "+1 h (+50 %)": the change from `before` to `now`, both in half hours.
function delta(now, before) {
  const change = signedHours.format((now - before) / 2) + " h";
  if (before) return change + " (" + signedPercent.format((now - before) / before) + ")";
  return now ? change + " (" + T.fresh + ")" : change;
}
function capitalise(s) { return s.charAt(0).toUpperCase() + s.slice(1); }

