// The bar that says what an edit did and offers to undo it, for the mouse
// and touch as much as for Ctrl+Z.

// How long the bar stays after an edit; tests shorten nothing, they click.
const UNDO_BAR_MS = 10000;
let undoBarTimer = null;
function showUndoBar(text, undoable) {
  const bar = document.getElementById("undo-bar");
  document.getElementById("undo-text").textContent = text;
  const button = document.getElementById("undo-button");
  button.textContent = T.undo;
  button.hidden = !undoable;
  bar.hidden = false;
  clearTimeout(undoBarTimer);
  undoBarTimer = setTimeout(() => { bar.hidden = true; }, UNDO_BAR_MS);
}
document.getElementById("undo-button").addEventListener("click", () => undo());
