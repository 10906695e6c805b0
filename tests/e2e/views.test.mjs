// Compare and cull in the real application, over a
// folder of generated photos; the ratings are read back from the library.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { App } from "./lib/app.mjs";
import { encodePictures, useEnglish } from "./lib/page.mjs";

const key = (code, k, mods = {}) =>
  `window.dispatchEvent(new KeyboardEvent("keydown", { code: ${JSON.stringify(code)}, key: ${JSON.stringify(k)},
     ctrlKey: ${!!mods.ctrl}, shiftKey: ${!!mods.shift}, altKey: ${!!mods.alt}, bubbles: true, cancelable: true })); return true;`;

describe("views over the main window", () => {
  let app;
  let key16;
  let ids = [];
  const press = (code, k, mods) => app.execute(key(code, k, mods));
  const rating = async (id) => (await app.invoke("item_detail", { lib: key16, id })).ok.item.rating;
  // Selects the four photos and opens the compare view on them.
  async function compareAllFour() {
    await app.execute(`document.activeElement?.blur(); return true;`);
    // The scan's last reload may come after the cells show: select until all four stay selected.
    await until(async () => {
      await press("KeyA", "a", { ctrl: true });
      await sleep(300);
      return (await app.execute(`return document.querySelectorAll(".ig-cell.selected").length;`)) === 4;
    }, "all four selected");
    await press("KeyC", "c");
  }
  async function until(check, what, timeout = 30_000) {
    const end = Date.now() + timeout;
    while (Date.now() < end) {
      if (await check()) return;
      await sleep(100);
    }
    assert.fail(`timed out waiting for ${what}`);
  }

  before(async () => {
    let photos;
    app = await App.start({
      setup(dirs) {
        photos = join(dirs.home, "Pictures", "views");
        mkdirSync(photos, { recursive: true });
      },
    });
    const encoded = await encodePictures(app, [
      { width: 600, height: 400, colour: "#c0392b" },
      { width: 600, height: 400, colour: "#27ae60" },
      { width: 600, height: 400, colour: "#2980b9" },
      { width: 600, height: 400, colour: "#8e44ad" },
    ]);
    encoded.forEach((bytes, i) => writeFileSync(join(photos, `p${i + 1}.jpg`), bytes));
    key16 = (await app.invoke("list_libraries")).ok.find((l) => l.current).key;
    await useEnglish(app);
    const added = await app.invoke("add_folder", { path: photos });
    assert.ok(added.ok, JSON.stringify(added));
    await app.waitFor(`document.querySelectorAll(".ig-scroller [data-index]").length === 4`, { what: "four items", timeout: 60_000 });
    const listed = await app.invoke("list_items", { lib: key16, folderId: added.ok.id, sort: "name", asc: true, offset: 0, limit: 10 });
    ids = listed.ok.map((i) => i.id);
  });
  after(async () => {
    await app?.close();
  });

  test("compare of four: two by two, '+' twice is 225 %, a digit rates, Ctrl+Z undoes", async () => {
    await compareAllFour();
    await app.waitFor(`!!document.querySelector('[data-testid="compare-grid"]')`, { what: "compare" });
    const grid = await app.execute(`const g = document.querySelector('[data-testid="compare-grid"]'); return [g.dataset.cols, g.dataset.rows, g.children.length];`);
    assert.deepEqual(grid, ["2", "2", 4]);
    await press("Equal", "+");
    await press("Equal", "+");
    assert.equal(await app.execute(`return document.querySelector('[data-testid="compare-title"]').textContent;`), "Comparing 4 photos · 225%");
    const first = Number(await app.execute(`return document.querySelector(".cmp-cell.is-active").dataset.id;`));
    await press("Digit3", "3");
    await until(async () => (await rating(first)) === 3, "the active photo rated 3");
    await press("KeyZ", "z", { ctrl: true });
    await until(async () => (await rating(first)) === 0, "the rating undone");
    await press("Escape", "Escape");
    await app.waitFor(`!document.querySelector('[data-testid="compare"]')`, { what: "compare closed" });
  });

  test("compare shows each photo's preview as the preview workers decoded it, in its own cell", async () => {
    await compareAllFour();
    await app.waitFor(`document.querySelectorAll('.cmp-cell canvas.cmp-img[data-src^="preview:"]').length === 4`, {
      what: "four previews on canvases",
      timeout: 60_000,
    });
    // A worker's bitmap is the page's own to read: the middle pixel of each.
    const cells = await app.execute(`return [...document.querySelectorAll(".cmp-cell")].map((cell) => {
      const shown = cell.querySelector("canvas.cmp-img");
      const probe = document.createElement("canvas");
      probe.width = shown.width;
      probe.height = shown.height;
      const g = probe.getContext("2d");
      g.drawImage(shown, 0, 0);
      const [r, gr, b] = g.getImageData(shown.width >> 1, shown.height >> 1, 1, 1).data;
      return { id: Number(cell.dataset.id), size: [shown.width, shown.height], rgb: [r, gr, b],
               imgs: cell.querySelectorAll("img").length };
    });`);
    const colours = { 0: [0xc0, 0x39, 0x2b], 1: [0x27, 0xae, 0x60], 2: [0x29, 0x80, 0xb9], 3: [0x8e, 0x44, 0xad] };
    await press("Escape", "Escape");
    assert.deepEqual(cells.map((c) => c.id).sort((a, b) => a - b), ids);
    for (const c of cells) {
      const want = colours[ids.indexOf(c.id)];
      assert.deepEqual(c.size, [600, 400], JSON.stringify(c));
      assert.equal(c.imgs, 0, "the thumbnail has gone");
      c.rgb.forEach((v, k) => assert.ok(Math.abs(v - want[k]) <= 12, `item ${c.id}: ${c.rgb} against ${want}`));
    }
    await app.waitFor(`!document.querySelector('[data-testid="compare"]')`, { what: "compare closed" });
  });

  test("cull: U shows the unrated, rating to the last stays there; labels by digit", async () => {
    await press("KeyK", "k");
    await app.waitFor(`!!document.querySelector('[data-testid="cull"]')`, { what: "cull" });
    await press("KeyU", "u");
    for (const digit of ["1", "2", "3", "4", "5"]) await press(`Digit${digit}`, digit);
    await until(async () => (await Promise.all(ids.map(rating))).every((r) => r > 0), "every photo rated");
    const text = await app.execute(`return document.querySelector('[data-testid="cull-progress"]').textContent;`);
    assert.equal(text, "4 / 4 · rated 4/4 · 0 left");
    const last = Number(await app.execute(`return document.querySelector('[data-testid="cull-stage"]').dataset.id;`));
    assert.equal(await rating(last), 5, "the fifth digit rated the last photo again");
    await press("Digit6", "6");
    await until(async () => (await app.invoke("item_detail", { lib: key16, id: last })).ok.item.label === "red", "the red label");
    await press("Escape", "Escape");
  });
});
