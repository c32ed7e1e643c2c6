// The days the first view draws come with the page: Quira puts those from
// the month before this one on into it, so that the week shows before the
// whole file is read. Nothing when the page came without them.
function embeddedRecentDays() {
  const element = document.getElementById("first-days");
  let first = null;
  try { first = JSON.parse(element?.textContent || "null"); } catch { /* drawn from the whole file */ }
  element?.remove();
  return isObject(first) && isObject(first.document) && typeof first.since === "string"
    ? { since: first.since, doc: first.document, earlier: first.earlier === true } : null;
}
