// The maker's site as scripts/site builds it and `scripts/site --serve`
// serves it, in Debian's chromium, against the stand-in backend and a real
// Quira signed in to the same account (its sync sped up).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { once } from "node:events";
import { mkdtempSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const KEY = "site-test-key";
const repo = fileURLToPath(new URL("../../", import.meta.url));
const home = mkdtempSync(join(tmpdir(), "quira-site-"));
const dataDir = join(home, "data"), dataFile = join(dataDir, "data.json"), out = join(home, "site");
const children = [];
let backendUrl, siteUrl, quiraUrl, browser, desk;

function freePort() {
  return new Promise(resolve => {
    const server = createServer().listen(0, "127.0.0.1", () => { const { port } = server.address(); server.close(() => resolve(port)); });
  });
}
function start(command, args, env = {}) {
  const child = spawn(command, args, { env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "inherit"] });
  children.push(child);
  return child;
}
async function until(check, what, ms = 20000) {
  for (const end = Date.now() + ms; Date.now() < end; await new Promise(r => setTimeout(r, 100))) {
    try { if (await check()) return; } catch { /* not yet */ }
  }
  assert.fail("timed out waiting for " + what);
}
const pad = n => String(n).padStart(2, "0");
const key = d => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
// Yesterday's counting day, which every test's page takes for today at 14:10.
const day = (() => { const d = new Date(); if (d.getHours() < 7) d.setDate(d.getDate() - 1); d.setDate(d.getDate() - 1); return d; })();
const Y = key(day);
const afternoon = new Date(day.getFullYear(), day.getMonth(), day.getDate(), 14, 10);

// A stand-in backend of one user, a@x, whom Google signs in too.
async function standIn(...options) {
  const backend = start(process.env.QUIRA_STANDIN,
    [...options, "--google", "u-1", "--allow-redirect", "http://127.0.0.1:*/dashboard.html*", KEY, "0", "a@x", "pw", "u-1"]);
  return String((await once(backend.stdout, "data"))[0]).trim();
}
// The site built by scripts/site for `backend` and served by it: its address.
async function site(backend, folder) {
  execFileSync("bash", [join(repo, "scripts/site"), folder], { env: { ...process.env, QUIRA_BACKEND_URL: backend, QUIRA_ANON_KEY: KEY }, stdio: "inherit" });
  const port = await freePort();
  start("bash", [join(repo, "scripts/site"), "--serve", folder], { QUIRA_SITE_PORT: String(port) });
  const address = `http://127.0.0.1:${port}`;
  await until(async () => (await fetch(address + "/index.html")).ok, "the site to be served");
  return address;
}

async function session(backend = backendUrl) {
  const answer = await fetch(`${backend}/auth/v1/token?grant_type=password`, {
    method: "POST", headers: { apikey: KEY, "Content-Type": "application/json" }, body: JSON.stringify({ email: "a@x", password: "pw" })
  });
  return answer.json();
}
async function accountCopy(backend = backendUrl) {
  const { access_token } = await session(backend);
  const [row] = await (await fetch(`${backend}/rest/v1/donnees?select=contenu`, { headers: { apikey: KEY, Authorization: "Bearer " + access_token } })).json();
  return row?.contenu;
}
const onDesk = () => JSON.parse(readFileSync(dataFile, "utf8"));
const answerOf = (doc, slot) => doc?.days?.[Y]?.[slot];

async function signedInPage(context, hash = "", { width = 1280, at = siteUrl } = {}) {
  const page = await context.newPage();
  await page.setViewportSize({ width, height: 860 });
  await page.clock.setFixedTime(afternoon);
  page.on("pageerror", e => assert.fail(String(e)));
  await page.goto(`${at}/dashboard.html?lang=en${hash}`);
  return page;
}
async function logIn(page, password) {
  await page.fill("#email", "a@x");
  await page.fill("#password", password);
  await page.getByRole("button", { name: "Log in" }).click();
}

before(async () => {
  for (const name of ["QUIRA_STANDIN", "QUIRA_BINARY"]) assert.ok(process.env[name], name + " names its program");
  backendUrl = await standIn("--change-log", "on");

  // The desktop: signed in to the account, one answer with a note holding markup.
  mkdirSync(dataDir, { recursive: true, mode: 0o700 });
  writeFileSync(join(dataDir, "session.json"), JSON.stringify({ refreshToken: (await session()).refresh_token, userId: "u-1", email: "a@x" }), { mode: 0o600 });
  writeFileSync(dataFile, JSON.stringify({
    categories: [
      { id: "work", name: "Work", color: "#2a78d6", type: "V" },
      { id: "read", name: "Reading", color: "#7a5af8", type: "V" }
    ],
    days: { [Y]: { "0900": { c: "work", d: "<b>bold</b> & <img src=x>" } } }
  }), { mode: 0o600 });
  const quiraPort = await freePort();
  quiraUrl = `http://127.0.0.1:${quiraPort}`;
  start(process.env.QUIRA_BINARY, [], {
    QUIRA_DIR: dataDir, QUIRA_PORT: String(quiraPort), QUIRA_BACKEND_URL: backendUrl, QUIRA_ANON_KEY: KEY, QUIRA_TEST_SPEEDUP: "100",
    QUIRA_SITE_URL: "http://127.0.0.1:9", QT_QPA_PLATFORM: "offscreen", HOME: home, XDG_CONFIG_HOME: join(home, "config"),
    XDG_CACHE_HOME: join(home, "cache"), XDG_RUNTIME_DIR: "", LANG: "en_US.UTF-8"
  });

  siteUrl = await site(backendUrl, out);
  await until(async () => answerOf(await accountCopy(), "0900"), "the desktop's answer in the account");

  browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"]
  });
  desk = await browser.newContext();
});

after(async () => {
  await browser?.close();
  for (const child of children) child.kill("SIGTERM");
});

test("the landing page says what Quira is and links to the online dashboard", async () => {
  const page = await browser.newPage();
  const problems = [];
  page.on("console", m => { if (m.type() === "error") problems.push(m.text()); });
  await page.goto(siteUrl + "/");
  assert.match(await page.locator("h1").innerText(), /Quira/);
  assert.equal(await page.locator("a[href='dashboard.html']").count(), 1);
  assert.ok(await page.locator("img[src='screenshot.png']").evaluate(img => img.naturalWidth > 0));
  assert.deepEqual(problems, []);
  await page.close();
});

test("a wrong password shows the backend's own message", async () => {
  const page = await signedInPage(await browser.newContext());
  await logIn(page, "wrong");
  await page.getByText("Couldn’t log in: Invalid login credentials").waitFor();
  await page.close();
});

test("signed in, the desktop's answers appear, a note holding markup shown as text", async () => {
  const page = await signedInPage(desk, `#day/${Y}`);
  await logIn(page, "pw");
  await page.getByText("Signed in: a@x").waitFor();
  await page.getByText("<b>bold</b> & <img src=x>").first().waitFor();
  assert.equal(await page.locator("#view b, #view img").count(), 0);
  await page.close();
});

test("on a phone the page opens on the half hours to answer; one tap answers, and the running Quira has it", async () => {
  const page = await signedInPage(desk, "", { width: 390 });
  await page.locator(".to-answer").first().waitFor();
  assert.equal(new URL(page.url()).hash, `#answer/${Y}`);
  const first = page.locator(".to-answer").first();
  assert.equal(await first.getAttribute("data-slot"), "0700");
  assert.equal(await page.locator('.to-answer[data-slot="0900"]').count(), 0, "answered on the desk");
  await first.locator("input.note").fill("on the train");
  const applied = page.waitForResponse(r => r.url().endsWith("/rest/v1/rpc/apply_changes"));
  await first.getByRole("button", { name: "Reading" }).click();
  assert.equal((await applied).status(), 200, "the backend's change-list function applied it");
  await page.waitForFunction(() => document.body.dataset.sync === "idle" && !document.querySelector('.to-answer[data-slot="0700"]'));
  assert.deepEqual(answerOf(await accountCopy(), "0700"), { c: "read", d: "on the train" });
  await until(() => answerOf(onDesk(), "0700")?.c === "read", "the online answer on the desk");
  await page.close();
});

test("edits on both sides at once both survive", async () => {
  const page = await signedInPage(desk, `#day/${Y}`);
  await page.waitForFunction(() => state.base !== null);
  const online = page.evaluate(date => commit(change.setSlot(date, "1000", "work", "online")), Y);
  const onTheDesk = fetch(`${quiraUrl}/data.json`, {
    method: "PATCH", headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ changes: [{ op: "set", date: Y, slot: "1030", c: "read", d: "desk" }] })
  });
  assert.equal((await onTheDesk).status, 200);
  await online;
  await page.waitForFunction(() => document.body.dataset.sync === "idle");
  const both = doc => answerOf(doc, "1000")?.d === "online" && answerOf(doc, "1030")?.d === "desk";
  await until(async () => both(await accountCopy()), "both edits in the account");
  await until(() => both(onDesk()), "both edits on the desk");
  await page.close();
});

test("a session past its end is refreshed, and the spent refresh token is replaced", async () => {
  const page = await signedInPage(desk, `#week/${Y}`);
  await page.getByText("Signed in: a@x").waitFor();
  const before = await page.evaluate(() => JSON.parse(localStorage.getItem("quira-session")));
  await page.evaluate(() => localStorage.setItem("quira-session", JSON.stringify({ ...JSON.parse(localStorage.getItem("quira-session")), expires_at: 0 })));
  await page.reload();
  await page.getByText("Signed in: a@x").waitFor();
  await page.locator("main h1").waitFor();
  const now = await page.evaluate(() => JSON.parse(localStorage.getItem("quira-session")));
  assert.notEqual(now.refresh_token, before.refresh_token);
  assert.ok(now.expires_at > afternoon.getTime() / 1000, "a new end, by the page's clock");
  await page.close();
});

test("Google signs in through the backend's authorize page and a PKCE code, back on the dashboard", async () => {
  const page = await signedInPage(await browser.newContext(), `#day/${Y}`);
  const authorize = page.waitForRequest(r => r.url().startsWith(backendUrl + "/auth/v1/authorize"));
  await page.getByRole("button", { name: "Continue with Google" }).click();
  const asked = new URL((await authorize).url());
  assert.equal(asked.searchParams.get("code_challenge_method"), "s256");
  assert.match(asked.searchParams.get("code_challenge"), /^[A-Za-z0-9_-]{43}$/);
  await page.getByText("Signed in: a@x").waitFor();
  assert.equal(new URL(page.url()).searchParams.get("code"), null, "the code leaves the address");
  await page.getByText("<b>bold</b> & <img src=x>").first().waitFor();
  await page.getByRole("button", { name: "Sign out" }).click();
  await page.locator("#email").waitFor();
  await page.close();
});

test("a backend without the change-list function: edits go through the conditional write", async () => {
  const oldBackend = await standIn();
  const oldSite = await site(oldBackend, join(home, "site-old"));
  const { access_token } = await session(oldBackend);
  const created = await fetch(`${oldBackend}/rest/v1/donnees`, {
    method: "POST", headers: { apikey: KEY, Authorization: "Bearer " + access_token, "Content-Type": "application/json" },
    body: JSON.stringify({ user_id: "u-1", contenu: { categories: onDesk().categories, days: {} } })
  });
  assert.equal(created.status, 201);
  const page = await signedInPage(await browser.newContext(), "", { width: 390, at: oldSite });
  const requests = [];
  page.on("request", r => requests.push(`${r.method()} ${new URL(r.url()).pathname}`));
  await logIn(page, "pw");
  await page.locator(".to-answer").first().waitFor();
  await page.locator(".to-answer").first().getByRole("button", { name: "Reading" }).click();
  await until(async () => answerOf(await accountCopy(oldBackend), "0700")?.c === "read", "the answer in the account");
  await page.locator(".to-answer").first().getByRole("button", { name: "Reading" }).click();
  await until(async () => answerOf(await accountCopy(oldBackend), "0730")?.c === "read", "the second answer in the account");
  assert.equal(requests.filter(r => r === "POST /rest/v1/rpc/apply_changes").length, 1, "asked once, then never again");
  assert.ok(requests.includes("PATCH /rest/v1/donnees"));
  await page.close();
});

test("a release in the dist folder: the manifest at the top, the files under download/, the page links the package", () => {
  const dist = join(home, "dist"), built = join(home, "site-release");
  mkdirSync(dist);
  writeFileSync(join(dist, "version.json"), JSON.stringify({ linux: { version: "1.2.3", url: "https://example.org/download/Quira-1.2.3-linux.zip" } }, null, 2));
  for (const file of ["Quira-1.2.3-linux.zip", "quira_1.2.3_amd64.deb", "SHA256SUMS"]) writeFileSync(join(dist, file), file);
  execFileSync("bash", [join(repo, "scripts/site"), built], { env: { ...process.env, QUIRA_BACKEND_URL: backendUrl, QUIRA_ANON_KEY: KEY, QUIRA_DIST: dist } });
  assert.equal(readFileSync(join(built, "version.json"), "utf8"), readFileSync(join(dist, "version.json"), "utf8"));
  for (const file of ["Quira-1.2.3-linux.zip", "quira_1.2.3_amd64.deb", "SHA256SUMS"]) assert.equal(readFileSync(join(built, "download", file), "utf8"), file);
  const page = readFileSync(join(built, "index.html"), "utf8");
  assert.match(page, /<a class="download" href="download\/quira_1.2.3_amd64.deb">Download Quira 1.2.3/);
  assert.match(page, /sudo apt install .\/quira_1.2.3_amd64.deb/);
});

test("scripts/site refuses a backend address or a key that would not be plain", () => {
  for (const [url, key] of [["https://x.supabase.co/path", KEY], ["javascript:alert(1)", KEY], [backendUrl, 'k" onload="x'], ["", KEY]]) {
    assert.throws(() => execFileSync("bash", [join(repo, "scripts/site"), join(home, "refused")], {
      env: { ...process.env, QUIRA_BACKEND_URL: url, QUIRA_ANON_KEY: key }, stdio: "pipe"
    }), /QUIRA_/);
  }
});
