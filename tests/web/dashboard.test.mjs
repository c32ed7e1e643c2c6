// The dashboard in a real browser (Debian's chromium) against the real quira
// server on a temporary data directory and a free port.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdtempSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

const binary = process.env.QUIRA_BINARY;
const artifacts = process.env.QUIRA_ARTIFACTS || mkdtempSync(join(tmpdir(), "quira-web-artifacts-"));
mkdirSync(artifacts, { recursive: true });
const home = mkdtempSync(join(tmpdir(), "quira-web-"));
const dataDir = join(home, "data");
const dataFile = join(dataDir, "data.json");
let port, quira, browser, consoleProblems = [], writes = [];

function freePort() {
  return new Promise(resolve => {
    const server = createServer().listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function startQuira() {
  const shownBefore = panelsShown();
  quira = spawn(binary, [], {
    env: {
      ...process.env, QUIRA_DIR: dataDir, QUIRA_PORT: String(port), QT_QPA_PLATFORM: "offscreen",
      HOME: home, XDG_CONFIG_HOME: join(home, "config"), XDG_RUNTIME_DIR: join(home, "run"), LANG: "fr_FR.UTF-8"
    },
    stdio: ["ignore", "inherit", "inherit"]
  });
  for (let i = 0; i < 100; i++) {
    try { if ((await fetch(`http://127.0.0.1:${port}/data.json`)).ok) break; } catch { /* not up yet */ }
    await new Promise(r => setTimeout(r, 100));
    if (i === 99) throw new Error("quira did not start serving");
  }
  // A new copy shows its first panel 2 s after launch and counts it in the
  // file: the tests that write the file themselves start after that.
  for (let i = 0; i < 100 && panelsShown() <= shownBefore; i++) await new Promise(r => setTimeout(r, 100));
}
function panelsShown() {
  try { return Object.values(JSON.parse(readFileSync(dataFile, "utf8")).meta?.popups ?? {}).reduce((n, day) => n + (day.shown ?? 0), 0); } catch { return 0; }
}
async function stopQuira() {
  if (!quira || quira.exitCode !== null) return;
  const exited = new Promise(r => quira.once("exit", r));
  quira.kill("SIGTERM");
  await exited;
}

const stored = () => JSON.parse(readFileSync(dataFile, "utf8"));
// Waits until the page has no change left to save.
const settled = page => page.waitForFunction(() => document.body.dataset.sync === "idle");

// `now`: the page's clock, fixed; `width`: a narrower screen.
async function open(view, lang = "en", { now, width = 1280, colorScheme = "light" } = {}) {
  const page = await browser.newPage({ viewport: { width, height: 900 }, acceptDownloads: true, colorScheme });
  page.on("console", m => { if (/Content.Security.Policy/i.test(m.text())) consoleProblems.push(m.text()); });
  page.on("pageerror", e => consoleProblems.push(String(e)));
  page.on("request", r => { if (r.method() !== "GET") writes.push(`${r.method()} ${new URL(r.url()).pathname}`); });
  if (now) await page.clock.setFixedTime(now);
  await page.goto(`http://localhost:${port}/index.html?lang=${lang}#${view}`);
  await page.locator("main h1").waitFor();
  // The first view is drawn from the recent days, then again once the whole
  // file is in: a test acts on the page after that second drawing.
  await page.waitForFunction(() => state.base !== null && state.recent === null);
  return page;
}
const today = () => { const d = new Date(); if (d.getHours() < 7) d.setDate(d.getDate() - 1); return d; };
const key = d => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
const daysAgo = n => { const d = today(); d.setDate(d.getDate() - n); return key(d); };
const yesterday = () => daysAgo(1);

before(async () => {
  assert.ok(binary, "QUIRA_BINARY names the quira executable");
  port = await freePort();
  mkdirSync(dataDir, { recursive: true });
  // A week of answers in English categories, with a member the page does not know.
  const days = {};
  for (let i = 1; i <= 7; i++) {
    const d = today(); d.setDate(d.getDate() - i);
    days[key(d)] = { "0900": { c: "deep-work" }, "0930": { c: "deep-work", d: "spec review" }, "1000": { c: "doom" } };
  }
  writeFileSync(dataFile, JSON.stringify({
    categories: [
      { id: "deep-work", name: "Deep work", color: "#2a78d6", type: "V" },
      { id: "doom", name: "Doomscrolling", color: "#eb6834", type: "P" },
      { id: "guitar", name: "Guitar <b>", color: "#7a5af8", type: "V", extra: 1 }
    ],
    days, future: { kept: true }
  }, null, 2));
  await startQuira();
  browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"] // playwright gives it a fresh profile
  });
});

after(async () => {
  await browser?.close();
  await stopQuira();
});

test("the served page pins its one inline script and style in its security policy", async () => {
  const html = await (await fetch(`http://127.0.0.1:${port}/index.html?lang=en`)).text();
  const policy = /<meta http-equiv="Content-Security-Policy" content="([^"]*)">/.exec(html)[1];
  const pinned = tag => {
    const blocks = [...html.matchAll(new RegExp(`<${tag}>([\\s\\S]*?)</${tag}>`, "g"))];
    assert.equal(blocks.length, 1, `one inline <${tag}>`);
    return `'sha256-${createHash("sha256").update(blocks[0][1], "utf8").digest("base64")}'`;
  };
  assert.match(policy, /^default-src 'none'; /);
  assert.ok(policy.includes(`script-src ${pinned("script")};`), policy);
  assert.ok(policy.includes(`style-src ${pinned("style")};`), policy);
});

test("editing a past slot with the mouse and the keyboard changes the file", async () => {
  writes = [];
  const page = await open(`day/${yesterday()}`);
  await page.getByRole("button", { name: /^11:00–11:30/ }).click();
  await page.getByRole("radio", { name: "Guitar <b>" }).check();
  await page.getByRole("textbox", { name: "Note" }).fill("  scales  ");
  await page.getByRole("button", { name: "Save" }).click();
  await page.getByRole("button", { name: /^11:00–11:30, Guitar <b>, scales/ }).waitFor();
  await settled(page);
  assert.deepEqual(stored().days[yesterday()]["1100"], { c: "guitar", d: "scales" });

  // Keyboard: down to 11:30, "2" picks the second category, Delete clears 09:00.
  await page.getByRole("button", { name: /^11:00–11:30/ }).focus();
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("2");
  await page.getByRole("button", { name: /^11:30–12:00, Doomscrolling/ }).waitFor();
  await page.getByRole("button", { name: /^09:00–09:30/ }).focus();
  await page.keyboard.press("Delete");
  await page.getByRole("button", { name: /^09:00–09:30, not answered/ }).waitFor();
  await settled(page);
  const day = stored().days[yesterday()];
  assert.deepEqual(day["1130"], { c: "doom" });
  assert.equal(day["0900"], undefined);
  assert.deepEqual(day["0930"], { c: "deep-work", d: "spec review" });
  assert.deepEqual(stored().future, { kept: true });
  // Each edit sent only what changed.
  assert.ok(writes.length >= 3, writes.join());
  assert.deepEqual(new Set(writes), new Set(["PATCH /data.json"]));
  await page.screenshot({ path: join(artifacts, "day.png"), fullPage: true });
  await page.close();
});

test("a save keeps answers that the panel wrote since the page was loaded", async () => {
  const page = await open(`day/${yesterday()}`);
  const doc = stored();
  doc.days[yesterday()]["2000"] = { c: "doom", d: "from the panel" };
  writeFileSync(dataFile, JSON.stringify(doc));
  await page.getByRole("button", { name: /^21:00–21:30/ }).click();
  await page.getByRole("button", { name: "Save" }).click();
  await page.getByRole("button", { name: /^21:00–21:30, Deep work/ }).waitFor();
  await settled(page);
  const day = stored().days[yesterday()];
  assert.deepEqual(day["2000"], { c: "doom", d: "from the panel" });
  assert.deepEqual(day["2100"], { c: "deep-work" });
  await page.getByRole("button", { name: /^20:00–20:30, Doomscrolling, from the panel/ }).waitFor();
  await page.close();
});

test("a failed save is shown with a retry, and nothing typed is lost", async () => {
  const page = await open(`day/${yesterday()}`);
  await stopQuira();
  await page.getByRole("button", { name: /^22:00–22:30/ }).click();
  await page.getByRole("textbox", { name: "Note" }).fill("offline note");
  await page.getByRole("button", { name: "Save" }).click();
  await page.getByRole("alert").getByText(/Not saved/).waitFor();
  await page.getByRole("button", { name: /^22:00–22:30, Deep work, offline note/ }).waitFor();
  await startQuira();
  await page.getByRole("button", { name: "Retry" }).click();
  await page.getByRole("alert").waitFor({ state: "hidden" });
  await settled(page);
  assert.deepEqual(stored().days[yesterday()]["2200"], { c: "deep-work", d: "offline note" });
  await page.close();
});

test("a new category is saved and shown, with a stable id", async () => {
  writes = [];
  const page = await open("categories");
  await page.getByRole("textbox", { name: "Name of the new category" }).fill("Jardinage & co");
  await page.getByRole("button", { name: "Add" }).click();
  await page.getByRole("textbox", { name: "Name — jardinage-co" }).waitFor();
  await settled(page);
  const cats = stored().categories;
  assert.deepEqual(cats.at(-1), { id: "jardinage-co", name: "Jardinage & co", color: "#7a5af8", type: "V" });
  assert.equal(cats[2].extra, 1, "members the page does not know are kept");
  await page.getByRole("button", { name: "Move up — Jardinage & co" }).click();
  await page.waitForFunction(() => document.querySelectorAll(".cats tbody tr")[2]?.querySelector("input[type=text]").getAttribute("aria-label").includes("jardinage-co"));
  await settled(page);
  assert.equal(stored().categories[2].id, "jardinage-co");
  await page.screenshot({ path: join(artifacts, "categories.png"), fullPage: true });

  // Ctrl+Z: the move, then the addition, undone on disk; the unknown member stays.
  const ids = cats.map(c => c.id);
  await page.locator("main h1").click();
  await page.keyboard.press("Control+z");
  await page.waitForFunction(() => document.querySelectorAll(".cats tbody tr")[2]?.querySelector("input[type=text]").getAttribute("aria-label").includes("jardinage-co") === false);
  await settled(page);
  assert.deepEqual(stored().categories.map(c => c.id), ids);
  await page.keyboard.press("Control+z");
  await page.getByRole("textbox", { name: "Name — jardinage-co" }).waitFor({ state: "detached" });
  await settled(page);
  assert.deepEqual(stored().categories, cats.slice(0, -1));
  assert.deepEqual(new Set(writes), new Set(["PATCH /data.json"]));
  await page.close();
});

test("week and month show where the time went", async () => {
  for (const view of ["week", "month"]) {
    const page = await open(`${view}/${yesterday()}`);
    await page.getByText("Time that counts", { exact: false }).first().waitFor();
    assert.ok(await page.locator(".grid .cell").count() >= 7 * 48);
    await page.screenshot({ path: join(artifacts, `${view}.png`), fullPage: true });
    await page.close();
  }
});

test("French texts with lang=fr, built-in names in French", async () => {
  const page = await open(`day/${yesterday()}`, "fr");
  assert.equal(await page.getByRole("link", { name: "Semaine" }).count(), 1);
  await page.getByRole("button", { name: /^10:00–10:30, Doomscrolling/ }).waitFor();
  await page.getByRole("button", { name: /^09:30–10:00, Travail \(deep work\), spec review/ }).waitFor();
  await page.screenshot({ path: join(artifacts, "day-fr.png"), fullPage: true });
  await page.close();
});

test("a range of half hours is set and cleared at once, and Ctrl+Z undoes every change, on disk", async () => {
  writes = [];
  const date = daysAgo(3);
  const before = stored().days[date];
  const page = await open(`day/${date}`);
  const slot = start => page.getByRole("button", { name: new RegExp("^" + start + "–") });

  // Shift + arrows: 07:00 to 09:00, then "2" answers all four.
  await slot("07:00").focus();
  for (let i = 0; i < 3; i++) await page.keyboard.press("Shift+ArrowDown");
  await page.getByText("4 half hours selected (07:00 – 09:00)").waitFor();
  await page.keyboard.press("2");
  await page.getByRole("button", { name: /^08:30–09:00, Doomscrolling/ }).waitFor();
  await settled(page);
  let day = stored().days[date];
  for (const key of ["0700", "0730", "0800", "0830"]) assert.deepEqual(day[key], { c: "doom" });
  assert.deepEqual(day["0900"], before["0900"]);

  // Shift + click: 09:00 to 10:30, cleared with Delete.
  await slot("09:00").focus();
  await slot("10:00").click({ modifiers: ["Shift"] });
  await page.getByText("3 half hours selected (09:00 – 10:30)").waitFor();
  await page.keyboard.press("Delete");
  await page.getByRole("button", { name: /^09:30–10:00, not answered/ }).waitFor();
  await settled(page);
  day = stored().days[date];
  for (const key of ["0900", "0930", "1000"]) assert.equal(day[key], undefined);

  // A drag from 12:00 to 13:30, then one category and one note for all.
  await slot("12:00").hover();
  await page.mouse.down();
  await slot("12:30").hover();
  await slot("13:30").hover();
  await page.mouse.up();
  await page.getByText("4 half hours selected (12:00 – 14:00)").waitFor();
  await page.screenshot({ path: join(artifacts, "day-range.png"), fullPage: true });
  await page.getByRole("button", { name: "Edit…" }).click();
  await page.getByRole("radio", { name: "Deep work" }).check();
  await page.getByRole("textbox", { name: "Note" }).fill("focus");
  await page.getByRole("button", { name: "Save" }).click();
  await page.getByRole("button", { name: /^13:30–14:00, Deep work, focus/ }).waitFor();
  await settled(page);
  day = stored().days[date];
  for (const key of ["1200", "1230", "1300", "1330"]) assert.deepEqual(day[key], { c: "deep-work", d: "focus" });

  // Three undos, last change first: the file is as it was.
  await slot("13:30").focus();
  await page.keyboard.press("Control+z");
  await page.getByRole("button", { name: /^13:30–14:00, not answered/ }).waitFor();
  await page.keyboard.press("Control+z");
  await page.getByRole("button", { name: /^09:30–10:00, Deep work, spec review/ }).waitFor();
  await page.keyboard.press("Control+z");
  await page.getByRole("button", { name: /^07:00–07:30, not answered/ }).waitFor();
  await settled(page);
  assert.deepEqual(stored().days[date], before);
  await page.keyboard.press("Control+z"); // nothing left to undo: nothing changes
  await settled(page);
  assert.deepEqual(stored().days[date], before);
  assert.deepEqual(new Set(writes), new Set(["PATCH /data.json"]), "range edits and their undos are change lists");
  await page.close();
});

test("quiet hours are saved in the data file as a member of their own, set in 24 h on the settings page", async () => {
  const page = await open("settings");
  await page.getByRole("checkbox", { name: "Every day from" }).check();
  const times = await page.locator("#quiet-from option").allTextContents();
  assert.equal(times.length, 48);
  assert.deepEqual([times[0], times[46], times[47]], ["00:00", "23:00", "23:30"]);
  await page.locator("#quiet-from").selectOption("22:30");
  await page.locator("#quiet-to").selectOption("07:00");
  await page.getByRole("checkbox", { name: /All weekend/ }).check();
  await page.getByRole("button", { name: "Save quiet hours" }).click();
  await settled(page);
  assert.deepEqual(stored().quietHours, { from: "22:30", to: "07:00", weekends: true });
  await page.locator("#quiet-from").waitFor();
  assert.equal(await page.locator("#quiet-from").inputValue(), "22:30");
  await page.screenshot({ path: join(artifacts, "quiet-hours.png"), fullPage: true });

  await page.keyboard.press("Control+z");
  await page.waitForFunction(() => !document.getElementById("quiet-weekends").checked);
  await settled(page);
  assert.equal(stored().quietHours, undefined);
  await page.close();
});

test("dots nearly invisible on their card get an outline, in the light and the dark theme", async () => {
  const page = await open("categories");
  const outline = color => page.evaluate(c => dotted(document.createElement("span"), c).dataset.outline ?? "", color);
  assert.equal(await outline("#104281"), "dark");   // Reading
  assert.equal(await outline("#4a3aa7"), "");       // Sleep reads on both cards
  assert.equal(await outline("#fff8c0"), "light");
  assert.equal(await outline("#2a78d6"), "");
  await page.close();
});

test("the CSV export lists every answered half hour", async () => {
  const page = await open("data");
  const [download] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: "Download as CSV" }).click()]);
  const csv = readFileSync(await download.path(), "utf8").split("\r\n");
  assert.equal(csv[0], "date,slot,start,end,category_id,category_name,type,note,starts_at,duration_minutes");
  assert.ok(csv.some(l => l.startsWith(`${yesterday()},0930,09:30,10:00,deep-work,Deep work,V,spec review,${yesterday()}T09:30:00`)), csv.join("\n"));
  assert.ok(csv.some(l => l.startsWith(`${yesterday()},1100,11:00,11:30,guitar,Guitar <b>,V,scales,${yesterday()}T11:00:00`)));
  await page.close();
});

test("an invalid import is refused with a message and changes nothing", async () => {
  const page = await open("data");
  const before = readFileSync(dataFile);
  await page.locator("#import-file").setInputFiles({ name: "bad.json", mimeType: "application/json",
    buffer: Buffer.from(JSON.stringify({ categories: [{ name: "no id" }], days: {} })) });
  await page.getByText("File refused: category #1 is invalid").waitFor();
  await page.locator("#import-file").setInputFiles({ name: "bad.json", mimeType: "application/json", buffer: Buffer.from("{ nope") });
  await page.getByText("File refused: it is not valid JSON").waitFor();
  assert.equal(await page.getByRole("button", { name: "Replace my data with this file" }).count(), 0);
  assert.deepEqual(readFileSync(dataFile), before);

  // A valid one is previewed, then saved.
  const imported = { categories: [{ id: "x", name: "X", color: "#123456", type: "P" }], days: { "2026-01-05": { "0700": { c: "x" } } } };
  await page.locator("#import-file").setInputFiles({ name: "good.json", mimeType: "application/json", buffer: Buffer.from(JSON.stringify(imported)) });
  await page.getByText("1 category, 1 day, 1 half hour answered").waitFor();
  await page.screenshot({ path: join(artifacts, "data.png"), fullPage: true });
  writes = [];
  await page.getByRole("radio", { name: /^Replace/ }).check();
  // Replacing is destructive: it does not look like merging.
  const replace = page.getByRole("button", { name: "Replace my data with this file" });
  assert.match(await replace.getAttribute("class"), /\bdanger\b/);
  await replace.click();
  await page.getByText("Import done.").waitFor();
  await settled(page);
  assert.deepEqual(stored().categories, imported.categories);
  assert.deepEqual(stored().days, imported.days);
  assert.deepEqual(writes, ["PUT /data.json"], "an import sends the whole document");
  await page.close();
});

test("a backup is listed and restored; the data it replaces becomes a backup", async () => {
  const page = await open("data");
  page.on("dialog", dialog => dialog.accept());
  const rows = page.locator("table.backups tbody tr");
  await rows.first().waitFor();
  const listed = await rows.count();
  // The newest copy holds the file as it was before the import.
  assert.match(await rows.first().textContent(), /half hours, \d+ days/);
  await rows.first().getByRole("button", { name: /^Restore/ }).click();
  await page.getByRole("status").getByText(/restored/).waitFor();
  assert.deepEqual(stored().days[yesterday()]["0930"], { c: "deep-work", d: "spec review" });
  assert.deepEqual(stored().future, { kept: true });
  await page.waitForFunction(n => document.querySelectorAll("table.backups tbody tr").length === n + 1, listed);
  await page.screenshot({ path: join(artifacts, "backups.png"), fullPage: true });
  await page.close();
});

test("a file the sync set aside is marked and merged; the data's own answers stay", async () => {
  const before = stored();
  const aside = { categories: [{ id: "from-aside", name: "From aside", color: "#445566", type: "V" }],
    days: { "2025-06-02": { "0800": { c: "from-aside" } }, [yesterday()]: { "0930": { c: "from-aside" } } } };
  mkdirSync(join(dataDir, "backups"), { recursive: true, mode: 0o700 });
  writeFileSync(join(dataDir, "backups", "autre-compte-20250603-101500.json"), JSON.stringify(aside), { mode: 0o600 });
  const page = await open("data");
  page.on("dialog", dialog => dialog.accept());
  const row = page.locator("table.backups tbody tr", { hasText: "another account's file" });
  await row.waitFor();
  // Only what the sync set aside offers a merge.
  assert.equal(await page.locator("table.backups tbody tr").getByRole("button", { name: /^Merge/ }).count(), 1);
  writes = [];
  await row.getByRole("button", { name: /^Merge/ }).click();
  await page.getByRole("status").getByText(/merged/).waitFor();
  assert.deepEqual(writes, ["POST /backups/merge"]);
  const after = stored();
  assert.deepEqual(after.days["2025-06-02"], { "0800": { c: "from-aside" } });
  assert.deepEqual(after.days[yesterday()]["0930"], before.days[yesterday()]["0930"]);
  assert.deepEqual(after.categories.slice(0, before.categories.length), before.categories);
  assert.ok(after.categories.some(c => c.id === "from-aside"));
  await page.close();
});

// A known month for the figures below: March 2026, seen on Wednesday the 4th at 10:10.
const NOW = new Date(2026, 2, 4, 10, 10);
const CATEGORIES = [
  { id: "deep-work", name: "Deep work", color: "#2a78d6", type: "V" },
  { id: "doom", name: "Doomscrolling", color: "#eb6834", type: "P" },
  { id: "guitar", name: "Guitar", color: "#7a5af8", type: "V" }
];
function fixture(extra = {}) {
  const doc = {
    categories: CATEGORIES.map(c => ({ ...c })),
    days: {
      "2026-03-04": { "0700": { c: "deep-work" }, "0730": { c: "deep-work" }, "0800": { c: "doom" }, "0900": { c: "deep-work", d: "plan" } },
      "2026-03-03": { "0900": { c: "guitar", d: "scales" }, "0030": { c: "doom", d: "late scroll" } }
    },
    ...extra
  };
  writeFileSync(dataFile, JSON.stringify(doc, null, 2));
  return doc;
}
const overflow = page => page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);

test("the day view greys the half hours to come, marks the one under way and totals the day", async () => {
  fixture();
  for (const [lang, scheme] of [["en", "light"], ["fr", "dark"]]) {
    const page = await open("day/2026-03-04", lang, { now: NOW, colorScheme: scheme });
    const en = lang === "en";
    const index = { "0930": 5, "1000": 6, "1030": 7, "0630": 47 };
    const slot = start => page.locator(`.slot[data-index="${index[start]}"]`);
    assert.equal(await slot("1000").getAttribute("aria-label"), en ? "10:00–10:30, not answered, now" : "10:00–10:30, sans réponse, maintenant");
    assert.match(await slot("1000").getAttribute("class"), /\bnow\b/);
    assert.equal(await slot("1030").getAttribute("aria-label"), en ? "10:30–11:00, not answered, upcoming" : "10:30–11:00, sans réponse, à venir");
    assert.match(await slot("0630").getAttribute("class"), /\bfuture\b/);
    assert.doesNotMatch(await slot("0930").getAttribute("class"), /future|now/);
    const total = page.locator(".day-total");
    assert.match(await total.textContent(), en ? /Time that counts · 1\.5 h.*Time lost · 0\.5 h/ : /Temps qui compte · 1,5 h.*Temps perdu · 0,5 h/);
    const rows = await total.locator("tbody tr").allTextContents();
    assert.equal(rows.length, 2);
    assert.match(rows[0], en ? /Deep work.*1\.5 h.*75/ : /Travail \(deep work\).*1,5 h.*75/);
    assert.match(rows[1], /Doomscrolling.*0[.,]5 h.*25/);
    await page.screenshot({ path: join(artifacts, `day-now-${lang}-${scheme}.png`), fullPage: true });
    await page.close();
  }
  // The week: the cells after 10:30 on the 4th are greyed, the one under way outlined.
  const page = await open("week/2026-03-04", "en", { now: NOW });
  const cells = page.locator(".grid .cell");
  assert.equal(await cells.count(), 7 * 48);
  assert.equal(await page.locator(".grid .cell.now").count(), 1);
  assert.equal(await page.locator(".grid .cell.future").count(), 4 * 48 + 48 - 7);
  await page.screenshot({ path: join(artifacts, "week-now.png"), fullPage: true });
  await page.close();
});

test("a refresh or a return of focus keeps a name being typed and the focus", async () => {
  fixture();
  const page = await open("categories", "en", { now: NOW });
  const newName = page.getByRole("textbox", { name: "Name of the new category" });
  await newName.fill("Half typ");
  // Nothing changed on disk: the page draws nothing.
  await page.evaluate(() => window.dispatchEvent(new Event("focus")));
  await page.waitForTimeout(300);
  assert.equal(await newName.inputValue(), "Half typ");
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), "Name of the new category");
  // The panel answered meanwhile: the page shows it, and the typing is kept.
  const guitar = page.getByRole("textbox", { name: "Name — guitar" });
  await guitar.fill("Guitar and");
  const doc = fixture();
  doc.days["2026-03-04"]["0930"] = { c: "doom" };
  writeFileSync(dataFile, JSON.stringify(doc));
  await page.evaluate(() => window.dispatchEvent(new Event("focus")));
  await page.waitForFunction(() => state.base.days["2026-03-04"]["0930"] !== undefined);
  assert.equal(await guitar.inputValue(), "Guitar and");
  assert.equal(await newName.inputValue(), "Half typ");
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), "Name — guitar");
  await page.keyboard.type(" bass");
  assert.equal(await guitar.inputValue(), "Guitar and bass");
  await page.close();
});

test("Previous and Next keep the keyboard focus", async () => {
  fixture();
  const page = await open("week/2026-03-04", "en", { now: NOW });
  await page.getByRole("button", { name: "Previous" }).focus();
  await page.keyboard.press("Enter");
  await page.getByRole("heading", { name: "Week of Feb 23, 2026" }).waitFor();
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), "Previous");
  await page.keyboard.press("Tab");
  await page.keyboard.press("Tab");
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), "Next");
  await page.keyboard.press("Enter");
  await page.getByRole("heading", { name: "Week of Mar 2, 2026" }).waitFor();
  // This week's Next leads nowhere: disabled, so the focus goes back to the view.
  assert.equal(await page.getByRole("button", { name: "Next" }).isDisabled(), true);
  await page.close();
});

test("a 390 px phone screen: nothing wider than the screen, names readable, hour labels apart", async () => {
  fixture();
  for (const view of ["day/2026-03-04", "week/2026-03-04", "month/2026-03-04", "range/2026-02-26/2026-03-04", "search", "categories", "data"]) {
    const page = await open(view, "fr", { now: NOW, width: 390 });
    await page.locator("main h1").waitFor();
    assert.equal(await overflow(page), 0, view);
    if (view === "categories") {
      const width = await page.getByRole("textbox", { name: "Nom — guitar" }).evaluate(e => e.getBoundingClientRect().width);
      assert.ok(width > 200, `a name field ${width} px wide`);
    }
    if (view.startsWith("week")) {
      const boxes = await page.locator(".grid .hour").evaluateAll(list => list
        .filter(e => getComputedStyle(e).visibility !== "hidden")
        .map(e => { const r = e.getBoundingClientRect(); return [r.left, r.right, e.scrollWidth <= e.clientWidth + 1]; }));
      assert.ok(boxes.length >= 6);
      for (let i = 1; i < boxes.length; i++) assert.ok(boxes[i - 1][1] <= boxes[i][0], `hour labels ${i - 1} and ${i} overlap`);
    }
    await page.screenshot({ path: join(artifacts, `phone-${view.split("/")[0]}.png`), fullPage: true });
    await page.close();
  }
});

test("drill-down: a heatmap cell or a day's bar opens that day on that half hour, and back lands on it", async () => {
  fixture();
  const page = await open("week/2026-03-04", "en", { now: NOW });
  const focused = () => page.evaluate(() => document.activeElement.getAttribute("aria-label"));
  // A click on the cell of Tuesday 09:00.
  await page.locator('.grid .cell[data-date="2026-03-03"][data-slot="0900"]').click();
  await page.waitForURL(/#day\/2026-03-03\/0900$/);
  await page.getByRole("heading", { name: "Tuesday, March 3, 2026" }).waitFor();
  assert.equal(await focused(), "09:00–09:30, Guitar, scales");
  await page.keyboard.press("ArrowDown");
  assert.equal(await focused(), "09:30–10:00, not answered");
  await page.screenshot({ path: join(artifacts, "drill-day.png"), fullPage: true });
  // Back to the week: the focus is on the half hour the day view had.
  await page.getByRole("button", { name: "← Back to the week" }).click();
  await page.getByRole("heading", { name: "Week of Mar 2, 2026" }).waitFor();
  await page.waitForFunction(() => document.activeElement.dataset.slot === "0930");
  assert.equal(await page.evaluate(() => document.activeElement.dataset.date), "2026-03-03");
  // The keyboard: the arrows move across the cells, Enter opens the day.
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowLeft");
  assert.equal(await focused(), "4 Wed, 09:00 Deep work — plan");
  await page.keyboard.press("Enter");
  await page.waitForURL(/#day\/2026-03-04\/0900$/);
  await page.waitForFunction(() => document.activeElement.classList.contains("slot"));
  assert.equal(await focused(), "09:00–09:30, Deep work, plan");
  await page.goBack();
  await page.waitForFunction(() => document.activeElement.dataset.slot === "0900" && document.activeElement.dataset.date === "2026-03-04");
  // A day's bar, by the keyboard.
  await page.getByRole("button", { name: /^4 Wed: Deep work 1\.5 h, Doomscrolling 0\.5 h$/ }).focus();
  await page.keyboard.press("Enter");
  await page.waitForURL(/#day\/2026-03-04\/0700$/);
  await page.waitForFunction(() => document.activeElement.classList.contains("slot"));
  assert.equal(await focused(), "07:00–07:30, Deep work");
  // The month, in French: a cell opens its day too.
  await page.goto(`http://localhost:${port}/index.html?lang=fr#month/2026-03-04`);
  await page.locator('.grid .cell[data-date="2026-03-03"][data-slot="0030"]').click();
  await page.getByRole("button", { name: "← Retour au mois" }).waitFor();
  assert.equal(await focused(), "00:30–01:00, Doomscrolling, late scroll");
  await page.close();
});

test("an import previews what it adds, replaces and removes; a merge loses nothing, a replace takes the file", async () => {
  const mine = fixture({ future: { kept: true } });
  const page = await open("data", "en", { now: NOW });
  page.on("dialog", dialog => dialog.accept());
  const imported = {
    categories: [{ id: "deep-work", name: "Focus", color: "#2a78d6", type: "V" }, { id: "piano", name: "Piano", color: "#aa3377", type: "V" }],
    days: {
      "2026-03-04": { "0700": { c: "piano" }, "0930": { c: "piano", d: "new" } },
      "2026-03-05": { "0700": { c: "deep-work" } }
    }
  };
  await page.locator("#import-file").setInputFiles({ name: "more.json", mimeType: "application/json", buffer: Buffer.from(JSON.stringify(imported)) });
  const changes = () => page.locator(".preview ul.changes li").allTextContents();
  await page.getByText("2 categories, 2 days, 3 half hours answered").waitFor();
  // A merge, the default: two answers added, nothing replaced or removed.
  assert.equal(await page.getByRole("radio", { name: /^Merge/ }).isChecked(), true);
  assert.deepEqual(await changes(), ["2 answers added (Mar 4, 2026, Mar 5, 2026)", "Categories added: Piano"]);
  await page.getByText(/The automatic backups are in .*\/data\/backups$/).first().waitFor();
  // A replace: what the file does not have goes.
  await page.getByRole("radio", { name: /^Replace/ }).check();
  assert.deepEqual(await changes(), [
    "2 answers added (Mar 4, 2026, Mar 5, 2026)",
    "1 answer replaced (Mar 4, 2026)",
    "5 answers removed (Mar 3, 2026, Mar 4, 2026)",
    "Categories added: Piano",
    "Categories changed: Focus",
    "Categories no longer listed: Doomscrolling, Guitar"]);
  await page.screenshot({ path: join(artifacts, "import-preview.png"), fullPage: true });
  const background = name => page.getByRole("button", { name }).evaluate(b => getComputedStyle(b).backgroundColor);
  const replaceColour = await background("Replace my data with this file");
  await page.getByRole("radio", { name: /^Merge/ }).check();
  assert.notEqual(await background("Add this file to my data"), replaceColour);
  writes = [];
  await page.getByRole("button", { name: "Add this file to my data" }).click();
  await page.getByText("Import done.").waitFor();
  await settled(page);
  const merged = stored();
  assert.deepEqual(merged.days["2026-03-04"], { ...mine.days["2026-03-04"], "0930": { c: "piano", d: "new" } });
  assert.deepEqual(merged.days["2026-03-03"], mine.days["2026-03-03"]);
  assert.deepEqual(merged.days["2026-03-05"], { "0700": { c: "deep-work" } });
  assert.deepEqual(merged.categories, [...CATEGORIES, { id: "piano", name: "Piano", color: "#aa3377", type: "V" }]);
  assert.deepEqual(merged.future, { kept: true });
  assert.deepEqual(writes, ["PATCH /data.json"], "a merge is a change list");

  // The replace, in French.
  await page.goto(`http://localhost:${port}/index.html?lang=fr#data`);
  await page.locator("#import-file").setInputFiles({ name: "more.json", mimeType: "application/json", buffer: Buffer.from(JSON.stringify(imported)) });
  await page.getByRole("radio", { name: /^Remplacer/ }).check();
  await page.getByRole("button", { name: "Remplacer mes données par ce fichier" }).click();
  await page.getByText("Import terminé.").waitFor();
  await settled(page);
  assert.deepEqual(stored().days, imported.days);
  assert.deepEqual(stored().categories, imported.categories);
  await page.close();
});

test("categories: a built-in renamed keeps its new name, one archived leaves the panel but keeps its history, types in words", async () => {
  fixture();
  const page = await open("categories", "en", { now: NOW });
  page.on("dialog", dialog => dialog.accept());
  // No id column; types in words.
  assert.deepEqual(await page.locator(".cats thead th").first().locator("xpath=..").locator("th").allTextContents(), ["Colour", "Name", "Type", ""]);
  assert.equal(await page.locator(".cats tbody td", { hasText: /^guitar$/ }).count(), 0);
  assert.equal(await page.getByRole("combobox", { name: "Type — Doomscrolling" }).locator("option:checked").textContent(), "Lost");
  // The built-in "doom" renamed.
  const doom = page.getByRole("textbox", { name: "Name — doom" });
  await doom.fill("Phone");
  await doom.press("Enter");
  await settled(page);
  assert.equal(stored().categories[1].name, "Phone");
  // "guitar" archived: out of the list the panel offers, its answers kept.
  await page.getByRole("button", { name: "Archive — Guitar" }).click();
  await page.getByRole("region", { name: "Archived" }).getByRole("button", { name: "Bring back — Guitar" }).waitFor();
  await settled(page);
  assert.equal(stored().categories[2].archived, true);
  assert.deepEqual(stored().days["2026-03-03"]["0900"], { c: "guitar", d: "scales" });
  assert.equal(await page.getByRole("button", { name: "Archive — Phone" }).isDisabled(), false);
  await page.screenshot({ path: join(artifacts, "categories-archived.png"), fullPage: true });
  await page.close();

  // In French the renamed built-in keeps the user's name; the day view offers
  // no archived category, but still names the answers that use it.
  const fr = await open("day/2026-03-03", "fr", { now: NOW });
  assert.equal(await fr.locator('.slot[data-index="4"]').getAttribute("aria-label"), "09:00–09:30, Guitar, scales");
  await fr.locator('.slot[data-index="6"]').click();
  assert.deepEqual(await fr.locator("#slot-choices label").allTextContents(), ["Travail (deep work)", "Phone"]);
  await fr.keyboard.press("Escape");
  await fr.locator('.slot[data-index="6"]').focus();
  await fr.keyboard.press("3"); // the third offered category: there is none
  await fr.keyboard.press("2");
  await fr.getByRole("button", { name: /^10:00–10:30, Phone/ }).waitFor();
  await settled(fr);
  assert.deepEqual(stored().days["2026-03-03"]["1000"], { c: "doom" });
  await fr.goto(`http://localhost:${port}/index.html?lang=fr#week/2026-03-04`);
  const rows = await fr.locator("table.per-category tbody tr").allTextContents();
  assert.ok(rows.some(r => /^Guitar.*Compte/.test(r)) && rows.some(r => /^Phone.*Perdu/.test(r)), rows.join(" | "));
  // Ctrl+Z, twice more: the archive, then the rename, undone on disk.
  await fr.goto(`http://localhost:${port}/index.html?lang=fr#categories`);
  await fr.getByRole("button", { name: "Réactiver — Guitar" }).click();
  await settled(fr);
  assert.equal(stored().categories[2].archived, false);
  await fr.locator("main h1").click();
  await fr.keyboard.press("Control+z");
  await fr.getByRole("button", { name: "Réactiver — Guitar" }).waitFor();
  await settled(fr);
  assert.equal(stored().categories[2].archived, true);
  await fr.close();
});

// The fixture, with a week before it and the panels counted.
function comparedFixture() {
  const doc = fixture();
  doc.days["2026-02-24"] = { "0900": { c: "deep-work" }, "0930": { c: "deep-work" },
    "2000": { c: "doom" }, "2030": { c: "doom" }, "2100": { c: "doom" }, "2130": { c: "doom" } };
  doc.meta = { popups: { "2026-03-04": { shown: 8, scored: 4, ignored: 4 }, "2026-03-03": { shown: 2, scored: 2, ignored: 0 },
                         "2026-02-24": { shown: 10, scored: 5, ignored: 5 } } };
  writeFileSync(dataFile, JSON.stringify(doc));
  return doc;
}

test("week and month under way meet the same days of the period before: share, hours, coloured, what moved most, and 12 periods of trend from the first answer", async () => {
  comparedFixture();
  for (const view of ["week", "month"]) {
    const page = await open(`${view}/2026-03-04`, "en", { now: NOW });
    const text = selector => page.locator(selector).textContent();
    const colour = selector => page.locator(selector).evaluate(e => e.className);
    if (view === "week") {
      // Monday to Wednesday against Monday to Wednesday: 2 h that count (1 h before), 1 h lost (2 h before).
      assert.equal(await text(".figure.share .big"), "67%");
      assert.equal(await text(".figure.share .vs"), "vs the same 3 days of the week before: +34 pts (33% → 67%)");
      assert.match(await colour(".figure.share .vs"), /\bgood\b/);
      assert.equal(await text(".figure.hours .counts"), "2 h that counts +1 h (+100%)");
      assert.equal(await text(".figure.hours .lost"), "1 h lost -1 h (-50%)");
      // Less time lost is better: green too.
      assert.match(await colour(".figure.hours .lost .vs"), /\bgood\b/);
      assert.deepEqual(await page.locator(".figure.moved li").allTextContents(), ["Doomscrolling -1 h", "Guitar +0.5 h", "Deep work +0.5 h"]);
      assert.match(await text(".headline-card .rate"), /^Panels answered · 6 of 10 \(60%\), 4 ignored · vs the same 3 days of the week before: \+10 pts$/);
    } else {
      // The 1st to the 4th of March against the 1st to the 4th of February: nothing then.
      assert.equal(await text(".figure.share .vs"), "vs the same 4 days of the month before: —");
      assert.equal(await text(".figure.hours .counts"), "2 h that counts +2 h (new)");
    }
    // Three days so far in the week, four in the month (the 1st to the 4th), all in use.
    const days = view === "week" ? 3 : 4;
    assert.equal(await text(".average"),
      `Per day on average, over ${days} days of use: ${view === "week" ? "0.7 h" : "0.5 h"} that counts, 0.3 h lost.`);
    // The headline is on screen without scrolling.
    const box = await page.locator(".headline-card").boundingBox();
    assert.ok(box.y + box.height <= 900, `the headline ends at ${box.y + box.height} px`);
    const table = await page.locator("table.per-category tbody tr").evaluateAll(trs => trs.map(tr => [...tr.cells].slice(0, 7).map(td => td.textContent)));
    assert.deepEqual(table, view === "week" ? [
      ["Deep work", "Counts", "1.5 h", "50%", "0.5 h", "1 h", "+0.5 h (+50%)"],
      ["Doomscrolling", "Lost", "1 h", "33%", "0.3 h", "2 h", "-1 h (-50%)"],
      ["Guitar", "Counts", "0.5 h", "17%", "0.2 h", "0 h", "+0.5 h (new)"]] : [
      ["Deep work", "Counts", "1.5 h", "50%", "0.4 h", "0 h", "+1.5 h (new)"],
      ["Doomscrolling", "Lost", "1 h", "33%", "0.3 h", "0 h", "+1 h (new)"],
      ["Guitar", "Counts", "0.5 h", "17%", "0.1 h", "0 h", "+0.5 h (new)"]]);
    // The trend: 12 periods, drawn from the first answer (the 24th of February) on, with round ticks and a label each.
    const charts = page.locator(".trend svg.chart");
    assert.equal(await charts.count(), 2);
    assert.equal(await charts.first().locator("polyline").count(), 2);
    assert.equal(await charts.nth(1).locator("polyline").count(), 3);
    assert.deepEqual(await charts.first().locator("text.tick:not(.period)").allTextContents(), ["0 h", "0.5 h", "1 h", "1.5 h", "2 h"]);
    assert.equal(await charts.first().locator("text.period").count(), 12);
    assert.equal(await charts.first().locator("polyline").first().evaluate(l => l.getAttribute("points").split(" ").length), 2);
    assert.deepEqual(await page.locator(".trend .chart-box").first().locator(".legend li").allTextContents(), ["Time that counts", "Time lost"]);
    await page.locator(".trend summary").click();
    const trend = await page.locator("table.trend-figures tbody tr").evaluateAll(trs => trs.map(tr => [...tr.cells].map(td => td.textContent)));
    assert.equal(trend.length, 12);
    assert.deepEqual(trend.at(-1).slice(1), ["2 h", "1 h", "1.5 h", "1 h", "0.5 h"]);
    assert.deepEqual(trend.at(-2).slice(1), ["1 h", "2 h", "1 h", "2 h", "0 h"]);
    assert.ok(trend.slice(0, -2).every(r => r.slice(1).every(c => c === "—")), "nothing before the first answer");
    assert.equal(trend.at(-1)[0], view === "week" ? "Mar 2, 2026" : "March 2026");
    await page.screenshot({ path: join(artifacts, `compare-${view}.png`), fullPage: true });
    await page.close();
  }
  // French and dark.
  const fr = await open("week/2026-03-04", "fr", { now: NOW, colorScheme: "dark" });
  assert.match(await fr.locator(".figure.share .vs").textContent(), /^par rapport aux 3 mêmes jours de la semaine d’avant : \+34 pts \(33\s?% → 67\s?%\)$/);
  await fr.screenshot({ path: join(artifacts, "compare-week-fr-dark.png"), fullPage: true });
  await fr.close();
});

test("ranges: ready-made and custom, compared with the days before, and exported with the real start and a duration", async () => {
  comparedFixture();
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 }, acceptDownloads: true, timezoneId: "Europe/Paris" });
  page.on("pageerror", e => consoleProblems.push(String(e)));
  await page.clock.setFixedTime(new Date("2026-03-04T10:10:00+01:00"));
  await page.goto(`http://localhost:${port}/index.html?lang=en#range`);
  await page.getByRole("heading", { name: "Feb 26, 2026 to Mar 4, 2026 (7 days)" }).waitFor();
  assert.equal(await page.getByRole("button", { name: "Last 7 days" }).getAttribute("aria-pressed"), "true");
  assert.equal(await page.locator(".figure.share .vs").textContent(), "vs the 7 days before: +34 pts (33% → 67%)");
  assert.equal(await page.locator(".figure.hours .counts").textContent(), "2 h that counts +1 h (+100%)");
  assert.equal(await page.locator(".figure.hours .lost").textContent(), "1 h lost -1 h (-50%)");
  // This year: the 24th of February counts too.
  await page.getByRole("button", { name: "This year" }).click();
  await page.getByRole("heading", { name: "Jan 1, 2026 to Mar 4, 2026 (63 days)" }).waitFor();
  assert.match(await page.locator(".figure.hours .counts").textContent(), /^3 h that counts/);
  assert.match(await page.locator(".figure.hours .lost").textContent(), /^3 h lost/);
  assert.equal(await page.locator(".grid").count(), 0, "no heatmap past a month");
  const rows = await page.locator("table.per-category tbody tr").evaluateAll(trs => trs.map(tr => [...tr.cells].slice(0, 3).map(td => td.textContent)));
  assert.deepEqual(rows, [["Doomscrolling", "Lost", "3 h"], ["Deep work", "Counts", "2.5 h"], ["Guitar", "Counts", "0.5 h"]]);
  await page.screenshot({ path: join(artifacts, "range-year.png"), fullPage: true });
  // Past a month the bars are weeks, from the one of the 1st of January; each opens its week.
  await page.getByRole("heading", { name: "Per week" }).waitFor();
  assert.equal(await page.locator(".bars .bar").count(), 10);
  await page.getByRole("button", { name: /^Feb 23, 2026: Deep work 1 h, Doomscrolling 2 h$/ }).click();
  await page.getByRole("heading", { name: "Week of Feb 23, 2026" }).waitFor();
  await page.goBack();
  await page.getByRole("heading", { name: "Jan 1, 2026 to Mar 4, 2026 (63 days)" }).waitFor();
  // A custom range: the 3rd alone, exported.
  await page.getByRole("textbox", { name: "From" }).fill("2026-03-03");
  await page.getByRole("textbox", { name: "to", exact: true }).fill("2026-03-03");
  await page.getByRole("button", { name: "Show" }).click();
  await page.getByRole("heading", { name: "Mar 3, 2026 to Mar 3, 2026 (1 day)" }).waitFor();
  const [download] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: "This range as CSV" }).click()]);
  assert.equal(download.suggestedFilename(), "quira-2026-03-03-2026-03-03.csv");
  const csv = readFileSync(await download.path(), "utf8").split("\r\n").map(l => l.split(","));
  assert.deepEqual(csv, [
    ["date", "slot", "start", "end", "category_id", "category_name", "type", "note", "starts_at", "duration_minutes"],
    ["2026-03-03", "0900", "09:00", "09:30", "guitar", "Guitar", "V", "scales", "2026-03-03T09:00:00+01:00", "30"],
    // Half past midnight on the counting day of the 3rd: the 4th, by the calendar.
    ["2026-03-03", "0030", "00:30", "01:00", "doom", "Doomscrolling", "P", "late scroll", "2026-03-04T00:30:00+01:00", "30"],
    [""]]);
  const [json] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: "This range as JSON" }).click()]);
  const part = JSON.parse(readFileSync(await json.path(), "utf8"));
  assert.deepEqual(Object.keys(part.days), ["2026-03-03"]);
  assert.deepEqual(part.meta.popups, { "2026-03-03": { shown: 2, scored: 2, ignored: 0 } });
  assert.deepEqual(part.categories, CATEGORIES);
  await page.close();
  // In French.
  const fr = await open("range/2026-03-03/2026-03-04", "fr", { now: NOW });
  await fr.getByRole("heading", { name: "Du 3 mars 2026 au 4 mars 2026 (2 jours)" }).waitFor();
  assert.match(await fr.locator(".figure.share .vs").textContent(), /par rapport aux 2 jours d’avant/);
  await fr.close();
});

test("goals and limits: set on the settings page, kept in the data file, each judged in its own unit", async () => {
  comparedFixture();
  const page = await open("settings", "en", { now: NOW });
  const goal = async (name, kind, hours, per) => {
    await page.getByRole("combobox", { name: `Goals and limits — ${name}` }).selectOption(kind);
    await page.getByRole("spinbutton", { name: `Hours — ${name}` }).fill(hours);
    await page.getByRole("combobox", { name: `Per — ${name}` }).selectOption(per);
  };
  // A bad amount is refused with a message, and nothing is written.
  const before = readFileSync(dataFile);
  await goal("Deep work", "min", "0", "day");
  await page.getByRole("button", { name: "Save goals" }).click();
  await page.getByText("“Deep work”: the hours must be a number from 0.5 to 24.").waitFor();
  assert.deepEqual(readFileSync(dataFile), before);
  await goal("Deep work", "min", "2", "day");
  await goal("Doomscrolling", "max", "0.5", "day");
  await goal("Guitar", "min", "1", "week");
  await page.getByRole("button", { name: "Save goals" }).click();
  await settled(page);
  assert.deepEqual(stored().goals, {
    "deep-work": { kind: "min", hours: 2, per: "day" }, doom: { kind: "max", hours: 0.5, per: "day" }, guitar: { kind: "min", hours: 1, per: "week" } });
  await page.screenshot({ path: join(artifacts, "goals-editor.png"), fullPage: true });
  await page.close();

  const statuses = async (view, lang = "en") => {
    const p = await open(view, lang, { now: NOW });
    // French puts a no-break space before "%".
    const list = await p.locator(".goals li").evaluateAll(lis => lis.map(li => [li.dataset.goal, li.querySelector(".status").textContent,
      li.querySelector(".goal-figures").textContent.replace(/[\u00a0\u202f]/g, " ")]));
    await p.screenshot({ path: join(artifacts, `goals-${view.replace(/\//g, "-")}-${lang}.png`), fullPage: true });
    await p.close();
    return list;
  };
  // Today, 10:10: 1.5 h of deep work is ahead of 2 h a day; half an hour of
  // doomscrolling is at its limit; the guitar's week so far, not a seventh of it.
  assert.deepEqual(await statuses("day/2026-03-04"), [
    ["deep-work", "on track", "1.5 h of 2 h (75%)"], ["doom", "on track", "0.5 h of 0.5 h (100%)"], ["guitar", "on track", "0.5 h of 1 h (50%)"]]);
  // Yesterday, over: no deep work (missed), the limit kept (met).
  assert.deepEqual(await statuses("day/2026-03-03"), [
    ["deep-work", "missed", "0 h of 2 h (0%)"], ["doom", "met", "0.5 h of 0.5 h (100%)"], ["guitar", "on track", "0.5 h of 1 h (50%)"]]);
  // The 24th of February: two hours of doomscrolling.
  assert.deepEqual((await statuses("day/2026-02-24"))[1], ["doom", "over", "2 h of 0.5 h (400%)"]);
  // This week, day by day for the daily ones: deep work met on none of the three days begun, the limit never passed.
  assert.deepEqual(await statuses("week/2026-03-04"), [
    ["deep-work", "missed", "met on 0 of 3 days"], ["doom", "on track", "over on 0 of 3 days"], ["guitar", "on track", "0.5 h of 1 h (50%)"]]);
  // The week of the 23rd of February: over on one day of seven, whatever the week's total.
  assert.deepEqual(await statuses("week/2026-02-24", "fr"), [
    ["deep-work", "manqué", "atteint 0 sur 7 jours"], ["doom", "dépassé", "dépassé 1 sur 7 jours"], ["guitar", "manqué", "0 h sur 1 h (0 %)"]]);
  // The month: weekly goals week by week.
  assert.deepEqual((await statuses("month/2026-03-04"))[2], ["guitar", "missed", "met on 0 of 2 weeks"]);
});

test("search finds notes and links to their day; filters count one category or one type; a category's notes listed", async () => {
  const doc = comparedFixture();
  doc.days["2026-02-24"]["0900"].d = "Scales, slower";
  writeFileSync(dataFile, JSON.stringify(doc));
  const page = await open("search", "en", { now: NOW });
  const search = page.getByRole("searchbox", { name: "Search the notes" });
  await search.pressSequentially("SCALE");
  await page.getByRole("heading", { name: "2 half hours" }).waitFor();
  assert.deepEqual(await page.locator(".matches li").allTextContents(), [
    "Mar 3, 2026 · 09:00–09:30 Guitar — scales", "Feb 24, 2026 · 09:00–09:30 Deep work — Scales, slower"]);
  assert.equal(await search.inputValue(), "SCALE", "typing is never lost to a redraw");
  assert.equal(await page.locator("#live").textContent(), "2 half hours", "a screen reader is told");
  await page.screenshot({ path: join(artifacts, "search.png"), fullPage: true });
  // Two words, both needed, any accent.
  await search.fill("slówer scales");
  await page.getByRole("heading", { name: "1 half hour" }).waitFor();
  await page.getByRole("link", { name: "Feb 24, 2026 · 09:00–09:30" }).click();
  await page.waitForURL(/#day\/2026-02-24\/0900$/);
  await page.waitForFunction(() => document.activeElement.classList.contains("slot"));
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), "09:00–09:30, Deep work, Scales, slower");
  // A category's notes: no words, one category.
  await page.goto(`http://localhost:${port}/index.html?lang=fr#search`);
  await page.getByRole("combobox", { name: "Catégorie" }).selectOption("doom");
  await page.getByRole("heading", { name: "1 demi-heure" }).waitFor();
  assert.deepEqual(await page.locator(".matches li").allTextContents(), ["3 mars 2026 · 00:30–01:00 Doomscrolling — late scroll"]);
  await page.getByRole("searchbox").fill("nothing like it");
  await page.getByRole("heading", { name: "Aucune note ne correspond." }).waitFor();

  // Filters in the week: time lost only, then the guitar only.
  await page.goto(`http://localhost:${port}/index.html?lang=en#week/2026-03-04`);
  await page.getByRole("group", { name: "Filters" }).getByRole("combobox", { name: "Type" }).selectOption("P");
  await page.waitForFunction(() => document.querySelectorAll("table.per-category tbody tr").length === 1);
  assert.match(await page.locator(".figure.hours .counts").textContent(), /^0 h that counts/);
  assert.match(await page.locator(".figure.hours .lost").textContent(), /^1 h lost/);
  assert.match(await page.locator("table.per-category tbody tr").textContent(), /^Doomscrolling/);
  const painted = () => page.locator(".grid .cell").evaluateAll(cells => cells.filter(c => c.style.backgroundColor).length);
  assert.equal(await painted(), 2);
  await page.screenshot({ path: join(artifacts, "week-filtered.png"), fullPage: true });
  await page.getByRole("group", { name: "Filters" }).getByRole("combobox", { name: "Type" }).selectOption("");
  await page.getByRole("group", { name: "Filters" }).getByRole("combobox", { name: "Category" }).selectOption("guitar");
  await page.waitForFunction(() => document.querySelector("table.per-category tbody tr")?.textContent.startsWith("Guitar"));
  assert.equal(await painted(), 1);
  assert.match(await page.locator(".figure.hours .counts").textContent(), /^0\.5 h that counts/);
  // The month keeps the filter.
  await page.getByRole("link", { name: "Month" }).click();
  await page.getByRole("heading", { name: "March 2026" }).waitFor();
  assert.equal(await painted(), 1);
  await page.close();
});

// Two weeks with sleep, meals and a night of quiet hours: what the page opens on.
function neutralFixture() {
  const doc = comparedFixture();
  doc.categories.push({ id: "sleep", name: "Sleep", color: "#4a3aa7", type: "V", future: "kept" },
    { id: "reading", name: "Reading", color: "#104281", type: "V" });
  for (const date of ["2026-02-24", "2026-03-02", "2026-03-03"])
    for (const slot of ["2300", "2330", "0000", "0030", "0100"]) (doc.days[date] ??= {})[slot] ??= { c: "sleep" };
  doc.days["2026-02-25"] = { "1800": { c: "reading" } };
  doc.quietHours = { from: "23:00", to: "07:00" };
  writeFileSync(dataFile, JSON.stringify(doc));
  return doc;
}

test("the page opens on this week so far: the share that counts against the same days before, at the top, without scrolling", async () => {
  neutralFixture();
  for (const [lang, scheme, width] of [["en", "light", 1440], ["fr", "dark", 1440], ["en", "dark", 390], ["fr", "light", 390]]) {
    const page = await browser.newPage({ viewport: { width, height: width > 600 ? 900 : 844 }, colorScheme: scheme });
    page.on("pageerror", e => consoleProblems.push(String(e)));
    const asked = [];
    page.on("request", r => asked.push(new URL(r.url()).pathname + new URL(r.url()).search));
    await page.clock.setFixedTime(NOW);
    await page.goto(`http://localhost:${port}/index.html?lang=${lang}`);
    await page.locator(".headline-card").waitFor();
    // Quira's page carries the recent days of its own clock, not this March:
    // the page draws from the whole file, read once.
    await page.locator(".trend").waitFor();
    assert.deepEqual(asked.filter(a => a.includes(".json")), ["/data.json"]);
    assert.equal(await page.locator("main h1").textContent(), lang === "en" ? "Week of Mar 2, 2026" : "Semaine du 2 mars 2026");
    assert.equal(await page.evaluate(() => window.scrollY), 0);
    // Sleep is neutral: the share is the one of the fixture without it, 67 %.
    assert.match(await page.locator(".figure.share .big").textContent(), /^67\s?%$/);
    assert.ok(await page.locator(".figure.moved li").count() === 3);
    const box = await page.locator(width > 600 ? ".headline-card" : ".figure.share").boundingBox();
    assert.ok(box.y + box.height <= (width > 600 ? 900 : 844), `${lang} ${width}: the headline ends at ${box.y + box.height} px`);
    await page.screenshot({ path: join(artifacts, `first-view-${lang}-${scheme}-${width}.png`) });
    await page.screenshot({ path: join(artifacts, `first-view-${lang}-${scheme}-${width}-full.png`), fullPage: true });
    await page.close();
  }
});

test("the first view is drawn from the recent days the page comes with, before the whole file is read, which a retry reads again", async () => {
  // An answer at 07:30 each day of the week so far, one a year before, and
  // a note that tries to end the element carrying the days.
  const weekSoFar = (today().getDay() + 6) % 7 + 1;
  const days = {};
  for (let n = 0; n < weekSoFar; n++) days[daysAgo(n)] = { "0730": { c: "deep-work" } };
  days[daysAgo(400)] = { "0700": { c: "doom" } };
  const note = "</script><script>window.injected = 1</script><!--";
  days[daysAgo(0)]["0730"].d = note;
  writeFileSync(dataFile, JSON.stringify({ categories: CATEGORIES, days }));
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  page.on("pageerror", e => consoleProblems.push(String(e)));
  const asked = [];
  page.on("request", r => { if (r.url().includes(".json")) asked.push(new URL(r.url()).pathname); });
  // The whole file is held back, then its first reading fails.
  let release, readings = 0;
  const held = new Promise(resolve => release = resolve);
  await page.route("**/data.json", async route => { if (readings++ === 0) { await held; await route.abort(); } else await route.continue(); });
  await page.goto(`http://localhost:${port}/index.html?lang=en`);
  await page.locator(".headline-card").waitFor();
  // Drawn while the whole file is on its way: every answer of the week so far,
  // the note as text, and no half hour taken for one before the first use
  // (Monday's 07:00 was answered nowhere, but a year ago was).
  assert.equal(await page.evaluate(() => state.recent !== null && window.injected === undefined), true);
  assert.equal(await page.locator(".grid .cell").evaluateAll(cells => cells.filter(c => c.style.backgroundColor).length), weekSoFar);
  assert.equal(await page.locator(`.grid .cell[data-date="${daysAgo(0)}"][data-slot="0730"]`).getAttribute("title"), "07:30 Deep work — " + note);
  assert.equal(await page.locator(".grid .cell.unused").count(), 0);
  assert.equal(await page.locator(".trend").count(), 0);
  // The failure is told with a retry, which reads the whole file for the trend.
  release();
  await page.getByRole("button", { name: "Retry" }).click();
  await page.locator(".trend").waitFor();
  assert.equal(await page.evaluate(() => state.recent === null && document.getElementById("first-days") === null), true);
  assert.deepEqual(asked, ["/data.json", "/data.json"]);
  await page.close();
});

test("dates, hours and percentages are written as chromium's Intl writes them, in both languages", async () => {
  const page = await open("categories");
  const differences = await page.evaluate(() => {
    const found = [];
    for (const lang of ["en", "fr"]) {
      const date = options => new Intl.DateTimeFormat(lang, options), number = options => new Intl.NumberFormat(lang, options);
      const intl = {
        dateFormat: date({ weekday: "long", day: "numeric", month: "long", year: "numeric" }),
        shortDate: date({ weekday: "short", day: "numeric" }),
        shortDay: date({ day: "numeric", month: "short" }),
        shortMonth: date({ month: "short" }),
        weekdayFormat: date({ weekday: "long" }),
        monthFormat: date({ month: "long", year: "numeric" }),
        mediumDate: date({ day: "numeric", month: "short", year: "numeric" }),
        longDateTime: date({ weekday: "short", day: "numeric", month: "short", year: "numeric", hour: "2-digit", minute: "2-digit" }),
        percent: number({ style: "percent", maximumFractionDigits: 0 }),
        hoursFormat: number({ maximumFractionDigits: 1 }),
        signedHours: number({ maximumFractionDigits: 1, signDisplay: "exceptZero" }),
        signedPercent: number({ style: "percent", maximumFractionDigits: 0, signDisplay: "exceptZero" })
      };
      const ours = { ...dateWriters(lang), ...numberWriters(lang) };
      // Every day of four years, at moments that go round the clock.
      const moments = [];
      for (let t = new Date(2025, 0, 1).getTime(); t < new Date(2029, 0, 1).getTime(); t += 86400000 + 37 * 60000) moments.push(t);
      // Halves, ties that the binary value hides (0.285, 1.45), signs, zeros, thousands.
      const numbers = [0, -0, 0.5, -0.5, 0.05, 0.25, 1.45, 0.285, 0.005, -0.004, 1e-7, -1e-7, 999.95, 1000, -1234.5, 1234567.25, NaN, Infinity, -Infinity];
      let seed = 1;
      const random = () => (seed = seed * 16807 % 2147483647) / 2147483647;
      for (let i = 0; i < 3000; i++) numbers.push((random() - 0.5) * 10 ** Math.floor(random() * 10 - 3), Math.round((random() - 0.5) * 4000) / 2, Math.round(random() * 1000) / 1000);
      for (const [name, format] of Object.entries(intl))
        for (const value of name in dateWriters(lang) ? moments : numbers)
          if (format.format(value) !== ours[name].format(value)) found.push([lang, name, value, format.format(value), ours[name].format(value)]);
    }
    return found.slice(0, 10);
  });
  assert.deepEqual(differences, []);
  await page.close();
});

test("neutral categories: sleep is neither counted nor lost, a category can be made neutral, and the mark survives every write", async () => {
  neutralFixture();
  const page = await open("week/2026-03-04", "en", { now: NOW });
  assert.equal(await page.locator(".figure.hours .neutral").textContent(), "4.5 h neutral (sleep, meals…)");
  assert.equal(await page.locator("table.per-category tbody tr", { hasText: "Sleep" }).locator("td.kind").textContent(), "Neutral");
  // Quiet half hours are not missed ones: the night cells are marked quiet.
  assert.equal(await page.locator('.grid .cell[data-date="2026-03-03"][data-slot="0300"]').getAttribute("title"), "03:00 quiet hours");
  assert.match(await page.locator('.grid .cell[data-date="2026-03-03"][data-slot="0300"]').getAttribute("class"), /\bquiet\b/);
  await page.close();

  // Reading made neutral on the categories page: a member of its own, the type kept.
  const cats = await open("categories", "en", { now: NOW });
  assert.equal(await cats.getByRole("combobox", { name: "Type — Sleep" }).locator("option:checked").textContent(), "Neutral");
  await cats.getByRole("combobox", { name: "Type — Reading" }).selectOption("N");
  await settled(cats);
  assert.deepEqual(stored().categories.find(c => c.id === "reading"), { id: "reading", name: "Reading", color: "#104281", type: "V", neutral: true });
  // Sleep made to count: neutral false, stored; its other member kept.
  await cats.getByRole("combobox", { name: "Type — Sleep" }).selectOption("V");
  await settled(cats);
  assert.deepEqual(stored().categories.find(c => c.id === "sleep"), { id: "sleep", name: "Sleep", color: "#4a3aa7", type: "V", future: "kept", neutral: false });
  // Undone: back to what its absence meant.
  await cats.getByRole("button", { name: "Undo" }).click();
  await settled(cats);
  assert.equal(stored().categories.find(c => c.id === "sleep").neutral, true);
  await cats.close();
  // An answer written through the page, and a whole-file import, keep the mark.
  const day = await open("day/2026-03-04", "en", { now: NOW });
  await day.locator('.slot[data-index="4"]').focus();
  await day.keyboard.press("1");
  await settled(day);
  assert.equal(stored().categories.find(c => c.id === "reading").neutral, true);
  await day.close();
  const doc = stored();
  const put = await fetch(`http://127.0.0.1:${port}/data.json`, { method: "PUT", headers: { "Content-Type": "application/json" }, body: JSON.stringify(doc) });
  assert.equal(put.status, 204);
  assert.equal(stored().categories.find(c => c.id === "reading").neutral, true);
  // The week before, with reading neutral now: 2.5 h of sleep and half an hour of reading.
  const week = await open("week/2026-02-25", "en", { now: NOW });
  assert.match(await week.locator(".figure.hours .neutral").textContent(), /^3 h neutral/);
  await week.close();
});

test("a day: quiet half hours and those before the first answer are not missed; the count leaves them out", async () => {
  neutralFixture();
  const page = await open("day/2026-02-24", "en", { now: NOW });
  const label = i => page.locator(`.slot[data-index="${i}"]`).getAttribute("aria-label");
  // 07:00 on the first day of use, before its first answer at 09:00.
  assert.equal(await label(0), "07:00–07:30, before Quira");
  assert.equal(await label(4), "09:00–09:30, Deep work");
  assert.equal(await label(5 + 4), "11:30–12:00, not answered");
  assert.equal(await label(46), "06:00–06:30, quiet hours");
  // 09:00 to 23:00 could be answered (28), and the five half hours of sleep were.
  assert.match(await page.locator("main p.muted").first().textContent(), /^11 of 33 half hours answered/);
  await page.close();
});

test("an edit says what it did and can be undone with a click; the editor of several says how many", async () => {
  fixture();
  const page = await open("day/2026-03-03", "en", { now: NOW, width: 390 });
  await page.locator('.slot[data-index="4"]').click();
  await page.getByRole("button", { name: "Clear" }).click();
  const bar = page.locator("#undo-bar");
  await bar.getByText("1 half hour cleared.").waitFor();
  await settled(page);
  assert.equal(stored().days["2026-03-03"]["0900"], undefined);
  await page.screenshot({ path: join(artifacts, "undo-bar-390.png") });
  await bar.getByRole("button", { name: "Undo" }).click();
  await bar.getByText("Change undone.").waitFor();
  await page.getByRole("button", { name: /^09:00–09:30, Guitar, scales/ }).waitFor();
  await settled(page);
  assert.deepEqual(stored().days["2026-03-03"]["0900"], { c: "guitar", d: "scales" });
  await page.close();
  // Several half hours: "Your 4 half hours", a clean placeholder, and a word on the notes kept.
  const wide = await open("day/2026-03-03", "en", { now: NOW });
  await wide.locator('.slot[data-index="3"]').focus();
  for (let i = 0; i < 3; i++) await wide.keyboard.press("Shift+ArrowDown");
  await wide.getByRole("button", { name: "Edit…" }).click();
  assert.equal(await wide.locator("#slot-title").textContent(), "Your 4 half hours");
  assert.equal(await wide.locator("#slot-note").getAttribute("placeholder"), "Note (optional)");
  // One of them has a note: left empty, each keeps its own, and the dialog says so.
  assert.equal(await wide.locator("#slot-notes-hint").textContent(), "These half hours have different notes: left empty, each keeps its own.");
  await wide.screenshot({ path: join(artifacts, "edit-several.png") });
  await wide.close();
});

test("drill-down keeps the place: the half hour marked, the way back in sight, the return where the page was", async () => {
  fixture();
  for (const [view, width] of [["week/2026-03-04", 1440], ["month/2026-03-04", 390]]) {
    const page = await open(view, "en", { now: NOW, width });
    const cell = page.locator('.grid .cell[data-date="2026-03-03"][data-slot="2100"]');
    await cell.scrollIntoViewIfNeeded();
    const before = await page.evaluate(() => window.scrollY);
    await cell.click();
    await page.waitForURL(/#day\/2026-03-03\/2100$/);
    const target = page.locator(".slot.target");
    assert.equal(await target.getAttribute("data-index"), "28");
    const back = page.locator("#back-to-period");
    const box = await back.boundingBox(), header = await page.locator("header.top").boundingBox();
    assert.ok(box.y >= header.y + header.height - 1 && box.y + box.height <= (await page.viewportSize()).height, `the way back at ${box.y}`);
    await page.screenshot({ path: join(artifacts, `drill-${view.split("/")[0]}-${width}.png`) });
    await back.click();
    await page.waitForFunction(() => document.activeElement.dataset.slot === "2100");
    assert.ok(Math.abs(await page.evaluate(() => window.scrollY) - before) <= 1, "back where the page was");
    await page.close();
  }
  // From the search too.
  const page = await open("search", "en", { now: NOW });
  await page.getByRole("searchbox").fill("scales");
  await page.getByRole("link", { name: /^Mar 3, 2026/ }).click();
  await page.getByRole("button", { name: "← Back to the search" }).click();
  await page.getByRole("heading", { name: "1 half hour" }).waitFor();
  await page.close();
});

test("at 02:45 on Sunday, today is still Saturday, and the page says why", async () => {
  fixture();
  for (const lang of ["en", "fr"]) {
    const page = await open("day", lang, { now: new Date(2026, 2, 8, 2, 45) });
    await page.getByRole("heading", { name: lang === "en" ? "Saturday, March 7, 2026" : "Samedi 7 mars 2026" }).waitFor();
    assert.equal(await page.locator(".counting-day").textContent(), lang === "en"
      ? "It is 02:45: until 07:00 this is still Saturday’s counting day. Each day runs from 07:00 to 06:59 the next morning."
      : "Il est 02:45 : jusqu’à 07:00, c’est encore la journée du samedi. Chaque journée va de 07:00 à 06:59 le lendemain matin.");
    await page.close();
  }
  const morning = await open("day", "en", { now: new Date(2026, 2, 8, 9, 0) });
  assert.equal(await morning.locator(".counting-day").count(), 0);
  await morning.close();
});

test("a phone, 390 px, in French: a one-line header, cells to tap, the table's change in sight, chart text readable", async () => {
  neutralFixture();
  for (const scheme of ["light", "dark"]) {
    const page = await open("week/2026-03-04", "fr", { now: NOW, width: 390, colorScheme: scheme });
    const header = await page.locator("header.top").boundingBox();
    assert.ok(header.height <= 56, `header ${header.height} px`);
    const cell = await page.locator(".grid .cell").first().boundingBox();
    assert.ok(cell.width >= 18 && cell.height >= 24, `cell ${cell.width}×${cell.height}`);
    assert.equal(await overflow(page), 0);
    const change = await page.locator("table.per-category thead th.num").last().boundingBox();
    assert.ok(change.x + change.width <= 390, `the Change column ends at ${change.x + change.width}`);
    const tick = await page.locator(".trend svg.chart text.tick").first().evaluate(e => e.getBoundingClientRect().height);
    assert.ok(tick >= 9, `chart text ${tick} px high`);
    // Goal status beside its goal's name.
    await page.screenshot({ path: join(artifacts, `phone-week-fr-${scheme}.png`), fullPage: true });
    await page.close();
  }
  // At 1440 px in French, the day totals stay on one line ("16,5 h").
  const wide = await open("month/2026-03-04", "fr", { now: NOW, width: 1440 });
  const wraps = await wide.locator(".bars .total").evaluateAll(list => list.filter(e => e.getBoundingClientRect().height > 24).length);
  assert.equal(wraps, 0);
  await wide.close();
});

test("accessibility: a skip link first, the heatmap in rows, short chart labels, legends for the colours", async () => {
  neutralFixture();
  const page = await open("week/2026-03-04", "en", { now: NOW });
  await page.keyboard.press("Tab");
  assert.equal(await page.evaluate(() => document.activeElement.textContent), "Skip to the content");
  await page.keyboard.press("Enter");
  assert.equal(await page.evaluate(() => document.activeElement.id), "view");
  assert.match(page.url(), /index\.html\?lang=en#week\/2026-03-04$/);
  assert.equal(await page.locator('.grid [role="row"]').count(), 7);
  assert.equal(await page.locator('.grid [role="row"]').first().locator('[role="cell"]').count(), 48);
  for (const label of await page.locator(".trend svg.chart").evaluateAll(list => list.map(e => e.getAttribute("aria-label"))))
    assert.ok(label.length < 200, label);
  const legend = await page.locator(".card", { has: page.locator(".grid") }).locator(".legend li").allTextContents();
  assert.deepEqual(legend, ["Deep work", "Doomscrolling", "Guitar", "Sleep"]);
  await page.close();
});

test("no console errors: the security policy let everything run", () => {
  assert.deepEqual(consoleProblems, []);
});
