// A card copied through the real application: a generated card folder is
// chosen in the card dialog, copied to two folders and verified, the panel
// turns green with its summary and bursts, the bursts become folders in the
// sidebar, and copying the card again skips every file.
import assert from "node:assert/strict";
import { mkdirSync, readdirSync, readFileSync, statSync, utimesSync, writeFileSync } from "node:fs";
import { join, relative } from "node:path";
import { after, before, describe, test } from "node:test";
import { App } from "./lib/app.mjs";
import { chooseFolder } from "./lib/folder_dialog.mjs";
import { encodePictures, pageSteps, useEnglish } from "./lib/page.mjs";

const SHOW = "Lan & Minh";
// Three bursts of three near-identical shots 400 ms apart, ten minutes
// between bursts, and two single shots far from them.
const BASE_MS = Date.UTC(2026, 4, 4, 3, 0, 0);
const SHOTS = [];
for (const [g, colour] of ["#c0392b", "#2471a3", "#229954"].entries())
  for (let k = 0; k < 3; k++)
    SHOTS.push({ colour, box: [200 + 3 * k, 120, 160, 110], atMs: BASE_MS + g * 600_000 + k * 400, burst: g });
SHOTS.push({ colour: "#f1c40f", box: [20, 20, 60, 300], atMs: BASE_MS + 2_400_000 });
SHOTS.push({ colour: "#8e44ad", box: [500, 300, 100, 80], atMs: BASE_MS + 3_000_000 });
SHOTS.forEach((s, i) => (s.name = `IMG_${String(i + 1).padStart(4, "0")}.JPG`));

function filesUnder(dir) {
  const out = [];
  for (const entry of readdirSync(dir, { withFileTypes: true, recursive: true }))
    if (entry.isFile()) out.push(join(entry.parentPath ?? entry.path, entry.name));
  return out;
}

describe("card ingest", () => {
  let app;
  let steps;
  let card;
  let drives;
  let files;

  // The back end asks for the card-choosing dialog with this event.
  const askForDialog = () => app.execute(`window.__MARLUN__.__emit("ingest-open", null); return true;`);
  const dialogOpen = (title) => app.waitFor(`!!document.querySelector('.ig-dialog[aria-label="${title}"]')`, { what: `the "${title}" dialog` });

  async function chooseCard() {
    await askForDialog();
    await dialogOpen("Choose a Card");
    // Plain folders are no mounted cards: the list is empty.
    await app.waitFor(`[...document.querySelectorAll(".ig-dialog .sb-dialog-text")].some((p) => p.textContent.startsWith("No camera card found."))`, {
      what: "the empty card list",
    });
    await chooseFolder(app, () => steps.click(".ig-dialog button", "Choose Folder…"), card);
    await dialogOpen("Import from Card");
    await app.waitFor(`!!document.querySelector(".ig-card-box")`, { what: "the card box", timeout: 60_000 });
  }

  before(async () => {
    app = await App.start({
      setup(dirs) {
        card = join(dirs.home, "EOS_DIGITAL");
        drives = [join(dirs.home, "Studio Disk"), join(dirs.home, "Backup Disk")];
        mkdirSync(join(card, "DCIM", "100CANON"), { recursive: true });
        for (const d of drives) mkdirSync(d, { recursive: true });
      },
    });
    steps = pageSteps(app);
    const pictures = await encodePictures(
      app,
      SHOTS.map((s) => ({ width: 640, height: 427, colour: s.colour, box: s.box })),
    );
    files = SHOTS.map((s, i) => {
      const path = join(card, "DCIM", "100CANON", s.name);
      writeFileSync(path, pictures[i]);
      // No EXIF: the card's times are the files' times.
      utimesSync(path, s.atMs / 1000, s.atMs / 1000);
      return path;
    });
    await useEnglish(app);
  });
  after(async () => {
    await app?.close();
  });

  test("a chosen folder is copied to two places, verified, and its bursts found and grouped", async () => {
    await chooseCard();
    assert.equal((await steps.text(".ig-card-name"))[0], "EOS_DIGITAL");
    assert.match((await steps.text(".ig-card-box .ig-dim"))[0], /^11 photos · 0 videos · /);
    await steps.setValue(".ig-form input[list=ig-recent-shows]", SHOW);
    for (const [i, drive] of drives.entries()) {
      await chooseFolder(app, () => steps.click(".ig-form .ig-row button", "Choose…", i), drive);
      await app.waitFor(`document.querySelectorAll(".ig-form .ig-path")[${i}]?.textContent === ${JSON.stringify(drive)}`, {
        what: `destination ${i + 1} shown`,
      });
    }
    assert.equal((await steps.text(".ig-footer .ig-problem")).length, 0, "no form problem left");
    await steps.click(".ig-footer button.primary", "Copy");

    await app.waitFor(`!document.querySelector(".ig-dialog")`, { what: "the dialog closed" });
    await app.waitFor(`!!document.querySelector(".ig-panel .ig-light")`, { what: "the panel's light", timeout: 180_000 });
    assert.equal((await steps.text(".ig-panel .ig-light-title"))[0], "Safe to format");
    assert.equal((await steps.text(".ig-panel .ig-light"))[0], "Safe to formatEvery file is in 2 places and verified.");
    const lines = await steps.text(".ig-panel .ig-line");
    assert.ok(lines.some((l) => /^Copied 11 · already there 0 · \d+(\.\d+)? MB\/s · /.test(l)), JSON.stringify(lines));
    assert.ok(lines.some((l) => l.startsWith("3 bursts (9 photos).")), JSON.stringify(lines));
    assert.equal((await steps.text(".ig-panel .ig-panel-title"))[0], `Copied EOS_DIGITAL → ${SHOW}`);
    // A safe card is not offered again from the panel.
    assert.ok(!(await steps.text(".ig-panel-foot button")).includes("Copy Again"));

    // Each drive holds one copy of every card file, byte for byte.
    for (const drive of drives) {
      const copies = filesUnder(drive).filter((p) => p.endsWith(".JPG"));
      assert.deepEqual(copies.map((p) => p.split("/").pop()).sort(), SHOTS.map((s) => s.name).sort(), drive);
      for (const copy of copies) {
        const original = files.find((f) => f.endsWith("/" + copy.split("/").pop()));
        assert.ok(readFileSync(copy).equals(readFileSync(original)), relative(drive, copy));
      }
    }
    // The card is only read.
    assert.deepEqual(filesUnder(card).sort(), [...files].sort());
    for (const [i, f] of files.entries()) assert.equal(Math.round(statSync(f).mtimeMs), SHOTS[i].atMs);

    await steps.click(".ig-panel button", "Group into folders");
    await app.waitForToast("Grouped 3 bursts into folders.", {
      what: "the grouped notice",
    });
    await app.waitFor(`[...document.querySelectorAll(".ig-panel button")].some((b) => b.textContent === "Grouped" && b.disabled)`, {
      what: "the button marked grouped",
    });
    // The parent (its nine photos) and its three burst folders.
    await app.waitFor(
      `(() => { const t = document.querySelector(".sidebar").textContent;
         return t.includes("Folders(4)") && t.includes(${JSON.stringify(`Bursts – ${SHOW}9`)}); })()`,
      { what: "the burst folders in the sidebar" },
    );
    const key = (await app.invoke("list_libraries")).ok.find((l) => l.current).key;
    const folders = (await app.invoke("list_vfolders", { lib: key })).ok;
    const parent = folders.find((f) => f.parentId === null);
    assert.equal(parent.name, `Bursts – ${SHOW}`);
    assert.deepEqual(
      folders.filter((f) => f.parentId === parent.id).map((f) => [f.name.replace(/ · .* · /, " · "), f.itemCount]),
      [["01 · 3 photos", 3], ["02 · 3 photos", 3], ["03 · 3 photos", 3]],
    );
  });

  test("copying the card again skips every file", async () => {
    await chooseCard();
    assert.match((await steps.text(".ig-note")).join(" "), /Already copied to 2 places and verified/);
    // The show is taken from the card's last copy; the drives from the settings.
    await app.waitFor(`document.querySelector(".ig-form input[list=ig-recent-shows]")?.value === ${JSON.stringify(SHOW)}`, {
      what: "the show filled in",
    });
    assert.deepEqual(await steps.text(".ig-form .ig-path"), drives);
    // The copies and their sidecars, with their times: a skipped file is not written.
    const copies = () =>
      drives.flatMap((d) =>
        filesUnder(d)
          .filter((p) => /\.(JPG|xmp)$/i.test(p))
          .sort()
          .map((p) => [p, statSync(p).mtimeMs]),
      );
    const before = copies();
    assert.equal(before.length, 4 * SHOTS.length);
    await steps.click(".ig-footer button.primary", "Copy Again");
    await app.waitFor(`!document.querySelector(".ig-dialog")`, { what: "the dialog closed" });
    // The new panel replaces the card's old one.
    await app.waitFor(
      `document.querySelectorAll(".ig-panel").length === 1 && [...document.querySelectorAll(".ig-panel .ig-line")].some((l) => l.textContent.startsWith("Copied 0 · already there 11 · "))`,
      { what: "the second copy's summary", timeout: 180_000 },
    );
    assert.equal((await steps.text(".ig-panel .ig-light-title"))[0], "Safe to format");
    assert.deepEqual(copies(), before, "no copy was written again");
  });
});
