// Which view the address asks for, moving between views, the tabs and the
// toolbar of a day, week or month.

const VIEWS = ["answer", "day", "week", "month", "range", "search", "categories", "settings", "data"];

// "#day/2026-03-04/0930" opens that day on that half hour.
function readHash() {
  const [view, anchor, slot] = location.hash.slice(1).split("/");
  // Back from a day opened in a week, a month or the search: the page lands
  // where it was, the focus on the half hour the day view had.
  if (state.view === "day" && state.drill && view === state.drill.view) {
    state.periodFocus = { date: state.anchor, slot: SLOTS[state.focusSlot] };
    state.focusNow = true;
    state.returnScroll = state.drill.scrollY;
  }
  // The page opens on the week so far.
  state.view = VIEWS.includes(view) ? view : "week";
  const isDate = v => /^\d{4}-\d{2}-\d{2}$/.test(v || "") && !Number.isNaN(parseKey(v).getTime());
  // "#range/2026-02-01/2026-03-04": the days from one to the other; the anchor stays.
  if (state.view === "range") {
    const to = isDate(slot) ? slot : countingToday();
    const from = isDate(anchor) ? anchor : addDays(to, -6);
    state.range = from <= to ? { from, to } : { from: to, to: from };
    return;
  }
  state.anchor = isDate(anchor) ? anchor : countingToday();
  if (state.view === "day" && SLOT_INDEX.has(slot)) { state.focusSlot = SLOT_INDEX.get(slot); state.focusNow = true; }
  if (state.view !== "day" || !state.drill || state.drill.date !== state.anchor) state.drill = null;
}
function go(view, anchor = state.anchor, slot = "") { location.hash = view + "/" + anchor + (slot ? "/" + slot : ""); }
// From a week, a month or the search to one of its half hours; the way
// back lands on it, where the page was.
function drillTo(date, slot) {
  state.drill = { view: state.view, anchor: state.anchor, date, scrollY: window.scrollY };
  state.periodFocus = { date, slot };
  go("day", date, slot);
}

function renderTabs() {
  const nav = document.getElementById("tabs");
  nav.replaceChildren(...VIEWS.map(v => h("a", {
    href: "#" + v + "/" + (v === "range" && state.range ? state.range.from + "/" + state.range.to : state.anchor),
    text: T[v], "aria-current": state.view === v ? "page" : undefined
  })));
  nav.setAttribute("aria-label", LANG === "fr" ? "Vues" : "Views");
}

function periodToolbar(title, step) {
  const today = countingToday();
  const stepOf = n => state.view === "month"
    ? (() => { const d = parseKey(monthStart(state.anchor)); d.setMonth(d.getMonth() + n); return dateKey(d); })()
    : addDays(state.anchor, n * step);
  const next = stepOf(1);
  const picker = () => h("input", { type: "date", class: "btn", value: state.anchor, max: today, "aria-label": T.day,
    onchange: e => { if (/^\d{4}-\d{2}-\d{2}$/.test(e.target.value)) go(state.view, e.target.value); } });
  const toolbar = h("div", { class: "toolbar" },
    h("h1", { text: title }),
    h("button", { class: "btn", type: "button", "aria-label": T.previous, text: "◀", onclick: () => go(state.view, stepOf(-1)) }),
    h("button", { class: "btn", type: "button", text: T.today, onclick: () => go(state.view, today) }),
    h("button", { class: "btn", type: "button", "aria-label": T.next, text: "▶", disabled: next > today,
                  onclick: () => go(state.view, next) }));
  // A date field takes Chromium some 10 ms to make in a new page, as long as
  // the week's heatmap: the first drawing leaves it for once it is on screen.
  if (partial()) afterPaint(() => toolbar.append(picker()));
  else toolbar.append(picker());
  return toolbar;
}

