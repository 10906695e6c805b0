// The item window and compare figures against their targets; started by
// bench/bench-views, which provides the X display (read its header).
import { copyFileSync, existsSync, mkdirSync } from "node:fs";
import { homedir } from "node:os";
import { join, resolve } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { App } from "../../tests/e2e/lib/app.mjs";
import { dropped, percentile, summarise } from "../main-window/figures.mjs";
import { descendants, settled } from "../main-window/procs.mjs";
import { cameraPhoto } from "./photos.mjs";
import * as page from "./page.mjs";
import { attempt, findBin, loadAverage, parseOptions } from "../main-window/harness.mjs";
import { bareScrolls, FLOOR_PROGRAM, makeBareScroller } from "../main-window/floor.mjs";

const OPEN_TARGET_MS = 1000;
// The compare view's median frame against a bare scroller of its size in
// the same program showing a one-line page.
const FLOOR_TARGET = 1.1;
const PHOTOS = 4;

const parseArgs = (argv) =>
  parseOptions(
    argv,
    { rounds: 3, seconds: 5, open: true, compare: true, bin: null, data: null },
    {
      "--rounds": (o, v) => (o.rounds = Math.max(1, Number(v) | 0)),
      "--seconds": (o, v) => (o.seconds = Number(v)),
      "--no-open": (o) => (o.open = false),
      "--no-compare": (o) => (o.compare = false),
      "--bin": (o, v) => (o.bin = resolve(v)),
      "--data": (o, v) => (o.data = resolve(v)),
    },
    "bench-views [--rounds N] [--seconds S] [--no-open] [--no-compare] [--data DIR]",
    (o) => o.seconds > 0,
  );

// Waits until the program and its web processes have stayed idle for 2 s.
const settledApp = (app, timeoutMs = 300_000) =>
  settled([app.driver.pid, ...descendants(app.driver.pid).map((p) => p.pid)], timeoutMs);

// A fresh program (empty caches) over a folder holding copies of the photos;
// the items' ids in name order.
async function startOn(photos) {
  let folder;
  const app = await App.start({
    setup(dirs) {
      folder = join(dirs.home, "Pictures", "bench");
      mkdirSync(folder, { recursive: true });
      photos.forEach((p, i) => copyFileSync(p, join(folder, `p${i + 1}.jpg`)));
    },
  });
  try {
    const lib = (await app.invoke("list_libraries")).ok.find((l) => l.current).key;
    const added = await app.invoke("add_folder", { path: folder });
    if (!added.ok) throw new Error(`add_folder: ${JSON.stringify(added)}`);
    await app.waitFor(`document.querySelectorAll(".ig-scroller [data-index]").length === ${photos.length}`, {
      what: "the photos in the grid",
      timeout: 120_000,
    });
    let ids = [];
    for (let i = 0; i < 600 && ids.length < photos.length; i++) {
      const listed = await app.invoke("list_items", { lib, folderId: added.ok.id, sort: "name", asc: true, offset: 0, limit: 10 });
      ids = (listed.ok ?? []).map((r) => r.id);
      if (ids.length < photos.length) await sleep(100);
    }
    await settledApp(app);
    return { app, lib, ids };
  } catch (e) {
    await app.close();
    throw e;
  }
}

// Ctrl+O on the grid cell of `index`; the times from the key to each step of
// the item window, read from the window's own marks.
async function openOnce(app, index) {
  const main = await app.command("GET", "/window");
  const handles = new Set(await app.command("GET", "/window/handles"));
  const pressedAt = await app.execute(page.pressCtrlO, index);
  const handle = await (async () => {
    const end = Date.now() + 60_000;
    while (Date.now() < end) {
      const found = (await app.command("GET", "/window/handles")).find((h) => !handles.has(h));
      if (found) return found;
      await sleep(20);
    }
    throw new Error("no item window");
  })();
  try {
    await app.command("POST", "/window", { handle });
    const marks = await app.waitFor(page.itemMarks, { timeout: 120_000, what: "the item window's picture painted" });
    await app.execute(page.pressEscape);
    const end = Date.now() + 30_000;
    while (Date.now() < end && (await app.command("GET", "/window/handles")).includes(handle)) await sleep(50);
    const at = (epoch) => (epoch === null ? NaN : epoch - pressedAt);
    return {
      total: at(marks.painted),
      page: at(marks.timeOrigin),
      asked: at(marks.asked),
      loaded: at(marks.loaded),
      full: at(marks.full),
      natural: marks.natural,
    };
  } finally {
    await app.command("POST", "/window", { handle: main });
  }
}

async function benchOpen(photos, opts) {
  const cold = [];
  const warm = [];
  for (let round = 0; round < opts.rounds; round++) {
    // A fresh program per round: its preview cache and the web process's
    // memory cache hold nothing of the photo yet.
    const { app } = await startOn(photos);
    try {
      const c = await openOnce(app, round % photos.length);
      await settledApp(app, 120_000);
      const w = await openOnce(app, round % photos.length);
      cold.push(c);
      warm.push(w);
      console.log(
        `  round ${round + 1}: cold ${ms(c.total)} ms (page ${ms(c.page)}, asked ${ms(c.asked)}, full arrived ${ms(c.loaded)}, full painted ${ms(c.full)}; ${c.natural}),` +
          ` warm ${ms(w.total)} ms (page ${ms(w.page)}, asked ${ms(w.asked)}, full arrived ${ms(w.loaded)}, full painted ${ms(w.full)})`,
      );
    } finally {
      await app.close();
    }
  }
  return { cold, warm };
}

// The frames over 50 ms, as [start, length] pairs, for a line of the report.
const longText = (long) => long.map(([at, took]) => `${took} at ${at}`).join(", ") || "none";

async function benchCompare(photos, opts) {
  const rounds = [];
  for (let round = 0; round < opts.rounds; round++) {
    const r = await compareOnce(photos, opts);
    const s = summarise(r.frames.intervals);
    const nominal = summarise(r.idle).median;
    rounds.push({
      ...r,
      median: s.median,
      p99: percentile(r.frames.intervals, 0.99),
      longest: s.max,
      nominal,
      dropped: dropped(r.frames.intervals, nominal),
    });
    console.log(
      `  round ${round + 1}: median ${ms(s.median)}, 99th percentile ${ms(rounds.at(-1).p99)}, longest ${ms(s.max)} ms,` +
        ` ${rounds.at(-1).dropped} dropped of ${r.frames.intervals.length} frames (idle frame ${ms(nominal)} ms); zoom ${r.frames.zoom}, previews ${r.frames.shown}`,
    );
    console.log(`    frames over 50 ms (ms, at ms since the start): ${longText(r.frames.long)}`);
    const bare = await floorOnce(r, opts);
    rounds.at(-1).bare = bare.page;
    console.log(`    floor: a bare scroller of the compare grid's box, median ${ms(summarise(bare.page).median)} ms`);
    const w = bare.pictures;
    if (w) {
      const ws = summarise(w.intervals);
      rounds.at(-1).withPictures = { median: ws.median, longest: ws.max };
      console.log(
        `    floor with the ${w.loaded} previews (${r.pictures.map((p) => p.query.split("&")[0]).join(" ")}) asked at 30 %: median ${ms(ws.median)}, longest ${ms(ws.max)} ms;` +
          ` loaded by ${w.lastLoaded} ms, decoded by ${w.lastDecoded} ms; frames over 50 ms: ${longText(w.long)}`,
      );
    }
  }
  return rounds;
}

async function compareOnce(photos, opts) {
  const { app } = await startOn(photos);
  try {
    // The scan's last reload may come after the cells show: select until all stay selected.
    const end = Date.now() + 60_000;
    while ((await app.run(page.selectAll)) !== photos.length)
      if (Date.now() > end) throw new Error("the photos could not all be selected");
    await app.execute(page.openCompare);
    await app.waitFor(page.compareShown(photos.length), { timeout: 120_000, what: "the compare view's previews" });
    await settledApp(app, 120_000);
    const idle = await app.run(page.idleFrames, 1000);
    const frames = await app.run(page.zoomAndPan, opts.seconds * 1000);
    const box = await app.execute(`return ${page.compareBox};`);
    const pictures = await app.execute(`return ${page.shownPreviews};`);
    return { idle, frames, box, pictures, home: app.home };
  } finally {
    // The floor asks the same previews of the same library.
    await app.close({ keep: true });
  }
}

// The floor program, started as the rounds start the program, scrolling a
// bare scroller of the compare round's box one visible height a frame; then
// on that round's library, the same scroller while the previews the round
// ended on arrive: what the engine itself takes to receive and decode them.
async function floorOnce(round, opts) {
  const app = await App.start({ program: opts.floor });
  let bare;
  try {
    bare = await bareScrolls(app, round.box, opts.seconds, ["page"]);
  } finally {
    await app.close();
  }
  if (!round.pictures.length) return bare;
  const again = await App.start({ program: opts.floor, home: round.home });
  try {
    await makeBareScroller(again, round.box);
    bare.pictures = await again.run(page.bareScrollWithPictures, round.pictures, opts.seconds * 1000);
  } finally {
    await again.close();
  }
  return bare;
}

const ms = (v) => (v === null || v === undefined || Number.isNaN(v) ? "-" : v.toFixed(1));

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  const bin = findBin("bench-views", opts.bin, [FLOOR_PROGRAM]);
  opts.floor = join(bin, FLOOR_PROGRAM);
  const data = opts.data ?? join(process.env.XDG_CACHE_HOME || join(homedir(), ".cache"), "marlun-bench", "views");
  mkdirSync(data, { recursive: true });
  process.env.MARLUN_PROGRAM = join(bin, "marlun-studio");
  console.log(`bench-views: ${process.env.MARLUN_PROGRAM}`);
  const photos = [];
  for (let i = 1; i <= PHOTOS; i++) {
    const path = join(data, `camera-${i}.jpg`);
    if (!existsSync(path)) console.log(`making ${path} (6000 × 4000) ...`);
    photos.push(cameraPhoto(path, i));
  }
  console.log(`load average before: ${loadAverage()} (figures from a busy machine are not figures)`);

  let open = null;
  if (opts.open) {
    console.log(`\nCtrl+O on a 6000 × 4000 JPEG to its picture painted in the item window, ${opts.rounds} rounds:`);
    open = await attempt("Ctrl+O", () => benchOpen(photos, opts));
  }
  let compare = null;
  if (opts.compare) {
    console.log(`\ncompare of ${PHOTOS} photos, zooming 1 to 8 and panning for ${opts.seconds} s ...`);
    compare = await attempt("compare", () => benchCompare(photos, opts));
  }

  console.log("\n| figure | measured | target |");
  console.log("|---|---|---|");
  const row = (figure, measured, target = "") => console.log(`| ${figure} | ${measured} | ${target} |`);
  let coldMs = NaN;
  if (open) {
    const med = (list, key) => summarise(list.map((r) => r[key]).filter((v) => !Number.isNaN(v))).median;
    coldMs = med(open.cold, "total");
    row(`Ctrl+O to the picture painted, preview cache cold (median of ${open.cold.length})`, `${ms(coldMs)} ms`, `< ${OPEN_TARGET_MS} ms`);
    row(`the same, warm (median of ${open.warm.length})`, `${ms(med(open.warm, "total"))} ms`, `< ${OPEN_TARGET_MS} ms`);
    for (const [name, list] of [
      ["cold", open.cold],
      ["warm", open.warm],
    ])
      row(`of which (${name}, medians): the window's page starts / the pictures asked / the full picture arrived`,
        `${ms(med(list, "page"))} / ${ms(med(list, "asked"))} / ${ms(med(list, "loaded"))} ms`);
    row("Ctrl+O to the full picture (6000 × 4000) painted, cold / warm (medians)",
      `${ms(med(open.cold, "full"))} / ${ms(med(open.warm, "full"))} ms`);
  }
  if (compare) {
    const med = (key) => summarise(compare.map((r) => r[key])).median;
    row(`compare, zoom 1 to 8 and pan: frame time median / 99th percentile / longest (medians of ${compare.length})`,
      `${ms(med("median"))} / ${ms(med("p99"))} / ${ms(med("longest"))} ms`, `${ms(med("nominal"))} ms (the idle page's frame)`);
    row("compare: dropped frames (an interval over 1.5 frames; median)", `${med("dropped")}`);
    const bare = compare.flatMap((r) => r.bare);
    const b = summarise(bare);
    row(`floor: a bare scroller of the compare grid's box: median / 99th percentile / longest (${compare.length} rounds)`,
      `${ms(b.median)} / ${ms(percentile(bare, 0.99))} / ${ms(b.max)} ms`);
    row("compare: median frame ÷ the bare scroller's (median of the rounds' ratios)",
      summarise(compare.map((r) => r.median / summarise(r.bare).median)).median.toFixed(3), `≤ ${FLOOR_TARGET}`);
    row("compare: longest frame ÷ its median (median of the rounds)", summarise(compare.map((r) => r.longest / r.median)).median.toFixed(2), "≤ 2");
    const floors = compare.filter((r) => r.withPictures);
    if (floors.length)
      row(`floor with the pictures: the bare scroller while the compare's last previews arrive, longest frame ÷ its median (median of ${floors.length})`,
        summarise(floors.map((r) => r.withPictures.longest / r.withPictures.median)).median.toFixed(2));
  }
  console.log(`load average after: ${loadAverage()}`);
  if (opts.open) console.log(`ratio: ${(coldMs / OPEN_TARGET_MS).toFixed(3)}`);
  else console.log("ratio: none (Ctrl+O not measured: --no-open)");
  if ((opts.open && !open) || (opts.compare && !compare)) process.exitCode = 1;
}

main().catch((e) => {
  console.error(`bench-views: ${e.stack ?? e}`);
  process.exit(1);
});
