// The dashboard in Debian's chromium against the real quira, measured on the
// page's own clock:
//   - the first view drawn (the week so far, what the page opens on) at one
//     day, one year and five years of answers (about 5 MB): from the start
//     of the navigation to the view with its data on screen, layout included;
//   - at five years, the day and the month too, and switching views and
//     ranges: one redraw, layout included, median of 7.
// Usage: node bench/web/dashboard.bench.mjs [path/to/quira]
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, writeFileSync, statSync } from "node:fs";
import { createRequire } from "node:module";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const require = createRequire(fileURLToPath(new URL("../../tests/web/package.json", import.meta.url)));
const { chromium } = require("playwright-core");
const binary = process.argv[2] || fileURLToPath(new URL("../../build/release/Quira.app/Contents/MacOS/Quira", import.meta.url));

const home = mkdtempSync(join(tmpdir(), "quira-bench-web-"));
const dataDir = join(home, "data");
mkdirSync(dataDir, { recursive: true });

// Up to yesterday: every half hour answered from 07:00 to 04:30, one in two
// with a note, in eleven categories; five years, and the last year and the
// last day of them.
const ids = ["deep-work", "meeting", "sleep", "youtube", "doom", "driving", "meals", "workout", "movies", "reading", "bio"];
const notes = ["spec review", "call with the bank", "scales, slower", "long walk", "read two chapters", "fixed the bike", "groceries"];
const pad = n => String(n).padStart(2, "0");
const key = d => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
const slots = Array.from({ length: 44 }, (_, i) => { const m = (7 * 60 + 30 * i) % 1440; return pad(Math.floor(m / 60)) + pad(m % 60); });
const days = {}, popups = {};
let seed = 7;
const random = n => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
const today = new Date();
today.setHours(12);
for (let i = 1; i <= 5 * 365; i++) {
  const d = new Date(today);
  d.setDate(d.getDate() - i);
  const day = {};
  for (const slot of slots) {
    const entry = { c: ids[random(ids.length)] };
    if (random(2) === 0) entry.d = notes[random(notes.length)];
    day[slot] = entry;
  }
  days[key(d)] = day;
  popups[key(d)] = { shown: 44, scored: 42, ignored: 2 };
}
const categories = ids.map((id, i) => ({ id, name: id, color: "#" + (0x204080 + i * 0x131313).toString(16).slice(-6), type: i % 3 === 1 ? "P" : "V" }));
const dataFile = join(dataDir, "data.json");
// The days were made newest first.
const lastDays = n => Object.fromEntries(Object.entries(days).slice(0, n));
// Quira reads the file afresh at every request: each size is written in turn.
const sizes = [["1 day", 1], ["1 year", 365], ["5 years", 5 * 365]];
const write = n => {
  const kept = lastDays(n);
  writeFileSync(dataFile, JSON.stringify({ categories, days: kept, meta: { popups: Object.fromEntries(Object.keys(kept).map(d => [d, popups[d]])) } }, null, 1));
  return statSync(dataFile).size;
};
const size = write(5 * 365);

const port = await new Promise(resolve => {
  const server = createServer().listen(0, "127.0.0.1", () => { const { port } = server.address(); server.close(() => resolve(port)); });
});
const quira = spawn(binary, [], {
  env: { ...process.env, QUIRA_DIR: dataDir, QUIRA_PORT: String(port), QT_QPA_PLATFORM: "offscreen", HOME: home,
         XDG_CONFIG_HOME: join(home, "config"), XDG_RUNTIME_DIR: join(home, "run"), LANG: "en_US.UTF-8",
         QUIRA_SITE_URL: "http://127.0.0.1:9", QUIRA_BACKEND_URL: "http://127.0.0.1:9" },
  stdio: "ignore"
});
for (let i = 0; i < 100; i++) {
  try { if ((await fetch(`http://127.0.0.1:${port}/data.json`)).ok) break; } catch { /* not up yet */ }
  await new Promise(r => setTimeout(r, 100));
}
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox", "--disable-gpu", "--no-first-run"] });
const median = list => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

// The first view: the moment the view holds its title with the data loaded.
// Its parts: until the page (which carries the recent days) is received,
// and from then on.
async function firstView(view) {
  const times = [], received = [];
  for (let run = 0; run < 5; run++) {
    const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    await page.addInitScript(() => {
      new MutationObserver((_, observer) => {
        const main = document.getElementById("view");
        if (main && main.querySelector("h1")) { document.body.offsetHeight; window.firstDrawn = performance.now(); observer.disconnect(); }
      }).observe(document, { childList: true, subtree: true });
    });
    await page.goto(`http://localhost:${port}/index.html?lang=en${view ? "#" + view : ""}`);
    await page.waitForFunction(() => window.firstDrawn !== undefined);
    const [drawn, pageEnd] = await page.evaluate(() => [window.firstDrawn, performance.getEntriesByType("navigation")[0].responseEnd]);
    times.push(drawn);
    received.push(pageEnd);
    // The whole file follows the first view: the next run starts once Quira
    // has sent it, as a page opened anew would find it.
    await page.waitForFunction(() => state.recent === null);
    await page.close();
  }
  const i = times.indexOf(median(times));
  return [times[i], received[i], times[i] - received[i]];
}

const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
await page.goto(`http://localhost:${port}/index.html?lang=en#day`);
await page.waitForFunction(() => state.base !== null && state.recent === null && document.querySelector("main h1"));
// One redraw after the address changes, as a click on a tab or a range does.
const redraw = hash => page.evaluate(hash => {
  const runs = [];
  for (let i = 0; i < 7; i++) {
    history.replaceState(null, "", "#day");
    readHash(); render();
    const t0 = performance.now();
    history.replaceState(null, "", hash);
    readHash(); render();
    document.body.offsetHeight;
    runs.push(performance.now() - t0);
  }
  return runs.sort((a, b) => a - b)[3];
}, hash);
const yesterday = key(new Date(Date.now() - 86400000 - 7 * 3600000));
const switches = [
  ["day", `#day/${yesterday}`], ["week", `#week/${yesterday}`], ["month", `#month/${yesterday}`],
  ["range: last 7 days", "#range"], ["range: last 90 days", `#range/${key(new Date(Date.now() - 96 * 86400000))}`],
  ["range: a year", `#range/${key(new Date(Date.now() - 372 * 86400000))}`], ["range: five years", "#range/2000-01-01"],
  ["categories", "#categories"], ["data", "#data"]
];
const rows = [];
for (const [name, hash] of switches) rows.push([name, await redraw(hash)]);
const search = await page.evaluate(() => {
  history.replaceState(null, "", "#search"); readHash(); render();
  const runs = [];
  for (const q of ["s", "sc", "sca", "scal", "scale", "scales", "scales,"]) {
    const t0 = performance.now();
    state.query = q; render(); document.body.offsetHeight;
    runs.push(performance.now() - t0);
  }
  return runs.sort((a, b) => a - b)[3];
});

await written(5 * 365);
const firsts = [];
for (const view of ["day", "month"]) firsts.push([view, await firstView(view)]);
const paced = [];
// Quira rewrites the file as it writes every file (a change of a setting
// does it), the layout it cuts the recent days from without reading it all.
async function written(n) {
  write(n);
  const answer = await fetch(`http://127.0.0.1:${port}/data.json`, { method: "PATCH", headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ changes: [{ op: "setting", key: "bench", value: n }] }) });
  if (!answer.ok) throw new Error("the file was not rewritten: " + answer.status);
  return statSync(dataFile).size;
}
for (const [name, n] of [...sizes].reverse()) {
  const bytes = await written(n);
  paced.unshift([name, bytes, await firstView("")]);
}
await browser.close();
quira.kill("SIGTERM");

const ms = v => v.toFixed(1) + " ms";
const day = paced[0][2][0];
console.log(`load average at the end: ${(await import("node:os")).loadavg().map(v => v.toFixed(1)).join(", ")} on ${(await import("node:os")).cpus().length} cores`);
console.log(`data file: ${(size / 1e6).toFixed(2)} MB (${Object.keys(days).length} days, ${Object.keys(days).length * slots.length} answers, one in two with a note); chromium ${browser.version()}`);
console.log();
console.log("| the page opened (the week so far), median of 5 | data file | navigation start to the view on screen | against one day | of which: the page received | then reading and first drawing |");
console.log("|---|---:|---:|---:|---:|---:|");
for (const [name, bytes, [v, received, after]] of paced)
  console.log(`| ${name} | ${(bytes / 1e6).toFixed(2)} MB | ${ms(v)} | ${(v / day).toFixed(2)}× | ${ms(received)} | ${ms(after)} |`);
console.log();
console.log("| at five years, first view, median of 5 | navigation start to the view on screen | of which: the page received | then reading and first drawing |");
console.log("|---|---:|---:|---:|");
for (const [view, [v, received, after]] of firsts) console.log(`| ${view} | ${ms(v)} | ${ms(received)} | ${ms(after)} |`);
console.log();
console.log("| switch to (one redraw with layout), median of 7 | time |");
console.log("|---|---:|");
for (const [name, v] of rows) console.log(`| ${name} | ${ms(v)} |`);
console.log(`| search, one more letter typed | ${ms(search)} |`);
