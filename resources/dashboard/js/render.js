// Drawing the view the address asks for, keeping the focus and what is
// being typed.

// "idle" once every change is on disk; the status line says when a save runs.
function renderStatus() {
  const busy = state.saving || state.pending.length > 0;
  document.body.dataset.sync = busy ? "busy" : "idle";
  document.getElementById("status").textContent = state.saving ? T.saving : "";
}

function render() {
  renderTabs();
  renderStatus();
  const view = document.getElementById("view");
  if (!state.base) { view.replaceChildren(h("p", { class: "muted", text: T.loading })); return; }
  // Until the whole file is read, the views that need more than recent days wait.
  if (partial() && !showsOnlyRecent(state.view, state.anchor, state.recent.since) && state.view !== "categories" && state.view !== "settings") {
    view.replaceChildren(h("p", { class: "muted", text: T.loading }));
    return;
  }
  const doc = current();
  const focusedIndex = document.activeElement?.classList?.contains("slot") ? state.focusSlot : null;
  const kept = keptFocus(view);
  if (state.view !== "search") document.getElementById("live").textContent = "";
  const parts = state.view === "answer" ? renderAnswer(doc)
    : state.view === "day" ? renderDay(doc)
    : state.view === "categories" ? renderCategories(doc)
    : state.view === "search" ? renderSearch(doc)
    : state.view === "settings" ? renderSettings(doc)
    : state.view === "data" ? renderData(doc)
    : renderPeriod(doc);
  view.replaceChildren(...parts.filter(Boolean));
  // What sticks under the day's header sits just below it, whatever its
  // height. Set only there, and only when it changed: it restyles the page.
  if (state.view === "day") {
    const header = document.getElementById("top").offsetHeight + "px";
    const root = document.documentElement.style;
    if (root.getPropertyValue("--header") !== header) root.setProperty("--header", header);
  }
  if (state.returnScroll !== null) {
    window.scrollTo(0, state.returnScroll);
    state.returnScroll = null;
  }
  if (state.view === "day" && state.focusNow) {
    state.focusNow = false;
    kept.focused = null;
    const slot = view.querySelector('.slot[data-index="' + state.focusSlot + '"]');
    slot?.focus({ preventScroll: true });
    slot?.scrollIntoView({ block: "center" });
  } else if (focusedIndex !== null) { kept.focused = null; view.querySelector('.slot[data-index="' + focusedIndex + '"]')?.focus(); }
  restoreFocus(view, kept);
}

// The control that has the focus and what is being typed into any field,
// each told by what a screen reader reads of it: a redraw puts them back.
function controlKey(el) { return el.tagName + "|" + (el.id || el.getAttribute("aria-label") || el.textContent); }
const TYPED = "input[type=text], input[type=search], input[type=time], input[type=date], input[type=number]";
function keptFocus(view) {
  const el = document.activeElement;
  const typed = new Map([...view.querySelectorAll(TYPED)].filter(e => e.value !== e.defaultValue).map(e => [controlKey(e), e.value]));
  const focused = el && el !== view && view.contains(el) ? controlKey(el) : null;
  const selection = focused && (el.type === "text" || el.type === "search") ? [el.selectionStart, el.selectionEnd] : null;
  return { typed, focused, selection };
}
function restoreFocus(view, kept) {
  if (kept.typed.size > 0)
    for (const e of view.querySelectorAll(TYPED)) if (kept.typed.has(controlKey(e))) e.value = kept.typed.get(controlKey(e));
  if (!kept.focused) return;
  const el = [...view.querySelectorAll("input, select, button, a, [tabindex]")].find(e => controlKey(e) === kept.focused);
  if (!el) return;
  el.focus({ preventScroll: true });
  if (kept.selection) el.setSelectionRange(...kept.selection);
}

