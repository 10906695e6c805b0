// The back end's memory over a day in the main window; started by
// bench/bench-memory, which provides the X display (read its header).
import { copyFileSync, cpSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync, utimesSync } from "node:fs";
import { homedir, tmpdir } from "node:os";
import { extname, join, resolve } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { App } from "../../tests/e2e/lib/app.mjs";
import { clickScript, keyScript } from "../../tests/e2e/lib/page.mjs";
import { descendants, residentKiB, settled } from "../main-window/procs.mjs";
import { findBin, loadAverage, parseOptions } from "../main-window/harness.mjs";
import { checkpoints, judge, memoryOf, peakOf, sampleAt } from "./figures.mjs";
import { MIXES, Random, pickAction } from "./mix.mjs";

const MB = 1024;
const TARGETS = { end: 500 * MB, idle: 350 * MB, peak: 1024 * MB, growth: 50 * MB, webEnd: 600 * MB, webIdle: 450 * MB };
// The minutes of the mix whose figures are printed as they pass.
const MARKS = [4, 5, 10, 20, 25, 30];

const parseArgs = (argv) =>
  parseOptions(
    argv,
    {
      mix: "day",
      minutes: null,
      idle: 5,
      fast: false,
      files: 5000,
      folders: 50,
      seed: 1,
      corpus: process.env.MARLUN_CORPUS || "/work/shared/corpus",
      data: join(homedir(), ".cache", "marlun-bench", "memory"),
      bin: null,
      program: null,
      env: {},
      timeline: null,
    },
    {
      "--mix": (o, v) => (o.mix = v),
      "--minutes": (o, v) => (o.minutes = Number(v)),
      "--idle": (o, v) => (o.idle = Number(v)),
      "--fast": (o) => (o.fast = true),
      "--files": (o, v) => (o.files = Math.max(1, Number(v) | 0)),
      "--folders": (o, v) => (o.folders = Math.max(1, Number(v) | 0)),
      "--seed": (o, v) => (o.seed = Number(v) | 0),
      "--corpus": (o, v) => (o.corpus = resolve(v)),
      "--data": (o, v) => (o.data = resolve(v)),
      "--bin": (o, v) => (o.bin = resolve(v)),
      "--program": (o, v) => (o.program = resolve(v)),
      "--env": (o, v) => {
        const at = v.indexOf("=");
        if (at <= 0) o.bad = true;
        else o.env[v.slice(0, at)] = v.slice(at + 1);
      },
      "--timeline": (o, v) => (o.timeline = resolve(v)),
    },
    "bench-memory [--mix day|browse] [--minutes N] [--idle N] [--fast] [--files N] [--folders N] [--seed N] [--corpus DIR] " +
      "[--data DIR] [--program PATH] [--env NAME=VALUE]... [--timeline FILE]",
    (o) => {
      if (o.bad || !Object.hasOwn(MIXES, o.mix)) return false;
      o.minutes ??= MIXES[o.mix].minutes;
      return o.minutes > 0 && o.idle >= 0 && o.files >= o.folders;
    },
  );

// The corpus's pictures by kind, and how many of each a folder of 100 holds:
// mostly JPEGs, as a photographer's library is.
const KINDS = [
  { kind: "JPEG", dirs: ["jpeg"], share: 70 },
  { kind: "raw", dirs: ["raw"], share: 8 },
  { kind: "TIFF", dirs: ["tiff"], share: 6 },
  { kind: "PNG", dirs: ["png"], share: 5 },
  { kind: "HEIF", dirs: ["heif"], share: 6 },
  { kind: "PSD", dirs: ["psd"], share: 3 },
  { kind: "video", dirs: ["video"], share: 2 },
];
// Beside-files and cut-off stubs, which no library lists as photos.
const SKIP = new Set([".thm", ".meta", ".xmp", ".md"]);

function corpusFiles(corpus) {
  return KINDS.map((k) => ({
    ...k,
    files: k.dirs
      .flatMap((d) => {
        const dir = join(corpus, d);
        return existsSync(dir) ? readdirSync(dir).map((n) => join(dir, n)) : [];
      })
      .filter((p) => !SKIP.has(extname(p).toLowerCase()))
      .sort(),
  })).filter((k) => k.files.length > 0);
}

// The library's files: `files` copies in `folders` folders, the kinds in
// their shares, one corpus file after another; a JPEG gets its number after
// its end, so no two copies are the same bytes. Kept once complete.
function makeLibrary(opts) {
  const root = join(opts.data, `library-${opts.files}x${opts.folders}`);
  const done = join(root, ".complete");
  const kinds = corpusFiles(opts.corpus);
  if (existsSync(done)) return { root, counts: JSON.parse(readFileSync(done, "utf8")) };
  rmSync(root, { recursive: true, force: true });
  const total = kinds.reduce((n, k) => n + k.share, 0);
  // Each kind's place in the cycle of 100, spread rather than in runs.
  const cycle = [];
  for (const k of kinds) for (let i = 0; i < Math.round((k.share * 100) / total); i++) cycle.push(k);
  const rng = new Random(7);
  for (let i = cycle.length - 1; i > 0; i--) {
    const j = rng.below(i + 1);
    [cycle[i], cycle[j]] = [cycle[j], cycle[i]];
  }
  const counts = {};
  const next = new Map(kinds.map((k) => [k.kind, 0]));
  const perFolder = Math.ceil(opts.files / opts.folders);
  const base = Date.UTC(2026, 2, 1, 8, 0, 0) / 1000;
  for (let n = 0; n < opts.files; n++) {
    const folder = join(root, `shoot-${String(Math.floor(n / perFolder) + 1).padStart(2, "0")}`);
    mkdirSync(folder, { recursive: true });
    const k = cycle[n % cycle.length];
    const i = next.get(k.kind);
    next.set(k.kind, i + 1);
    const source = k.files[i % k.files.length];
    const path = join(folder, `IMG_${String(n + 1).padStart(5, "0")}${extname(source)}`);
    if (k.kind === "JPEG") {
      const tail = Buffer.alloc(8);
      tail.writeUInt32BE(n, 4);
      writeFileSync(path, Buffer.concat([readFileSync(source), tail]));
    } else {
      copyFileSync(source, path);
    }
    utimesSync(path, base + n * 7, base + n * 7);
    counts[k.kind] = (counts[k.kind] ?? 0) + 1;
  }
  writeFileSync(done, JSON.stringify(counts));
  return { root, counts };
}

const backEnd = (app) => descendants(app.driver.pid).find((p) => p.comm === "marlun-studio")?.pid ?? null;
// The page's web process: the largest WebKitWebProcess under the program.
function webProcess(app) {
  const found = descendants(app.driver.pid).filter((p) => p.comm.startsWith("WebKitWebProces"));
  return found.length === 0 ? null : found.map((p) => p.pid).sort((a, b) => residentKiB(b) - residentKiB(a))[0];
}
const settledApp = (app, timeoutMs) =>
  settled([app.driver.pid, ...descendants(app.driver.pid).map((p) => p.pid)], timeoutMs);

async function lastItems(app, lib) {
  const listed = await app.invoke("list_items", { lib, sort: "name", asc: true, offset: 0, limit: 1_000_000 });
  return listed.ok ?? [];
}

// A first start on the library: its folders added, scanned and their
// thumbnails made, kept as the home every run starts from a copy of.
async function prepareHome(opts, library, program, env) {
  const home = join(opts.data, `home-${opts.files}x${opts.folders}`);
  const done = join(home, ".complete");
  if (existsSync(done)) return home;
  rmSync(home, { recursive: true, force: true });
  mkdirSync(home, { recursive: true });
  console.log(`preparing ${home}: the folders added and scanned, their thumbnails made`);
  const app = await App.start({ home, program, env });
  try {
    const lib = (await app.invoke("list_libraries")).ok.find((l) => l.current).key;
    for (const name of readdirSync(library.root).filter((n) => n.startsWith("shoot-")).sort()) {
      const added = await app.invoke("add_folder", { lib, path: join(library.root, name) });
      if (!added.ok) throw new Error(`add_folder ${name}: ${JSON.stringify(added)}`);
    }
    const end = Date.now() + 1_800_000;
    let items = [];
    while ((items = await lastItems(app, lib)).length < opts.files * 0.9) {
      if (Date.now() > end) throw new Error(`only ${items.length} items after 30 minutes`);
      await sleep(2000);
    }
    await settledApp(app, 3_600_000);
    console.log(`  ${items.length} items listed`);
  } finally {
    await app.close({ keep: true });
  }
  writeFileSync(done, "");
  return home;
}

// ---- the window's own steps, run in the page ----

const FIND_GRID = `(document.querySelector(".item-grid .ig-scroller") ?? document.querySelector(".ig-scroller"))`;

// Waits (at most `ms`) for the pictures in `root` to finish loading.
const PICTURES_DONE = `
  const picturesDone = async (root, ms) => {
    const end = performance.now() + ms;
    while (performance.now() < end) {
      if ([...root.querySelectorAll("img")].every((i) => i.complete)) return true;
      await new Promise((r) => setTimeout(r, 100));
    }
    return false;
  };`;

// A jump to a share of the grid's height, or wheel steps of 120 px a frame.
const SCROLL = `
  ${PICTURES_DONE}
  const [jump, to, steps, down] = args;
  const grid = ${FIND_GRID};
  if (!grid) return false;
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  if (jump) grid.scrollTop = to * Math.max(0, grid.scrollHeight - grid.clientHeight);
  else for (let i = 0; i < steps; i++) { grid.scrollTop += down ? 120 : -120; await frame(); }
  await frame();
  return picturesDone(grid, 5000);`;

const CLICK_CELL = `
  const cells = [...document.querySelectorAll(".ig-scroller [data-index]")].filter((c) => {
    const r = c.getBoundingClientRect();
    return r.top >= 0 && r.bottom <= innerHeight;
  });
  if (cells.length === 0) return null;
  const cell = cells[Math.floor(args[0] * cells.length)];
  cell.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 }));
  cell.dispatchEvent(new MouseEvent("mouseup", { bubbles: true, button: 0 }));
  cell.click();
  return cell.dataset.index;`;

const VIEWER_SHOWN = `
  ${PICTURES_DONE}
  const [before] = args;
  const end = performance.now() + 15000;
  for (;;) {
    const v = document.querySelector(".viewer");
    if (v && v.dataset.item !== before) return (await picturesDone(v, Math.max(0, end - performance.now()))) ? v.dataset.item : v.dataset.item;
    if (performance.now() > end) return null;
    await new Promise((r) => setTimeout(r, 50));
  }`;

async function press(app, code, key, mods) {
  await app.execute(keyScript(code, key, mods));
}

// ---- the mix ----

function makeMix(app, ctx, rng, mix) {
  const counts = {};
  const someIds = (lo, hi) => {
    const n = lo + rng.below(hi - lo + 1);
    const out = new Set();
    while (out.size < n) out.add(ctx.ids[rng.below(ctx.ids.length)]);
    return [...out];
  };
  const call = async (name, args) => {
    const got = await app.invoke(name, { lib: ctx.lib, ...args });
    if (got.err !== undefined) ctx.refusals.push(`${name}: ${JSON.stringify(got.err)}`);
    return got.ok;
  };
  const actions = {
    async scroll() {
      const jump = rng.below(3) === 0;
      await app.run(SCROLL, jump, rng.next(), 3 + rng.below(20), rng.below(4) !== 0);
    },
    async viewer() {
      if ((await app.run(CLICK_CELL, rng.next())) === null) return;
      await press(app, "Enter", "Enter");
      let shown = await app.run(VIEWER_SHOWN, null);
      if (shown === null) return;
      const [few, many] = mix.steps;
      const steps = few + rng.below(many - few + 1);
      for (let i = 0; i < steps && shown !== null; i++) {
        await press(app, "ArrowRight", "ArrowRight");
        shown = await app.run(VIEWER_SHOWN, shown);
        if (shown !== null) ctx.steps += 1;
        // Now and then at actual size, which asks for the larger copy.
        if (shown !== null && rng.below(5) === 0) {
          await press(app, "Digit0", "0", { ctrl: true });
          await app.run(VIEWER_SHOWN, null);
          await press(app, "Digit9", "9", { ctrl: true });
        }
      }
      await press(app, "Escape", "Escape");
      await app.waitFor(`!document.querySelector(".viewer")`, { what: "the viewer closed", timeout: 10_000 }).catch(() => {});
    },
    async rate() {
      await call("set_rating", { id: ctx.ids[rng.below(ctx.ids.length)], rating: rng.below(6) });
    },
    async tag() {
      const tags = [ctx.tags[rng.below(ctx.tags.length)]];
      const adding = !ctx.used.has(tags[0]) || rng.below(3) !== 0;
      await call(adding ? "add_tags" : "remove_tags", { ids: someIds(1, 8), tags });
      if (adding) ctx.used.add(tags[0]);
    },
    async renameTag() {
      // Only a tag some photo has: the others are no tags yet.
      const held = ctx.tags.map((t, i) => [t, i]).filter(([t]) => ctx.used.has(t));
      if (held.length === 0) return;
      const i = held[rng.below(held.length)][1];
      const to = `${ctx.tags[i].replace(/~\d+$/, "")}~${++ctx.renames}`;
      await call("rename_tag", { from: ctx.tags[i], to });
      ctx.used.delete(ctx.tags[i]);
      ctx.used.add(to);
      ctx.tags[i] = to;
    },
    async export() {
      // One at a time: the next waits for the last one's end, as a user does.
      await app.waitFor(`window.__soak.exports.done >= ${ctx.exports}`, { what: "the export's end", timeout: 120_000 }).catch(() => {});
      if (ctx.exports % 20 === 0) rmSync(ctx.exportDir, { recursive: true, force: true });
      mkdirSync(ctx.exportDir, { recursive: true });
      const options = { format: "jpeg", size: { mode: "maxLongEdge", px: 1600 }, quality: 85, keepMetadata: true, stripGps: false };
      await call("export_items", { ids: someIds(2, 5), options, destDir: ctx.exportDir, onConflict: "keepBoth" });
      ctx.exports += 1;
    },
    async rescan() {
      await call("rescan_folder", { folderId: ctx.folders[rng.below(ctx.folders.length)] });
    },
  };
  return async () => {
    const name = pickAction(rng, mix.shares);
    counts[name] = (counts[name] ?? 0) + 1;
    await actions[name]();
    return counts;
  };
}

// ---- one run ----

function fmtMB(kib) {
  return kib == null || !Number.isFinite(kib) ? "—" : `${(kib / 1024).toFixed(0)} MB`;
}

async function soak(opts, home, program, env) {
  const runHome = join(tmpdir(), "soak-home");
  rmSync(runHome, { recursive: true, force: true });
  cpSync(home, runHome, { recursive: true });
  const app = await App.start({ home: runHome, program, env });
  const samples = [];
  let sampler = null;
  try {
    const lib = (await app.invoke("list_libraries")).ok.find((l) => l.current).key;
    await app.waitFor(`!!${FIND_GRID} && document.querySelectorAll(".ig-scroller [data-index]").length > 0`, {
      what: "the grid's first cells",
      timeout: 120_000,
    });
    const items = await lastItems(app, lib);
    const folders = ((await app.invoke("list_folders")).ok ?? []).map((f) => f.id);
    await settledApp(app, 600_000);
    const back = backEnd(app);
    const web = webProcess(app);
    if (!back) throw new Error("no marlun-studio process under the driver");
    await app.execute(
      `window.__soak = { exports: { done: 0 } };
       window.__MARLUN__.listen("export-done", () => { window.__soak.exports.done += 1; });
       return true;`,
    );
    const started = Date.now();
    const sample = () => {
      const s = { t: (Date.now() - started) / 1000, back: memoryOf(back), web: web ? memoryOf(web) : { rss: NaN, hwm: NaN } };
      samples.push(s);
      return s;
    };
    // Each checkpoint on its line as it passes, so a run cut short still tells.
    const marks = checkpoints(MARKS, opts.minutes * 60);
    const sampleAndTell = () => {
      const s = sample();
      while (marks.length && s.t >= marks[0]) {
        console.log(`  at ${marks.shift() / 60} min: back end ${fmtMB(s.back.rss)}, web process ${fmtMB(s.web.rss)}`);
      }
    };
    sample();
    sampler = setInterval(sampleAndTell, 1000);
    const ctx = {
      lib,
      ids: items.map((r) => r.id),
      folders,
      tags: Array.from({ length: 12 }, (_, i) => `soak-${i + 1}`),
      used: new Set(),
      renames: 0,
      exports: 0,
      exportDir: join(runHome, "exports"),
      refusals: [],
      steps: 0,
    };
    const rng = new Random(opts.seed);
    const mix = MIXES[opts.mix];
    const next = makeMix(app, ctx, rng, mix);
    const [lo, hi] = opts.fast ? mix.fastPause : mix.pause;
    const mixEnd = started + opts.minutes * 60_000;
    let counts = {};
    let actions = 0;
    while (Date.now() < mixEnd) {
      const at = Date.now();
      try {
        counts = await next();
      } catch (e) {
        ctx.refusals.push(String(e.message ?? e).split("\n")[0]);
      }
      actions += 1;
      const wait = lo + rng.below(hi - lo + 1) - (Date.now() - at);
      if (wait > 0) await sleep(Math.min(wait, Math.max(0, mixEnd - Date.now())));
    }
    const mixSeconds = (Date.now() - started) / 1000;
    await sleep(opts.idle * 60_000);
    clearInterval(sampler);
    sampler = null;
    const last = sample();
    return { samples, mixSeconds, idleEnd: last, counts, actions, steps: ctx.steps, items: items.length, refusals: ctx.refusals };
  } finally {
    if (sampler) clearInterval(sampler);
    await app.close();
    rmSync(runHome, { recursive: true, force: true });
  }
}

const options = parseArgs(process.argv.slice(2));
if (!existsSync(join(options.corpus, "jpeg"))) {
  console.log(`bench-memory: skipped: no corpus at ${options.corpus} (give --corpus DIR or MARLUN_CORPUS)`);
  process.exit(0);
}
const binDir = findBin("bench-memory", options.bin);
const program = options.program ?? join(binDir, "marlun-studio");
mkdirSync(options.data, { recursive: true });
const library = makeLibrary(options);
const home = await prepareHome(options, library, join(binDir, "marlun-studio"), {});
const loadBefore = loadAverage();
const run = await soak(options, home, program, options.env);
const loadAfter = loadAverage();

const { samples, mixSeconds } = run;
const points = [
  ["start of the mix", sampleAt(samples, 0)],
  ...checkpoints(MARKS, mixSeconds).map((t) => [`${t / 60} min`, sampleAt(samples, t)]),
  [`end of the mix (${(mixSeconds / 60).toFixed(1)} min)`, sampleAt(samples, mixSeconds)],
  [`after ${options.idle} idle min`, run.idleEnd],
];
// The peaks are the kernel's high-water marks (VmHWM), read every second.
const peak = peakOf(samples, "back");
const webPeak = peakOf(samples, "web");
const kinds = Object.entries(library.counts)
  .map(([k, n]) => `${k} ${n}`)
  .join(", ");
const pause = options.fast ? MIXES[options.mix].fastPause : MIXES[options.mix].pause;
console.log(`library: ${run.items} items of ${options.files} files in ${options.folders} folders (${kinds})`);
console.log(
  `mix "${options.mix}": ${(mixSeconds / 60).toFixed(1)} min, ${run.actions} actions (${Object.entries(run.counts)
    .map(([k, n]) => `${k} ${n}`)
    .join(", ")}), ${run.steps} viewer steps, one action every ${pause[0] / 1000}-${pause[1] / 1000} s; then ${options.idle} idle min`,
);
if (Object.keys(options.env).length) console.log(`program environment: ${Object.entries(options.env).map(([k, v]) => `${k}=${v}`).join(" ")}`);
if (options.program) console.log(`program: ${options.program}`);
console.log(`load average: ${loadBefore} before, ${loadAfter} after`);
if (run.refusals.length) {
  const kinds = [...new Set(run.refusals)].slice(0, 5);
  console.log(`refused or failed steps: ${run.refusals.length}; ${kinds.map((k) => k.slice(0, 160)).join("; ")}`);
}
console.log(`${"resident memory".padEnd(34)} ${"back end".padStart(10)} ${"web process".padStart(12)}`);
for (const [name, s] of points) console.log(`${name.padEnd(34)} ${fmtMB(s?.back.rss).padStart(10)} ${fmtMB(s?.web.rss).padStart(12)}`);
const when = (p) => (p ? `${(p.t / 60).toFixed(1)} min` : "—");
console.log(
  `${`peak, VmHWM (back end at ${when(peak)}, web at ${when(webPeak)})`.padEnd(34)} ${fmtMB(peak?.kib).padStart(10)} ${fmtMB(webPeak?.kib).padStart(12)}`,
);

// Growth from minute 10 to the end; a shorter mix counts from minute 4.
const from = mixSeconds >= 1200 ? sampleAt(samples, 600) : sampleAt(samples, Math.min(240, mixSeconds / 2));
const end = sampleAt(samples, mixSeconds);
const verdict = judge([
  [`back end at the end of the mix ≤ ${fmtMB(TARGETS.end)}`, end.back.rss, TARGETS.end],
  [`back end after the idle minutes ≤ ${fmtMB(TARGETS.idle)}`, run.idleEnd.back.rss, TARGETS.idle],
  [`back end peak (VmHWM) ≤ ${fmtMB(TARGETS.peak)}`, peak?.kib ?? NaN, TARGETS.peak],
  [`back end growth from ${(from.t / 60).toFixed(0)} min to the end ≤ ${fmtMB(TARGETS.growth)}`, end.back.rss - from.back.rss, TARGETS.growth],
  [`web process at the end of the mix ≤ ${fmtMB(TARGETS.webEnd)}`, end.web.rss, TARGETS.webEnd],
  [`web process after the idle minutes ≤ ${fmtMB(TARGETS.webIdle)}`, run.idleEnd.web.rss, TARGETS.webIdle],
]);
for (const r of verdict.rows) console.log(`target: ${r.name.padEnd(52)} ${fmtMB(r.value).padStart(8)} ${r.met ? "met" : "missed"}`);
if (options.timeline) {
  const rows = samples.filter((s, i) => i === 0 || Math.floor(s.t / 10) !== Math.floor(samples[i - 1].t / 10));
  writeFileSync(
    options.timeline,
    ["seconds,back_end_kib,back_end_hwm_kib,web_kib,web_hwm_kib", ...rows.map((s) => `${s.t.toFixed(0)},${s.back.rss},${s.back.hwm},${s.web.rss},${s.web.hwm}`)].join("\n") +
      "\n",
  );
}
console.log(`ratio: ${verdict.ratio.toFixed(3)}`);
