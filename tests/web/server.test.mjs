// The local server's guards as Debian's chromium meets them, against the real
// quira: a page on another port of this machine can neither frame the
// dashboard nor hand a sign-in over, while the sign-in return page's own
// request is marked same-origin and reaches the account.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, writeFileSync } from "node:fs";
import { createServer as createHttpServer } from "node:http";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

const binary = process.env.QUIRA_BINARY;
const home = mkdtempSync(join(tmpdir(), "quira-web-server-"));
const dataDir = join(home, "data");
let port, quira, browser, other, otherPort;

function freePort() {
  return new Promise(resolve => {
    const server = createServer().listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Another site's pages, served from another port of 127.0.0.1.
const pages = {
  "/frame.html": () => `<!DOCTYPE html><iframe id="f" src="http://localhost:${port}/index.html?lang=en"></iframe>`,
  "/image.html": () => `<!DOCTYPE html><script>new Image().src = "http://127.0.0.1:${port}/auth/google/jeton?code=theirs";</script>`
};

before(async () => {
  assert.ok(binary, "QUIRA_BINARY names the quira executable");
  port = await freePort();
  mkdirSync(dataDir, { recursive: true });
  writeFileSync(join(dataDir, "data.json"), JSON.stringify({ categories: [], days: {} }));
  quira = spawn(binary, [], {
    env: {
      ...process.env, QUIRA_DIR: dataDir, QUIRA_PORT: String(port), QT_QPA_PLATFORM: "offscreen",
      HOME: home, XDG_CONFIG_HOME: join(home, "config"), XDG_RUNTIME_DIR: join(home, "run"), LANG: "fr_FR.UTF-8"
    },
    stdio: ["ignore", "inherit", "inherit"]
  });
  let up = false;
  for (let i = 0; i < 100 && !up; i++) {
    try { up = (await fetch(`http://127.0.0.1:${port}/data.json`)).ok; } catch { /* not up yet */ }
    if (!up) await new Promise(r => setTimeout(r, 100));
  }
  assert.ok(up, "quira serves");
  other = createHttpServer((request, response) => {
    const page = pages[request.url];
    response.writeHead(page ? 200 : 404, { "Content-Type": "text/html" });
    response.end(page ? page() : "");
  });
  await new Promise(r => other.listen(0, "127.0.0.1", r));
  otherPort = other.address().port;
  browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"]
  });
});

after(async () => {
  await browser?.close();
  other?.close();
  if (quira && quira.exitCode === null) {
    const exited = new Promise(r => quira.once("exit", r));
    quira.kill("SIGTERM");
    await exited;
  }
});

async function until(condition) {
  for (let i = 0; i < 50 && !condition(); i++) await new Promise(r => setTimeout(r, 100));
}

// Every hand-over the page sends: how chromium marks it, and the answer's status.
function watchHandOvers(page) {
  const seen = [];
  page.on("response", async response => {
    if (!new URL(response.url()).pathname.startsWith("/auth/google/jeton")) return;
    const headers = await response.request().allHeaders();
    seen.push({ site: headers["sec-fetch-site"], status: response.status() });
  });
  return seen;
}

test("a page of another site cannot show the dashboard in a frame", async () => {
  const page = await browser.newPage();
  let served = null;
  page.on("response", r => { if (new URL(r.url()).port === String(port)) served = r; });
  await page.goto(`http://127.0.0.1:${otherPort}/frame.html`);
  await page.waitForFunction(() => document.getElementById("f") !== null);
  await new Promise(r => setTimeout(r, 1000));
  assert.ok(served, "the frame asked for the dashboard");
  assert.equal(await served.headerValue("x-frame-options"), "DENY");
  assert.equal(await served.headerValue("content-security-policy"), "frame-ancestors 'none'");
  const frame = page.frames().find(f => f !== page.mainFrame());
  assert.equal(await frame.locator("main h1").count(), 0, "the dashboard did not render inside the frame");
  await page.close();
});

test("the sign-in return page hands its code over as same-origin", async () => {
  const page = await browser.newPage();
  const seen = watchHandOvers(page);
  await page.goto(`http://localhost:${port}/auth/google?code=abc`);
  await page.getByRole("heading", { name: "Connexion impossible" }).waitFor();
  await until(() => seen.length > 0);
  assert.deepEqual(seen, [{ site: "same-origin", status: 403 }]);
  // Past the guard: refused only because no sign-in of Quira's awaits a code.
  const answer = await page.evaluate(async () => (await fetch("/auth/google/jeton?code=abc")).text());
  assert.equal(answer, "aucune connexion Google en attente");
  await page.close();
});

test("a page on another port of this machine cannot hand a code over", async () => {
  const page = await browser.newPage();
  const seen = watchHandOvers(page);
  await page.goto(`http://127.0.0.1:${otherPort}/image.html`);
  await until(() => seen.length > 0);
  // Chromium counts another port of the same host as the same site: the
  // guard refuses it before the account is asked anything.
  assert.deepEqual(seen, [{ site: "same-site", status: 403 }]);
  await page.close();
});
