// Cards of totals that several views show: counts against lost, and per
// category.

// Categories are drawn in colours that stand apart (distinctColors), made once per list.
const drawnColors = new WeakMap();
function colorOf(stats, id) {
  let colors = drawnColors.get(stats.cats);
  if (!colors) {
    const drawn = distinctColors(stats.cats.map(c => c.color));
    drawnColors.set(stats.cats, colors = new Map(stats.cats.map((c, i) => [c.id, drawn[i]])));
  }
  return colors.get(id) || "#888888";
}
function nameOf(stats, id) { const c = stats.byId.get(id); return c ? (displayName(c, LANG) || c.id) : t("unknownCategory", { id }); }
// "good", "bad" or "" for a change of so many half hours of a kind.
function verdictClass(kind, change) { const v = verdict(kind, change); return v > 0 ? "good" : v < 0 ? "bad" : ""; }
// "Time that counts · 3 h", "Time lost · 1 h".
function typedTotals(stats) {
  return h("p", { class: "headline" },
    h("span", { class: "v", text: T.timeThatCounts + " · " + hours(stats.v) }),
    h("span", { class: "p", text: T.timeLost + " · " + hours(stats.p) }));
}
// Hours and share per category, most first; against a previous period, with
// the daily average over `days`, the hours before and the change.
function categoryTable(stats, compare = null) {
  const before = id => compare ? compare.previous.perCategory.get(id) || 0 : 0;
  const rows = categoryOrder(stats).filter(id => stats.perCategory.get(id) || before(id))
    .sort((a, b) => (stats.perCategory.get(b) || 0) - (stats.perCategory.get(a) || 0) || before(b) - before(a));
  const compared = id => compare ? [
    h("td", { class: "num per-day", text: hours((stats.perCategory.get(id) || 0) / compare.days) }),
    h("td", { class: "num", text: hours(before(id)) }),
    h("td", { class: "num " + verdictClass(kindOf(stats.byId.get(id)), (stats.perCategory.get(id) || 0) - before(id)) },
      ...delta(stats.perCategory.get(id) || 0, before(id)).split(/(?= \()/).map((part, i) => i ? h("span", { class: "relative", text: part }) : part))] : [];
  return h("table", { class: "per-category" },
    h("thead", {}, h("tr", {}, h("th", { text: T.category }), h("th", { class: "kind", text: T.type }),
      h("th", { class: "num", text: T.hours }), h("th", { class: "num", text: T.share }),
      compare ? [h("th", { class: "num per-day", text: T.perDayAverage }), h("th", { class: "num", text: T.before }), h("th", { class: "num", text: T.change })] : [],
      h("th", { class: "share" }))),
    h("tbody", {}, rows.map(id => {
      const n = stats.perCategory.get(id) || 0;
      const cat = stats.byId.get(id);
      const fill = painted(h("span"), colorOf(stats, id));
      fill.style.width = (100 * n / stats.answered) + "%";
      return h("tr", {},
        h("td", {}, dotted(h("span", { class: "swatch", "aria-hidden": "true" }), colorOf(stats, id)), nameOf(stats, id)),
        h("td", { class: "kind", text: cat ? typeName(kindOf(cat)) : "—" }),
        h("td", { class: "num", text: hours(n) }),
        h("td", { class: "num", text: percent.format(n / stats.answered) }),
        compared(id),
        h("td", { class: "share" }, h("div", { class: "bar", "aria-hidden": "true" }, fill)));
    })));
}

