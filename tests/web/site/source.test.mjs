// The online dashboard's account and data source against the stand-in
// backend (a real process on a free port): signing in, the session's
// refresh, and change lists written under the version check while another
// machine writes too.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { once } from "node:events";
import { configureBackend, signInWithPassword, signedInUser, accessToken, signOut } from "../../../site/js/account.js";
import { fetchDocument, patchDocument } from "../../../site/js/backend-source.js";

const KEY = "publishable-test-key";
let backend, url;

// What the page provides: its texts, its state, the browser's storages.
const storage = () => { const m = new Map(); return { getItem: k => m.get(k) ?? null, setItem: (k, v) => m.set(k, String(v)), removeItem: k => m.delete(k) }; };
Object.assign(globalThis, { t: key => key, state: {}, localStorage: storage(), sessionStorage: storage() });

// Another machine of the same account, writing the row directly.
async function otherMachine(edit) {
  const headers = { apikey: KEY, "Content-Type": "application/json" };
  const session = await (await fetch(`${url}/auth/v1/token?grant_type=password`, { method: "POST", headers, body: JSON.stringify({ email: "a@x", password: "pw" }) })).json();
  const auth = { ...headers, Authorization: "Bearer " + session.access_token };
  const [row] = await (await fetch(`${url}/rest/v1/donnees?select=contenu`, { headers: auth })).json();
  const response = await fetch(`${url}/rest/v1/donnees?user_id=eq.u-1`, { method: "PATCH", headers: auth, body: JSON.stringify({ contenu: edit(row.contenu) }) });
  assert.ok(response.ok);
}
const rowNow = async () => {
  const [row] = await (await fetch(`${url}/rest/v1/donnees?select=contenu`, { headers: { apikey: KEY, Authorization: "Bearer " + await accessToken() } })).json();
  return row.contenu;
};
const set = (date, slot, c, d) => ({ op: "set", date, slot, c, ...(d === undefined ? {} : { d }) });

before(async () => {
  assert.ok(process.env.QUIRA_STANDIN, "QUIRA_STANDIN names the stand-in backend");
  backend = spawn(process.env.QUIRA_STANDIN, [KEY, "0", "a@x", "pw", "u-1"], { stdio: ["ignore", "pipe", "inherit"] });
  const [line] = await once(backend.stdout, "data");
  url = String(line).trim();
  configureBackend(url + "/", KEY);
});
after(() => backend?.kill());

test("a wrong password shows the backend's own message and keeps no session", async () => {
  await assert.rejects(signInWithPassword("a@x", "wrong"), { message: "Invalid login credentials" });
  assert.equal(signedInUser(), null);
});

test("the first change creates the account's copy; later ones apply to it, keeping what the page does not know", async () => {
  assert.deepEqual(await signInWithPassword("a@x", "pw"), { id: "u-1", email: "a@x" });
  assert.deepEqual(await fetchDocument(), { categories: [], days: {} });
  const first = await patchDocument([set("2026-03-02", "0900", "work", " first ")]);
  assert.equal(first.previous, null);
  await otherMachine(doc => ({ ...doc, goals: [{ id: "g" }], quietHours: { from: "23:00", to: "07:00" }, future: 1 }));
  await fetchDocument();
  const second = await patchDocument([set("2026-03-02", "0930", "read")]);
  assert.notEqual(second.version, second.previous);
  const row = await rowNow();
  assert.deepEqual(row.days["2026-03-02"], { "0900": { c: "work", d: "first" }, "0930": { c: "read" } });
  assert.deepEqual([row.goals, row.quietHours, row.future], [[{ id: "g" }], { from: "23:00", to: "07:00" }, 1]);
});

test("an answer another machine gave between the read and the write survives the online edit", async () => {
  await fetchDocument();
  // The other machine writes just before this page's write goes out.
  const realFetch = globalThis.fetch;
  let raced = false;
  globalThis.fetch = async (address, options) => {
    if (!raced && options?.method === "PATCH") {
      raced = true;
      globalThis.fetch = realFetch;
      await otherMachine(doc => ({ ...doc, days: { ...doc.days, "2026-03-03": { "1000": { c: "panel" } } } }));
    }
    return realFetch(address, options);
  };
  try { await patchDocument([set("2026-03-02", "0900", "sport")]); } finally { globalThis.fetch = realFetch; }
  assert.ok(raced);
  const row = await rowNow();
  assert.deepEqual(row.days["2026-03-03"], { "1000": { c: "panel" } });
  assert.equal(row.days["2026-03-02"]["0900"].c, "sport");
});

test("a change list the data file cannot take is refused whole and writes nothing", async () => {
  const before = await rowNow();
  await assert.rejects(patchDocument([set("2026-03-04", "0900", "x"), set("2026-02-30", "0900", "x")]), e => e.refused === true);
  assert.deepEqual(await rowNow(), before);
});

test("a session about to end is refreshed once, the spent refresh token refused after", async () => {
  const stored = JSON.parse(localStorage.getItem("quira-session"));
  localStorage.setItem("quira-session", JSON.stringify({ ...stored, expires_at: 0 }));
  const token = await accessToken();
  assert.notEqual(token, stored.access_token);
  const now = JSON.parse(localStorage.getItem("quira-session"));
  assert.notEqual(now.refresh_token, stored.refresh_token);
  const reuse = await fetch(`${url}/auth/v1/token?grant_type=refresh_token`, {
    method: "POST", headers: { apikey: KEY, "Content-Type": "application/json" }, body: JSON.stringify({ refresh_token: stored.refresh_token })
  });
  assert.equal(reuse.status, 400);
  assert.equal((await fetchDocument()).days["2026-03-02"]["0900"].c, "sport");
});

test("signing out forgets the session and ends it on the backend", async () => {
  const { refresh_token } = JSON.parse(localStorage.getItem("quira-session"));
  await signOut();
  assert.equal(signedInUser(), null);
  await assert.rejects(fetchDocument(), e => e.signedOut === true);
  const refresh = await fetch(`${url}/auth/v1/token?grant_type=refresh_token`, {
    method: "POST", headers: { apikey: KEY, "Content-Type": "application/json" }, body: JSON.stringify({ refresh_token })
  });
  assert.equal(refresh.status, 400);
});
