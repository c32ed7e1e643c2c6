// Days × half hours of a week or month, and moving across them.

// Days × half hours, each cell in its answer's colour.
function heatmap(doc, stats) {
  // A row per day (laid out by the grid through display: contents), so that
  // a screen reader goes day by day.
  const grid = h("div", { class: "grid", role: "table", "aria-label": T.halfHours });
  const hourRow = [h("span", { class: "label", "aria-hidden": "true" })];
  for (let i = 0; i < 48; i += 2)
    hourRow.push(h("span", { class: "hour" + (i % 6 ? " minor" : ""), "aria-hidden": "true", text: SLOTS[i].slice(0, 2) }));
  grid.append(...hourRow);
  const now = new Date();
  const quiet = quietOf(doc), first = firstUseOf(current());
  const firstMoment = first ? slotMoment(first.date, first.slot) : null;
  const shown = new Set();
  // A month is some 1500 cells: each is made by hand, without h().
  const names = new Map(), colors = new Map(), outlines = new Map();
  for (const { date } of stats.perDay) {
    const dayName = shortDate.format(parseKey(date));
    const row = h("div", { class: "row", role: "row" }, h("span", { class: "label", role: "rowheader", text: dayName }));
    const over = slotMoment(addDays(date, 1), SLOTS[0]) <= now;
    for (const slot of SLOTS) {
      const entry = entryOf(doc, date, slot);
      const tense = over ? "past" : slotTense(date, slot, now);
      if (entry && !names.has(entry.c)) {
        names.set(entry.c, nameOf(stats, entry.c)); colors.set(entry.c, colorOf(stats, entry.c)); outlines.set(entry.c, faintThemes(colors.get(entry.c)).join(" "));
      }
      if (entry) shown.add(entry.c);
      // Never asked: quiet, or before Quira was first answered.
      const unasked = entry || tense === "future" ? "" : isQuiet(quiet, date, slot) ? "quiet" : !firstMoment || slotMoment(date, slot) < firstMoment ? "unused" : "";
      const title = slotStart(slot) + " " + (entry ? names.get(entry.c) + (entry.d ? " — " + entry.d : "")
        : tense === "future" ? T.upcoming : unasked === "quiet" ? T.quiet : unasked === "unused" ? T.beforeUse : T.notAnswered)
        + (tense === "now" ? " (" + T.now + ")" : "");
      const cell = document.createElement("span");
      cell.className = "cell" + (tense === "past" ? "" : " " + tense) + (unasked ? " " + unasked : "");
      cell.setAttribute("role", "cell");
      cell.tabIndex = -1;
      cell.dataset.date = date;
      cell.dataset.slot = slot;
      cell.title = title;
      cell.setAttribute("aria-label", dayName + ", " + title);
      if (entry) {
        cell.style.backgroundColor = colors.get(entry.c);
        if (outlines.get(entry.c)) cell.dataset.outline = outlines.get(entry.c);
      }
      row.append(cell);
    }
    grid.append(row);
  }
  gridNavigation(grid, stats.perDay.map(d => d.date));
  return h("section", { class: "card" }, h("h2", { text: T.halfHours }), h("p", { class: "muted", text: T.gridHint }),
    h("div", { class: "grid-scroll" }, grid), categoryLegend(stats, categoryOrder(stats).filter(id => shown.has(id))));
}

// The heatmap is one stop for Tab; arrows move across its cells, Enter or a
// click opens the day on that half hour.
function gridNavigation(grid, days) {
  const cellAt = (date, slot) => grid.querySelector('.cell[data-date="' + date + '"][data-slot="' + slot + '"]');
  const pf = state.periodFocus;
  const start = (pf && days.includes(pf.date) && cellAt(pf.date, pf.slot)) || grid.querySelector(".cell");
  if (start) start.tabIndex = 0;
  if (start && state.focusNow && pf && days.includes(pf.date)) {
    state.focusNow = false;
    // Back from a day: the page is put back where it was; otherwise the cell is brought into view.
    const returning = state.returnScroll !== null;
    queueMicrotask(() => { start.focus({ preventScroll: true }); if (!returning) start.scrollIntoView({ block: "center" }); });
  }
  grid.addEventListener("click", e => {
    const cell = e.target.closest(".cell");
    if (cell) drillTo(cell.dataset.date, cell.dataset.slot);
  });
  grid.addEventListener("keydown", e => {
    const cell = e.target.closest(".cell");
    if (!cell) return;
    if (e.key === "Enter" || e.key === " ") { e.preventDefault(); drillTo(cell.dataset.date, cell.dataset.slot); return; }
    let d = days.indexOf(cell.dataset.date), i = SLOT_INDEX.get(cell.dataset.slot);
    if (e.key === "ArrowRight") i++; else if (e.key === "ArrowLeft") i--;
    else if (e.key === "ArrowDown") d++; else if (e.key === "ArrowUp") d--;
    else if (e.key === "Home") i = 0; else if (e.key === "End") i = 47;
    else return;
    e.preventDefault();
    const next = days[d] !== undefined && i >= 0 && i < 48 ? cellAt(days[d], SLOTS[i]) : null;
    if (!next) return;
    cell.tabIndex = -1;
    next.tabIndex = 0;
    next.focus();
    state.periodFocus = { date: next.dataset.date, slot: next.dataset.slot };
  });
}

