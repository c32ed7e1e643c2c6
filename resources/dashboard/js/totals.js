// Totals over counting days: per category, per day, counts against lost
// (neutral apart), and the panel's figures.
import { SLOTS } from "./time.js";
import { isObject, categoriesOf, entryOf, kindOf } from "./document.js";

// Totals for a list of days.
export function statistics(doc, days) {
  const cats = categoriesOf(doc);
  const byId = new Map(cats.map(c => [c.id, c]));
  const perCategory = new Map();
  const perDay = days.map(date => {
    const counts = new Map();
    for (const slot of SLOTS) {
      const entry = entryOf(doc, date, slot);
      if (!entry) continue;
      counts.set(entry.c, (counts.get(entry.c) || 0) + 1);
      perCategory.set(entry.c, (perCategory.get(entry.c) || 0) + 1);
    }
    return { date, counts };
  });
  // Neutral categories (sleep, meals…) are in neither the time that counts
  // nor the time lost.
  let v = 0, p = 0, neutral = 0, answered = 0;
  for (const [id, n] of perCategory) {
    answered += n;
    const kind = kindOf(byId.get(id));
    if (kind === "P") p += n; else if (kind === "V") v += n; else if (kind === "N") neutral += n;
  }
  const popups = { shown: 0, scored: 0, ignored: 0 };
  const meta = isObject(doc.meta) && isObject(doc.meta.popups) ? doc.meta.popups : {};
  for (const date of days) {
    const c = isObject(meta[date]) ? meta[date] : {};
    for (const k of Object.keys(popups)) if (Number.isInteger(c[k])) popups[k] += c[k];
  }
  return { cats, byId, perCategory, perDay, v, p, neutral, answered, popups };
}

// The categories of answers in categories' order, then ids no category has.
export function categoryOrder(stats) {
  return [...stats.cats.map(c => c.id), ...[...stats.perCategory.keys()].filter(id => !stats.byId.has(id))];
}
// The document with only the answers `keep(entry, category)` accepts.
export function filtered(doc, keep) {
  const byId = new Map(categoriesOf(doc).map(c => [c.id, c]));
  const days = {};
  for (const [date, entries] of Object.entries(isObject(doc.days) ? doc.days : {})) {
    if (!isObject(entries)) continue;
    const kept = Object.fromEntries(Object.entries(entries).filter(([, e]) => isObject(e) && typeof e.c === "string" && keep(e, byId.get(e.c))));
    if (Object.keys(kept).length) days[date] = kept;
  }
  return { ...doc, days };
}
