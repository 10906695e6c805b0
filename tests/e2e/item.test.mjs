// The item window in the real application, with a panorama far wider than the
// screen: Ctrl+O opens it, "1" shows the file's own pixels, the wheel zooms
// about the pointer, a drag pans, and Escape closes the window.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { App } from "./lib/app.mjs";
import { addScannedFolder, currentKey, encodePictures, keyScript, until } from "./lib/page.mjs";

const WIDTH = 12000;
const HEIGHT = 400;

// Where the picture is drawn, whether the full picture has replaced the first
// one, and the zoom readout.
const SHOWN = `
  const img = document.querySelector('[data-testid="item-picture"]');
  if (!img) return null;
  const r = img.getBoundingClientRect();
  return {
    left: r.left, top: r.top, width: r.width, height: r.height,
    visible: getComputedStyle(img).visibility === "visible",
    first: !!document.querySelector('[data-testid="item-first-picture"]'),
    zoom: document.querySelector('[data-testid="item-zoom"]')?.textContent ?? null,
    zoomed: document.querySelector('[data-testid="item-stage"]').classList.contains("is-zoomed"),
    failed: document.querySelector(".stage-error")?.textContent ?? null,
  };`;
const SHOWN_STATE = `JSON.stringify((() => { ${SHOWN} })())`;

// Pointer events on the stage as a mouse drag sends them, from the stage centre by (dx, dy).
const DRAG = `
  const [dx, dy] = arguments;
  const stage = document.querySelector('[data-testid="item-stage"]');
  const r = stage.getBoundingClientRect();
  const x = r.left + r.width / 2, y = r.top + r.height / 2;
  const at = (type, px, py, buttons) => stage.dispatchEvent(new PointerEvent(type, {
    pointerId: 1, pointerType: "mouse", isPrimary: true, button: 0, buttons,
    clientX: px, clientY: py, bubbles: true, cancelable: true }));
  at("pointerdown", x, y, 1);
  at("pointermove", x + dx / 2, y + dy / 2, 1);
  at("pointermove", x + dx, y + dy, 1);
  at("pointerup", x + dx, y + dy, 0);
  return true;`;

// One wheel notch up over the stage centre.
const WHEEL_UP = `
  const stage = document.querySelector('[data-testid="item-stage"]');
  const r = stage.getBoundingClientRect();
  stage.dispatchEvent(new WheelEvent("wheel", { deltaY: -100, deltaMode: 0,
    clientX: r.left + r.width / 2, clientY: r.top + r.height / 2, bubbles: true, cancelable: true }));
  return true;`;

describe("item window", () => {
  let app;
  let dir;

  before(async () => {
    app = await App.start({
      setup(dirs) {
        dir = join(dirs.home, "Pictures", "panorama");
        mkdirSync(dir, { recursive: true });
      },
    });
    const [panorama] = await encodePictures(app, [
      { width: WIDTH, height: HEIGHT, colour: "#1f6f8b", fade: "#e8b04a", boxes: [[5900, 150, 200, 100]] },
    ]);
    writeFileSync(join(dir, "panorama.jpg"), panorama);
    await addScannedFolder(app, await currentKey(app), dir, 1);
  });
  after(async () => {
    await app?.close();
  });

  test("Ctrl+O opens a panorama at 100 %; the wheel zooms, a drag pans, Escape closes", async () => {
    await app.waitFor(`!!document.querySelector(".ig-scroller [data-index] img")`, {
      what: "the panorama in the grid",
      state: `[...document.querySelectorAll(".ig-scroller [data-index]")].length + " cells"`,
    });
    const main = await app.command("GET", "/window");
    const pages = new Set(await app.command("GET", "/window/handles"));
    await app.execute(`document.activeElement?.blur(); return true;`);
    await app.execute(keyScript("ArrowRight", "ArrowRight")); // no focus yet: the first item
    await app.execute(keyScript("KeyO", "o", { ctrl: true }));
    const page = await until(
      async () => (await app.command("GET", "/window/handles")).find((h) => !pages.has(h)) ?? null,
      "the item window's page",
    );
    try {
      await app.command("POST", "/window", { handle: page });
      await app.waitFor(`!!document.querySelector('[data-testid="item-stage"]')`, {
        what: "the item window's stage",
        state: `document.title + " " + location.href`,
      });
      assert.equal(await app.execute(`return window.devicePixelRatio;`), 1);
      assert.equal(await app.execute(`return document.title;`), "panorama.jpg");

      // Fitted first: the whole width inside the window.
      const fitted = await app.waitFor(
        `(() => { ${SHOWN} })()?.visible && !document.querySelector('[data-testid="item-first-picture"]') && (() => { ${SHOWN} })()`,
        { what: "the full panorama fitted", state: SHOWN_STATE },
      );
      const stageWidth = await app.execute(`return document.querySelector('[data-testid="item-stage"]').clientWidth;`);
      assert.ok(fitted.width <= stageWidth + 1, `fitted ${fitted.width} in a stage of ${stageWidth}`);
      assert.ok(Math.abs(fitted.width / fitted.height - WIDTH / HEIGHT) < 0.5, JSON.stringify(fitted));
      assert.equal(fitted.zoomed, false);

      // "1": the file's own pixels, centred.
      await app.execute(keyScript("Digit1", "1"));
      const actual = await app.waitFor(`(() => { ${SHOWN} })()?.zoom === "100%" && (() => { ${SHOWN} })()`, {
        what: "the panorama at 100 %",
        state: SHOWN_STATE,
      });
      assert.ok(Math.abs(actual.width - WIDTH) <= 1, `shown ${actual.width} px wide`);
      assert.ok(Math.abs(actual.height - HEIGHT) <= 1, `shown ${actual.height} px high`);
      assert.ok(Math.abs(actual.left + actual.width / 2 - stageWidth / 2) <= 1, `centred: ${JSON.stringify(actual)}`);
      assert.equal(actual.zoomed, true);

      // A wheel notch up over the centre: larger, the centre kept in place.
      await app.execute(WHEEL_UP);
      const larger = await app.waitFor(`(() => { ${SHOWN} })()?.zoom !== "100%" && (() => { ${SHOWN} })()`, {
        what: "the panorama zoomed in",
        state: SHOWN_STATE,
      });
      assert.ok(larger.width > WIDTH + 100, `zoomed to ${larger.width} px`);
      const z = Number.parseInt(larger.zoom, 10) / 100;
      assert.ok(Math.abs(larger.width - WIDTH * z) <= WIDTH * 0.006, `readout ${larger.zoom} for ${larger.width} px`);
      assert.ok(Math.abs(larger.left + larger.width / 2 - stageWidth / 2) <= 1, `still centred: ${JSON.stringify(larger)}`);

      // A drag moves the picture with the pointer, at the same size.
      await app.execute(DRAG, -300, 40);
      const panned = await app.waitFor(`(() => { ${SHOWN} })()?.left !== ${larger.left} && (() => { ${SHOWN} })()`, {
        what: "the panorama panned",
        state: SHOWN_STATE,
      });
      assert.ok(Math.abs(panned.left - (larger.left - 300)) <= 1, `left ${larger.left} → ${panned.left}`);
      assert.ok(Math.abs(panned.top - (larger.top + 40)) <= 1, `top ${larger.top} → ${panned.top}`);
      assert.equal(panned.width, larger.width);
      assert.equal(panned.zoom, larger.zoom);

      // Escape closes the window.
      await app.execute(keyScript("Escape", "Escape"));
      await until(
        async () => !(await app.command("GET", "/window/handles")).includes(page),
        "the item window closed",
        30_000,
      );
    } finally {
      await app.command("POST", "/window", { handle: main });
    }
    assert.equal(await app.execute(`return document.title;`), "Marlun Studio");
    assert.deepEqual(new Set(await app.command("GET", "/window/handles")), pages);
  });
});
