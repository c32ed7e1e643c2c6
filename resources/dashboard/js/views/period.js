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
  const out = [ranged ? rangeToolbar(period.title) : periodToolbar(period.title, 7), filterBar(whole)];

  // Headline: where the time went, against the period before.
  const previous = statistics(doc, period.previous);
  const vs = d => h("div", { class: "muted vs", text: period.vs(d) });
  const rate = st => st.popups.shown ? st.popups.scored / st.popups.shown : null;
  const rateChange = rate(stats) !== null && rate(previous) !== null
    ? t("points", { n: signedHours.format(Math.round(100 * (rate(stats) - rate(previous)))) })
      + (rate(previous) ? " (" + signedPercent.format((rate(stats) - rate(previous)) / rate(previous)) + ")" : "")
    : "—";
  const typed = stats.v + stats.p;
  const headline = h("section", { class: "card", "aria-label": T.timeThatCounts },
    h("div", { class: "headline" },
      h("div", { class: "figure counts" }, h("div", { class: "big v", text: typed ? percent.format(stats.v / typed) : "—" }),
        h("div", { text: T.timeThatCounts + " · " + hours(stats.v) }), vs(delta(stats.v, previous.v))),
      h("div", { class: "figure lost" }, h("div", { class: "big p", text: typed ? percent.format(stats.p / typed) : "—" }),
        h("div", { text: T.timeLost + " · " + hours(stats.p) }), vs(delta(stats.p, previous.p))),
      h("div", { class: "figure rate" }, h("div", { class: "big", text: stats.popups.shown ? percent.format(rate(stats)) : "—" }),
        h("div", { text: stats.popups.shown ? t("answerRate", { ...stats.popups, rate: percent.format(rate(stats)) }) : T.noPopups }),
        vs(rateChange))));
  // Days so far: a period under way is averaged over its days up to today.
  const today = countingToday();
  const elapsed = days.filter(d => d <= today).length || days.length;
  headline.append(h("p", { class: "average", text: t("dailyAverage", { days: elapsed, v: hours(stats.v / elapsed), p: hours(stats.p / elapsed) }) }));
  if (typed) {
    const counts = h("span", { class: "v" }), lost = h("span", { class: "p" });
    counts.style.width = (100 * stats.v / typed) + "%";
    lost.style.width = (100 * stats.p / typed) + "%";
    headline.append(h("div", { class: "split", role: "img", "aria-label": T.timeThatCounts + " " + percent.format(stats.v / typed) }, counts, lost));
  }
  out.push(headline, goalsCard(doc, stats, days));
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
    bars.append(h("span", { class: "label muted", text: name }), bar, h("span", { class: "num", text: hours(total) }));
  }
  out.push(h("section", { class: "card" }, h("h2", { text: T[unit === "day" ? "perDay" : unit === "week" ? "perWeek" : "perMonth"] }), bars));

  out.push(h("section", { class: "card" }, h("h2", { text: T.perCategory }), categoryTable(stats, { previous, days: elapsed })));
  if (!ranged) out.push(trendCard(doc));
  return out;
}

function filterActive() { return state.filter.category !== "" || state.filter.type !== ""; }
function applyFilter(doc) {
  const { category, type } = state.filter;
  return filterActive() ? filtered(doc, (e, cat) => (!category || e.c === category) && (!type || (cat && cat.type === type))) : doc;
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
      h("option", { value: "V", text: T.typeV, selected: state.filter.type === "V" }),
      h("option", { value: "P", text: T.typeP, selected: state.filter.type === "P" })));
}

