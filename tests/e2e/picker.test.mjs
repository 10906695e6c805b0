// The folder picker in the real application: the selection goes into a new
// folder made by typing its name, a folder is found by its name typed without
// diacritics, and a locked folder is shown locked and cannot be picked. A
// Quick Access entry inside locked folders asks each password, top-most
// first, then shows its photos.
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
    await app.waitForToast(/Trip picks/, {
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

  const unlockWith = async (name, password) => {
    await app.waitFor(`document.querySelector(".pw-dialog .sb-dialog-title")?.textContent === ${JSON.stringify(name)}`, {
      what: `the password of ${name} asked`,
      state: `document.querySelector(".pw-dialog .sb-dialog-title")?.textContent ?? "no dialog"`,
    });
    await page.fill('.pw-dialog input[type="password"]', password);
    await page.click(".pw-dialog button", "Unlock");
  };

  test("a locked folder shows locked in the picker and Enter leaves it unpicked", async () => {
    const vault = (await app.invoke("create_vfolder", { lib: key, parentId: null, name: "Vault" })).ok;
    assert.deepEqual(await app.invoke("vfolder_lock_set", { id: vault.id, password: "vault-pw", hint: "" }), { ok: null });
    await page.press("Escape", "Escape");
    await openPicker({ ctrl: true }, "the go-to-folder picker");
    await typeSearch("vault");
    await app.waitFor(`document.querySelector(".picker-row")?.getAttribute("aria-disabled") === "true"`, {
      what: "Vault listed as locked",
      state: `document.querySelector(".picker-list")?.innerHTML`,
    });
    await enter();
    await page.click(".picker-row", "Vault");
    assert.ok(await app.execute("return !!document.querySelector('.picker-dialog');"), "the picker stays open");
    await page.press("Escape", "Escape", {}, "document.querySelector('.picker-dialog .picker-search')");
    await app.waitFor("!document.querySelector('.picker-dialog')", { what: "the picker to close" });
  });

  test("a Quick Access entry inside a locked folder asks Inbox's password, then its own, then shows its photos", async () => {
    const inbox = (await app.invoke("create_vfolder", { lib: key, parentId: null, name: "Inbox" })).ok;
    const sub2 = (await app.invoke("create_vfolder", { lib: key, parentId: inbox.id, name: "Sub2" })).ok;
    const two = Object.values(ids).slice(0, 2);
    assert.ok((await app.invoke("add_to_vfolder", { lib: key, id: sub2.id, ids: two })).ok);
    assert.deepEqual(await app.invoke("set_quick_access", { lib: key, kind: "vfolder", ids: [sub2.id], on: true }), { ok: null });
    // A lock cannot be put inside a closed one: Sub2's first.
    assert.deepEqual(await app.invoke("vfolder_lock_set", { id: sub2.id, password: "sub2-pw", hint: "" }), { ok: null });
    assert.deepEqual(await app.invoke("vfolder_lock_set", { id: inbox.id, password: "inbox-pw", hint: "" }), { ok: null });
    const entry = `.sb-quick[data-quick="vfolder:${sub2.id}"]`;
    await app.waitFor(`!!document.querySelector(${JSON.stringify(entry)})`, { what: "Sub2 in Quick Access" });
    await page.click(entry);
    await unlockWith("Inbox", "inbox-pw");
    await unlockWith("Sub2", "sub2-pw");
    await app.waitFor(`!document.querySelector(".pw-dialog") && !!document.querySelector(${JSON.stringify(entry + ".active")})`, {
      what: "Sub2 opened",
      timeout: 60_000,
    });
    await app.waitFor(`document.querySelectorAll(".ig-scroller [data-index]").length === 2`, {
      what: "Sub2's two photos",
      state: `document.querySelectorAll(".ig-scroller [data-index]").length`,
    });
    assert.deepEqual((await page.shownIds()).slice().sort((a, b) => a - b), two.slice().sort((a, b) => a - b));
  });
});
