// The ingest panel's page memory with 4,000 thumbnails: a card of small real
// JPEGs copied through the card dialog of the real program, under the X
// display that bench/bench-ingest-panel provides (read its header).
import { mkdirSync, utimesSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { App } from "../../tests/e2e/lib/app.mjs";
import { chooseFolder } from "../../tests/e2e/lib/folder_dialog.mjs";
import { encodePictures, pageSteps, useEnglish } from "../../tests/e2e/lib/page.mjs";
import { summarise } from "../main-window/figures.mjs";
import { descendants, residentKiB } from "../main-window/procs.mjs";
import { findBin, parseOptions } from "../main-window/harness.mjs";

const VARIANTS = 16;

const parseArgs = (argv) =>
  parseOptions(
    argv,
    { rounds: 3, files: 4000, bin: null },
    {
      "--rounds": (o, v) => (o.rounds = Math.max(1, Number(v) | 0)),
      "--files": (o, v) => (o.files = Math.max(1, Number(v) | 0)),
      "--bin": (o, v) => (o.bin = resolve(v)),
    },
    "bench-ingest-panel [--rounds N] [--files N]",
  );

// The page's web process: the largest WebKitWebProcess under the program.
function webProcess(app) {
  const found = descendants(app.driver.pid).filter((p) => p.comm.startsWith("WebKitWebProces"));
  if (found.length === 0) throw new Error("no WebKitWebProcess under the program");
  return found.map((p) => p.pid).sort((a, b) => residentKiB(b) - residentKiB(a))[0];
}

// The resident size once it has stopped moving (WebKit frees in the background).
async function settledKiB(pid) {
  let last = residentKiB(pid);
  for (let i = 0; i < 20; i++) {
    await sleep(500);
    const now = residentKiB(pid);
    if (Math.abs(now - last) < 512) return now;
    last = now;
  }
  return last;
}

async function round(files) {
  let card;
  let drive;
  const app = await App.start({
    setup(dirs) {
      card = join(dirs.home, "PANEL_CARD");
      drive = join(dirs.home, "Panel Disk");
      mkdirSync(join(card, "DCIM", "100PANEL"), { recursive: true });
      mkdirSync(drive, { recursive: true });
    },
  });
  try {
    const steps = pageSteps(app);
    const pictures = await encodePictures(
      app,
      Array.from({ length: VARIANTS }, (_, v) => ({
        width: 900,
        height: 600,
        colour: `hsl(${(v * 360) / VARIANTS}, 70%, 50%)`,
        box: [40 + 30 * v, 60, 200, 120 + 10 * v],
      })),
    );
    // Five seconds apart, so that no shots make a burst.
    const base = Date.UTC(2026, 4, 4, 2, 0, 0);
    for (let i = 0; i < files; i++) {
      const path = join(card, "DCIM", "100PANEL", `DSC_${String(i + 1).padStart(5, "0")}.JPG`);
      writeFileSync(path, pictures[i % VARIANTS]);
      const at = (base + i * 5000) / 1000;
      utimesSync(path, at, at);
    }
    await useEnglish(app);
    const web = webProcess(app);

    await app.execute(`window.__MARLUN__.__emit("ingest-open", null); return true;`);
    await app.waitFor(`!!document.querySelector('.ig-dialog[aria-label="Choose a Card"]')`, { what: "the card chooser" });
    await chooseFolder(app, () => steps.click(".ig-dialog button", "Choose Folder…"), card);
    await app.waitFor(`!!document.querySelector(".ig-card-box")`, { what: "the card box", timeout: 120_000 });
    await steps.setValue(".ig-form input[list=ig-recent-shows]", "Panel Bench");
    await chooseFolder(app, () => steps.click(".ig-form .ig-row button", "Choose…", 0), drive);
    await app.waitFor(`document.querySelector(".ig-form .ig-path")?.textContent === ${JSON.stringify(drive)}`, { what: "the drive" });
    // Counted beside the panel: how many thumbnails came, and their pictures' bytes.
    await app.execute(
      `window.__thumbs = { n: 0, bytes: 0 };
       window.__MARLUN__.listen("ingest-thumb", (e) => { window.__thumbs.n += 1; window.__thumbs.bytes += e.payload.url.length; });
       return true;`,
    );
    const before = await settledKiB(web);
    const started = Date.now();
    await steps.click(".ig-footer button.primary", "Copy");
    await app.waitFor(`!!document.querySelector(".ig-panel .ig-light")`, { what: "the copy's end", timeout: 1_800_000 });
    const seconds = (Date.now() - started) / 1000;
    const thumbs = await app.execute(`return window.__thumbs;`);
    const held = await settledKiB(web);
    await steps.click(".ig-panel .ig-panel-head button", "Close");
    await app.waitFor(`!document.querySelector(".ig-panel")`, { what: "the panel closed" });
    const closed = await settledKiB(web);
    return { before, held, closed, thumbs, seconds };
  } finally {
    await app.close();
  }
}

const options = parseArgs(process.argv.slice(2));
process.env.MARLUN_PROGRAM = join(findBin("bench-ingest-panel", options.bin), "marlun-studio");
const rounds = [];
for (let r = 0; r < options.rounds; r++) {
  const one = await round(options.files);
  console.log(
    `round ${r + 1}: ${one.thumbs.n} thumbnails in ${one.seconds.toFixed(1)} s; web process ${(one.before / 1024).toFixed(1)} → ${(one.held / 1024).toFixed(1)} MB, ${(one.closed / 1024).toFixed(1)} MB once closed`,
  );
  rounds.push(one);
}
const median = (f) => summarise(rounds.map(f)).median;
const mb = (kib) => `${(kib / 1024).toFixed(1)} MB`;
const growth = median((r) => r.held - r.before);
const payloadKiB = median((r) => r.thumbs.bytes / 1024);
const row = (name, value) => console.log(`${name.padEnd(58)} ${value}`);
console.log(`card: ${options.files} JPEGs; medians of ${rounds.length} rounds`);
row("thumbnails the panel received", String(median((r) => r.thumbs.n)));
row("web process memory before the copy", mb(median((r) => r.before)));
row("web process memory with the panel's thumbnails", mb(median((r) => r.held)));
row("growth", `${mb(growth)} (${((growth * 1024) / options.files / 1024).toFixed(1)} KiB per thumbnail)`);
row("the thumbnails' own picture addresses (data: URLs)", mb(payloadKiB));
row("web process memory once the panel is closed", mb(median((r) => r.closed)));
// No other program shows this panel: the reference is the thumbnails' own
// bytes, the least a page that keeps them can hold.
console.log(`ratio: ${(growth / payloadKiB).toFixed(4)}`);
