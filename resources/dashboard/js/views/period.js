// The week, month and range views: where the time went, against the
// period before; the category and type filters.

// What a week, a month or a range view shows: its days, the same number of
// days before it (or the week or month before), and how to say so.
function periodOf(view) {
  if (view === "range") {
    const { from, to } = state.range;
    const days = daysFrom(from, to);
    return { days, previous: daysFrom(addDays(from, -days.length), addDays(from, -1)),
      title: t("rangeTitle", { from: mediumDate.format(parseKey(from)), to: mediumDate.format(parseKey(to)), n: days.length }),
      vs: d => t("vsDays", { n: days.length, delta: d }) };
  }
  const days = periodDays(view, state.anchor);
  return { days, previous: periodDays(view, shiftPeriod(view, state.anchor, -1)),
    title: view === "week" ? t("weekOf", { date: mediumDate.format(parseKey(days[0])) }) : capitalise(monthFormat.format(parseKey(days[0]))),
    vs: d => t(view === "week" ? "vsWeek" : "vsMonth", { delta: d }) };
}
function renderPeriod(whole) {
  // Answers filtered by category or type; the panels' counts stay whole.
  const doc = applyFilter(whole);
  const period = periodOf(state.view);
  const { days } = period;
  const stats = statistics(doc, days);
  const ranged = state.view === "range";
  const today = countingToday();
  const out = [ranged ? rangeToolbar(period.title) : periodToolbar(period.title, 7)];

  // Headline: the share that counts, the hours, and what moved most, against
  // the period before; while this one is under way, against as many of its
  // first days.
  const compared = comparedDays(days, period.previous, today);
  const previous = statistics(doc, compared.previous);
  out.push(headlineCard(stats, previous, compared, period));
  out.push(goalsCard(whole, stats, days), filterBar(whole));
  if (ranged) out.push(rangeExport(doc, days));
  if (stats.answered === 0) { out.push(h("p", { class: "muted", text: T.noData })); return out; }
  // Days × half hours, for a month at most.
  if (days.length <= 31) out.push(heatmap(doc, stats));

  // Stacked bars per day, categories in their own order; past a month, per
  // week, and past a year, per month, each opening its week or month.
  const order = categoryOrder(stats);
  const unit = days.length <= 31 ? "day" : days.length <= 366 ? "week" : "month";
  const buckets = [];
  for (const { date, counts } of stats.perDay) {
    const start = unit === "day" ? date : unit === "week" ? weekStart(date) : monthStart(date);
    let bucket = buckets[buckets.length - 1];
    if (!bucket || bucket.start !== start) buckets.push(bucket = { start, date, counts: new Map(), days: 0 });
    bucket.days++;
    for (const [id, n] of counts) bucket.counts.set(id, (bucket.counts.get(id) || 0) + n);
  }
  const bars = h("div", { class: "bars" });
  for (const { start, date, counts, days: length } of buckets) {
    const total = [...counts.values()].reduce((a, b) => a + b, 0);
    const name = unit === "day" ? shortDate.format(parseKey(date)) : unit === "week" ? mediumDate.format(parseKey(start)) : monthFormat.format(parseKey(start));
    const open = () => unit === "day" ? drillTo(date, SLOTS[0]) : go(unit, date);
    const bar = h("div", { class: "bar open", role: "button", tabindex: "0",
      "aria-label": name + ": " + order.filter(id => counts.get(id)).map(id => nameOf(stats, id) + " " + hours(counts.get(id))).join(", "),
      onclick: open, onkeydown: e => { if (e.key === "Enter" || e.key === " ") { e.preventDefault(); open(); } } });
    for (const id of order) {
      const n = counts.get(id);
      if (!n) continue;
      const seg = painted(h("span", { title: nameOf(stats, id) + " · " + hours(n) }), colorOf(stats, id));
      seg.style.width = (100 * n / (48 * length)) + "%";
      bar.append(seg);
    }
    bars.append(h("span", { class: "label muted", text: name }), bar, h("span", { class: "num total", text: hours(total) }));
  }
  out.push(h("section", { class: "card" }, h("h2", { text: T[unit === "day" ? "perDay" : unit === "week" ? "perWeek" : "perMonth"] }), bars,
    categoryLegend(stats, order.filter(id => stats.perCategory.get(id)))));

  const inUse = Math.max(1, daysInUse(whole, days, today).length);
  out.push(h("section", { class: "card" }, h("h2", { text: T.perCategory }),
    h("div", { class: "table-scroll" }, categoryTable(stats, { previous, days: inUse }))));
  if (!ranged && !partial()) out.push(trendCard(doc));
  return out;
}

function filterActive() { return state.filter.category !== "" || state.filter.type !== ""; }
function applyFilter(doc) {
  const { category, type } = state.filter;
  return filterActive() ? filtered(doc, (e, cat) => (!category || e.c === category) && (!type || kindOf(cat) === type)) : doc;
}
// A category and a type to count only those answers.
function filterBar(doc) {
  const cats = categoriesOf(doc);
  const pick = (key, value) => { state.filter = { ...state.filter, [key]: value }; render(); };
  return h("div", { class: "toolbar filters", role: "group", "aria-label": T.filters },
    h("select", { "aria-label": T.category, id: "filter-category", onchange: e => pick("category", e.target.value) },
      h("option", { value: "", text: T.allCategories }),
      cats.map(c => h("option", { value: c.id, text: displayName(c, LANG) || c.id, selected: state.filter.category === c.id }))),
    h("select", { "aria-label": T.type, id: "filter-type", onchange: e => pick("type", e.target.value) },
      h("option", { value: "", text: T.allTypes }),
      kindOptions(state.filter.type)));
}


// The headline of a week, a month or a range: the share that counts and its
// change in points, the hours that count and are lost, each coloured by
// whether it got better, and the three categories that moved most.
function headlineCard(stats, previous, compared, period) {
  const n = compared.days.length;
  const vs = d => compared.underWay && state.view !== "range"
    ? t(state.view === "week" ? "vsWeekSoFar" : "vsMonthSoFar", { n, delta: d }) : period.vs(d);
  const share = shareThatCounts(stats), before = shareThatCounts(previous);
  const points = share !== null && before !== null ? Math.round(100 * share) - Math.round(100 * before) : null;
  const tone = v => v > 0 ? "good" : v < 0 ? "bad" : "";
  const shareFigure = h("div", { class: "figure share" },
    h("div", { class: "big v", text: share === null ? "—" : percent.format(share) }),
    h("div", { text: T.timeThatCounts + " " + (compared.underWay ? T.soFar : "") }),
    h("div", { class: "vs " + tone(points || 0), text: points === null ? vs("—")
      : vs(t("pointsShare", { delta: t("points", { n: signedHours.format(points) }), before: percent.format(before), now: percent.format(share) })) }));
  const hoursFigure = h("div", { class: "figure hours" },
    h("div", { class: "counts" }, h("strong", { class: "v", text: t("hoursCount", { h: hours(stats.v) }) }), " ",
      h("span", { class: "vs " + tone(verdict("V", stats.v - previous.v)), text: delta(stats.v, previous.v) })),
    h("div", { class: "lost" }, h("strong", { class: "p", text: t("hoursLost", { h: hours(stats.p) }) }), " ",
      h("span", { class: "vs " + tone(verdict("P", stats.p - previous.p)), text: delta(stats.p, previous.p) })),
    stats.neutral ? h("div", { class: "muted neutral", text: t("hoursNeutral", { h: hours(stats.neutral) }) }) : null);
  const moved = movers(stats, previous);
  const movedFigure = moved.length ? h("div", { class: "figure moved" }, h("div", { class: "label", text: T.movedMost }),
    h("ul", {}, moved.map(m => h("li", {}, dotted(h("span", { class: "swatch", "aria-hidden": "true" }), colorOf(stats.byId.has(m.id) ? stats : previous, m.id)),
      h("span", { text: nameOf(stats.byId.has(m.id) ? stats : previous, m.id) + " " }),
      h("strong", { class: tone(verdict(m.kind, m.change)), text: delta(m.now, m.before).split(" (")[0] }))))) : null;
  const rate = st => st.popups.shown ? st.popups.scored / st.popups.shown : null;
  const rateText = stats.popups.shown ? T.answerRateTitle + " · " + t("answerRate", { ...stats.popups, rate: percent.format(rate(stats)) }) : T.noPopups;
  const card = h("section", { class: "card headline-card", "aria-label": T.timeThatCounts },
    h("div", { class: "headline" }, shareFigure, hoursFigure, movedFigure),
    h("p", { class: "muted rate", text: rateText + (rate(stats) !== null && rate(previous) !== null
      ? " · " + vs(t("points", { n: signedHours.format(Math.round(100 * (rate(stats) - rate(previous)))) })) : "") }));
  const typed = stats.v + stats.p;
  if (typed) {
    const counts = h("span", { class: "v" }), lost = h("span", { class: "p" });
    counts.style.width = (100 * stats.v / typed) + "%";
    lost.style.width = (100 * stats.p / typed) + "%";
    card.append(h("div", { class: "split", role: "img", "aria-label": T.timeThatCounts + " " + percent.format(stats.v / typed) }, counts, lost));
  }
  // Averages over the days in use only: those before the first answer are not days of nothing.
  const inUse = daysInUse(current(), compared.days, countingToday()).length;
  if (inUse) card.append(h("p", { class: "average", text: t("dailyAverage", { n: inUse, v: hours(stats.v / inUse), p: hours(stats.p / inUse) }) }));
  return card;
}

// Which colour is which category, under a chart whose colours are its only key.
function categoryLegend(stats, ids) {
  return h("ul", { class: "legend", "aria-label": T.legend }, ids.map(id =>
    h("li", {}, dotted(h("span", { class: "swatch", "aria-hidden": "true" }), colorOf(stats, id)), nameOf(stats, id))));
}
