// The goals as the page shows them: each one's progress over the days of a
// view, and their editor on the categories page.

// Each goal over `days`, judged in its own unit: one day, week or month
// with its figures; several with how many were met or over.
function goalsCard(doc, stats, days) {
  const goals = goalsOf(doc).filter(g => stats.byId.has(g.id));
  if (goals.length === 0) return null;
  const unit = { day: T.perDayUnit, week: T.perWeekUnit, month: T.perMonthUnit };
  const now = new Date();
  return h("section", { class: "card goals" }, h("h2", { text: T.goalsProgress }),
    h("ul", { class: "goal-list" }, goals.map(g => {
      const countOn = date => statistics(doc, [date]).perCategory.get(g.id) || 0;
      const standing = goalStanding(g, days, countOn, now);
      const several = standing.periods > 1;
      const share = several ? (g.kind === "max" ? standing.over : standing.met) / standing.periods
        : standing.target ? Math.min(standing.done / standing.target, 9.99) : 0;
      const units = n => format(T.units[g.per], { n }, LANG);
      const figures = several
        ? t(g.kind === "max" ? "goalOver" : "goalMet", { k: g.kind === "max" ? standing.over : standing.met, n: standing.periods, unit: units(standing.periods) })
        : t("goalProgress", { done: hours(standing.done), target: hours(standing.target), share: percent.format(share) });
      const bar = h("progress", { max: "1", value: String(Math.min(share, 1)), "aria-hidden": "true" });
      return h("li", { class: "goal " + standing.status.toLowerCase(), "data-goal": g.id },
        h("span", { class: "goal-name", text: nameOf(stats, g.id) }),
        h("span", { class: "muted goal-text", text: t("goalText", { kind: g.kind === "min" ? T.goalMin : T.goalMax, target: hoursFormat.format(g.hours) + " h", per: unit[g.per] }) }),
        bar,
        h("span", { class: "goal-figures", text: figures }),
        h("strong", { class: "status", text: T["status" + standing.status] }));
    })));
}

// One goal or limit per category the panel offers; archived ones keep theirs.
function goalsEditor(doc, offered) {
  const stored = new Map(goalsOf(doc).map(g => [g.id, g]));
  const rows = offered.map(c => {
    const g = stored.get(c.id);
    const name = displayName(c, LANG) || c.id;
    const kind = h("select", { "aria-label": T.goalsTitle + " — " + name, "data-goal": c.id, class: "goal-kind" },
      [["", T.goalNone], ["min", T.goalMin], ["max", T.goalMax]].map(([v, text]) => h("option", { value: v, text, selected: (g ? g.kind : "") === v })));
    const amount = h("input", { type: "number", min: "0.5", step: "0.5", class: "goal-hours", value: g ? String(g.hours) : "",
      "aria-label": T.goalHours + " — " + name });
    const per = h("select", { "aria-label": T.goalPer + " — " + name, class: "goal-per" },
      [["day", T.perDayUnit], ["week", T.perWeekUnit], ["month", T.perMonthUnit]].map(([v, text]) => h("option", { value: v, text, selected: (g ? g.per : "week") === v })));
    return h("tr", {}, h("td", { text: name }), h("td", {}, kind), h("td", {}, amount), h("td", {}, per));
  });
  const error = h("p", { class: "error", role: "alert" });
  const form = h("form", { class: "goals-form", novalidate: true, onsubmit: e => {
    e.preventDefault();
    const next = Object.fromEntries(goalsOf(doc).filter(g => !offered.some(c => c.id === g.id)).map(({ id, ...g }) => [id, g]));
    for (const [i, c] of offered.entries()) {
      const [kind, amount, per] = [...rows[i].querySelectorAll("select, input")].map(el => el.value);
      if (!kind) continue;
      const hoursValue = Number(amount.replace(",", "."));
      const max = 24 * (per === "day" ? 1 : per === "week" ? 7 : 31);
      if (!(hoursValue >= 0.5 && hoursValue <= max)) {
        error.textContent = t("goalInvalid", { name: displayName(c, LANG) || c.id, max: hoursFormat.format(max) });
        rows[i].querySelector("input").focus();
        return;
      }
      next[c.id] = { kind, hours: hoursValue, per };
    }
    error.textContent = "";
    commit(change.setting("goals", Object.keys(next).length ? next : undefined));
  } }, h("table", { class: "goals-table" }, h("tbody", {}, rows)), error, h("button", { class: "btn primary", type: "submit", text: T.goalsSave }));
  return h("section", { class: "card" }, h("h2", { text: T.goalsTitle }), h("p", { class: "muted", text: T.goalsHint }), form);
}

