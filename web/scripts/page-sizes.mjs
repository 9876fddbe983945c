// Brotli size of the JavaScript each built page loads (its entry and the chunks it preloads).
// Fails when a page exceeds the budget.
import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";

const dist = path.resolve(process.argv[2] ?? "dist");
const BUDGET = 250 * 1024;

function htmlFiles(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) return e.name === "assets" ? [] : htmlFiles(p);
    return e.name.endsWith(".html") ? [p] : [];
  });
}

const brotli = (buf) =>
  zlib.brotliCompressSync(buf, { params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 11 } }).length;

let failed = false;
const rows = [];
for (const file of htmlFiles(dist).sort()) {
  const html = fs.readFileSync(file, "utf8");
  const refs = [...html.matchAll(/(?:src|href)="(\/assets\/[^"]+\.js)"/g)].map((m) => m[1]);
  const total = refs.reduce((n, r) => n + brotli(fs.readFileSync(path.join(dist, r))), 0);
  rows.push([path.relative(dist, file), refs.length, total]);
  if (total > BUDGET) failed = true;
}
for (const [f, n, total] of rows) console.log(`${f.padEnd(18)} ${String(n).padStart(2)} scripts  ${(total / 1024).toFixed(1)} KiB brotli`);
if (failed) {
  console.error(`a page exceeds ${BUDGET / 1024} KiB of brotli-compressed JavaScript`);
  process.exit(1);
}
