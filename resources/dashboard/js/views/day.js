// The day view: its 48 half hours, the selection of several, the keyboard.

// The selected half hours of the day view, in order: two or more, or none.
function selectedIndices(date) {
  const sel = state.selection;
  if (!sel || sel.date !== date || sel.anchor === sel.end) return [];
  const [from, to] = [Math.min(sel.anchor, sel.end), Math.max(sel.anchor, sel.end)];
  return Array.from({ length: to - from + 1 }, (_, k) => from + k);
}
function rangeText(slots) { return slotStart(slots[0]) + " – " + slotEnd(slots[slots.length - 1]); }
function select(date, anchor, end) {
  state.selection = anchor === end ? null : { date, anchor, end };
  markSelection(date);
}
// Selection changes redraw only the marks, so a drag keeps its buttons.
function markSelection(date) {
  const chosen = new Set(selectedIndices(date));
  document.querySelectorAll(".day .slot").forEach((b, i) => {
    b.classList.toggle("selected", chosen.has(i));
    b.setAttribute("aria-label", b.dataset.label + (chosen.has(i) ? ", " + T.selectedSlot : ""));
  });
  const bar = document.getElementById("selection-bar");
  if (!bar) return;
  bar.classList.toggle("idle", chosen.size === 0);
  if (chosen.size > 0) {
    const slots = [...chosen].map(i => SLOTS[i]);
    bar.querySelector("span").textContent = t("selected", { n: slots.length, range: rangeText(slots) });
  }
}

function renderDay(doc) {
  const cats = categoriesOf(doc);
  const byId = new Map(cats.map(c => [c.id, c]));
  const date = state.anchor;
  const now = new Date();
  // Quiet half hours and those before the first answer were never asked: not "not answered".
  const answerable = new Set(answerableSlots(doc, date, now));
  const quiet = quietOf(doc);
  const unanswered = slot => isQuiet(quiet, date, slot) ? T.quiet : answerable.has(slot) || slotMoment(date, slot) > now ? T.notAnswered : T.beforeUse;
  const target = state.drill && state.drill.date === date ? state.focusSlot : -1;
  let answered = 0;
  const buttons = SLOTS.map((slot, i) => {
    const entry = entryOf(doc, date, slot);
    const cat = entry ? byId.get(entry.c) : undefined;
    const name = entry ? (cat ? displayName(cat, LANG) : t("unknownCategory", { id: entry.c })) : unanswered(slot);
    if (entry) answered++;
    const note = entry && typeof entry.d === "string" ? entry.d : "";
    const dot = h("span", { class: "dot", "aria-hidden": "true" });
    if (cat) dotted(dot, cat.color);
    else if (entry) dotted(dot, "#888888");
    const tense = slotTense(date, slot);
    const tag = tense === "now" ? T.now : tense === "future" && !entry ? T.upcoming : "";
    const label = slotStart(slot) + "–" + slotEnd(slot) + ", " + name + (note ? ", " + note : "") + (tag ? ", " + tag : "");
    return h("button", {
      type: "button", class: "slot" + (entry ? "" : " blank") + (tense === "past" ? "" : " " + tense) + (i === target ? " target" : ""), "data-index": i, "data-label": label,
      tabindex: i === state.focusSlot ? "0" : "-1", "aria-label": label,
      onmousedown: e => {
        state.dragged = false;
        // Before the press moves the focus: where a Shift + click extends from.
        state.shiftFrom = state.selection?.date === date ? state.selection.anchor : state.focusSlot;
        if (e.button === 0 && !e.shiftKey) state.dragFrom = i;
      },
      onmouseenter: e => {
        if (state.dragFrom === null || !(e.buttons & 1)) return;
        state.dragged = true;
        select(date, state.dragFrom, i);
      },
      onclick: e => {
        if (state.dragged) { state.dragged = false; return; }
        if (e.shiftKey) { select(date, state.shiftFrom ?? i, i); state.focusSlot = i; return; }
        state.focusSlot = i;
        state.selection = null;
        markSelection(date);
        openSlots(date, [slot]);
      }
    }, h("span", { class: "time", text: slotStart(slot) + " – " + slotEnd(slot) }), dot,
       h("span", { class: "what" }, tense === "future" && !entry ? T.upcoming : name, note ? h("small", { text: note }) : null,
         tense === "now" ? h("span", { class: "tag", "aria-hidden": "true", text: T.now }) : null));
  });
  const list = h("div", { class: "day", role: "group", "aria-label": capitalise(dateFormat.format(parseKey(date))) }, buttons);
  list.addEventListener("keydown", e => dayKeys(e, doc, date, offeredOf(doc)));
  // Whatever moved the focus (Tab, a click, the arrows), a redraw puts it back there.
  list.addEventListener("focusin", e => {
    const index = Number(e.target.dataset?.index);
    if (!Number.isNaN(index)) state.focusSlot = index;
  });
  const bar = h("div", { class: "selection-bar idle", id: "selection-bar", role: "status" },
    h("span"),
    h("button", { class: "btn primary", type: "button", text: T.editSelection, onclick: () => openSlots(date, selectedIndices(date).map(i => SLOTS[i])) }),
    h("button", { class: "btn danger", type: "button", text: T.clearSelection, onclick: () => {
      const slots = selectedIndices(date).map(i => SLOTS[i]);
      state.selection = null;
      commit(change.clearSlots(date, slots), true, t("slotsCleared", { n: slots.length }));
    } }),
    h("button", { class: "btn", type: "button", text: T.unselect, onclick: () => select(date, 0, 0) }));
  queueMicrotask(() => markSelection(date));
  const drill = state.drill;
  const backText = drill ? T[drill.view === "week" ? "backToWeek" : drill.view === "month" ? "backToMonth" : "backToSearch"] : "";
  return [
    // Kept in sight under the header while the half hour it opened on is centred.
    drill ? h("div", { class: "drill-back" }, h("button", { class: "btn", type: "button", id: "back-to-period", text: "← " + backText,
      onclick: () => history.back() })) : null,
    periodToolbar(capitalise(dateFormat.format(parseKey(date))), 1),
    countingDayNote(date, now),
    h("p", { class: "muted", text: t("answeredSlots", { n: answered, of: answerable.size }) + " · " + T.keyboardHint }),
    bar,
    list,
    answered > 0 ? h("section", { class: "card day-total" }, h("h2", { text: T.dayTotal }),
      typedTotals(statistics(doc, [date])), categoryTable(statistics(doc, [date]))) : null,
    goalsCard(doc, statistics(doc, [date]), [date])
  ];
}
document.addEventListener("mouseup", () => { state.dragFrom = null; });

// Between midnight and 07:00 the day shown as today is the day before by the
// calendar: said in words, with the 07:00 boundary.
function countingDayNote(date, now) {
  if (date !== countingToday(now) || now.getHours() >= 7) return null;
  return h("p", { class: "counting-day", role: "note",
    text: t("countingDayNote", { time: pad(now.getHours()) + ":" + pad(now.getMinutes()), day: weekdayFormat.format(parseKey(date)) }) });
}

function dayKeys(e, doc, date, cats) {
  const index = Number(e.target.dataset?.index);
  if (Number.isNaN(index)) return;
  const columns = getComputedStyle(e.currentTarget).gridTemplateColumns.split(" ").length;
  const half = 24;
  const chosen = selectedIndices(date);
  const slots = chosen.length > 0 ? chosen.map(i => SLOTS[i]) : [SLOTS[index]];
  let target = null;
  if (e.key === "ArrowDown") target = columns === 2 ? (index < half ? Math.min(index + 1, half - 1) : Math.min(index + 1, 47)) : index + 1;
  else if (e.key === "ArrowUp") target = columns === 2 ? (index < half ? Math.max(index - 1, 0) : Math.max(index - 1, half)) : index - 1;
  else if (e.key === "ArrowRight" && columns === 2 && index < half) target = index + half;
  else if (e.key === "ArrowLeft" && columns === 2 && index >= half) target = index - half;
  else if (e.key === "Home") target = 0;
  else if (e.key === "End") target = 47;
  else if (e.key === "Escape" && chosen.length > 0) { e.preventDefault(); select(date, 0, 0); return; }
  else if (e.key === "Enter" && chosen.length > 0) { e.preventDefault(); openSlots(date, slots); return; }
  else if (e.key === "Delete" || e.key === "Backspace") {
    e.preventDefault();
    state.selection = null;
    commit(change.clearSlots(date, slots), true, t("slotsCleared", { n: slots.length }));
    return;
  } else if (/^[1-9]$/.test(e.key) && cats[Number(e.key) - 1] && !e.ctrlKey && !e.metaKey && !e.altKey) {
    e.preventDefault();
    state.selection = null;
    commit(change.setSlots(current(), date, slots, cats[Number(e.key) - 1].id, null), true, t("slotsSaved", { n: slots.length }));
    return;
  }
  if (target === null || target < 0 || target > 47) return;
  e.preventDefault();
  if (e.shiftKey) select(date, state.selection?.date === date ? state.selection.anchor : index, target);
  else if (chosen.length > 0) select(date, 0, 0);
  state.focusSlot = target;
  const buttons = e.currentTarget.querySelectorAll(".slot");
  buttons.forEach((b, i) => b.setAttribute("tabindex", i === target ? "0" : "-1"));
  buttons[target].focus();
}

