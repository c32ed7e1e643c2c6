// The search view: a box for words, a category, and the notes found.

// The notes that hold every word typed (any case, any accent), of one
// category or all, newest first, each a link to its day on its half hour.
function renderSearch(doc) {
  const cats = categoriesOf(doc);
  const byId = new Map(cats.map(c => [c.id, c]));
  const asked = searchNotes(doc, state.query, state.queryCategory);
  const found = asked || [];
  const shown = found.slice(0, 200);
  const input = h("input", { type: "search", id: "search-notes", value: state.query, "aria-label": T.searchLabel, placeholder: T.searchLabel,
    oninput: e => { state.query = e.target.value; render(); } });
  const category = h("select", { "aria-label": T.category, id: "search-category",
    onchange: e => { state.queryCategory = e.target.value; render(); } },
    h("option", { value: "", text: T.allCategories }),
    cats.map(c => h("option", { value: c.id, text: displayName(c, LANG) || c.id, selected: state.queryCategory === c.id })));
  const name = id => byId.has(id) ? displayName(byId.get(id), LANG) || id : t("unknownCategory", { id });
  // The view is drawn anew at each letter: what was found is told from outside it.
  const told = asked ? (found.length ? t("matches", { n: found.length }) : T.noMatch) : "";
  const live = document.getElementById("live");
  if (live.textContent !== told) live.textContent = told;
  return [
    h("div", { class: "toolbar" }, h("h1", { text: T.search })),
    h("div", { class: "toolbar", role: "search" }, input, category),
    h("p", { class: "muted", text: T.searchHint }),
    asked ? h("section", { class: "card" },
      h("h2", { text: found.length ? t("matches", { n: found.length }) : T.noMatch }),
      h("ul", { class: "matches" }, shown.map(([date, slot, entry]) => h("li", {},
        h("a", { href: "#day/" + date + "/" + slot, onclick: e => { e.preventDefault(); drillTo(date, slot); }, text: capitalise(mediumDate.format(parseKey(date))) + " · " + slotStart(slot) + "–" + slotEnd(slot) }),
        " ", dotted(h("span", { class: "swatch", "aria-hidden": "true" }), byId.get(entry.c)?.color || "#888888"),
        h("span", { text: name(entry.c) + " — " + entry.d })))),
      found.length > shown.length ? h("p", { class: "muted", text: t("moreMatches", { n: found.length - shown.length }) }) : null) : null
  ];
}

