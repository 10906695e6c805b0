// A stored action with a shortcut, run on three selected photos of the real
// library, undone, run again, and still there after the program restarts.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { App } from "./lib/app.mjs";
import { encodePictures } from "./lib/page.mjs";

const ACTIONS_KEY = "marlun-quarn.actions.v1";
const ACTION = { id: "ae2eaction1", name: "Four stars", shortcut: "Alt+KeyR", steps: [{ kind: "rating", value: 4 }] };

describe("an action with a shortcut", () => {
  let app;
  let key16;
  let ids = [];
  const press = (code, k, mods = {}) =>
    app.execute(`window.dispatchEvent(new KeyboardEvent("keydown", { code: ${JSON.stringify(code)}, key: ${JSON.stringify(k)},
      ctrlKey: ${!!mods.ctrl}, shiftKey: ${!!mods.shift}, altKey: ${!!mods.alt}, bubbles: true, cancelable: true })); return true;`);
  const ratings = async () =>
    Promise.all(ids.map(async (id) => (await app.invoke("item_detail", { lib: key16, id })).ok.item.rating));
  async function until(check, what, timeout = 30_000) {
    const end = Date.now() + timeout;
    let last;
    while (Date.now() < end) {
      last = await check();
      if (last) return last;
      await sleep(100);
    }
    assert.fail(`timed out waiting for ${what}`);
  }
  const same = (want) => async () => JSON.stringify(await ratings()) === JSON.stringify(want);
  async function selectAll() {
    await app.execute(`document.activeElement?.blur(); return true;`);
    // The scan's last reload may come after the cells show: select until all three stay selected.
    await until(async () => {
      await press("KeyA", "a", { ctrl: true });
      await sleep(300);
      return (await app.execute(`return document.querySelectorAll(".ig-cell.selected").length;`)) === 3;
    }, "all three selected");
  }

  before(async () => {
    let photos;
    app = await App.start({
      setup(dirs) {
        photos = join(dirs.home, "Pictures", "actions");
        mkdirSync(photos, { recursive: true });
      },
    });
    const encoded = await encodePictures(app, [
      { width: 500, height: 400, colour: "#c0392b" },
      { width: 500, height: 400, colour: "#27ae60" },
      { width: 500, height: 400, colour: "#2980b9" },
    ]);
    encoded.forEach((bytes, i) => writeFileSync(join(photos, `a${i + 1}.jpg`), bytes));
    key16 = (await app.invoke("list_libraries")).ok.find((l) => l.current).key;
    await app.reloadWith({ [ACTIONS_KEY]: JSON.stringify([ACTION]) }, `!!document.querySelector(".sidebar")`);
    const added = await app.invoke("add_folder", { path: photos });
    assert.ok(added.ok, JSON.stringify(added));
    await app.waitFor(`document.querySelectorAll(".ig-scroller [data-index]").length === 3`, { what: "three items", timeout: 60_000 });
    const listed = await app.invoke("list_items", { lib: key16, folderId: added.ok.id, sort: "name", asc: true, offset: 0, limit: 10 });
    ids = listed.ok.map((i) => i.id);
    assert.equal(ids.length, 3);
  });
  after(async () => {
    await app?.close();
  });

  test("its shortcut rates the three, Ctrl+Z undoes all three, both last past a restart", async () => {
    assert.deepEqual(await ratings(), [0, 0, 0]);
    await selectAll();
    await press("KeyR", "r", { alt: true });
    await until(same([4, 4, 4]), "the three rated 4");
    await press("KeyZ", "z", { ctrl: true });
    await until(same([0, 0, 0]), "the three undone in one step");
    await press("KeyR", "r", { alt: true });
    await until(same([4, 4, 4]), "the three rated 4 again");

    const home = app.home;
    await app.close({ keep: true });
    app = await App.start({ home });
    assert.deepEqual(await ratings(), [4, 4, 4], "the ratings stay in the library");
    const stored = JSON.parse(await app.execute(`return localStorage.getItem(arguments[0]);`, ACTIONS_KEY));
    assert.deepEqual(stored, [ACTION], "the action stays with its shortcut");
    await app.waitFor(`document.querySelectorAll(".ig-scroller [data-index]").length === 3`, { what: "three items again", timeout: 60_000 });
    await selectAll();
    await press("Digit0", "0");
    await until(same([0, 0, 0]), "the three cleared");
    await press("KeyR", "r", { alt: true });
    await until(same([4, 4, 4]), "the shortcut working after the restart");
  });
});
