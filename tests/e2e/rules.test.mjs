// The smart-folder rule editor in the real application: a folder of two rule
// groups is built in the dialog, its live count shows, the folder finds the
// right photos, and the dialog opened again shows the same rules.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { App } from "./lib/app.mjs";
import { addScannedFolder, currentKey, pageOf, until, writePhotos } from "./lib/page.mjs";

const PHOTOS = [
  { name: "beach-1.jpg", seed: 1 },
  { name: "beach-2.png", seed: 2 },
  { name: "city-3.jpg", seed: 3 },
  { name: "city-4.png", seed: 4 },
  { name: "forest-5.jpg", seed: 5 },
];
// (name contains "beach" or name contains "city") and type is jpg.
const WANT = ["beach-1.jpg", "city-3.jpg"];

// The editor's state as the user sees it: per group its two selects, per row
// its field, operator and values.
const FORM = `
  return [...document.querySelectorAll(".se-dialog .se-group")].map((g) => ({
    mode: g.querySelector('.se-group-head select[aria-label="Match"]').value,
    truth: g.querySelector('.se-group-head select[aria-label="of the following are"]').value,
    rows: [...g.querySelectorAll(".se-row")].map((r) => {
      const [field, op] = r.querySelectorAll(":scope > select");
      return { field: field.value, op: op.value, values: [...r.querySelectorAll(".se-value input, .se-value select")].map((e) => e.value) };
    }),
  }));`;

describe("smart folder rules", () => {
  let app;
  let page;
  let key;
  let ids;

  before(async () => {
    let dir;
    app = await App.start({
      setup(dirs) {
        dir = join(dirs.home, "Pictures", "mixed");
      },
    });
    page = pageOf(app);
    await writePhotos(app, dir, PHOTOS);
    key = await currentKey(app);
    ({ ids } = await addScannedFolder(app, key, dir, PHOTOS.length));
    await page.english();
  });
  after(async () => {
    await app?.close();
  });

  test("a folder of two groups: count, result and the same rules when opened again", async () => {
    // The page may show its sidebar before its keys are bound: press until the dialog is there.
    await until(async () => {
      await page.press("KeyN", "N", { ctrl: true, alt: true, shift: true });
      return app.execute("return !!document.querySelector('.se-dialog .se-row');");
    }, "the new smart folder dialog");

    await page.fill(".se-dialog .se-name input", "Beach or city JPEGs");
    // First group: any of two name rules.
    await page.fill(".se-row .se-value input", "beach", 0);
    await page.click('.se-row button[aria-label="Add rule"]');
    await until(() => app.execute("return document.querySelectorAll('.se-row').length === 2;"), "the second rule");
    await page.fill(".se-row .se-value input", "city", 1);
    await page.fill('.se-group-head select[aria-label="Match"]', "any", 0);
    // Second group: the type is jpg.
    await page.click(".se-group-head button", "Add group");
    await until(() => app.execute("return document.querySelectorAll('.se-group').length === 2;"), "the second group");
    await page.fill(".se-row > select:first-of-type", "ext", 2);
    await until(() => app.execute("return !!document.querySelectorAll('.se-row')[2]?.querySelector('.se-value input');"), "the type field");
    await page.fill(".se-row .se-value input", "jpg", 2);

    await app.waitFor(`document.querySelector(".se-found")?.textContent === "Found ${WANT.length} item(s)"`, {
      what: "the live count",
      timeout: 60_000,
    });
    const entered = await app.execute(FORM);
    assert.deepEqual(entered, [
      {
        mode: "any",
        truth: "true",
        rows: [
          { field: "name", op: "contains", values: ["beach"] },
          { field: "name", op: "contains", values: ["city"] },
        ],
      },
      { mode: "all", truth: "true", rows: [{ field: "ext", op: "is", values: ["jpg"] }] },
    ]);
    await page.click(".se-dialog .sb-dialog-buttons button", "Create");
    await app.waitFor("!document.querySelector('.se-dialog')", { what: "the dialog to close" });

    // The folder is listed and shows what its rules find.
    const smart = await until(async () => {
      const listed = (await app.invoke("list_smart_folders", { lib: key })).ok ?? [];
      return listed.find((s) => s.name === "Beach or city JPEGs");
    }, "the new smart folder");
    await page.click(`.sb-row[data-smart="${smart.id}"]`);
    const want = WANT.map((n) => ids[n]).sort((a, b) => a - b);
    await until(async () => {
      const shown = (await page.shownIds()).filter((x) => x !== null).sort((a, b) => a - b);
      return JSON.stringify(shown) === JSON.stringify(want);
    }, "the smart folder's two photos in the grid");

    // Opened again from the folder's menu: the same groups, rows and values.
    await app.execute(
      `document.querySelector('.sb-row[data-smart="${smart.id}"]').dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 120, clientY: 300 })); return true;`,
    );
    await page.click(".ctx-row", "Edit Rules");
    await app.waitFor("!!document.querySelector('.se-dialog .se-row')", { what: "the rule editor again" });
    assert.equal(await app.execute("return document.querySelector('.se-dialog .se-name input').value;"), "Beach or city JPEGs");
    assert.deepEqual(await app.execute(FORM), entered);
    await app.waitFor(`document.querySelector(".se-found")?.textContent === "Found ${WANT.length} item(s)"`, {
      what: "the count again",
      timeout: 60_000,
    });
  });
});
