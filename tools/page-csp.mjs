#!/usr/bin/env node
// Pins the dashboard's inline style and script in its Content-Security-Policy
// by their SHA-256, so the page runs nothing else, even if a note or a
// category name ever slipped into its markup.
//   node tools/page-csp.mjs           rewrites resources/index.html
//   node tools/page-csp.mjs --check   fails when the pinned hashes are stale
import { createHash } from "node:crypto";
import { readFileSync, writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

const page = fileURLToPath(new URL("../resources/index.html", import.meta.url));
const html = readFileSync(page, "utf8");
const inline = tag => {
  const match = html.match(new RegExp(`<${tag}>([\\s\\S]*?)</${tag}>`));
  if (!match) throw new Error(`no inline <${tag}> in ${page}`);
  return `'sha256-${createHash("sha256").update(match[1], "utf8").digest("base64")}'`;
};
const policy = [
  "default-src 'none'",
  `script-src ${inline("script")}`,
  `style-src ${inline("style")}`,
  "connect-src 'self'",
  "img-src 'self' data:",
  "base-uri 'none'",
  "form-action 'none'",
].join("; ");
const updated = html.replace(/(<meta http-equiv="Content-Security-Policy" content=")[^"]*(">)/, `$1${policy}$2`);

if (process.argv.includes("--check")) {
  if (updated !== html) {
    console.error("resources/index.html: the pinned script or style hash is stale; run node tools/page-csp.mjs");
    process.exit(1);
  }
} else if (updated !== html) {
  writeFileSync(page, updated);
}
