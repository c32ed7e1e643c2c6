// Dates, hours and percentages in the page's language.

const { dateFormat, shortDate, shortDay, shortMonth, weekdayFormat, monthFormat, mediumDate, longDateTime } = dateWriters(LANG);
const { percent, hoursFormat, signedHours, signedPercent } = numberWriters(LANG);
// Formatting is slow next to drawing: each figure is formatted once.
const hoursText = new Map();
function hours(halfHours) {
  let text = hoursText.get(halfHours);
  if (text === undefined) hoursText.set(halfHours, text = hoursFormat.format(halfHours / 2) + " h");
  return text;
}
// "+1 h (+50 %)": the change from `before` to `now`, both in half hours.
function delta(now, before) {
  const change = signedHours.format((now - before) / 2) + " h";
  if (before) return change + " (" + signedPercent.format((now - before) / before) + ")";
  return now ? change + " (" + T.fresh + ")" : change;
}
function capitalise(s) { return s.charAt(0).toUpperCase() + s.slice(1); }

