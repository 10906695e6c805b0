// The "Client Proofing" board with hundreds of albums: its first paint, its
// minute tick and what it asks the proofing service in its first minute;
// started by bench/bench-proof-board (read its header).
import { spawnSync } from "node:child_process";
import { copyFileSync, existsSync, utimesSync } from "node:fs";
import { join, resolve } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { App, DATA_FOLDER } from "../../tests/e2e/lib/app.mjs";
import { currentKey, until, useEnglish, writePhotos } from "../../tests/e2e/lib/page.mjs";
import { albumSettings, pairWith, startProofFake } from "../../tests/e2e/lib/proof_service.mjs";
import { summarise } from "../main-window/figures.mjs";
import { findBin, loadAverage, parseOptions, placeLibrary } from "../main-window/harness.mjs";

const FINISHED = "Hoàn thiện";
const MINUTE_MS = 60_000;
const LIBRARY = "library.sqlite";

// Each album's place in the pipeline, by its number modulo 10: three waiting
// for the client, two with an applied round, one pending round (of every
// third such), one closed, and three with finished photos: under review,
// changes asked and approved.
function plan(n) {
  const kinds = ["link", "link", "link", "picked", "picked", "pending", "closed", "reviewing", "changes", "approved"];
  return Array.from({ length: n }, (_, i) => {
    const kind = kinds[i % 10];
    // Pending rounds get applied by the window's own poll; a few keep the first minute honest.
    return kind === "pending" && i % 30 !== 5 ? "picked" : kind;
  });
}

const needsFinals = (kind) => kind === "reviewing" || kind === "changes" || kind === "approved";
const pad = (i) => String(i).padStart(3, "0");

const CREATE = (title, folderKey) => ({
  album: albumSettings({ title }),
  source: { key: folderKey, at: folderKey, name: "show" },
});

const submission = (seq, photo) => ({
  seq,
  submittedAt: Date.now(),
  client: { id: "c1", displayName: "Lan" },
  rev: seq,
  pickedCount: 1,
  photos: [{ photoId: photo.id, quarnItemId: photo.item, fileName: photo.fileName, heart: true }],
});

async function invokeOk(app, name, args) {
  const r = await app.invoke(name, args);
  if (!("ok" in r)) throw new Error(`${name}: ${JSON.stringify(r.err)}`);
  return r.ok;
}

const idle = (app) =>
  until(async () => {
    const s = await app.invoke("proof_status");
    return s.ok && s.ok.busyAlbum === null;
  }, "no album job running", 120_000);

// Every item of the library by its path below `root`.
async function itemsByPath(app, root, count) {
  return until(async () => {
    const rows = (await app.invoke("query_items", { query: { scope: { type: "all" }, filter: {}, sort: "name", asc: true }, offset: 0, limit: count + 100 })).ok;
    if (!Array.isArray(rows) || rows.length < count) return false;
    return new Map(rows.map((r) => [r.path.slice(root.length + 1), r.id]));
  }, `${count} scanned photos`);
}

/**
 * One library with `n` albums of one tiny photo each, published to the fake
 * and brought to their planned state; written to `dir`/library.sqlite, with
 * the one-album library beside it. Answers both paths and the making's time.
 */
async function makeLibraries(bin, fake, n, dir) {
  const started = Date.now();
  const kinds = plan(n);
  const root = join(dir, "show");
  const home = join(dir, "maker");
  let app = await App.start({ keyring: true, home });
  try {
    await pairWith(app, fake);
    const key = await currentKey(app);
    // Each album's photo in a folder of its own, so its finished photos are its own.
    for (let j = 0; j < n; j++) await writePhotos(app, join(root, `a${pad(j)}`), [{ name: `p${pad(j)}.jpg`, width: 64, height: 48, seed: j + 1 }]);
    let finals = 0;
    const settled = new Date(Date.now() - 3_600_000);
    for (const [j, kind] of kinds.entries()) {
      if (!needsFinals(kind)) continue;
      const at = join(root, `a${pad(j)}`, FINISHED);
      await writePhotos(app, at, [{ name: `p${pad(j)}.jpg`, width: 64, height: 48, seed: 5000 + j }]);
      utimesSync(join(at, `p${pad(j)}.jpg`), settled, settled);
      finals++;
    }
    const folder = await invokeOk(app, "add_folder", { path: root });
    const ids = await itemsByPath(app, root, n + finals);
    const folderKey = `f:${folder.id}`;
    const albums = [];
    for (let j = 0; j < n; j++) {
      const item = ids.get(`a${pad(j)}/p${pad(j)}.jpg`);
      if (!item) throw new Error(`no item for album ${j}`);
      const id = await invokeOk(app, "proof_create_album", { lib: key, ids: [item], req: CREATE(`Album ${pad(j)}`, folderKey) });
      // The album's upload job makes it at the service and publishes it.
      await idle(app);
      albums.push(id);
    }
    const listed = await invokeOk(app, "proof_albums", { withCodes: false });
    const unpublished = listed.filter((a) => a.status !== "published");
    if (unpublished.length > 0) throw new Error(`${unpublished.length} albums not published (${unpublished[0].status})`);
    const remoteOf = new Map(listed.map((a) => [a.id, a.remoteId]));
    const onFake = new Map((await fake.control("GET", "albums")).map((a) => [a.id, a]));
    const photoOf = (j) => onFake.get(remoteOf.get(albums[j])).photos[0];
    // Applied rounds: the client's round, then Update.
    for (const [j, kind] of kinds.entries()) {
      if (kind !== "picked" && !needsFinals(kind)) continue;
      await fake.control("POST", `albums/${remoteOf.get(albums[j])}/submissions`, submission(1, photoOf(j)));
      await idle(app);
      await app.invoke("proof_update", { albumId: albums[j] });
    }
    for (const [j, kind] of kinds.entries()) {
      if (!needsFinals(kind)) continue;
      const sent = await invokeOk(app, "proof_final_send", { albumId: albums[j] });
      if (!(sent.sent > 0)) throw new Error(`album ${j}: no finished photo sent (${JSON.stringify(sent)})`);
      const remote = remoteOf.get(albums[j]);
      const [final] = await fake.control("GET", `albums/${remote}/finals`);
      if (kind === "changes") await fake.control("POST", `albums/${remote}/final/review`, { photoId: final.photoId, version: final.version, verdict: "changes", note: "sáng hơn" });
      if (kind === "approved") await fake.control("POST", `albums/${remote}/final/approve`, {});
    }
    await idle(app);
  } finally {
    await app.close({ keep: true });
  }
  app = null;
  const data = join(home, "data", DATA_FOLDER);
  const base = join(dir, LIBRARY);
  // The program is ended without a checkpoint: its log comes along and is folded in.
  for (const tail of ["", "-wal"]) if (existsSync(join(data, LIBRARY + tail))) copyFileSync(join(data, LIBRARY + tail), base + tail);
  sql(base, "PRAGMA wal_checkpoint(TRUNCATE);");
  const ids = plan(n)
    .map((kind, j) => (kind === "closed" ? j : -1))
    .filter((j) => j >= 0);
  // Nothing closes an album from this side: the closed ones are marked so here.
  sql(base, `UPDATE proof_albums SET status='closed' WHERE title IN (${ids.map((j) => `'Album ${pad(j)}'`).join(",")});`);
  const one = join(dir, "one.sqlite");
  copyFileSync(base, one);
  sql(one, "PRAGMA foreign_keys=ON; DELETE FROM proof_albums WHERE title <> 'Album 000';");
  // The pending rounds arrive after the library was saved: each round's window finds them new.
  const onFake = new Map((await fake.control("GET", "albums")).map((a) => [a.title, a]));
  for (const [j, kind] of plan(n).entries()) {
    if (kind !== "pending") continue;
    const a = onFake.get(`Album ${pad(j)}`);
    await fake.control("POST", `albums/${a.id}/submissions`, submission(1, a.photos[0]));
  }
  return { base, one, seconds: (Date.now() - started) / 1000 };
}

function sql(file, text) {
  const r = spawnSync("sqlite3", [file, text], { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`sqlite3: ${r.stderr}`);
}

// Installed before the click: the board's minute timer is kept, and its runs counted.
const WRAP_MINUTE = `
  window.__tickFns = [];
  window.__ticked = 0;
  const plain = window.setInterval;
  window.setInterval = function (fn, ms, ...rest) {
    if (ms !== ${MINUTE_MS} || typeof fn !== "function") return plain.call(window, fn, ms, ...rest);
    window.__tickFns.push(fn);
    return plain.call(window, () => (window.__ticked++, fn()), ms, ...rest);
  };
  return true;`;

// One run of the board's minute timer, from inside an event handler: React
// then renders and commits the update in the microtask that follows, so the
// time to this function's next step is the render's, then the next frame.
const TIME_TICK = `
  const fn = window.__tickFns[0];
  const b = document.createElement("button");
  b.hidden = true;
  b.addEventListener("click", () => fn());
  document.body.append(b);
  const t0 = performance.now();
  b.dispatchEvent(new MouseEvent("click"));
  await null;
  const rendered = performance.now() - t0;
  const frame = await new Promise((r) => requestAnimationFrame(() => r(performance.now() - t0)));
  b.remove();
  return { rendered, frame };`;

// The click on the sidebar's entry, then every frame until the rows are in the
// DOM (the first frame that finds them: the render's share), then the frame
// after them; and on until the rows of the albums with finished photos show
// their step (their finals answered and drawn).
const TIME_OPEN = `
  window.__open = null;
  window.__finalsMs = null;
  const entry = document.querySelector('.sb-row[data-system="proofing"]');
  if (!entry) return false;
  const [want, finals] = arguments;
  const t0 = performance.now();
  const drawn = () => document.querySelectorAll('.pg-row[data-step="3"], .pg-row[data-step="4"]').length >= finals;
  const settle = () => (drawn() ? (window.__finalsMs = performance.now() - t0) : requestAnimationFrame(settle));
  const tick = () => {
    if (document.querySelectorAll(".pg-row").length < want) return requestAnimationFrame(tick);
    const dom = performance.now() - t0;
    requestAnimationFrame(() => {
      window.__open = { paint: performance.now() - t0, dom };
      settle();
    });
  };
  entry.click();
  requestAnimationFrame(tick);
  return true;`;

// A request's route: its method and path with ids and file names as "*".
function route(r) {
  const path = r.target.split("?")[0];
  const parts = path.split("/").map((s, i, all) => (i > 0 && /\d|^[a-z]{1,3}_|\./.test(s) && !/^v\d+$/.test(s) && all[i - 1] !== "" ? "*" : s));
  return `${r.method} ${parts.join("/")}`;
}

function countRoutes(log) {
  const out = new Map();
  for (const r of log) out.set(route(r), (out.get(route(r)) ?? 0) + 1);
  return [...out].sort((a, b) => b[1] - a[1]);
}

async function round(lib, fake, albums, { minute, finals = 0 }) {
  const app = await App.start({
    keyring: true,
    setup: (dirs) => placeLibrary(dirs, lib),
  });
  try {
    await pairWith(app, fake);
    await useEnglish(app);
    await app.waitFor(`!!document.querySelector('.sb-row[data-system="proofing"]')`, { what: "the sidebar's Client Proofing" });
    const listed = await invokeOk(app, "proof_albums", { withCodes: true });
    const shown = listed.filter((a) => a.status !== "deleted").length;
    if (shown !== albums) throw new Error(`the library lists ${shown} albums, not ${albums}`);
    await app.execute(WRAP_MINUTE);
    const before = (await fake.control("GET", "log")).length;
    if (!(await app.execute(TIME_OPEN, albums, finals))) throw new Error("no Client Proofing entry");
    const opened = Date.now();
    const { paint, dom } = await app.waitFor(`window.__open`, { what: "the board's rows", timeout: 120_000 });
    if (!minute) return { paint, dom };
    const finalsMs = await app.waitFor(`window.__finalsMs`, { what: "the rows' finished-photo steps", timeout: 60_000 });
    await sleep(Math.max(0, opened + MINUTE_MS - Date.now()));
    const log = (await fake.control("GET", "log")).slice(before);
    // The minute's own tick has run; then it is timed, run by hand a few times.
    await app.waitFor(`window.__ticked >= 1`, { what: "the board's minute tick", timeout: 15_000 });
    const timers = await app.execute(`return window.__tickFns.length;`);
    if (timers !== 1) throw new Error(`${timers} minute timers started with the board, not one`);
    const ticks = [];
    for (let k = 0; k < 5; k++) {
      await sleep(200);
      ticks.push(await app.run(TIME_TICK));
    }
    const rows = await app.execute(`return document.querySelectorAll(".pg-row").length;`);
    return { paint, dom, finalsMs, log, ticks, rows };
  } finally {
    await app.close();
  }
}

async function main() {
  const o = parseOptions(
    process.argv.slice(2),
    { rounds: 3, albums: 300, bin: null },
    {
      "--rounds": (x, v) => (x.rounds = Math.max(1, Number(v) | 0)),
      "--albums": (x, v) => (x.albums = Math.max(2, Number(v) | 0)),
      "--bin": (x, v) => (x.bin = resolve(v)),
    },
    "bench-proof-board [--rounds N] [--albums N]",
  );
  const bin = findBin("bench-proof-board", o.bin, ["marlun-fake-proof"]);
  process.env.MARLUN_PROGRAM = join(bin, "marlun-studio");
  const dir = process.env.TMPDIR ?? "/tmp";
  const fake = await startProofFake(["--lifetime", "7200", "--max-requests", "5000000"]);
  try {
    console.log(`bench-proof-board: ${o.albums} albums, ${o.rounds} rounds; load ${loadAverage()}`);
    const made = await makeLibraries(bin, fake, o.albums, dir);
    if (!existsSync(made.base)) throw new Error("no library made");
    console.log(`  library made in ${made.seconds.toFixed(0)} s (${countKinds(plan(o.albums))}); load ${loadAverage()}`);
    const paint = [];
    const dom = [];
    const settled = [];
    const ref = [];
    const rendered = [];
    const framed = [];
    const requests = [];
    for (let r = 0; r < o.rounds; r++) {
      const big = await round(made.base, fake, o.albums, { minute: true, finals: plan(o.albums).filter(needsFinals).length });
      const small = await round(made.one, fake, 1, { minute: false });
      paint.push(big.paint);
      dom.push(big.dom);
      settled.push(big.finalsMs);
      ref.push(small.paint);
      rendered.push(...big.ticks.map((t) => t.rendered));
      framed.push(...big.ticks.map((t) => t.frame));
      requests.push(countRoutes(big.log));
      const ticks = big.ticks.map((t) => t.rendered.toFixed(0)).join(", ");
      console.log(
        `  round ${r + 1}: first paint ${big.paint.toFixed(0)} ms (${big.rows} rows; in the DOM at ${big.dom.toFixed(0)} ms, finals drawn at ${big.finalsMs.toFixed(0)} ms), 1 album ${small.paint.toFixed(0)} ms; ticks ${ticks} ms; ${big.log.length} requests in the first minute; load ${loadAverage()}`,
      );
    }
    const m = (xs) => summarise(xs).median;
    console.log(`first paint, ${o.albums} albums (click → rows painted)   ${m(paint).toFixed(0).padStart(6)} ms`);
    console.log(`  of which the rows in the DOM                 ${m(dom).toFixed(0).padStart(6)} ms`);
    console.log(`first paint, 1 album (reference)               ${m(ref).toFixed(0).padStart(6)} ms`);
    console.log(`click → every album's finished-photo step drawn ${m(settled).toFixed(0).padStart(5)} ms`);
    console.log(`minute tick: to the end of its render          ${m(rendered).toFixed(1).padStart(6)} ms (${rendered.length} ticks)`);
    console.log(`minute tick: to the next frame                 ${m(framed).toFixed(1).padStart(6)} ms`);
    console.log(`requests to the service in the board's first minute (median of ${requests.length} rounds):`);
    const routes = new Set(requests.flatMap((x) => x.map(([k]) => k)));
    const per = [...routes].map((k) => [k, m(requests.map((x) => x.find(([q]) => q === k)?.[1] ?? 0))]).sort((a, b) => b[1] - a[1]);
    for (const [k, n] of per) console.log(`  ${String(n).padStart(6)}  ${k}`);
    console.log(`  ${String(m(requests.map((x) => x.reduce((s, [, n]) => s + n, 0)))).padStart(6)}  in all`);
    console.log(`load after the run: ${loadAverage()}`);
    console.log(`ratio: ${(m(paint) / m(ref)).toFixed(2)}`);
  } finally {
    fake.fake.kill();
  }
}

function countKinds(kinds) {
  const c = new Map();
  for (const k of kinds) c.set(k, (c.get(k) ?? 0) + 1);
  return [...c].map(([k, n]) => `${n} ${k}`).join(", ");
}

main().catch((e) => {
  console.error(`bench-proof-board: ${e.stack ?? e}`);
  process.exit(1);
});
