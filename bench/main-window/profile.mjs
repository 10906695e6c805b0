// Where the page's scripts spend a start: JavaScriptCore's sampling profiler
// over a few starts, by phase up to the first painted thumbnail:
//   MARLUN_PROGRAM=build-release/bin/marlun-studio GDK_BACKEND=x11 \
//     WEBKIT_DISABLE_DMABUF_RENDERER=1 node profile.mjs LIBRARY [THUMBS] [--runs N] [--maps DIR] [--pages DIR]
// THUMBS: a saved thumbnail cache, as for timeline.mjs. Without --maps each
// sample is named by its chunk; with DIR, the same front end built with
// source maps (cd web && npx vite build --sourcemap --outDir DIR), by source file.
// --pages: saved local storage (timeline.mjs's SAVE_PAGES), as a returning user's window has it;
// its first screen paints the pictures first, and a last phase runs to the grid's own cells.
import { existsSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { SourceMap } from "node:module";
import { join } from "node:path";
import { App } from "../../tests/e2e/lib/app.mjs";
import { parseOptions, placeLibrary } from "./harness.mjs";
import { byPhase, phaseTables } from "./jsprofile.mjs";
import * as page from "./page.mjs";

const USAGE = "profile.mjs LIBRARY [THUMBS] [--runs N] [--maps DIR] [--pages DIR]";
const [lib, ...rest] = process.argv.slice(2);
const thumbs = rest[0] && !rest[0].startsWith("--") ? rest.shift() : null;
if (!lib) {
  console.error(`usage: ${USAGE}`);
  process.exit(2);
}
const o = parseOptions(
  rest,
  { runs: 3, maps: null, pages: null },
  { "--runs": (o, v) => (o.runs = Number(v)), "--maps": (o, v) => (o.maps = v), "--pages": (o, v) => (o.pages = v) },
  USAGE,
  (o) => Number.isInteger(o.runs) && o.runs > 0 && (o.maps === null || existsSync(join(o.maps, "assets"))),
);

// Each phase ends at one of the page's start-up marks, as page.firstThumbnail reports them.
const PHASES = [
  ["navigation start to the first thumbnail asked", "thumbAsked"],
  ["asked to its picture arrived", "thumbArrived"],
  ["arrived to painted", "markAt"],
  ...(o.pages ? [["painted to the grid's first cells", "grid"]] : []),
];

// A chunk's name without its folder and hash (".../MainView-RjLgLYwc.js" -> "MainView"), and its
// map in DIR: the file of that name whose code is as long, for the names several chunks share.
const chunkName = (urlOrFile) => urlOrFile.replace(/.*\//, "").replace(/-[A-Za-z0-9_-]{8}\.js$/, "");
function mapFinder(dir) {
  const files = readdirSync(join(dir, "assets")).filter((f) => f.endsWith(".js"));
  const found = new Map();
  return (url, servedLength) => {
    if (found.has(url)) return found.get(url);
    const want = chunkName(url);
    let map = null;
    for (const f of files.filter((f) => chunkName(f) === want)) {
      const code = readFileSync(join(dir, "assets", f), "utf8").replace(/\/\/# sourceMappingURL=\S+\s*$/, "").trimEnd();
      if (code.length === servedLength && existsSync(join(dir, "assets", `${f}.map`))) {
        map = new SourceMap(JSON.parse(readFileSync(join(dir, "assets", `${f}.map`), "utf8")));
        break;
      }
    }
    found.set(url, map);
    return map;
  };
}

async function oneStart(findMap) {
  const app = await App.start({
    env: { JSC_useSamplingProfiler: "1", JSC_exposeProfilersOnGlobalObject: "1", JSC_sampleInterval: "200" },
    setup: (dirs) => placeLibrary(dirs, lib, thumbs, o.pages),
  });
  let dumpPath = null;
  try {
    const marks = await app.waitFor(page.firstThumbnail, { timeout: 120_000 });
    if (o.pages) marks.grid ??= await app.waitFor(page.firstGrid, { timeout: 10_000 });
    const now = await app.execute("const now = performance.now(); __dumpAndClearSamplingProfilerSamples(); return now;");
    dumpPath = /Dumped sampling profiler samples to (\S+)/.exec(app.output())?.[1] ?? null;
    if (!dumpPath) throw new Error("the web process wrote no profile (JSC_useSamplingProfiler unsupported?)");
    const dump = JSON.parse(readFileSync(dumpPath, "utf8"));
    const urls = new Map((dump.sources ?? []).map((s) => [s.sourceID, s.url]));
    const lengths = new Map();
    if (findMap)
      for (const url of new Set(urls.values()))
        if (url?.startsWith("app:")) lengths.set(url, await app.run("return (await (await fetch(args[0])).text()).trimEnd().length;", url));
    const place = (frame) => {
      const url = urls.get(frame.sourceID);
      if (!url?.startsWith("app:") || !(frame.line < 2 ** 31)) return null;
      const map = findMap?.(url, lengths.get(url));
      const entry = map?.findEntry(frame.line - 1, frame.column - 1);
      if (entry?.originalSource) return entry.originalSource.replace(/^.*?\/(src|node_modules)\//, "$1/");
      return `${chunkName(url)} chunk`;
    };
    const phases = PHASES.map(([name, mark]) => [name, marks[mark]]);
    if (phases.some(([, end]) => typeof end !== "number")) throw new Error(`a start-up mark is missing: ${JSON.stringify(marks)}`);
    return byPhase(dump, now, phases, place);
  } finally {
    if (dumpPath) rmSync(dumpPath, { force: true });
    await app.close();
  }
}

const findMap = o.maps ? mapFinder(o.maps) : null;
const runs = [];
for (let i = 0; i < o.runs; i++) runs.push(await oneStart(findMap));
console.log(`scripts of the main window's start, mean of ${runs.length} starts (the profiler slows them):`);
console.log(phaseTables(runs));
