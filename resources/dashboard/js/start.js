// Starting the page: its events, then the first reading of the data file.

document.getElementById("retry").textContent = T.retry;
// The skip link moves the focus without touching the address, which names the view.
const skip = document.getElementById("skip");
skip.textContent = T.skip;
skip.addEventListener("click", e => { e.preventDefault(); document.getElementById("view").focus(); });
// Retry reads the file again while the page has none, or only its recent
// days, and sends what is left to save.
document.getElementById("retry").addEventListener("click", () => { hideBanner(); if (!state.base || partial()) load(); flush(); });
window.addEventListener("hashchange", () => { readHash(); state.importCandidate = null; state.message = ""; state.restored = ""; state.backups = null; render(); });
window.addEventListener("focus", refresh);
document.addEventListener("visibilitychange", () => { if (!document.hidden) refresh(); });
setInterval(() => { if (!document.hidden) refresh(); }, 60000);
// Ctrl+Z undoes the page's last change; inside a field it stays the field's own.
document.addEventListener("keydown", e => {
  if (!(e.ctrlKey || e.metaKey) || e.shiftKey || e.altKey || e.key.toLowerCase() !== "z") return;
  if (e.target.closest?.("input, select, textarea, dialog")) return;
  e.preventDefault();
  undo();
});
window.addEventListener("beforeunload", e => { if (state.pending.length > 0) e.preventDefault(); });

// The first view is drawn from the recent days the page came with when they
// hold all it shows: a day, a week or a month of these weeks. The whole file
// follows for the rest (trends, ranges, search).
function showsOnlyRecent(view, anchor, since) {
  if (!["day", "week", "month"].includes(view)) return false;
  const from = view === "day" ? anchor : view === "week" ? addDays(weekStart(anchor), -7) : monthStart(shiftPeriod("month", anchor, -1));
  return from >= since;
}
function partial() { return state.recent !== null && state.base === state.recent.doc; }
function startFrom(recent) {
  if (!recent || !showsOnlyRecent(state.view, state.anchor, recent.since)) return;
  // Older answers exist: every recent day is a day of use.
  if (recent.earlier) assumeFirstUse(recent.doc, { date: "0000-01-01", slot: "0700" });
  state.base = recent.doc;
  state.recent = recent;
}
function load() {
  fetchDocument()
    .then(doc => { state.base = doc; state.recent = null; render(); })
    .catch(e => showBanner(t("loadFailed", { why: e.message })));
}
