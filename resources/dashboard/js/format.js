// Dates, hours and percentages in the page's language.

// Intl's formatters are slow to make: each is made on its first use, so that
// the first view pays only for those it shows.
function formatter(make) {
  let made = null;
  return { format: value => (made ??= make()).format(value) };
}

const dateFormat = formatter(() => new Intl.DateTimeFormat(LANG, { weekday: "long", day: "numeric", month: "long", year: "numeric" }));
const shortDate = formatter(() => new Intl.DateTimeFormat(LANG, { weekday: "short", day: "numeric" }));
const shortDay = formatter(() => new Intl.DateTimeFormat(LANG, { day: "numeric", month: "short" }));
const shortMonth = formatter(() => new Intl.DateTimeFormat(LANG, { month: "short" }));
const weekdayFormat = formatter(() => new Intl.DateTimeFormat(LANG, { weekday: "long" }));
const monthFormat = formatter(() => new Intl.DateTimeFormat(LANG, { month: "long", year: "numeric" }));
const mediumDate = formatter(() => new Intl.DateTimeFormat(LANG, { day: "numeric", month: "short", year: "numeric" }));
const longDateTime = formatter(() => new Intl.DateTimeFormat(LANG, { weekday: "short", day: "numeric", month: "short", year: "numeric", hour: "2-digit", minute: "2-digit" }));
const percent = formatter(() => new Intl.NumberFormat(LANG, { style: "percent", maximumFractionDigits: 0 }));
const hoursFormat = formatter(() => new Intl.NumberFormat(LANG, { maximumFractionDigits: 1 }));
// Formatting is slow next to drawing: each figure is formatted once.
const hoursText = new Map();
function hours(halfHours) {
  let text = hoursText.get(halfHours);
  if (text === undefined) hoursText.set(halfHours, text = hoursFormat.format(halfHours / 2) + " h");
  return text;
}
const signedHours = formatter(() => new Intl.NumberFormat(LANG, { maximumFractionDigits: 1, signDisplay: "exceptZero" }));
const signedPercent = formatter(() => new Intl.NumberFormat(LANG, { style: "percent", maximumFractionDigits: 0, signDisplay: "exceptZero" }));
// "+1 h (+50 %)": the change from `before` to `now`, both in half hours.
function delta(now, before) {
  const change = signedHours.format((now - before) / 2) + " h";
  if (before) return change + " (" + signedPercent.format((now - before) / before) + ")";
  return now ? change + " (" + T.fresh + ")" : change;
}
function capitalise(s) { return s.charAt(0).toUpperCase() + s.slice(1); }

