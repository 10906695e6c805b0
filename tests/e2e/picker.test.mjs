// The folder picker in the real application: the selection goes into a new
// folder made by typing its name, and a folder is found by its name typed
// without diacritics.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { App } from "./lib/app.mjs";
import { addScannedFolder, currentKey, pageOf, until, writePhotos } from "./lib/page.mjs";

const PHOTOS = [
  { name: "a-1.jpg", seed: 11 },
  { name: "b-2.jpg", seed: 12 },
  { name: "c-3.jpg", seed: 13 },
];

describe("folder picker", () => {
  let app;
  let page;
  let key;
  let ids;
  const vfolderItems = async (id) =>
    ((await app.invoke("query_ids", { lib: key, query: { scope: { type: "vFolder", id } } })).ok ?? []).slice().sort((a, b) => a - b);
  const vfolders = async () => (await app.invoke("list_vfolders", { lib: key })).ok ?? [];

  async function openPicker(mods, what) {
    await app.execute("document.activeElement?.blur(); return true;");
    await until(async () => {
      if (!(await app.execute("return !!document.querySelector('.picker-dialog');"))) await page.press("KeyJ", "j", mods);
      return app.execute("return !!document.querySelector('.picker-dialog .picker-search');");
    }, what);
  }
  const typeSearch = (text) => page.fill(".picker-dialog .picker-search", text);
  const enter = () => page.press("Enter", "Enter", {}, "document.querySelector('.picker-dialog .picker-search')");

  before(async () => {
    let dir;
    app = await App.start({
      setup(dirs) {
        dir = join(dirs.home, "Pictures", "days");
      },
    });
    page = pageOf(app);
    await writePhotos(app, dir, PHOTOS);
    key = await currentKey(app);
    ({ ids } = await addScannedFolder(app, key, dir, PHOTOS.length));
    assert.ok((await app.invoke("create_vfolder", { lib: key, parentId: null, name: "Ngày 1" })).ok);
    assert.ok((await app.invoke("create_vfolder", { lib: key, parentId: null, name: "Other" })).ok);
    await page.english();
    await page.click('.sb-row[data-system="all"]');
    await app.waitFor(`document.querySelectorAll(".ig-scroller [data-index]").length === ${PHOTOS.length}`, { what: "the photos in the grid" });
  });
  after(async () => {
    await app?.close();
  });

  test("the selection goes into a folder made by typing its name", async () => {
    await app.execute("document.activeElement?.blur(); return true;");
    await page.press("ArrowRight", "ArrowRight");
    await page.press("ArrowRight", "ArrowRight", { shift: true });
    const chosen = (await page.shownIds()).slice(0, 2).sort((a, b) => a - b);
    await openPicker({ ctrl: true, shift: true }, "the add-to-folder picker");
    assert.match(await page.text(".picker-dialog .sb-dialog-title"), /\b2\b/);
    await typeSearch("Trip picks");
    await app.waitFor(`[...document.querySelectorAll(".picker-row .picker-label")].some((l) => l.textContent.includes("Trip picks"))`, {
      what: "the row that makes the folder",
    });
    // The typed name matches no folder: the only row makes it.
    assert.equal(await app.execute("return document.querySelectorAll('.picker-row').length;"), 1);
    await enter();
    await app.waitFor("!document.querySelector('.picker-dialog')", { what: "the picker to close" });
    const made = await until(async () => (await vfolders()).find((f) => f.name === "Trip picks"), "the new folder");
    await until(async () => JSON.stringify(await vfolderItems(made.id)) === JSON.stringify(chosen), "the two photos in the new folder");
    await app.waitFor(`[...document.querySelectorAll(".toast-text")].some((t) => t.textContent.includes("Trip picks"))`, {
      what: "the toast naming the folder",
    });
    assert.ok(Object.values(ids).length === PHOTOS.length);
  });

  test('"ngay" finds "Ngày 1" and Enter goes there', async () => {
    await page.press("Escape", "Escape");
    await openPicker({ ctrl: true }, "the go-to-folder picker");
    await typeSearch("ngay");
    await app.waitFor(`[...document.querySelectorAll(".picker-row .picker-label")].map((l) => l.textContent).join("|") === "Ngày 1"`, {
      what: "only Ngày 1 listed",
      state: `JSON.stringify({ search: document.querySelector(".picker-dialog .picker-search")?.value, rows: [...document.querySelectorAll(".picker-row .picker-label")].map((l) => l.textContent) })`,
    });
    await enter();
    await app.waitFor("!document.querySelector('.picker-dialog')", { what: "the picker to close" });
    const target = (await vfolders()).find((f) => f.name === "Ngày 1");
    await app.waitFor(`!!document.querySelector('.sb-row.active[data-vfolder="${target.id}"]')`, {
      what: "the folder Ngày 1 shown",
    });
  });
});
