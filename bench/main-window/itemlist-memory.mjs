// Page memory of the main window's item list holding 1,000,000 loaded rows.
//
//   node --expose-gc bench/main-window/itemlist-memory.mjs [rows]
//
// The list module is bundled with the front end's own bundler (rolldown, from web/node_modules),
// then filled page by page from JSON text, as the command client delivers it. Prints the heap and
// array-buffer growth once the pages are gone and only the list holds the rows.
import { mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const web = resolve(here, "../../web");
const require = createRequire(join(web, "package.json"));
const { build } = await import(pathToFileURL(require.resolve("rolldown")).href);

if (typeof globalThis.gc !== "function") {
  console.error("run with node --expose-gc");
  process.exit(2);
}

const out = mkdtempSync(join(tmpdir(), "itemlist-bench-"));
await build({
  input: join(web, "src/views/main/model/itemList.ts"),
  output: { dir: out, format: "esm", entryFileNames: "itemList.mjs" },
  logLevel: "silent",
});
const { ItemColumns } = await import(pathToFileURL(join(out, "itemList.mjs")).href);
rmSync(out, { recursive: true, force: true });

const ROWS = Number(process.argv[2] ?? 1_000_000);
const EXTS = ["jpg", "jpeg", "png", "heic", "cr3", "mp4", "psd", "webp"];
const LABELS = [null, null, null, "red", "green", "blue"];

function pageText(from, count) {
  const rows = [];
  for (let id = from; id < from + count; id++) {
    const ext = EXTS[id % EXTS.length];
    const name = `IMG_${String(id).padStart(7, "0")}.${ext}`;
    rows.push({
      id,
      folderId: 1 + (id % 12),
      path: `/home/someone/Pictures/Library ${id % 12}/${2015 + (id % 10)}/${String(1 + (id % 12)).padStart(2, "0")}/${name}`,
      name,
      ext,
      size: 1_000_000 + ((id * 7919) % 30_000_000),
      mtimeMs: 1_500_000_000_000 + id * 1000,
      width: 6000 - (id % 5) * 100,
      height: 4000,
      rating: id % 6,
      label: LABELS[id % LABELS.length],
      fileId: `${64768 + (id % 3)}:${10_000_000 + id}`,
      missing: false,
      title: id % 50 === 0 ? `A titled photo ${id}` : null,
      addedAtMs: 1_600_000_000_000 + id * 1000,
      trashed: false,
      durationMs: ext === "mp4" ? 12_345 : null,
      companionOf: null,
      quickHash: ((id * 2654435761) >>> 0).toString(16).padStart(16, "0"),
    });
  }
  return JSON.stringify(rows);
}

const mb = (n) => (n / 1024 / 1024).toFixed(1);
function usage() {
  globalThis.gc();
  globalThis.gc();
  const m = process.memoryUsage();
  return { heap: m.heapUsed, buffers: m.arrayBuffers };
}

const before = usage();
const cols = new ItemColumns();
let views = 0;
for (let offset = 0, limit = 2000; offset < ROWS; limit = 10_000) {
  const n = Math.min(limit, ROWS - offset);
  cols.append(JSON.parse(pageText(offset + 1, n)));
  offset += n;
  views++;
}
// As the loader does: spare room given back at the end.
cols.trim?.();
const list = cols.view();
// The id index is built on first use; count it too.
if (!process.env.NO_INDEX && list.indexOf(ROWS) !== ROWS - 1) throw new Error("index broken");
const after = usage();

const heap = after.heap - before.heap;
const buffers = after.buffers - before.buffers;
console.log(`rows            ${list.length.toLocaleString("en-US")} (${views} pages)`);
console.log(`heap growth     ${mb(heap)} MB`);
console.log(`typed arrays    ${mb(buffers)} MB`);
console.log(`total           ${mb(heap + buffers)} MB (${((heap + buffers) / list.length).toFixed(0)} bytes a row)`);
console.log(`sample row      ${JSON.stringify(list.at(123_456 % list.length))}`);
