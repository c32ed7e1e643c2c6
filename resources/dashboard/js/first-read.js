// The first thing the page does: ask for the recent days its first view
// draws, while the rest of the script is still being set up (the functions
// it calls are declared further down and hoisted).
const firstRead = (() => {
  const [view, anchor] = location.hash.slice(1).split("/");
  const today = countingToday();
  const since = recentSince(today);
  const day = /^\d{4}-\d{2}-\d{2}$/.test(anchor || "") ? anchor : today;
  return showsOnlyRecent(view || "week", day, since) ? { since, answer: fetchRecent(since) } : null;
})();
