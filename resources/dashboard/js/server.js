// Talking to Quira: reading the data file, sending changes or a whole
// document, listing and restoring backups. The page's one data source:
// another (a backend) offers the same functions.

async function fetchDocument() {
  let response;
  try { response = await fetch("/data.json", { cache: "no-store" }); } catch { throw new Error(t("network")); }
  if (!response.ok) throw new Error(t("serverStatus", { status: response.status }));
  const doc = await response.json().catch(() => null);
  return isObject(doc) ? doc : { categories: [], days: {} };
}
async function putDocument(doc) {
  if (!Array.isArray(doc.categories) || !isObject(doc.days)) throw new Error(t("needDays"));
  let response;
  try {
    response = await fetch("/data.json", { method: "PUT", headers: { "Content-Type": "application/json" }, body: JSON.stringify(doc) });
  } catch { throw new Error(t("network")); }
  if (!response.ok) throw new Error(t("serverStatus", { status: response.status }));
}
// Sends a list of changes; Quira answers the file's version before and after.
// A refusal (400) can never succeed on a retry: it is marked as such.
async function patchDocument(changes) {
  let response;
  try {
    response = await fetch("/data.json", { method: "PATCH", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ changes }) });
  } catch { throw new Error(t("network")); }
  const answer = await response.json().catch(() => ({}));
  if (response.status === 400) throw Object.assign(new Error(String(answer.error || "")), { refused: true });
  if (!response.ok) throw new Error(t("serverStatus", { status: response.status }));
  return answer;
}

async function fetchBackups() {
  let response;
  try { response = await fetch("/backups.json", { cache: "no-store" }); } catch { throw new Error(t("network")); }
  if (!response.ok) throw new Error(t("serverStatus", { status: response.status }));
  const answer = await response.json().catch(() => ({}));
  state.backupsFolder = typeof answer.folder === "string" ? answer.folder : "";
  return Array.isArray(answer.backups) ? answer.backups : [];
}
// The backup replaces the data, or with `merge` its answers join them.
async function restoreBackup(name, merge = false) {
  let response;
  try {
    response = await fetch(merge ? "/backups/merge" : "/backups/restore", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ name }) });
  } catch { throw new Error(t("network")); }
  if (!response.ok) {
    const answer = await response.json().catch(() => ({}));
    throw new Error(answer.error || t("serverStatus", { status: response.status }));
  }
}

