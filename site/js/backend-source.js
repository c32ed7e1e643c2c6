// The online dashboard's data source: the account's copy of the data file,
// one row of the backend, read and changed with the same calls the local
// dashboard makes to Quira. A change list is applied to the row as it is
// and written only if nobody wrote since it was read; otherwise the row is
// read again and the list applied again, so an answer a machine gave
// meanwhile is never overwritten.
import { isObject } from "../../resources/dashboard/js/document.js";
import { applyChangeList } from "./change-list.js";
import { backend, accessToken, signedInUser } from "./account.js";

// How many times a change list is reapplied while others keep writing.
const ATTEMPTS = 5;
const ROW = "/rest/v1/donnees";

// The row as last read: its document and its version.
let row = null;

async function rest(path, options = {}, retried = false) {
  const headers = { apikey: backend.key, Authorization: "Bearer " + await accessToken(retried), ...options.headers };
  let response;
  try { response = await fetch(backend.url + path, { ...options, headers, cache: "no-store" }); } catch { throw new Error(t("network")); }
  // An access token the backend no longer takes is refreshed once.
  if (response.status === 401 && !retried) return rest(path, options, true);
  const answer = await response.json().catch(() => null);
  if (!response.ok) throw new Error(answer?.message || t("serverStatus", { status: response.status }));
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

// Answers as Quira's PATCH does: the version before and after.
export async function patchDocument(changes) {
  let current = row ?? await readRow();
  for (let attempt = 0; attempt < ATTEMPTS; attempt++) {
    const applied = applyChangeList(current.doc, changes);
    if (applied.error) throw Object.assign(new Error(applied.error), { refused: true });
    const version = await writeRow(applied.doc, current.version);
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
