// The duplicate finder in the real application: an identical copy in a second
// folder is found and trashed by Merge, and Ctrl+Z brings it back; the scan
// scopes say what they scan, and a selection of fewer than two asks for more; resized
// copies of one picture are found as similar, the largest kept, and the
// similarity slider regroups them.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { isDeepStrictEqual } from "node:util";
import { after, before, describe, test } from "node:test";
import { App } from "./lib/app.mjs";
import { addScannedFolder, currentKey, pageOf, until, writePhotos } from "./lib/page.mjs";

// One picture at three sizes, and another picture.
const PHOTOS = [
  { name: "orig.jpg", seed: 21 },
  { name: "small.jpg", seed: 21, width: 320, height: 240 },
  { name: "big.png", seed: 21, width: 960, height: 720 },
  { name: "other.png", seed: 22 },
];

// Per listed group: its rows' names, and the one marked to keep.
const GROUPS = `
  return [...document.querySelectorAll(".dup-dialog .dup-group")].map((g) => ({
    names: [...g.querySelectorAll(".dup-row .dup-name")].map((n) => n.textContent).sort(),
    keep: [...g.querySelectorAll(".dup-row.keep .dup-name")].map((n) => n.textContent),
  }));`;

describe("duplicate finder", () => {
  let app;
  let page;
  let key;
  const ids = {};
  const trashed = async (id) => (await app.invoke("item_detail", { lib: key, id })).ok.item.trashed;
  const groups = () => app.execute(GROUPS);

  async function openFinder(scan = "Scan All", opens = true) {
    await page.click('.sb-tool[aria-label="Add"]');
    await page.click(".ctx-row", "Find Duplicated Items");
    // The sub-menu opens when the pointer rests on its row.
    await until(async () => {
      await app.execute(
        `const row = [...document.querySelectorAll(".ctx-row")].find((r) => r.textContent.startsWith("Find Duplicated Items"));
         row?.dispatchEvent(new MouseEvent("mouseover", { bubbles: true, relatedTarget: document.body }));
         return true;`,
      );
      return app.execute(`return [...document.querySelectorAll(".ctx-sub .ctx-row")].some((r) => r.textContent.startsWith("Scan All"));`);
    }, "the scan sub-menu");
    await page.click(".ctx-sub .ctx-row", scan);
    if (opens) await app.waitFor("!!document.querySelector('.dup-dialog .dup-card')", { what: "the duplicate finder" });
  }

  before(async () => {
    let dir;
    let second;
    app = await App.start({
      setup(dirs) {
        dir = join(dirs.home, "Pictures", "shoot");
        second = join(dirs.home, "Pictures", "backup");
      },
    });
    page = pageOf(app);
    await writePhotos(app, dir, PHOTOS);
    key = await currentKey(app);
    Object.assign(ids, (await addScannedFolder(app, key, dir, PHOTOS.length)).ids);
    // The copy comes later, from another folder: the first one stays the one to keep.
    mkdirSync(second, { recursive: true });
    writeFileSync(join(second, "copy.jpg"), readFileSync(join(dir, "orig.jpg")));
    Object.assign(ids, (await addScannedFolder(app, key, second, 1)).ids);
    // Identical files are found by their content hash, taken after the scan.
    await until(async () => ((await app.invoke("duplicate_groups", { lib: key, limit: 100 })).ok ?? []).length === 1, "the copy's content hash");
    await page.english();
  });
  after(async () => {
    await app?.close();
  });

  test("identical files: the first is kept, Merge trashes the copy and undo restores it", async () => {
    await openFinder();
    await page.click(".dup-dialog .dup-card", "Identical files");
    await app.waitFor("document.querySelectorAll('.dup-dialog .dup-group').length === 1", { what: "one group of identical files" });
    assert.deepEqual(await groups(), [{ names: ["copy.jpg", "orig.jpg"], keep: ["orig.jpg"] }]);
    assert.match(await page.text('[data-testid="dup-selected"]'), /^Selected 1 file\(s\)/);

    await page.click(".dup-dialog .sb-dialog-buttons button", "Merge");
    await app.waitFor(`/^Merge completed! 1 file\\(s\\) moved to Trash/.test(document.querySelector('[data-testid="dup-done"]')?.textContent ?? "")`, {
      what: "the merge report",
    });
    assert.equal(await trashed(ids["copy.jpg"]), true);
    assert.equal(await trashed(ids["orig.jpg"]), false);

    await page.click(".dup-dialog .sb-dialog-buttons button", "Done");
    await app.waitFor("!document.querySelector('.dup-dialog')", { what: "the finder to close" });
    await app.execute("document.activeElement?.blur(); return true;");
    await page.press("KeyZ", "z", { ctrl: true });
    await until(async () => (await trashed(ids["copy.jpg"])) === false, "the copy restored");
  });

  test("its scopes: fewer than two selected says so; the dialog names the whole library, the selection or the whole list", async () => {
    const scope = () => app.execute(`return document.querySelector(".dup-dialog p.sb-dialog-text")?.textContent ?? null;`);
    const selected = () => app.execute(`return document.querySelectorAll(".ig-cell.selected").length;`);
    const cancel = async () => {
      await page.click(".dup-dialog .sb-dialog-buttons button", "Cancel");
      await app.waitFor("!document.querySelector('.dup-dialog')", { what: "the finder to close" });
    };
    // Nothing selected: a click on the grid's background clears the selection.
    await until(async () => {
      await app.execute(`document.querySelector(".ig-scroller")?.dispatchEvent(new MouseEvent("click", { bubbles: true })); return true;`);
      return (await selected()) === 0;
    }, "no selection");
    await openFinder("Scan Selected Items", false);
    await app.waitForToast("Select at least 2 photos to scan", {
      what: "the toast that asks for two",
    });
    assert.equal(await app.execute(`return !!document.querySelector(".dup-dialog");`), false);

    await app.execute("document.activeElement?.blur(); return true;");
    await until(async () => {
      await page.press("KeyA", "a", { ctrl: true });
      return (await selected()) === 5;
    }, "all five selected");
    await openFinder("Scan Selected Items");
    assert.equal(await scope(), "Choose how to scan (5 selected items):");
    await cancel();
    await openFinder("Scan Current List");
    assert.equal(await scope(), "Choose how to scan (current list: 5 items):");
    await cancel();
    await openFinder("Scan All");
    assert.equal(await scope(), "Choose how to scan (whole library):");
    await cancel();
  });

  test("similar photos: the largest is kept and the slider regroups", async () => {
    await openFinder();
    await page.click(".dup-dialog .dup-card", "Similar photos");
    await app.waitFor("document.querySelectorAll('.dup-dialog .dup-group').length === 1", {
      what: "one group of similar photos",
      timeout: 120_000,
    });
    assert.deepEqual(await groups(), [{ names: ["big.png", "copy.jpg", "orig.jpg", "small.jpg"], keep: ["big.png"] }]);
    assert.match(await page.text('[data-testid="dup-selected"]'), /^Selected 3 file\(s\)/);

    // At the top of the scale only near-equal hashes group: the small copy leaves.
    await page.fill('.dup-slider input[type="range"]', "1");
    await until(
      async () => isDeepStrictEqual(await groups(), [{ names: ["big.png", "copy.jpg", "orig.jpg"], keep: ["big.png"] }]),
      "the regrouped list without the small copy",
    );
    await page.fill('.dup-slider input[type="range"]', "0.8");
    await until(async () => (await groups())[0]?.names.includes("small.jpg"), "the small copy back in the group");
    // Nothing was trashed by looking.
    for (const name of ["orig.jpg", "small.jpg", "big.png", "copy.jpg"]) assert.equal(await trashed(ids[name]), false, name);
  });
});
