// Answering from anywhere: today's half hours still to answer, each with
// the panel's categories and a note, one tap each. A phone opens on it.

function renderAnswer(doc) {
  const date = countingToday();
  const open = toAnswer(doc, date);
  const cats = offeredOf(doc);
  const rows = open.map(slot => {
    const note = h("input", { class: "note", type: "text", maxlength: 400, autocomplete: "off",
                              placeholder: T.notePlaceholder, "aria-label": T.noteLabel + " " + slotStart(slot) });
    return h("li", { class: "to-answer", "data-slot": slot },
      h("h2", { text: `${slotStart(slot)} – ${slotEnd(slot)}` }),
      h("div", { class: "choices", role: "group", "aria-label": `${slotStart(slot)} – ${slotEnd(slot)}` },
        cats.map(c => h("button", { class: "choice", type: "button", onclick: () => commit(change.setSlot(date, slot, c.id, note.value)) },
          dotted(h("span", { class: "swatch", "aria-hidden": "true" }), c.color), displayName(c, LANG) || c.id))),
      note);
  });
  return [
    h("div", { class: "toolbar" }, h("h1", { text: T.answer })),
    open.length === 0
      ? h("p", { class: "muted", text: T.allAnswered })
      : h("p", { class: "muted", text: t("toAnswerCount", { n: open.length }) }),
    h("ol", { class: "answer-list" }, rows)
  ];
}
