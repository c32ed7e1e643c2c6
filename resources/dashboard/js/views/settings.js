// The settings page: goals and limits, quiet hours.
function renderSettings(doc) {
  return [
    h("div", { class: "toolbar" }, h("h1", { text: T.settings })),
    goalsEditor(doc, offeredOf(doc)),
    quietHoursCard(doc)
  ];
}
