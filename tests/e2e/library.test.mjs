// The library tools in the real application: every entry of the library
// menu, the smart-folder icons and the three "Add to Other Library" entries
// open their dialogs and reach their commands.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { App } from "./lib/app.mjs";
import { addScannedFolder, currentKey, pageOf, until, writePhotos } from "./lib/page.mjs";

const OTHER = "Wedding";

describe("library tools", () => {
  let app;
  let page;
  let key;
  let vfolder;
  let smart;
  let group;
  let itemId;

  const contextMenu = (css) =>
    app.execute(
      `document.querySelector(arguments[0]).dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 120, clientY: 200 })); return true;`,
      css,
    );
  // Hover the parent and click the child in one go: redraws may rebuild the menu between two steps.
  const pickSubMenu = (parent, child) =>
    app.waitFor(
      `(() => { const rows = () => [...document.querySelectorAll(".ctx-row")];
         rows().find((r) => r.textContent.trim() === ${JSON.stringify(parent)})?.dispatchEvent(new MouseEvent("mouseover", { bubbles: true }));
         const row = rows().find((r) => r.textContent.trim() === ${JSON.stringify(child)});
         if (!row || row.getAttribute("aria-disabled") === "true") return false;
         row.click();
         return true; })()`,
      { what: `${parent} › ${child}` },
    );
  const dialogText = () => app.execute(`return document.querySelector(".sb-otherlib")?.textContent ?? null;`);

  before(async () => {
    app = await App.start();
    page = pageOf(app);
    key = await currentKey(app);
    const made = await app.invoke("create_library", { name: OTHER });
    assert.ok(made.ok, JSON.stringify(made));
    const dir = join(app.dirs.home, "shoot");
    await writePhotos(app, dir, [{ name: "a.jpg", width: 64, height: 48, colour: "#3366cc" }]);
    const scanned = await addScannedFolder(app, key, dir, 1);
    itemId = scanned.ids["a.jpg"];
    vfolder = (await app.invoke("create_vfolder", { lib: key, name: "Trips" })).ok;
    smart = (await app.invoke("create_smart_folder", { lib: key, name: "Stars", isGroup: false })).ok;
    group = (await app.invoke("create_tag_group", { lib: key, name: "People" })).ok;
    assert.ok(vfolder && smart && group);
    await page.english();
  });
  after(async () => {
    await app?.close();
  });

  test("Switch Library... lists the library files and marks the open one", async () => {
    await page.click(".sb-library");
    await page.click('.sb-libmenu [data-action="switch"]');
    await app.waitFor(`document.querySelectorAll(".sb-switchlib-row").length === 2`, { what: "the two library files" });
    const rows = await app.execute(
      `return [...document.querySelectorAll(".sb-switchlib-row")].map((r) => [r.querySelector(".sb-switchlib-name").textContent, r.getAttribute("aria-selected")]);`,
    );
    assert.deepEqual(rows, [
      ["Marlun", "true"],
      [OTHER, "false"],
    ]);
    assert.equal(await app.execute(`return [...document.querySelectorAll(".sb-switchlib button")].find((b) => b.textContent === "Open").disabled;`), true);
    await page.click(".sb-switchlib button", "Cancel");
    await app.waitFor(`!document.querySelector(".sb-switchlib")`, { what: "the dialog closed" });
  });

  test("a smart folder's icon is picked, stored and shown", async () => {
    const before = await app.execute(`return document.querySelector('[data-smart="${smart.id}"] .sb-icon').outerHTML;`);
    await contextMenu(`.sb-row[data-smart="${smart.id}"]`);
    await page.click(".ctx-row", "Change Icon...");
    await page.click('.sb-icons [data-icon="Heart"]');
    await until(async () => (await app.invoke("smart_folder_icons")).ok?.[smart.id] === "Heart", "the stored icon");
    await app.waitFor(`document.querySelector('[data-smart="${smart.id}"] .sb-icon').outerHTML !== ${JSON.stringify(before)}`, {
      what: "the new icon in the sidebar",
    });
  });

  test("a virtual folder is added to the other library and the summary says so", async () => {
    const added = await app.invoke("add_to_vfolder", { lib: key, id: vfolder.id, ids: [itemId] });
    assert.equal(added.ok, 1, JSON.stringify(added));
    await contextMenu(`.sb-row[data-vfolder="${vfolder.id}"]`);
    await pickSubMenu("Add to Other Library ...", OTHER);
    await app.waitFor(`document.querySelector(".sb-otherlib")?.textContent.includes("Add the folder “Trips”")`, { what: "the question" });
    await page.click(".sb-otherlib button", "Add");
    await app.waitFor(`document.querySelector(".sb-otherlib [role=status]")?.textContent === "Added “Trips” to “${OTHER}”: 1 item, 1 folder."`, {
      what: "the summary",
      state: `document.querySelector(".sb-otherlib")?.textContent`,
    });
    await page.click(".sb-otherlib button", "Close");
  });

  test("the item menu and the tag group menu open the dialog for their scope", async () => {
    await page.click(`.sb-row[data-system="all"]`);
    await app.waitFor(`!!document.querySelector('.ig-scroller [data-index="0"]')`, { what: "the item in the grid" });
    await app.execute(`document.querySelector('.ig-scroller [data-index="0"]').click(); return true;`);
    await contextMenu(`.ig-scroller [data-index="0"]`);
    await pickSubMenu("Add to Other Library ...", OTHER);
    await until(async () => (await dialogText())?.includes(`Add 1 selected item(s) to the library “${OTHER}”?`), "the items question");
    await page.click(".sb-otherlib button", "Cancel");
    await app.waitFor(`!document.querySelector(".sb-otherlib")`, { what: "the dialog closed" });

    await page.click(`.sb-row[data-system="allTags"]`);
    await app.waitFor(`!!document.querySelector('[data-group="${group.id}"]')`, { what: "the tag group" });
    await contextMenu(`[data-group="${group.id}"]`);
    await pickSubMenu("Add to Other Library ...", OTHER);
    await until(async () => (await dialogText())?.includes(`Add the tag group “People” and its tags to the library “${OTHER}”?`), "the group question");
    await page.click(".sb-otherlib button", "Cancel");
  });

  test("Empty cache and reload empties the caches, reloads and tells the freed size once", async () => {
    await page.click(".sb-library");
    await page.click('.sb-libmenu [data-action="emptyCache"]');
    await app.waitForToast(/^Cache emptied: .+ freed \(.+ files\)\. Thumbnails are made again as you browse\.$/, {
      what: "the notice after the reload",
      timeout: 60_000,
    });
    assert.equal(await app.execute(`return sessionStorage.getItem("quarn.cacheEmptied");`), null);
  });
  // Last: the application stays locked afterwards.
  test("the application menu opens card ingest, the guides and the lock screen", async () => {
    const menu = async (label) => {
      await page.click(".app-menu-button");
      await page.click(".ctx-row", label);
    };
    await menu("Import from Card...");
    await app.waitFor(`document.querySelector(".ig-dialog")?.getAttribute("aria-label") === "Choose a Card"`, { what: "the card chooser" });
    await app.execute(`[...document.querySelectorAll(".ig-dialog .sb-dialog-buttons button")].at(-1).click(); return true;`);
    await app.waitFor(`!document.querySelector(".ig-dialog")`, { what: "the card chooser closed" });
    await menu("Guides");
    await app.waitFor(`!!document.querySelector('[data-testid="guides"]')`, { what: "the guides" });
    await page.press("Escape", "Escape");
    const enabled = await app.invoke("app_lock_enable", { password: "pw-1234", hint: "" });
    assert.ok(enabled.ok, JSON.stringify(enabled));
    await menu("Lock Now");
    await until(async () => (await app.invoke("app_lock_status")).ok?.locked === true, "the application locked");
  });
});
