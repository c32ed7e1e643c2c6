// What the page holds: the document as Quira last had it, the changes not
// saved yet, what the views show; saving, undoing and refreshing.

const state = {
  base: null,        // the document as last read from Quira, or as it stands after our saved changes
  recent: null,      // { since, doc }: the recent days that drew the first view, while base is still doc
  version: null,     // the file's version that base is, when a save told it
  pending: [],       // changes not saved yet, applied in order on top of base
  saving: false,
  view: null,        // until the address is read
  anchor: countingToday(),
  focusSlot: 0,
  focusNow: false,   // the next drawing moves the focus to focusSlot or periodFocus
  drill: null,       // { view, anchor, date, scrollY }: the week, month or search the day view was opened from
  returnScroll: null, // where the page was when that view is drawn again
  range: null,       // { from, to }: the days of the range view
  filter: { category: "", type: "" }, // what the week, month and range views count
  query: "",         // the search view's words
  queryCategory: "", // and its category
  periodFocus: null, // { date, slot }: the heatmap cell that has the focus in a week or month
  selection: null,   // { date, anchor, end }: a range of the day view's half hours
  dragFrom: null,    // the half hour a drag across the day view started on
  shiftFrom: null,   // the half hour a Shift + click extends the selection from
  dragged: false,    // the click that ends a drag opens nothing
  undo: [],          // what undoes each change the page made, last one last
  importCandidate: null,
  importMerge: true, // merge rather than replace
  backupsFolder: "",
  backups: null,     // the list shown in the data view, read when it opens
  restored: "",
  message: ""
};
function current() { return state.pending.reduce((doc, c) => c.apply(doc), state.base); }

// Ctrl+Z, or the undo bar, undoes the page's changes, last first, through
// the same save; `said` is what the bar tells of the change.
async function commit(c, undoable = true, said = T.changeSaved) {
  if (undoable) {
    const before = current();
    const inverse = inverseOf(before, c.apply(before));
    if (inverse) state.undo.push(inverse);
    showUndoBar(said, Boolean(inverse));
  }
  state.pending.push(c);
  render();
  await flush();
}
// Sends the waiting changes: a run of edits as one PATCH (Quira applies them
// to the file as it is, so answers given in the panel meanwhile are kept), an
// import as the whole document.
async function flush() {
  if (state.saving || state.pending.length === 0) return;
  state.saving = true;
  renderStatus();
  const first = state.pending[0];
  // A run of edits, as long as Quira takes at once; an import alone.
  let count = 1;
  for (let n = first.wire ? first.wire.length : 0; count < state.pending.length; count++) {
    const next = state.pending[count];
    if (!first.wire || !next.wire || n + next.wire.length > MAX_CHANGES) break;
    n += next.wire.length;
  }
  const sent = state.pending.slice(0, count);
  try {
    if (first.wire) {
      const answer = await patchDocument(sent.flatMap(c => c.wire));
      const mine = sent.reduce((doc, c) => c.apply(doc), state.base);
      // Unless the file was the one this page last saw, someone else wrote too: read it again.
      state.base = answer.previous === state.version ? mine : await fetchDocument().catch(() => mine);
      state.version = answer.version;
    } else {
      await putDocument(first.apply(state.base));
      state.base = await fetchDocument();
      state.version = null;
      state.backups = null; // the replaced file is a backup now
    }
    state.pending = state.pending.slice(count);
    hideBanner();
  } catch (e) {
    if (e.refused) {
      // Quira refused these changes: they are dropped, the page shows the file again.
      state.pending = state.pending.slice(count);
      state.base = await fetchDocument().catch(() => state.base);
      state.version = null;
    }
    showBanner(t(e.refused ? "saveRefused" : "saveFailed", { why: e.message }), !e.refused);
  } finally {
    state.saving = false;
  }
  render();
  if (state.pending.length > 0 && document.getElementById("banner").hidden) flush();
}
function undo() {
  const inverse = state.undo.pop();
  if (!inverse) return;
  showUndoBar(T.undone, false);
  commit(inverse, false);
}
// Redraws only when the file changed, and render() keeps what is being typed.
async function refresh() {
  if (state.pending.length > 0 || state.saving || document.getElementById("slot-dialog").open) return;
  let doc;
  try { doc = await fetchDocument(); } catch { return; /* the next save reports it */ }
  if (state.pending.length > 0 || state.saving || JSON.stringify(doc) === JSON.stringify(state.base)) return;
  state.base = doc;
  render();
}

function showBanner(text, retry = true) {
  document.getElementById("banner-text").textContent = text;
  document.getElementById("retry").hidden = !retry;
  document.getElementById("banner").hidden = false;
}
function hideBanner() { document.getElementById("banner").hidden = true; }

