// The memory of the main window's loaded rows alone, outside the page: the
// rows of a library's "all" list, read through marlun-invoke page by page as
// the page reads them, kept in the model's column store, and weighed in V8's
// heap (node --expose-gc). The page's engine is JavaScriptCore, so this only
// tells which part of bench-mainwindow's page memory the list itself takes.
//
//   node --expose-gc bench/main-window/rows-memory.mjs BIN_DIR LIBRARY
import { spawn } from "node:child_process";
import { copyFileSync, mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath, pathToFileURL } from "node:url";

const sourceDir = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const PAGE = 10_000;

// Bundled with the front end's own bundler, so the modules it imports come along.
async function loadModel(dir) {
  const require = createRequire(join(sourceDir, "web", "package.json"));
  const { build } = await import(pathToFileURL(require.resolve("rolldown")).href);
  await build({
    input: join(sourceDir, "web/src/views/main/model/itemList.ts"),
    output: { dir, format: "esm", entryFileNames: "itemList.mjs" },
    logLevel: "silent",
  });
  return import(pathToFileURL(join(dir, "itemList.mjs")).href);
}

function heap() {
  globalThis.gc();
  globalThis.gc();
  const m = process.memoryUsage();
  return m.heapUsed + m.arrayBuffers;
}

async function main() {
  if (typeof globalThis.gc !== "function" || process.argv.length < 4) {
    console.error("usage: node --expose-gc rows-memory.mjs BIN_DIR LIBRARY");
    process.exit(2);
  }
  const [bin, library] = process.argv.slice(2).map((p) => resolve(p));
  const scratch = mkdtempSync(join(tmpdir(), "rows-memory-"));
  try {
    const model = await loadModel(scratch);
    // The tool may write to the library it opens; the kept one stays as made.
    const copy = join(scratch, "library.sqlite");
    copyFileSync(library, copy);
    const invoke = spawn(join(bin, "marlun-invoke"), ["--data", join(scratch, "data"), "--library", copy, "--no-scan"], {
      stdio: ["pipe", "pipe", "ignore"],
    });
    const lines = createInterface({ input: invoke.stdout })[Symbol.asyncIterator]();
    const call = async (cmd, args) => {
      invoke.stdin.write(JSON.stringify({ cmd, args }) + "\n");
      const { value } = await lines.next();
      const reply = JSON.parse(value);
      if ("err" in reply) throw new Error(`${cmd}: ${JSON.stringify(reply.err)}`);
      return reply.ok;
    };
    const query = { scope: { type: "all" }, filter: {}, sort: "dateAdded", asc: false };
    const total = await call("count_query", { query });
    const before = heap();
    const columns = new model.ItemColumns();
    let pathChars = 0;
    for (let offset = 0; offset < total; offset += PAGE) {
      const rows = await call("query_items", { query, offset, limit: PAGE });
      if (rows.length === 0) break;
      for (const r of rows) pathChars += r.path.length;
      columns.append(rows);
    }
    // As the loader does: spare room given back at the end.
    columns.trim?.();
    // The id index is built on first use; the grid and the selection use it.
    columns.position(-1, columns.length);
    const after = heap();
    invoke.stdin.end();
    const rows = columns.length;
    const perRow = (after - before) / rows;
    console.log(`rows: ${rows.toLocaleString("en-US")}`);
    console.log(`average path: ${(pathChars / rows).toFixed(1)} characters`);
    console.log(`V8 heap and buffers for the list: ${((after - before) / 2 ** 20).toFixed(0)} MB, ${perRow.toFixed(0)} B per row`);
    console.log(`carried to 1,000,000 rows: ${((perRow * 1e6) / 2 ** 20).toFixed(0)} MB`);
    if (columns.length === 0) console.log("(empty list)");
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(`rows-memory: ${e.stack ?? e}`);
  process.exit(1);
});
