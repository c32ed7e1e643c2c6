#!/usr/bin/env node
// Assembles the dashboard's one page from resources/dashboard:
//   node tools/dashboard-build.mjs <output.html>
//   node tools/dashboard-build.mjs <output.html> --site <backend URL> <publishable key>
//
// With --site it makes the maker's site's dashboard.html instead: the same
// page, whose data source is the account's copy on the backend (site/js)
// rather than Quira, signed in before it starts. The backend's address goes
// into the page's security policy, the only place the page may connect to.
//
// The shell, resources/dashboard/index.html, names each file where it goes,
// one "{{css/…}}" or "{{js/…}}" a line, in the order the page needs them.
// The build puts each file's text there, then pins the inline style and
// script in the page's Content-Security-Policy by their SHA-256 ("{{style
// hash}}", "{{script hash}}"), so that the page runs nothing else, even if a
// note or a category name ever slipped into its markup. No hash is ever
// written in the sources.
//
// The page has no module loader: it is one classic script. The files of
// js/ that hold the page's rules (no DOM, no state) are ES modules, so that
// node's tests import them as they are: each imports what it uses from the
// others and exports what they use. The build drops the import lines and the
// word "export", so every top-level name lands in the script's one scope,
// where the other files (the page's state and views, written for that
// scope) use them. An import of a JSON file becomes a const holding the
// file, read here: the page never fetches it.
//
// Lines that hold only a comment are left out of the page, as are blank
// lines: the comments are for the sources.
import { createHash } from "node:crypto";
import { readFileSync, readdirSync, writeFileSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { Script } from "node:vm";

const root = fileURLToPath(new URL("../resources/dashboard/", import.meta.url));
const siteRoot = fileURLToPath(new URL("../site/", import.meta.url));
const [output, siteFlag, backend, key, ...extra] = process.argv.slice(2);
const site = siteFlag === "--site";
if (!output || (siteFlag && (!site || !backend || !key || extra.length)))
  fail("usage: node tools/dashboard-build.mjs <output.html> [--site <backend URL> <publishable key>]");
if (site && !/^https?:\/\/[A-Za-z0-9.-]+(:\d{1,5})?$/.test(backend)) fail("the backend's address is scheme and host only: " + backend);
if (site && !/^[A-Za-z0-9._-]+$/.test(key)) fail("not a publishable key: " + key);

// On the site, the files that talk to Quira give way to the site's own.
const SITE_FILES = {
  "js/first-read.js": [],
  "js/server.js": ["site-texts.js", "change-list.js", "account.js", "backend-source.js", "sign-in.js"].map(f => "../../site/js/" + f),
  "js/boot.js": ["../../site/js/boot.js"]
};

function fail(message) {
  console.error("dashboard-build: " + message);
  process.exit(1);
}
const read = path => readFileSync(path, "utf8");
const filesUnder = dir => readdirSync(join(root, dir), { withFileTypes: true, recursive: true })
  .filter(e => e.isFile()).map(e => relative(root, join(e.parentPath ?? e.path, e.name)));

const shell = read(join(root, "index.html"));
const included = [...shell.matchAll(/^\{\{((?:css|js)\/[\w/.-]+)\}\}$/gm)].map(m => m[1]);
const placed = new Set(included);
for (const file of [...filesUnder("css"), ...filesUnder("js")]) {
  if (!placed.has(file)) fail(`${file} is not placed in index.html`);
}
if (placed.size !== included.length) fail("a file is placed twice in index.html");
// The files the page is made of, each named from resources/dashboard.
const filesOf = file => site && SITE_FILES[file] ? SITE_FILES[file] : [file];
const built = new Set(included.flatMap(filesOf));
if (site) {
  for (const file of readdirSync(join(siteRoot, "js"))) {
    if (!built.has("../../site/js/" + file)) fail(`site/js/${file} is not placed in the site's page`);
  }
}

const withoutComments = (text, comment) => text.split("\n").filter(line => line.trim() !== "" && !comment.test(line)).join("\n");

function script(file) {
  const path = join(root, file);
  let text = read(path).replace(/^import (\w+) from "([^"]+\.json)" with \{ type: "json" \};$/gm,
    (_, name, json) => `const ${name} = ${JSON.stringify(JSON.parse(read(resolve(dirname(path), json))))};`);
  text = text.replace(/^import \{[^}]*\} from "([^"]+)";$/gm, (_, module) => {
    const target = relative(root, resolve(dirname(path), module));
    if (!built.has(target)) fail(`${file} imports ${module}, which the page does not hold`);
    return "";
  });
  text = text.replace(/^export (?=(?:async )?function |const |let )/gm, "");
  const left = /^(import|export)\b.*$/m.exec(text);
  if (left) fail(`${file}: the build cannot take "${left[0]}"`);
  return withoutComments(text, /^\s*\/\//);
}
const style = file => withoutComments(read(join(root, file)), /^\s*\/\*.*\*\/\s*$/);

let page = shell.replace(/^\{\{((?:css|js)\/[\w/.-]+)\}\}$/gm,
  (_, file) => file.startsWith("css/") ? style(file) : filesOf(file).map(script).join("\n"));
if (site) {
  // Quira fills this element with the recent days; the site has none to give.
  page = page.replace('<script type="application/json" id="first-days"></script>\n', "")
    .replace("connect-src 'self'", `connect-src ${backend}`)
    .replace(/(<meta http-equiv="Content-Security-Policy"[^>]*>)/,
      `$1\n<meta name="quira-backend" content="${backend}">\n<meta name="quira-key" content="${key}">`);
}

const inline = tag => {
  const blocks = [...page.matchAll(new RegExp(`<${tag}>([\\s\\S]*?)</${tag}>`, "g"))];
  if (blocks.length !== 1) fail(`the page must hold one inline <${tag}>, not ${blocks.length}`);
  return blocks[0][1];
};
// A mistake such as a name declared in two files stops the build, not the page.
try { new Script(inline("script"), { filename: "index.html" }); } catch (e) { fail("the assembled script does not compile: " + e.message); }

const hash = text => `'sha256-${createHash("sha256").update(text, "utf8").digest("base64")}'`;
const scriptHash = hash(inline("script")), styleHash = hash(inline("style"));
page = page.replace("{{script hash}}", scriptHash).replace("{{style hash}}", styleHash);
if (/\{\{[^}]*\}\}/.test(page)) fail("a placeholder of index.html is left: " + /\{\{[^}]*\}\}/.exec(page)[0]);
writeFileSync(output, page);
