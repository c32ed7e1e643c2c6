// Off it goes: the view the address names, drawn at once from the recent
// days the page came with when they hold all it shows; the whole file is
// asked for once that view is on screen.
readHash();
startFrom(embeddedRecentDays());
render();
if (partial()) afterPaint(load);
else load();
