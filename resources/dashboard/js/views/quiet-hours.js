// The quiet hours, kept in the data file's "quietHours" member so that they
// follow the account: {from: "23:00", to: "07:00", weekends: false}.
function quietHoursCard(doc) {
  const stored = isObject(doc.quietHours) ? doc.quietHours : {};
  const time = v => typeof v === "string" && /^([01]\d|2[0-3]):[0-5]\d$/.test(v) ? v : "";
  const daily = time(stored.from) !== "" && time(stored.to) !== "" && stored.from !== stored.to;
  const on = h("input", { type: "checkbox", id: "quiet-daily", checked: daily });
  // Half hours written as everywhere else on the page, 24 h, whatever the browser's clock.
  const times = (id, value, label) => h("select", { id, "aria-label": label },
    SLOTS.map(slotStart).sort().map(v => h("option", { value: v, text: v, selected: v === value })));
  const from = times("quiet-from", daily ? stored.from : "23:00", T.quietDaily);
  const to = times("quiet-to", daily ? stored.to : "07:00", T.quietTo);
  const weekends = h("input", { type: "checkbox", id: "quiet-weekends", checked: stored.weekends === true });
  const form = h("form", { class: "quiet", onsubmit: e => {
    e.preventDefault();
    const useDaily = on.checked && time(from.value) !== "" && time(to.value) !== "" && from.value !== to.value;
    if (on.checked && !useDaily) { from.focus(); return; }
    commit(change.setQuietHours(useDaily || weekends.checked
      ? { from: useDaily ? from.value : "00:00", to: useDaily ? to.value : "00:00", weekends: weekends.checked }
      : null));
  } },
    h("p", {}, on, " ", h("label", { for: "quiet-daily", text: T.quietDaily }), " ", from, " ", h("span", { text: T.quietTo }), " ", to),
    h("p", {}, weekends, " ", h("label", { for: "quiet-weekends", text: T.quietWeekends })),
    h("button", { class: "btn primary", type: "submit", text: T.quietSave }));
  return h("section", { class: "card" }, h("h2", { text: T.quietTitle }), h("p", { class: "muted", text: T.quietHint }), form);
}

