// The last 12 weeks or months up to the one shown: counts against lost, and
// each category, as lines drawn by the page; the figures in a table below.
function trendCard(doc) {
  const anchors = Array.from({ length: 12 }, (_, i) => shiftPeriod(state.view, state.anchor, i - 11));
  const periods = anchors.map(a => statistics(doc, periodDays(state.view, a)));
  const label = a => state.view === "week" ? mediumDate.format(parseKey(weekStart(a))) : monthFormat.format(parseKey(a));
  const cats = periods[11].cats;
  const used = [...new Set(periods.flatMap(p => [...p.perCategory.keys()]))];
  const order = [...cats.map(c => c.id).filter(id => used.includes(id)), ...used.filter(id => !cats.some(c => c.id === id))];
  const byId = new Map(cats.map(c => [c.id, c]));
  const typedSeries = [
    { name: T.timeThatCounts, color: "var(--good)", values: periods.map(p => p.v) },
    { name: T.timeLost, color: "var(--bad)", values: periods.map(p => p.p) }
  ];
  const categorySeries = order.map(id => ({
    name: byId.has(id) ? displayName(byId.get(id), LANG) || id : t("unknownCategory", { id }),
    color: byId.has(id) ? byId.get(id).color : "#888888",
    values: periods.map(p => p.perCategory.get(id) || 0)
  }));
  const labels = anchors.map(label);
  const table = h("table", { class: "trend-figures" },
    h("thead", {}, h("tr", {}, h("th", { text: T.period }), [...typedSeries, ...categorySeries].map(s => h("th", { class: "num", text: s.name })))),
    h("tbody", {}, labels.map((l, i) => h("tr", {}, h("th", { scope: "row", text: l }),
      [...typedSeries, ...categorySeries].map(s => h("td", { class: "num", text: hours(s.values[i]) }))))));
  return h("section", { class: "card trend" }, h("h2", { text: state.view === "week" ? T.trendWeeks : T.trendMonths }),
    h("h3", { text: T.countsVsLost }), lineChart(typedSeries, labels),
    h("h3", { text: T.byCategory }), lineChart(categorySeries, labels),
    h("details", {}, h("summary", { text: T.figures }), h("div", { class: "scroll" }, table)));
}

// Lines of half-hour counts over the same labels, in an SVG of the page's own.
function lineChart(series, labels) {
  const NS = "http://www.w3.org/2000/svg";
  const svg = (tag, attrs = {}, ...children) => {
    const el = document.createElementNS(NS, tag);
    for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, v);
    el.append(...children);
    return el;
  };
  const W = 640, H = 180, left = 44, bottom = 22, top = 8;
  const max = Math.max(2, ...series.flatMap(s => s.values));
  const x = i => left + i * (W - left - 8) / (labels.length - 1);
  const y = v => top + (H - top - bottom) * (1 - v / max);
  const chart = svg("svg", { viewBox: `0 0 ${W} ${H}`, class: "chart", role: "img",
    "aria-label": series.map(s => s.name + ": " + s.values.map(v => hours(v)).join(", ")).join("; ") });
  for (const v of [0, max / 2, max]) {
    chart.append(svg("line", { x1: left, x2: W - 8, y1: y(v), y2: y(v), class: "rule" }),
      svg("text", { x: left - 6, y: y(v) + 4, "text-anchor": "end", class: "tick" }, hours(v)));
  }
  chart.append(svg("text", { x: x(0), y: H - 6, class: "tick" }, labels[0]),
    svg("text", { x: x(labels.length - 1), y: H - 6, "text-anchor": "end", class: "tick" }, labels[labels.length - 1]));
  for (const s of series) {
    const line = svg("polyline", { points: s.values.map((v, i) => x(i) + "," + y(v)).join(" "), class: "line" });
    line.style.stroke = s.color;
    chart.append(line);
  }
  const legend = h("div", { class: "legend", "aria-hidden": "true" },
    series.map(s => h("span", {}, painted(h("span", { class: "swatch" }), s.color), s.name)));
  return h("div", { class: "chart-box" }, chart, legend);
}

