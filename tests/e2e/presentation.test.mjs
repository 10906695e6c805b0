// Grayscale in the real application: the display takes the colour out of the
// grid's and the presentation's pictures and gives it back. (Full screen needs
// a window manager: the presentation's full-screen cases are in the pins file.)
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { App } from "./lib/app.mjs";
import { addScannedFolder, currentKey, keyScript, useEnglish, writePhotos } from "./lib/page.mjs";

describe("grayscale", () => {
  let app;
  const press = (code, k, mods) => app.execute(keyScript(code, k, mods));
  const filterOf = (css) => app.execute(`const el = document.querySelector(arguments[0]); return el ? getComputedStyle(el).filter : null;`, css);

  before(async () => {
    app = await App.start();
    const dir = join(app.dirs.home, "Pictures", "show");
    await writePhotos(app, dir, [
      { name: "red.jpg", width: 320, height: 240, colour: "#cc2222" },
      { name: "blue.jpg", width: 320, height: 240, colour: "#2244cc" },
    ]);
    await addScannedFolder(app, await currentKey(app), dir, 2);
    await useEnglish(app);
    await app.waitFor(`document.querySelectorAll(".ig-scroller [data-index] .ig-thumb img").length === 2`, { what: "two thumbnails" });
  });
  after(async () => {
    await app?.close();
  });

  test("grayscale takes the colour out of the grid and the presentation, and gives it back", async () => {
    await app.execute(`document.activeElement?.blur(); return true;`);
    await press("KeyG", "g", { ctrl: true, alt: true });
    await app.waitFor(`document.body.classList.contains("is-grayscale")`, { what: "the grayscale class" });
    assert.equal(await filterOf(".ig-scroller .ig-thumb img"), "grayscale(1)");
    await press("F5", "F5");
    await app.waitFor(`!!document.querySelector('[data-testid="presentation"] img')`, { what: "the presentation's picture" });
    assert.equal(await filterOf('[data-testid="presentation"] img'), "grayscale(1)");
    await press("Escape", "Escape");
    await app.waitFor(`!document.querySelector('[data-testid="presentation"]')`, { what: "the presentation closed" });
    await press("KeyG", "g", { ctrl: true, alt: true });
    await app.waitFor(`!document.body.classList.contains("is-grayscale")`, { what: "grayscale off" });
    assert.equal(await filterOf(".ig-scroller .ig-thumb img"), "none");
  });
});
