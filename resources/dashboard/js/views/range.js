// The range view's own parts: its choice of days, and its export.

// The range view's own choices: ready-made ranges, or any two days.
function rangeToolbar(title) {
  const today = countingToday();
  const { from, to } = state.range;
  const presets = [["last7", addDays(today, -6)], ["last30", addDays(today, -29)], ["last90", addDays(today, -89)], ["thisYear", today.slice(0, 5) + "01-01"]];
  const fromInput = h("input", { type: "date", class: "btn", value: from, max: today, "aria-label": T.rangeFrom, id: "range-from" });
  const toInput = h("input", { type: "date", class: "btn", value: to, max: today, "aria-label": T.rangeTo, id: "range-to" });
  return h("div", {},
    h("div", { class: "toolbar" }, h("h1", { text: title })),
    h("div", { class: "toolbar", role: "group", "aria-label": T.rangePresets },
      presets.map(([key, start]) => h("button", { class: "btn", type: "button", text: T[key],
        "aria-pressed": String(from === start && to === today), onclick: () => go("range", start, today) }))),
    h("form", { class: "toolbar", onsubmit: e => {
      e.preventDefault();
      if (fromInput.value && toInput.value) go("range", fromInput.value, toInput.value);
    } }, h("label", { for: "range-from", text: T.rangeFrom }), fromInput, h("label", { for: "range-to", text: T.rangeTo }), toInput,
      h("button", { class: "btn primary", type: "submit", text: T.rangeShow })));
}
function rangeExport(doc, days) {
  const part = rangeOf(doc, days);
  const name = "quira-" + days[0] + "-" + days[days.length - 1];
  return h("section", { class: "card" }, h("h2", { text: T.rangeExport }),
    h("div", { class: "actions" },
      h("button", { class: "btn", type: "button", text: T.rangeCsv, onclick: () => download(name + ".csv", "text/csv;charset=utf-8", csvOf(part, LANG)) }),
      h("button", { class: "btn", type: "button", text: T.rangeJson, onclick: () => download(name + ".json", "application/json", JSON.stringify(part, null, 2)) })));
}

