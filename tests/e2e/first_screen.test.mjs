// The main window's first screen in the real application: started again on the same folders,
// the window paints the grid's first pictures before the main view is up, each where the grid
// then draws it, and takes them away once the grid's own are on screen. How much sooner they
// come is bench-mainwindow's to measure.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, describe, test } from "node:test";
import { App } from "./lib/app.mjs";
import { encodePictures } from "./lib/page.mjs";

const PLACEMENT = "marlun-quarn.grid-placement.v1";

// Whether the page's local storage on disk (its database or the log before it) holds `key`:
// the page writes it there on a timer of its own.
function stored(dirs, key) {
  const folder = join(dirs.data, "marlun-studio", "localstorage");
  if (!existsSync(folder)) return false;
  return readdirSync(folder).some((f) => readFileSync(join(folder, f)).includes(key));
}

// The grid's pictures in view, by URL: each one's box in the window once it has loaded.
const GRID_PICTURES = `
  const out = {};
  for (const img of document.querySelectorAll(".ig-scroller img.ig-img")) {
    if (!img.complete || img.naturalWidth === 0) continue;
    const r = img.closest(".ig-thumb").getBoundingClientRect();
    out[img.getAttribute("src")] = [r.left, r.top, r.width, r.height];
  }
  return out;`;

describe("the first screen", () => {
  let app;
  after(async () => {
    await app?.close();
  });

  test("a second start paints the grid's first pictures where the grid draws them, then hands over", async () => {
    let photos;
    app = await App.start({
      setup(dirs) {
        photos = join(dirs.home, "Pictures", "first");
        mkdirSync(photos, { recursive: true });
      },
    });
    // Portraits, panoramas and squares: the justified rows are not a plain grid.
    const shapes = [
      [640, 480],
      [480, 720],
      [900, 300],
      [500, 500],
      [720, 480],
      [400, 640],
      [800, 450],
      [600, 600],
    ];
    const encoded = await encodePictures(
      app,
      shapes.map(([width, height], i) => ({ width, height, colour: `hsl(${i * 45}, 60%, 50%)`, boxes: [[20, 20, 60, 40]] })),
    );
    encoded.forEach((bytes, i) => writeFileSync(join(photos, `p${i}.jpg`), bytes));
    const added = await app.invoke("add_folder", { path: photos });
    assert.ok(added.ok, JSON.stringify(added));
    // The grid shows every picture, and has kept where it draws them.
    await app.waitFor(`Object.keys((() => { ${GRID_PICTURES} })()).length === ${shapes.length}`, {
      timeout: 60_000,
      what: "the grid's pictures",
    });
    await app.waitFor(`localStorage.getItem(${JSON.stringify(PLACEMENT)}) !== null`, { what: "the grid's placement" });
    for (let i = 0; i < 100 && !stored(app.dirs, PLACEMENT); i++) await new Promise((r) => setTimeout(r, 100));
    assert.ok(stored(app.dirs, PLACEMENT), "the placement reached the page's storage on disk");
    const home = app.home;
    await app.close({ keep: true });

    app = await App.start({ home });
    await app.waitFor(`performance.getEntriesByName("marlun:first-grid").length > 0`, { timeout: 60_000, what: "the grid" });
    const marks = await app.execute(`
      const at = (name) => performance.getEntriesByName(name)[0] ?? null;
      return { cells: at("marlun:first-screen")?.detail ?? null };`);
    const cells = marks.cells;
    assert.ok(cells, "the second start painted a first screen");
    assert.equal(cells.length, shapes.length, JSON.stringify(cells));

    await app.waitFor(`Object.keys((() => { ${GRID_PICTURES} })()).length === ${shapes.length}`, { what: "the grid's pictures" });
    const grid = await app.execute(GRID_PICTURES);
    for (const cell of cells) {
      const box = grid[cell.src];
      assert.ok(box, `the grid shows ${cell.src}: ${JSON.stringify(Object.keys(grid))}`);
      const placed = [cell.left, cell.top, cell.width, cell.height];
      assert.ok(
        placed.every((v, i) => Math.abs(v - box[i]) < 0.5),
        `${cell.src}: first screen ${JSON.stringify(placed)}, grid ${JSON.stringify(box)}`,
      );
    }
    await app.waitFor(`document.querySelector(".first-screen") === null`, { what: "the first screen to go" });
  });
});
