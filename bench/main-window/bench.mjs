// The main window's figures against their targets; started by
// bench/bench-mainwindow, which provides the X display (read its header).
import { spawnSync } from "node:child_process";
import { cpSync, existsSync, mkdirSync, renameSync, rmSync } from "node:fs";
import { homedir } from "node:os";
import { join, resolve } from "node:path";
import { App, DATA_FOLDER } from "../../tests/e2e/lib/app.mjs";
import { dropped, longFrames, percentile, summarise } from "./figures.mjs";
import { bareScrolls as floorScrolls, FLOOR_PROGRAM } from "./floor.mjs";
import * as page from "./page.mjs";
import { attempt, findBin, loadAverage, PAGE_STORAGE, parseOptions, placeLibrary } from "./harness.mjs";
import { anonymousKiB, descendants, processStartEpochMs, residentKiB, settled } from "./procs.mjs";

// Each against the same program showing a one-line page, started the same
// way (marlun-studio-floor): the first painted grid within 1.5 times its
// first paint; scrolling at most 1.1 times a bare scroller's median frame.
const START_FLOOR_TARGET = 1.5;
const SCROLL_FLOOR_TARGET = 1.1;
const MEMORY_TARGET_MB = 400;
const SEED = 3;

const parseArgs = (argv) =>
  parseOptions(
    argv,
    { rounds: 3, startItems: 100_000, scrollItems: 1_000_000, seconds: 5, scroll: true, start: true, keptWindow: true, bin: null, data: null },
    {
      "--rounds": (o, v) => (o.rounds = Math.max(1, Number(v) | 0)),
      "--start-items": (o, v) => (o.startItems = Number(v) | 0),
      "--scroll-items": (o, v) => (o.scrollItems = Number(v) | 0),
      "--seconds": (o, v) => (o.seconds = Number(v)),
      "--no-scroll": (o) => (o.scroll = false),
      "--no-start": (o) => (o.start = false),
      // Every start on empty local storage, as a first one is: no window kept, no first screen.
      "--no-kept-window": (o) => (o.keptWindow = false),
      "--bin": (o, v) => (o.bin = resolve(v)),
      "--data": (o, v) => (o.data = resolve(v)),
    },
    "bench-mainwindow [--rounds N] [--start-items N] [--scroll-items N] [--seconds S] [--no-start] [--no-scroll] [--no-kept-window] [--data DIR]",
    (o) => o.startItems > 0 && o.scrollItems > 0 && o.seconds > 0,
  );

// A library of `items` items and its files, made once and kept. The files'
// folder is short, as a user's Pictures folder is: every row carries its
// path, so a long one would weigh on the page's memory.
function library(bin, dataDir, items) {
  const file = join(dataDir, `lib-${items}-seed${SEED}.sqlite`);
  if (existsSync(file)) return { file };
  const photos = join(dataDir, `p${items}`);
  rmSync(photos, { recursive: true, force: true });
  const partial = `${file}.making`;
  rmSync(partial, { force: true });
  console.log(`making a library of ${items.toLocaleString("en-US")} items: ${file} ...`);
  const made = spawnSync(
    join(bin, "marlun-genlib"),
    ["--items", String(items), "--seed", String(SEED), "--root", photos, "--files", partial],
    { stdio: "inherit" },
  );
  if (made.status !== 0) throw new Error(`marlun-genlib failed (${made.status})`);
  renameSync(partial, file);
  return { file };
}

// Starts the program (else `program`) on a copy of `lib`, with a copy of
// `thumbs` (a saved thumbnail cache) and of `pages` (saved local storage) when given.
async function startOn(lib, thumbs, program = undefined, pages = null) {
  return App.start({
    program,
    setup: (dirs) => placeLibrary(dirs, lib.file, thumbs, pages),
  });
}

function programProcess(app) {
  // The floor's name is cut to the kernel's 15 letters.
  const found = descendants(app.driver.pid).find((p) => p.comm.startsWith("marlun-studio"));
  if (!found) throw new Error("the program's process was not found");
  return found.pid;
}

function webProcess(programPid) {
  const found = descendants(programPid).filter((p) => p.comm.startsWith("WebKitWebProces"));
  if (found.length === 0) throw new Error("no WebKitWebProcess under the program");
  // Several web views share one process; with more, the largest is the page's.
  return found.map((p) => p.pid).sort((a, b) => residentKiB(b) - residentKiB(a))[0];
}

async function startRound(lib, thumbs, pages) {
  const app = await startOn(lib, thumbs, undefined, pages);
  try {
    const pid = programProcess(app);
    const startedAt = processStartEpochMs(pid);
    const shown = await app.waitFor(page.firstThumbnail, { timeout: 120_000, what: "the first thumbnail" });
    // A first screen paints pictures before the grid is up: its cells come later.
    shown.grid ??= await attempt("the grid's first cells", () => app.waitFor(page.firstGrid, { timeout: 10_000, what: "the grid's first cells" }));
    return {
      firstScreen: shown.firstScreen !== null,
      app,
      pid,
      process: shown.markEpoch - startedAt,
      navigation: shown.markAt,
      toNavigation: shown.timeOrigin - startedAt,
      contentful: shown.contentful,
      thumbAsked: shown.thumbAsked,
      thumbArrived: shown.thumbArrived,
      // The grid's first cells on screen, pictures or not, from process start.
      grid: shown.grid === null ? NaN : shown.timeOrigin + shown.grid - startedAt,
    };
  } catch (e) {
    await app.close();
    throw e;
  }
}

// The floor: the one-line page's first paint after the process start, the
// program started on the same library and cache.
async function floorRound(lib, thumbs, floorProgram) {
  const app = await startOn(lib, thumbs, floorProgram);
  try {
    const startedAt = processStartEpochMs(programProcess(app));
    const painted = await app.waitFor(page.firstPaint, { timeout: 120_000, what: "the one-line page's first paint" });
    return painted - startedAt;
  } finally {
    await app.close();
  }
}

const mb = (kib) => (kib / 1024).toFixed(0);
const ms = (v) => (v === null || v === undefined || Number.isNaN(v) ? "-" : v.toFixed(1));

async function benchStart(bin, data, opts) {
  const lib = library(bin, data, opts.startItems);
  const savedThumbs = join(process.env.TMPDIR ?? "/tmp", "saved-thumbs");
  // The page's local storage after the first round, as a returning user's window has it.
  const savedPages = join(process.env.TMPDIR ?? "/tmp", "saved-pages");
  const cold = [];
  const warm = [];
  // Each warm round is followed by the floor's, started the same way.
  const floor = [];
  // Round 0 only warms the machine up; its thumbnail cache serves the warm
  // rounds. Then cold and warm rounds take turns.
  for (let round = 0; round <= 2 * opts.rounds; round++) {
    const kind = round === 0 ? "first" : round % 2 ? "warm" : "cold";
    const r = await startRound(lib, kind === "warm" ? savedThumbs : null, kind === "first" || !opts.keptWindow ? null : savedPages);
    try {
      r.web = webProcess(r.pid);
      r.rss = residentKiB(r.web);
      if (round === 0) {
        await settled([r.pid, r.web]);
        rmSync(savedThumbs, { recursive: true, force: true });
        cpSync(join(r.app.dirs.cache, DATA_FOLDER), savedThumbs, { recursive: true });
        rmSync(savedPages, { recursive: true, force: true });
        cpSync(join(r.app.dirs.data, PAGE_STORAGE), savedPages, { recursive: true });
      }
    } finally {
      await r.app.close();
    }
    if (kind !== "first") (kind === "cold" ? cold : warm).push(r);
    console.log(
      `  round ${round} (${kind}): process start to first thumbnail ${ms(r.process)} ms; process start to navigation ${ms(r.toNavigation)} ms,` +
        ` then first contentful paint ${ms(r.contentful)}, first thumbnail asked ${ms(r.thumbAsked)},` +
        ` arrived ${ms(r.thumbArrived)}, painted ${ms(r.navigation)} ms${r.firstScreen ? " (first screen)" : ""}; process start to the grid's first cells ${ms(r.grid)} ms`,
    );
    if (kind === "warm") {
      floor.push(await floorRound(lib, savedThumbs, opts.floor));
      console.log(`  round ${round} (floor): process start to the one-line page's first paint ${ms(floor.at(-1))} ms`);
    }
  }
  return { cold, warm, floor };
}

// The floor's bare scroller of `box`, scrolled both ways as the grid is, in
// the one-line page of a program started on the same library.
async function bareScrolls(lib, box, opts) {
  const app = await startOn(lib, null, opts.floor);
  try {
    return await floorScrolls(app, box, opts.seconds);
  } finally {
    await app.close();
  }
}

async function benchScroll(bin, data, opts) {
  const lib = library(bin, data, opts.scrollItems);
  const app = await startOn(lib, null);
  try {
    const pid = programProcess(app);
    const web = webProcess(pid);
    const out = { backend: 0, rows: null, loadMs: null, idle: [], byPage: null, bySweep: null };
    out.atStart = residentKiB(web);
    out.anonAtStart = anonymousKiB(web);
    out.total = await app.waitFor(page.loadingTotal, { timeout: 120_000, what: "the list to start loading" });
    await app.waitFor(`!${page.listLoading}`, { timeout: 1_800_000, what: "every row to load" });
    out.loadMs = Date.now() - (await app.execute("return performance.timeOrigin;"));
    await settled([pid, web]);
    out.loaded = residentKiB(web);
    out.anonLoaded = anonymousKiB(web);
    out.backend = residentKiB(pid);
    if (await app.execute(`return ${page.gridReady};`)) {
      out.rows = await app.run(page.loadedRows);
      out.idle = await app.run(page.idleFrames, 1000);
      out.box = await app.run(page.scrollerBox);
      // The grid and the floor's bare scroller of the same box take turns.
      out.byPage = { intervals: [], distance: 0, range: 0 };
      out.bySweep = { intervals: [], distance: 0, range: 0 };
      out.bare = { page: [], sweep: [], range: 0 };
      const add = (into, got) => {
        into.intervals.push(...got.intervals);
        into.distance += got.distance;
        into.range = got.range;
        // Where the frames over twice the median fell, to set against what the page did then.
        const limit = 2 * summarise(got.intervals).median;
        const long = longFrames(got.intervals, limit).map(([at, took]) => `${took} at ${at}`);
        console.log(`    frames over ${ms(limit)} ms (ms, at ms since the start): ${long.join(", ") || "none"}`);
      };
      for (let round = 0; round < opts.rounds; round++) {
        add(out.byPage, await app.run(page.scroll, "page", opts.seconds * 1000));
        await settled([pid, web], 120_000);
        add(out.bySweep, await app.run(page.scroll, "sweep", opts.seconds * 1000));
        await settled([pid, web], 120_000);
        const bare = await bareScrolls(lib, out.box, opts);
        out.bare.page.push(...bare.page);
        out.bare.sweep.push(...bare.sweep);
        out.bare.range = bare.range;
        console.log(
          `  round ${round + 1}: frame medians, grid ${ms(summarise(out.byPage.intervals).median)} / ${ms(summarise(out.bySweep.intervals).median)} ms,` +
            ` bare scroller ${ms(summarise(bare.page).median)} / ${ms(summarise(bare.sweep).median)} ms (page / sweep, so far)`,
        );
      }
    } else {
      console.log("  no grid with thumbnails in the page: scrolling not measured");
    }
    out.after = residentKiB(web);
    return out;
  } finally {
    await app.close();
  }
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  const bin = findBin("bench-mainwindow", opts.bin, ["marlun-genlib", FLOOR_PROGRAM]);
  opts.floor = join(bin, FLOOR_PROGRAM);
  const data = opts.data ?? join(process.env.XDG_CACHE_HOME || join(homedir(), ".cache"), "marlun-bench", "mw");
  mkdirSync(data, { recursive: true });
  process.env.MARLUN_PROGRAM = join(bin, "marlun-studio");
  console.log(`bench-mainwindow: ${process.env.MARLUN_PROGRAM}`);
  console.log(`load average before: ${loadAverage()} (figures from a busy machine are not figures)`);

  // Both libraries first: making them is slow the first time only.
  if (opts.start) library(bin, data, opts.startItems);
  if (opts.scroll) library(bin, data, opts.scrollItems);

  let start = null;
  if (opts.start) {
    console.log(
      `\nstart-up on ${opts.startItems.toLocaleString("en-US")} items, ${opts.rounds} cold and ${opts.rounds} warm rounds after a first one:`,
    );
    start = await attempt("start-up", () => benchStart(bin, data, opts));
  }
  let scroll = null;
  if (opts.scroll) {
    console.log(`\nloading and scrolling ${opts.scrollItems.toLocaleString("en-US")} items (${opts.seconds} s each way) ...`);
    scroll = await attempt("loading and scrolling", () => benchScroll(bin, data, opts));
  }

  console.log("\n| figure | measured | target |");
  console.log("|---|---|---|");
  let startRatio = NaN;
  if (start) {
    const all = start.cold.concat(start.warm);
    const coldMs = summarise(start.cold.map((r) => r.process)).median;
    const warmMs = summarise(start.warm.map((r) => r.process)).median;
    const floorMs = summarise(start.floor).median;
    // Each warm round against the floor's round after it.
    startRatio = summarise(start.warm.map((r, i) => r.process / start.floor[i])).median;
    const row = (figure, measured, target = "") => console.log(`| ${figure} | ${measured} | ${target} |`);
    row(`process start to first painted thumbnail, thumbnails cached (median of ${start.warm.length})`, `${ms(warmMs)} ms`);
    row(`the same, thumbnails rendered (median of ${start.cold.length})`, `${ms(coldMs)} ms`);
    row(`floor: process start to the one-line page's first paint (median of ${start.floor.length})`, `${ms(floorMs)} ms`);
    row("first painted thumbnail (cached) ÷ the floor's first paint (median of the rounds' ratios)", startRatio.toFixed(3),
      `≤ ${START_FLOOR_TARGET}`);
    row("rounds whose first pictures a first screen painted (the window kept from the first round)",
      `${all.filter((r) => r.firstScreen).length} of ${all.length}`);
    // The thumbnail's figure is the one held against the target. The grid's cells come with it or
    // before, or after it where a first screen painted the pictures before the grid was up.
    row("process start to the grid's first painted cells, their pictures perhaps not yet in (median of all)",
      `${ms(summarise(all.map((r) => r.grid).filter((v) => !Number.isNaN(v))).median)} ms`);
    row("of which: process start to the page's navigation start (median)", `${ms(summarise(all.map((r) => r.toNavigation)).median)} ms`);
    row("of which: navigation start to first painted thumbnail, cached / rendered (median)",
      `${ms(summarise(start.warm.map((r) => r.navigation)).median)} / ${ms(summarise(start.cold.map((r) => r.navigation)).median)} ms`);
    const med = (key) => ms(summarise(all.map((r) => r[key] ?? NaN).filter((v) => !Number.isNaN(v))).median);
    row("navigation start to: first contentful paint / first thumbnail asked / its picture arrived (medians)",
      `${med("contentful")} / ${med("thumbAsked")} / ${med("thumbArrived")} ms`);
    row("web process memory at the first thumbnail (median)", `${mb(summarise(all.map((r) => r.rss)).median)} MB`);
  }
  if (scroll) {
    const row = (figure, measured, target = "") => console.log(`| ${figure} | ${measured} | ${target} |`);
    const nominal = summarise(scroll.idle).median;
    if (scroll.box)
      row("the grid's scrolling box (the bare scroller's too)",
        `${Math.round(scroll.box.width)} × ${Math.round(scroll.box.height)} px, ${Math.round(scroll.box.contentHeight).toLocaleString("en-US")} px tall inside` +
          ` (the bare scroller's range ${scroll.bare.range.toLocaleString("en-US")} px)`);
    for (const [name, frames, bare] of [
      ["one visible height per frame", scroll.byPage, scroll.bare?.page],
      ["the scroll bar swept over the whole list", scroll.bySweep, scroll.bare?.sweep],
    ]) {
      if (!frames) continue;
      const s = summarise(frames.intervals);
      const b = summarise(bare);
      row(`scrolling, ${name}: frame time median / 99th percentile / longest (${opts.rounds} rounds)`,
        `${ms(s.median)} / ${ms(percentile(frames.intervals, 0.99))} / ${ms(s.max)} ms (${frames.intervals.length} frames)`,
        `${ms(nominal)} ms (the idle page's frame)`);
      row(`floor: a bare scroller of the same box, ${name}: median / 99th percentile / longest`,
        `${ms(b.median)} / ${ms(percentile(bare, 0.99))} / ${ms(b.max)} ms (${bare.length} frames)`);
      row(`scrolling, ${name}: median frame ÷ the bare scroller's`, (s.median / b.median).toFixed(3), `≤ ${SCROLL_FLOOR_TARGET}`);
      row(`scrolling, ${name}: longest frame ÷ its median`, (s.max / s.median).toFixed(2), "≤ 2");
      row(`scrolling, ${name}: dropped frames (an interval over 1.5 frames)`, `${dropped(frames.intervals, nominal)}`);
      row(`scrolling, ${name}: distance`, `${Math.round(frames.distance).toLocaleString("en-US")} of ${frames.range.toLocaleString("en-US")} px`);
    }
    // The grid's own count, unless it could not be read at the bottom.
    const rows = scroll.rows !== null && scroll.rows >= scroll.total ? scroll.rows : scroll.total;
    if (scroll.rows !== null && scroll.rows !== scroll.total)
      row("rows the grid laid out (read at its bottom)", scroll.rows.toLocaleString("en-US"), scroll.total.toLocaleString("en-US"));
    row("rows of the list (the grid's count, else the status line's total)", rows.toLocaleString("en-US"));
    row("navigation start to every row loaded", `${ms(scroll.loadMs)} ms`);
    row(`web process memory, every row loaded`, `${mb(scroll.loaded)} MB (${mb(scroll.atStart)} MB as loading began)`, `< ${MEMORY_TARGET_MB} MB for 1,000,000 rows`);
    // The resident figure counts the pages of the engine's libraries the process has mapped
    // (shared with other processes); its own pages are shown beside it.
    row("of which the web process's own (anonymous) memory", `${mb(scroll.anonLoaded)} MB (${mb(scroll.anonAtStart)} MB as loading began)`);
    if (rows) {
      // The library's companion files are not rows of their own, so its rows
      // fall short of its items; the growth per row is carried to a million.
      const perRow = ((scroll.loaded - scroll.atStart) * 1024) / rows;
      row("web process memory per loaded row", `${perRow.toFixed(0)} B`);
      row("web process memory carried to 1,000,000 rows", `${mb(scroll.atStart + (perRow * 1_000_000) / 1024)} MB`, `< ${MEMORY_TARGET_MB} MB`);
    }
    row("web process memory at the end", `${mb(scroll.after)} MB`);
    row("program (back end) memory, every row loaded", `${mb(scroll.backend)} MB`);
  }
  console.log(`load average after: ${loadAverage()}`);
  // The ratio is the start-up's; a run told to skip it has none to give.
  if (opts.start) console.log(`ratio: ${startRatio.toFixed(3)}`);
  else console.log("ratio: none (start-up not measured: --no-start)");
  if ((opts.start && !start) || (opts.scroll && !scroll)) process.exitCode = 1;
}

main().catch((e) => {
  console.error(`bench-mainwindow: ${e.stack ?? e}`);
  process.exit(1);
});
