// One start with the program's MARLUN_STARTUP_TRACE lines and the page's
// marks on one clock, in milliseconds since the program's process start:
//   MARLUN_PROGRAM=build-release/bin/marlun-studio GDK_BACKEND=x11 \
//     WEBKIT_DISABLE_DMABUF_RENDERER=1 node timeline.mjs LIBRARY [THUMBS]
// THUMBS: a saved thumbnail cache for a warm start; SAVE_THUMBS=DIR saves one.
// PAGES=DIR starts on saved local storage (a returning user's window); SAVE_PAGES=DIR saves it.
import { cpSync } from "node:fs";
import { join } from "node:path";
import { App, DATA_FOLDER } from "../../tests/e2e/lib/app.mjs";
import { attempt, PAGE_STORAGE, placeLibrary } from "./harness.mjs";
import { descendants, processStartEpochMs } from "./procs.mjs";
import * as page from "./page.mjs";

const [lib, thumbs] = process.argv.slice(2);
const app = await App.start({
  env: { MARLUN_STARTUP_TRACE: "1" },
  setup: (dirs) => placeLibrary(dirs, lib, thumbs, process.env.PAGES ?? null),
});
try {
  const pid = descendants(app.driver.pid).find((p) => p.comm === "marlun-studio").pid;
  const start = processStartEpochMs(pid);
  await app.waitFor(page.firstThumbnail, { timeout: 120_000 });
  // A first screen paints the first pictures before the grid is up: the start ends with its cells.
  await attempt("the grid's first cells", () => app.waitFor(page.firstGrid, { timeout: 10_000 }));
  const entries = await app.execute(`
    const o = performance.timeOrigin;
    const out = [];
    for (const e of performance.getEntries()) {
      if (e.entryType === "resource") {
        out.push([o + e.startTime, "page: fetch " + e.name.slice(0, 90)]);
        out.push([o + e.responseEnd, "page: got   " + e.name.slice(0, 90)]);
      } else if (e.entryType === "navigation") {
        out.push([o + e.startTime, "page: navigation start"]);
        out.push([o + e.responseEnd, "page: document got"]);
        out.push([o + e.domInteractive, "page: dom interactive"]);
        out.push([o + e.domContentLoadedEventEnd, "page: DOMContentLoaded end"]);
      } else out.push([o + e.startTime, "page: " + e.entryType + " " + e.name]);
    }
    return out;`);
  const lines = [];
  for (const line of app.output().split("\n")) {
    const m = /^\[startup\] ([\d.]+) (.*)$/.exec(line);
    if (m) lines.push([Number(m[1]), "prog: " + m[2]]);
  }
  for (const p of descendants(pid)) lines.push([processStartEpochMs(p.pid), `proc: ${p.comm} started`]);
  const all = lines.concat(entries).sort((a, b) => a[0] - b[0]);
  console.log(`process start ${start}`);
  for (const [t, what] of all) console.log(`${(t - start).toFixed(1).padStart(8)}  ${what}`);
  if (process.env.SAVE_THUMBS || process.env.SAVE_PAGES) await new Promise((r) => setTimeout(r, 8000));
  if (process.env.SAVE_THUMBS) cpSync(join(app.dirs.cache, DATA_FOLDER), process.env.SAVE_THUMBS, { recursive: true });
  if (process.env.SAVE_PAGES) cpSync(join(app.dirs.data, PAGE_STORAGE), process.env.SAVE_PAGES, { recursive: true });
} finally {
  await app.close();
}
