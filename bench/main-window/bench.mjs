// The main window's figures against their targets; started by
// bench/bench-mainwindow, which provides the X display (read its header).
import { spawnSync } from "node:child_process";
import { constants, copyFileSync, cpSync, existsSync, mkdirSync, readFileSync, renameSync, rmSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { setTimeout as sleep } from "node:timers/promises";
import { App, DATA_FOLDER } from "../../tests/e2e/lib/app.mjs";
import { dropped, percentile, summarise } from "./figures.mjs";
import * as page from "./page.mjs";
import { clockTicksPerSecond, cpuTicks, descendants, processStartEpochMs, residentKiB } from "./procs.mjs";

const sourceDir = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const START_TARGET_MS = 1000;
const MEMORY_TARGET_MB = 400;
const SEED = 3;

function parseArgs(argv) {
  const o = { rounds: 3, startItems: 100_000, scrollItems: 1_000_000, seconds: 5, scroll: true, bin: null, data: null };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const next = () => {
      if (i + 1 >= argv.length) usage();
      return argv[++i];
    };
    if (a === "--rounds") o.rounds = Math.max(1, Number(next()) | 0);
    else if (a === "--start-items") o.startItems = Number(next()) | 0;
    else if (a === "--scroll-items") o.scrollItems = Number(next()) | 0;
    else if (a === "--seconds") o.seconds = Number(next());
    else if (a === "--no-scroll") o.scroll = false;
    else if (a === "--bin") o.bin = resolve(next());
    else if (a === "--data") o.data = resolve(next());
    else usage();
  }
  if (!(o.startItems > 0 && o.scrollItems > 0 && o.seconds > 0)) usage();
  return o;
}

function usage() {
  console.error(
    "usage: bench-mainwindow [--rounds N] [--start-items N] [--scroll-items N] [--seconds S] [--no-scroll] [--data DIR]",
  );
  process.exit(2);
}

function findBin(given) {
  for (const dir of [given, join(sourceDir, "build-release", "bin")]) {
    if (dir && existsSync(join(dir, "marlun-studio")) && existsSync(join(dir, "marlun-genlib"))) return dir;
  }
  console.error("bench-mainwindow: no marlun-studio and marlun-genlib beside the script (build with scripts/build --release)");
  process.exit(1);
}

// A library of `items` items and its files, made once and kept.
function library(bin, dataDir, items) {
  const dir = join(dataDir, `lib-${items}-seed${SEED}`);
  const file = join(dir, "library.sqlite");
  if (existsSync(file)) return { dir, file };
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir, { recursive: true });
  const partial = join(dir, "making.sqlite");
  console.log(`making a library of ${items.toLocaleString("en-US")} items in ${dir} ...`);
  const made = spawnSync(
    join(bin, "marlun-genlib"),
    ["--items", String(items), "--seed", String(SEED), "--root", join(dir, "photos"), "--files", partial],
    { stdio: "inherit" },
  );
  if (made.status !== 0) throw new Error(`marlun-genlib failed (${made.status})`);
  renameSync(partial, file);
  return { dir, file };
}

// Starts the program on a copy of `lib`, with a copy of `thumbs` (a saved
// thumbnail cache) when given.
async function startOn(lib, thumbs) {
  return App.start({
    setup(dirs) {
      const data = join(dirs.data, DATA_FOLDER);
      mkdirSync(data, { recursive: true });
      // The program may write to its library: each round gets its own copy.
      copyFileSync(lib.file, join(data, "library.sqlite"), constants.COPYFILE_FICLONE);
      if (thumbs) cpSync(thumbs, join(dirs.cache, DATA_FOLDER), { recursive: true });
    },
  });
}

function programProcess(app) {
  const found = descendants(app.driver.pid).find((p) => p.comm === "marlun-studio");
  if (!found) throw new Error("the program's process was not found");
  return found.pid;
}

function webProcess(programPid) {
  const found = descendants(programPid).filter((p) => p.comm.startsWith("WebKitWebProces"));
  if (found.length === 0) throw new Error("no WebKitWebProcess under the program");
  // Several web views share one process; with more, the largest is the page's.
  return found.map((p) => p.pid).sort((a, b) => residentKiB(b) - residentKiB(a))[0];
}

async function startRound(lib, thumbs) {
  const app = await startOn(lib, thumbs);
  try {
    const pid = programProcess(app);
    const startedAt = processStartEpochMs(pid);
    const shown = await app.waitFor(page.firstThumbnail, { timeout: 120_000, what: "the first thumbnail" });
    return {
      app,
      pid,
      process: shown.markEpoch - startedAt,
      navigation: shown.markAt,
      toNavigation: shown.timeOrigin - startedAt,
      contentful: shown.contentful,
    };
  } catch (e) {
    await app.close();
    throw e;
  }
}

// Waits until the page and the program have stayed idle for 2 s: the list's
// pages have all arrived and been laid out.
async function settled(pids, timeoutMs = 600_000) {
  const until = Date.now() + timeoutMs;
  const hz = clockTicksPerSecond();
  let quiet = 0;
  let last = pids.map(cpuTicks);
  while (Date.now() < until) {
    await sleep(500);
    const now = pids.map(cpuTicks);
    const busy = now.reduce((sum, t, i) => sum + (t - last[i]), 0) / hz / 0.5;
    last = now;
    quiet = busy < 0.05 ? quiet + 1 : 0;
    if (quiet >= 4) return;
  }
  throw new Error("the page did not settle");
}

const mb = (kib) => (kib / 1024).toFixed(0);
const ms = (v) => (v === null || v === undefined || Number.isNaN(v) ? "-" : v.toFixed(1));

async function benchStart(bin, data, opts) {
  const lib = library(bin, data, opts.startItems);
  const savedThumbs = join(process.env.TMPDIR ?? "/tmp", "saved-thumbs");
  const cold = [];
  const warm = [];
  // Round 0 only warms the machine up; its thumbnail cache serves the warm
  // rounds. Then cold and warm rounds take turns.
  for (let round = 0; round <= 2 * opts.rounds; round++) {
    const kind = round === 0 ? "first" : round % 2 ? "warm" : "cold";
    const r = await startRound(lib, kind === "warm" ? savedThumbs : null);
    try {
      r.web = webProcess(r.pid);
      r.rss = residentKiB(r.web);
      if (round === 0) {
        await settled([r.pid, r.web]);
        rmSync(savedThumbs, { recursive: true, force: true });
        cpSync(join(r.app.dirs.cache, DATA_FOLDER), savedThumbs, { recursive: true });
      }
    } finally {
      await r.app.close();
    }
    if (kind !== "first") (kind === "cold" ? cold : warm).push(r);
    console.log(
      `  round ${round} (${kind}): process start to first thumbnail ${ms(r.process)} ms` +
        ` (page ${ms(r.navigation)} ms after its navigation start, which came ${ms(r.toNavigation)} ms after the process start)`,
    );
  }
  return { cold, warm };
}

async function benchScroll(bin, data, opts) {
  const lib = library(bin, data, opts.scrollItems);
  const r = await startRound(lib, null);
  try {
    const web = webProcess(r.pid);
    const atStart = residentKiB(web);
    await r.app.waitFor(page.gridReady, { timeout: 120_000, what: "the grid's scrolling element" });
    await r.app.waitFor(`!${page.listLoading}`, { timeout: 600_000, what: "every row to load" });
    await settled([r.pid, web]);
    const rows = await r.app.run(page.loadedRows);
    const loaded = residentKiB(web);
    const idle = await r.app.run(page.idleFrames, 1000);
    const byPage = await r.app.run(page.scroll, "page", opts.seconds * 1000);
    await settled([r.pid, web], 120_000);
    const bySweep = await r.app.run(page.scroll, "sweep", opts.seconds * 1000);
    await settled([r.pid, web], 120_000);
    const after = residentKiB(web);
    return { atStart, loaded, after, rows, idle, byPage, bySweep, backend: residentKiB(r.pid) };
  } finally {
    await r.app.close();
  }
}

function loadAverage() {
  return readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  const bin = findBin(opts.bin);
  const data = opts.data ?? join(bin, "..", "bench-data", "mainwindow");
  mkdirSync(data, { recursive: true });
  process.env.MARLUN_PROGRAM = join(bin, "marlun-studio");
  console.log(`bench-mainwindow: ${process.env.MARLUN_PROGRAM}`);
  console.log(`load average before: ${loadAverage()} (figures from a busy machine are not figures)`);

  // The slow part first, so a missing grid is found before the long runs.
  if (opts.scroll) library(bin, data, opts.scrollItems);

  console.log(`\nstart-up on ${opts.startItems.toLocaleString("en-US")} items, ${opts.rounds} cold and ${opts.rounds} warm rounds after a first one:`);
  const start = await benchStart(bin, data, opts);
  let scroll = null;
  if (opts.scroll) {
    console.log(`\nscrolling ${opts.scrollItems.toLocaleString("en-US")} items for ${opts.seconds} s ...`);
    scroll = await benchScroll(bin, data, opts);
  }

  const coldMs = summarise(start.cold.map((r) => r.process)).median;
  const warmMs = summarise((start.warm.length ? start.warm : start.cold).map((r) => r.process)).median;
  console.log("\n| figure | measured | target |");
  console.log("|---|---|---|");
  console.log(`| start to first painted thumbnail, warm thumbnail cache (median of ${start.warm.length}) | ${ms(warmMs)} ms | < ${START_TARGET_MS} ms |`);
  console.log(`| the same, thumbnails rendered (median of ${start.cold.length}) | ${ms(coldMs)} ms | < ${START_TARGET_MS} ms |`);
  console.log(
    `| of which process start to page navigation (median) | ${ms(summarise(start.cold.concat(start.warm).map((r) => r.toNavigation)).median)} ms | |`,
  );
  console.log(
    `| web process memory at first thumbnail (median) | ${mb(summarise(start.cold.concat(start.warm).map((r) => r.rss)).median)} MB | |`,
  );
  if (scroll) {
    const nominal = summarise(scroll.idle).median;
    for (const [name, frames] of [
      ["one visible height per frame", scroll.byPage],
      ["scroll bar swept over the whole list", scroll.bySweep],
    ]) {
      const s = summarise(frames.intervals);
      console.log(
        `| scrolling, ${name}: frames median / p99 / longest | ${ms(s.median)} / ${ms(percentile(frames.intervals, 0.99))} / ${ms(s.max)} ms over ${frames.intervals.length} frames | frame time ${ms(nominal)} ms |`,
      );
      console.log(
        `| scrolling, ${name}: dropped frames (interval > 1.5 frames) | ${dropped(frames.intervals, nominal)} | 0 |`,
      );
      console.log(`| scrolling, ${name}: distance | ${frames.distance.toLocaleString("en-US")} px of ${frames.range.toLocaleString("en-US")} px | |`);
    }
    console.log(`| rows in the page's list when settled | ${scroll.rows === null ? "(not readable from the page)" : scroll.rows.toLocaleString("en-US")} | ${opts.scrollItems.toLocaleString("en-US")} |`);
    console.log(`| web process memory, ${opts.scrollItems.toLocaleString("en-US")} rows loaded | ${mb(scroll.loaded)} MB (${mb(scroll.atStart)} MB at the first thumbnail) | < ${MEMORY_TARGET_MB} MB |`);
    console.log(`| web process memory after scrolling | ${mb(scroll.after)} MB | |`);
    console.log(`| program (back end) memory | ${mb(scroll.backend)} MB | |`);
  }
  console.log(`load average after: ${loadAverage()}`);
  console.log(`ratio: ${(warmMs / START_TARGET_MS).toFixed(3)}`);
}

main().catch((e) => {
  console.error(`bench-mainwindow: ${e.stack ?? e}`);
  process.exit(1);
});
