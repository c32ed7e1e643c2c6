// The last 12 weeks or months up to the one shown: counts against lost, and
// the five biggest categories and the rest, as lines drawn by the page, from
// the first answer on; the figures in a table below.
function trendCard(doc) {
  const anchors = Array.from({ length: 12 }, (_, i) => shiftPeriod(state.view, state.anchor, i - 11));
  const periodsDays = anchors.map(a => periodDays(state.view, a));
  const periods = periodsDays.map(days => statistics(doc, days));
  const ends = periodsDays.map(days => days[days.length - 1]);
  const first = firstUseOf(current());
  const drawn = values => fromFirstUse(values, ends, first && first.date);
  const label = a => state.view === "week" ? shortDay.format(parseKey(weekStart(a))) : shortMonth.format(parseKey(a));
  const cats = periods[11].cats;
  const used = [...new Set(periods.flatMap(p => [...p.perCategory.keys()]))];
  const order = [...cats.map(c => c.id).filter(id => used.includes(id)), ...used.filter(id => !cats.some(c => c.id === id))];
  const byId = new Map(cats.map(c => [c.id, c]));
  const typedSeries = [
    { name: T.timeThatCounts, color: "var(--good)", values: drawn(periods.map(p => p.v)) },
    { name: T.timeLost, color: "var(--bad)", values: drawn(periods.map(p => p.p)) }
  ];
  const categorySeries = order.map(id => ({
    name: byId.has(id) ? displayName(byId.get(id), LANG) || id : t("unknownCategory", { id }),
    color: colorOf(periods[11], id),
    values: drawn(periods.map(p => p.perCategory.get(id) || 0))
  }));
  const { shown, other } = topSeries(categorySeries);
  const drawnCategories = other ? [...shown, { name: T.other, color: "var(--muted)", values: other.map((v, i) => shown[0].values[i] === null ? null : v), dashed: true }] : shown;
  const labels = anchors.map(label);
  const figures = [...typedSeries, ...categorySeries];
  const table = h("table", { class: "trend-figures" },
    h("thead", {}, h("tr", {}, h("th", { text: T.period }), figures.map(s => h("th", { class: "num", text: s.name })))),
    h("tbody", {}, anchors.map((a, i) => h("tr", {}, h("th", { scope: "row", text: state.view === "week" ? mediumDate.format(parseKey(weekStart(a))) : monthFormat.format(parseKey(a)) }),
      figures.map(s => h("td", { class: "num", text: s.values[i] === null ? "—" : hours(s.values[i]) }))))));
  const title = state.view === "week" ? T.trendWeeks : T.trendMonths;
  return h("section", { class: "card trend" }, h("h2", { text: title }),
    h("h3", { text: T.countsVsLost }), lineChart(typedSeries, labels, title + " · " + T.countsVsLost),
    h("h3", { text: T.byCategory }), lineChart(drawnCategories, labels, title + " · " + T.byCategory),
    h("details", {}, h("summary", { text: T.figures }), h("div", { class: "scroll" }, table)));
}

// Lines of half-hour counts over the same labels, in an SVG of the page's
// own: round ticks on a left axis wide enough for them, a label per period
// (every other one on a phone), a line only where there are answers.
function lineChart(series, labels, title) {
  const NS = "http://www.w3.org/2000/svg";
  const svg = (tag, attrs = {}, ...children) => {
    const el = document.createElementNS(NS, tag);
    for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, v);
    el.append(...children);
    return el;
  };
  const phone = matchMedia("(max-width: 600px)").matches;
  const ticks = axisTicks(Math.max(0, ...series.flatMap(s => s.values.filter(v => v !== null))));
  const tickText = v => hoursFormat.format(v) + " h";
  const W = phone ? 360 : 720, H = phone ? 200 : 200, top = 10, bottom = 24, right = 12;
  const left = 12 + 7 * Math.max(...ticks.map(v => tickText(v).length));
  const max = ticks[ticks.length - 1] * 2;
  const x = i => left + i * (W - left - right) / (labels.length - 1);
  const y = v => top + (H - top - bottom) * (1 - v / max);
  const chart = svg("svg", { viewBox: `0 0 ${W} ${H}`, class: "chart", role: "img",
    "aria-label": t("trendLabel", { title, names: series.map(s => s.name).join(", ") }) });
  for (const v of ticks) {
    chart.append(svg("line", { x1: left, x2: W - right, y1: y(v * 2), y2: y(v * 2), class: "rule" }),
      svg("text", { x: left - 6, y: y(v * 2) + 4, "text-anchor": "end", class: "tick" }, tickText(v)));
  }
  labels.forEach((l, i) => {
    if (phone && (labels.length - 1 - i) % 3) return;
    chart.append(svg("text", { x: x(i), y: H - 6, "text-anchor": i === 0 ? "start" : i === labels.length - 1 ? "end" : "middle", class: "tick period" }, l));
  });
  for (const s of series) {
    const points = s.values.map((v, i) => v === null ? null : x(i) + "," + y(v)).filter(Boolean);
    if (points.length === 0) continue;
    const line = svg(points.length > 1 ? "polyline" : "circle", points.length > 1
      ? { points: points.join(" "), class: "line" + (s.dashed ? " dashed" : "") }
      : { cx: points[0].split(",")[0], cy: points[0].split(",")[1], r: 3, class: "point" });
    line.style.stroke = s.color;
    if (points.length === 1) line.style.fill = s.color;
    chart.append(line);
  }
  const legend = h("ul", { class: "legend", "aria-label": T.legend },
    series.map(s => h("li", {}, painted(h("span", { class: "swatch" + (s.dashed ? " dashed" : ""), "aria-hidden": "true" }), s.color), s.name)));
  return h("div", { class: "chart-box" }, chart, legend);
}
