// The online dashboard's data source: the account's copy of the data file,
// one row of the backend, read and changed with the same calls the local
// dashboard makes to Quira. A change list goes to the backend's change-list
// function, which applies it to the row at the version read, once, and logs
// it for the machines; a backend without that function gets the row written
// only if nobody wrote since it was read. Either way, when someone wrote in
// between, the row is read again and the list applied to it, so an answer a
// machine gave meanwhile is never overwritten.
import { isObject } from "../../resources/dashboard/js/document.js";
import { applyChangeList } from "./change-list.js";
import { backend, accessToken, signedInUser } from "./account.js";

// How many times a change list is reapplied while others keep writing.
const ATTEMPTS = 5;
const ROW = "/rest/v1/donnees";

// The row as last read: its document and its version.
let row = null;
// Until the backend says it has no change-list function.
let changeFunction = true;

async function rest(path, options = {}, retried = false) {
  const headers = { apikey: backend.key, Authorization: "Bearer " + await accessToken(retried), ...options.headers };
  let response;
  try { response = await fetch(backend.url + path, { ...options, headers, cache: "no-store" }); } catch { throw new Error(t("network")); }
  // An access token the backend no longer takes is refreshed once.
  if (response.status === 401 && !retried) return rest(path, options, true);
  const answer = await response.json().catch(() => null);
  if (!response.ok) throw Object.assign(new Error(answer?.message || t("serverStatus", { status: response.status })), { code: answer?.code });
  return answer;
}

async function readRow() {
  const rows = await rest(`${ROW}?select=contenu,updated_at`);
  const found = Array.isArray(rows) && isObject(rows[0]) ? rows[0] : null;
  row = { doc: isObject(found?.contenu) ? found.contenu : { categories: [], days: {} }, version: found ? found.updated_at : null };
  return row;
}

// Writes `doc` over the row at `version` (null: there is no row yet); the
// new version, or null when someone wrote first.
async function writeRow(doc, version) {
  const prefer = { "Content-Type": "application/json", Prefer: "return=representation" };
  const written = version === null
    ? await rest(`${ROW}?on_conflict=user_id`, {
        method: "POST", headers: { ...prefer, Prefer: "resolution=ignore-duplicates,return=representation" },
        body: JSON.stringify({ user_id: signedInUser().id, contenu: doc })
      })
    : await rest(`${ROW}?user_id=eq.${encodeURIComponent(signedInUser().id)}&updated_at=eq.${encodeURIComponent(version)}&select=updated_at`, {
        method: "PATCH", headers: prefer, body: JSON.stringify({ contenu: doc })
      });
  return Array.isArray(written) && isObject(written[0]) ? written[0].updated_at : null;
}

export async function fetchDocument() { return (await readRow()).doc; }

// The list applied by the backend's function at `version`, under the list's
// own id (a retry is applied once): the new version, or null when the row
// is not at that version (or there is none). Undefined without the function.
async function applyAtBackend(changes, version, id) {
  try {
    const answer = await rest("/rest/v1/rpc/apply_changes", {
      method: "POST", headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ expected_version: version, change_id: id, changes })
    });
    return answer.applied ? answer.updated_at : null;
  } catch (e) {
    if (e.code !== "PGRST202") throw e;
    changeFunction = false;
    return undefined;
  }
}

// Answers as Quira's PATCH does: the version before and after.
export async function patchDocument(changes) {
  let current = row ?? await readRow();
  const id = crypto.randomUUID();
  for (let attempt = 0; attempt < ATTEMPTS; attempt++) {
    const applied = applyChangeList(current.doc, changes);
    if (applied.error) throw Object.assign(new Error(applied.error), { refused: true });
    let version = changeFunction && current.version !== null ? await applyAtBackend(changes, current.version, id) : undefined;
    if (version === undefined) version = await writeRow(applied.doc, current.version);
    if (version !== null) {
      const previous = current.version;
      row = { doc: applied.doc, version };
      return { previous, version };
    }
    current = await readRow();
  }
  throw new Error(t("busy"));
}

// An import replaces the account's copy whole, whatever it holds now.
export async function putDocument(doc) {
  if (!Array.isArray(doc.categories) || !isObject(doc.days)) throw new Error(t("needDays"));
  const { version } = await readRow();
  if (await writeRow(doc, version) === null) throw new Error(t("busy"));
  row = null;
}

// Backups are the desktop's: the site has none to list or restore.
export async function fetchBackups() { state.backupsFolder = ""; return []; }
export async function restoreBackup() { throw new Error(t("backupsOnDesktop")); }
