// From "Create client selection link…" on every photo of a 5,000-item library
// to an enabled "Create link"; started by bench/bench-proof-link (read its header).
import { spawn, spawnSync } from "node:child_process";
import { existsSync, renameSync } from "node:fs";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { App } from "../../tests/e2e/lib/app.mjs";
import { keyScript, useEnglish } from "../../tests/e2e/lib/page.mjs";
import { summarise } from "../main-window/figures.mjs";
import { findBin, loadAverage, parseOptions, placeLibrary } from "../main-window/harness.mjs";

const SEED = 7;

function library(bin, items) {
  const dir = process.env.TMPDIR ?? "/tmp";
  const file = join(dir, `lib-${items}.sqlite`);
  if (existsSync(file)) return file;
  const made = spawnSync(join(bin, "marlun-genlib"), ["--items", String(items), "--seed", String(SEED), "--root", join(dir, "photos"), "--files", `${file}.making`], {
    stdio: "inherit",
  });
  if (made.status !== 0) throw new Error(`marlun-genlib failed (${made.status})`);
  renameSync(`${file}.making`, file);
  return file;
}

// The fake service for the whole run: its address and a way to ask it for invites.
async function startFake(bin) {
  const fake = spawn(join(bin, "marlun-fake-proof"), ["--lifetime", "3600"], { stdio: ["ignore", "pipe", "inherit"] });
  const [url, token] = await new Promise((done, fail) => {
    const got = [];
    createInterface({ input: fake.stdout }).on("line", (line) => {
      got.push(line.trim());
      if (got.length === 2) done(got);
    });
    fake.once("exit", (code) => fail(new Error(`marlun-fake-proof ended (${code})`)));
  });
  const invite = async () => {
    const r = await fetch(`${new URL(url).origin}/control/invites`, { method: "POST", headers: { "X-Control-Token": token } });
    return (await r.json()).code;
  };
  return { fake, url, invite };
}

// In the page: the menu row clicked, then every frame until "Create link" is enabled.
const TIME_DIALOG = `
  window.__benchMs = null;
  const row = [...document.querySelectorAll(".ctx-row")].find((e) => e.textContent.trim().startsWith("Create client selection link"));
  if (!row) return false;
  const t0 = performance.now();
  const ready = () => [...document.querySelectorAll(".proof-dialog button.primary")].some((b) => b.textContent === "Create link" && !b.disabled);
  const tick = () => (ready() ? (window.__benchMs = performance.now() - t0) : requestAnimationFrame(tick));
  row.click();
  requestAnimationFrame(tick);
  return true;`;

// The reference: what the dialog waits for, through the same bridge, nothing drawn.
const TIME_CALLS = `
  const invoke = window.__MARLUN__.invoke;
  const ids = arguments[0];
  const t0 = performance.now();
  await invoke("proof_status", {});
  await invoke("proof_packages", {});
  await invoke("proof_albums", { withCodes: true });
  for (let offset = 0; ; offset += 5000) {
    const page = await invoke("query_items", { query: { scope: { type: "all" }, filter: { onlyIds: ids }, sort: "title", asc: true }, offset, limit: 5000 });
    if (page.length < 5000) break;
  }
  await invoke("proof_suggest_cover", { ids });
  return performance.now() - t0;`;

async function round(lib, fake, items) {
  const app = await App.start({
    keyring: true,
    setup: (dirs) => placeLibrary(dirs, lib),
  });
  try {
    const paired = await app.invoke("proof_pair_invite", { serverUrl: fake.url, inviteCode: await fake.invite() });
    if (!paired.ok) throw new Error(`pairing: ${JSON.stringify(paired.err)}`);
    // Exactly `items` photos shown: the rest go to the library's trash.
    const all = { scope: { type: "all" }, filter: {}, sort: "name", asc: true };
    const shown = (await app.invoke("query_ids", { query: all })).ok;
    if (!Array.isArray(shown) || shown.length < items) throw new Error(`the library shows ${shown?.length} photos, fewer than ${items}`);
    if (shown.length > items && !(await app.invoke("trash_items", { ids: shown.slice(items) })).ok) throw new Error("the extra photos were not trashed");
    await useEnglish(app);
    await app.waitFor(`document.querySelectorAll(".ig-scroller [data-index] img").length > 0`, { what: "the grid", timeout: 120_000 });
    await app.execute(`document.activeElement?.blur(); return true;`);
    await app.execute(keyScript("KeyA", "a", { ctrl: true }));
    const ids = (await app.invoke("query_ids", { query: all })).ok;
    if (ids.length !== items) throw new Error(`${ids.length} photos shown, not ${items}`);
    await app.execute(
      `document.querySelector('.ig-scroller [data-index="0"]').dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 400, clientY: 300 })); return true;`,
    );
    await app.waitFor(`[...document.querySelectorAll(".ctx-row")].some((e) => e.textContent.trim().startsWith("Create client selection link"))`, { what: "the item menu" });
    if (!(await app.execute(TIME_DIALOG))) throw new Error("no menu row");
    const dialog = await app.waitFor(`window.__benchMs`, { what: "an enabled Create link", timeout: 300_000 });
    const summary = await app.execute(`return document.querySelector("[data-testid=proof-summary]")?.textContent ?? "";`);
    const calls = await app.run(`return (async () => { ${TIME_CALLS} })();`, ids);
    return { dialog, calls, summary, selected: ids.length };
  } finally {
    await app.close();
  }
}

async function main() {
  const o = parseOptions(
    process.argv.slice(2),
    { rounds: 5, items: 5000, bin: null },
    {
      "--rounds": (x, v) => (x.rounds = Math.max(1, Number(v) | 0)),
      "--items": (x, v) => (x.items = Math.max(1, Number(v) | 0)),
      "--bin": (x, v) => (x.bin = resolve(v)),
    },
    "bench-proof-link [--rounds N] [--items N]",
  );
  const bin = findBin("bench-proof-link", o.bin, ["marlun-genlib", "marlun-fake-proof"]);
  process.env.MARLUN_PROGRAM = join(bin, "marlun-studio");
  // A generated library shows about one photo in three of its items (raw and
  // JPEG pairs and their companions): made large enough to show o.items.
  const lib = library(bin, Math.ceil(o.items * 3.3));
  const fake = await startFake(bin);
  try {
    console.log(`bench-proof-link: ${o.items.toLocaleString("en-US")} selected photos, ${o.rounds} rounds; load ${loadAverage()}`);
    const dialog = [];
    const calls = [];
    for (let r = 0; r < o.rounds; r++) {
      const one = await round(lib, fake, o.items);
      dialog.push(one.dialog);
      calls.push(one.calls);
      console.log(`  round ${r + 1}: ${one.selected} selected; dialog ${one.dialog.toFixed(0)} ms, its calls alone ${one.calls.toFixed(0)} ms (${one.summary})`);
    }
    const m = (xs) => summarise(xs).median;
    console.log(`menu click → enabled "Create link"          ${m(dialog).toFixed(0).padStart(6)} ms`);
    console.log(`the same calls through the bridge, no view  ${m(calls).toFixed(0).padStart(6)} ms`);
    console.log(`load after the run: ${loadAverage()}`);
    console.log(`ratio: ${(m(dialog) / m(calls)).toFixed(2)}`);
  } finally {
    fake.fake.kill();
  }
}

main().catch((e) => {
  console.error(`bench-proof-link: ${e.stack ?? e}`);
  process.exit(1);
});
