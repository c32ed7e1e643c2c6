// The categories page: names, colours, types, order, archive and delete.

// Counts, lost, neutral: the choices of a category's kind.
function kindOptions(selected) {
  return [["V", T.typeV], ["P", T.typeP], ["N", T.typeN]].map(([value, text]) => h("option", { value, text, selected: selected === value }));
}

function renderCategories(doc) {
  const cats = categoriesOf(doc);
  const offered = cats.filter(c => !c.archived);
  const label = c => displayName(c, LANG) || c.id;
  const row = c => {
    const builtIn = Boolean(BUILT_IN_NAMES[c.id]);
    const i = offered.indexOf(c);
    // Moves are between offered categories: the position is in the whole list.
    const moveTo = step => cats.indexOf(offered[i + step]);
    return h("tr", { class: c.archived ? "archived" : undefined },
      h("td", {}, h("input", { type: "color", value: c.color, "aria-label": T.color + " — " + label(c),
        onchange: e => commit(change.editCategory(c.id, { color: e.target.value })) })),
      h("td", {}, h("input", { type: "text", value: displayName(c, LANG), "aria-label": T.name + " — " + c.id, maxlength: "60",
        title: builtIn ? T.builtInName : undefined,
        onchange: e => { const name = e.target.value.trim(); if (name && name !== displayName(c, LANG)) commit(change.editCategory(c.id, { name })); } })),
      // Neutral is a mark of its own: the stored type keeps its two letters.
      h("td", {}, h("select", { "aria-label": T.type + " — " + label(c),
        onchange: e => commit(change.editCategory(c.id, e.target.value === "N" ? { neutral: true } : { type: e.target.value, neutral: false })) },
        kindOptions(kindOf(c)))),
      h("td", { class: "num wide" },
        c.archived ? null : [
          h("button", { class: "btn", type: "button", text: "↑", "aria-label": T.moveUp + " — " + label(c), disabled: i === 0,
            onclick: () => commit(change.moveCategory(c.id, moveTo(-1))) }), " ",
          h("button", { class: "btn", type: "button", text: "↓", "aria-label": T.moveDown + " — " + label(c), disabled: i === offered.length - 1,
            onclick: () => commit(change.moveCategory(c.id, moveTo(1))) }), " "],
        // The panel needs one category at least.
        h("button", { class: "btn", type: "button", text: c.archived ? T.unarchive : T.archive,
          "aria-label": (c.archived ? T.unarchive : T.archive) + " — " + label(c), disabled: !c.archived && offered.length === 1,
          onclick: () => commit(change.editCategory(c.id, { archived: !c.archived })) }), " ",
        h("button", { class: "btn danger", type: "button", text: T.remove, "aria-label": T.remove + " — " + label(c),
          onclick: () => {
            const n = countUses(current(), c.id);
            if (confirm(n ? t("confirmDelete", { name: label(c), n, id: c.id }) : t("confirmDeleteUnused", { name: label(c) }))) commit(change.removeCategory(c.id));
          } })));
  };
  const head = () => h("thead", {}, h("tr", {}, h("th", { text: T.color }), h("th", { text: T.name }), h("th", { text: T.type }), h("th")));
  const newName = h("input", { type: "text", placeholder: T.newCategoryName, "aria-label": T.newCategoryName, maxlength: "60" });
  const newColor = h("input", { type: "color", value: "#7a5af8", "aria-label": T.color });
  const newType = h("select", { "aria-label": T.type }, kindOptions("V"));
  const add = h("form", { class: "add", onsubmit: e => {
    e.preventDefault();
    const name = newName.value.trim();
    if (!name) { newName.focus(); return; }
    const id = newCategoryId(name, new Set(cats.map(c => c.id)));
    const kind = newType.value;
    commit(change.addCategory({ id, name, color: newColor.value, type: kind === "P" ? "P" : "V", ...(kind === "N" ? { neutral: true } : {}) }));
  } }, newName, newColor, newType, h("button", { class: "btn primary", type: "submit", text: T.add }));
  const archived = cats.filter(c => c.archived);
  return [
    h("div", { class: "toolbar" }, h("h1", { text: T.categories })),
    h("section", { class: "card cats" },
      h("table", {}, head(), h("tbody", {}, offered.map(row))),
      add),
    archived.length ? h("section", { class: "card cats", "aria-label": T.archivedTitle }, h("h2", { text: T.archivedTitle }),
      h("p", { class: "muted", text: T.archivedHint }),
      h("table", {}, head(), h("tbody", {}, archived.map(row)))) : null
  ];
}

