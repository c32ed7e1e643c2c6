// The dialog that edits one half hour or several.

// The editor of one half hour, or of several selected at once: their
// category, and a note that, left as it opened, keeps each one's own.
function openSlots(date, slots) {
  const doc = current();
  const entries = slots.map(slot => entryOf(doc, date, slot));
  const entry = entries[0];
  // An archived category stays offered where it is the answer already.
  const cats = categoriesOf(doc).filter(c => !c.archived || entries.some(e => e && e.c === c.id));
  const notes = new Set(entries.map(e => e && typeof e.d === "string" ? e.d : ""));
  const sharedNote = notes.size === 1 ? [...notes][0] : "";
  const several = slots.length > 1;
  const dialog = document.getElementById("slot-dialog");
  document.getElementById("slot-title").textContent = several ? t("editTitleSeveral", { n: slots.length }) : T.editTitle;
  document.getElementById("slot-range").textContent =
    capitalise(dateFormat.format(parseKey(date))) + " · " + rangeText(slots) + (several ? " (" + slots.length + ")" : "");
  document.getElementById("slot-legend").textContent = T.chooseCategory;
  const choices = document.getElementById("slot-choices");
  choices.replaceChildren(choices.firstElementChild, ...cats.map((c, i) => {
    const swatch = dotted(h("span", { class: "swatch", "aria-hidden": "true" }), c.color);
    return h("label", { class: "choice" },
      h("input", { type: "radio", name: "category", value: c.id, checked: entry ? entry.c === c.id : i === 0 }),
      swatch, displayName(c, LANG) || c.id);
  }));
  const note = document.getElementById("slot-note");
  note.value = sharedNote;
  note.placeholder = T.notePlaceholder;
  const notesHint = document.getElementById("slot-notes-hint");
  notesHint.textContent = T.keepNotes;
  notesHint.hidden = !(several && notes.size > 1);
  document.getElementById("slot-note-label").textContent = T.noteLabel;
  const counter = document.getElementById("slot-counter");
  const count = () => {
    const n = graphemeCount(note.value.trim());
    counter.textContent = n + " / " + NOTE_MAX;
    counter.classList.toggle("error", n > NOTE_MAX);
  };
  note.oninput = count;
  count();
  document.getElementById("slot-save").textContent = T.save;
  document.getElementById("slot-cancel").textContent = T.cancel;
  const clear = document.getElementById("slot-clear");
  clear.textContent = T.clear;
  clear.disabled = !entries.some(Boolean);
  clear.onclick = () => { dialog.close(); state.selection = null; commit(change.clearSlots(date, slots), true, t("slotsCleared", { n: slots.length })); };
  document.getElementById("slot-cancel").onclick = () => dialog.close();
  document.getElementById("slot-form").onsubmit = e => {
    e.preventDefault();
    const chosen = choices.querySelector("input:checked");
    dialog.close();
    if (!chosen) return;
    state.selection = null;
    commit(several && note.value === sharedNote
      ? change.setSlots(current(), date, slots, chosen.value, null)
      : change.setSlots(current(), date, slots, chosen.value, note.value), true, t("slotsSaved", { n: slots.length }));
  };
  dialog.onclose = () => {
    const button = document.querySelector('.slot[data-index="' + SLOT_INDEX.get(slots[0]) + '"]');
    if (button) button.focus();
  };
  dialog.showModal();
  (choices.querySelector("input:checked") || note).focus();
}

