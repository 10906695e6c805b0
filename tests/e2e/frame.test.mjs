// The main window's frame in the real application under a window manager,
// with real X input: the toolbar and the sidebar's head move the window (their
// controls do not); the search field and the thumbnail slider follow the
// toolbar's width; the help lists the presentation and grayscale keys; in the
// viewer, Ctrl with the wheel zooms and the zoom menu names the keys the user
// bound; an action's row opens its menu on a right-click, and Escape closes
// the menu before the panel.
// e2e-rerun-when: beside other files on a loaded machine, the window manager now and then takes no pointer drag within the test's time
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { App } from "./lib/app.mjs";
import { ownDisplay } from "./lib/display.mjs";
import { addScannedFolder, currentKey, pageOf, UI_SETTINGS, until, writePhotos } from "./lib/page.mjs";
import { have, missingInputTools, windowsNamed, xdotool } from "./lib/x11.mjs";

const missing = missingInputTools() ?? (have("openbox") ? null : "openbox is not installed (scripts/setup installs it)");

const ACTIONS_KEY = "marlun-quarn.actions.v1";
const SHORTCUTS_KEY = "marlun-quarn.shortcuts.v1";
const ACTIONS = [
  { id: "aframe1", name: "Four stars", shortcut: null, steps: [{ kind: "rating", value: 4 }] },
  { id: "aframe2", name: "Tag it", shortcut: null, steps: [{ kind: "addTags", tags: ["picked"] }] },
];

describe("the main window's frame", { skip: missing ?? false }, () => {
  let app;
  let page;
  let wm;
  let main;

  async function geometry() {
    const out = await xdotool("getwindowgeometry", "--shell", main);
    const get = (k) => Number(new RegExp(`${k}=(-?\\d+)`).exec(out)[1]);
    return { x: get("X"), y: get("Y"), w: get("WIDTH"), h: get("HEIGHT") };
  }

  // A point of an element of the page, in screen pixels: its centre, or `dx` from its left edge.
  // The page fills the window, whose place the window manager tells (the page may know it late).
  async function screenPoint(css, dx = null) {
    const p = await app.execute(
      `const r = document.querySelector(arguments[0])?.getBoundingClientRect();
       if (!r || r.width === 0) return null;
       const k = window.devicePixelRatio || 1;
       const x = arguments[1] === null ? r.left + r.width / 2 : r.left + arguments[1];
       return { x: Math.round(x * k), y: Math.round((r.top + r.height / 2) * k) };`,
      css,
      dx,
    );
    assert.ok(p, `no element ${css} on the screen`);
    const at = await origin();
    return { x: at.x + p.x, y: at.y + p.y };
  }

  // Where the page's corner is on the screen, as the pointer's own events tell it:
  // the window manager's frame and a window just moved make any other account late or off.
  async function origin() {
    await app.execute(`window.__origin = null;
      window.addEventListener("mousemove", (e) => { window.__origin = [e.screenX - e.clientX, e.screenY - e.clientY]; }, { once: true, capture: true });
      return true;`);
    const g = await geometry();
    const found = await until(async () => {
      await xdotool("mousemove", "--sync", g.x + 300 + Math.floor(Math.random() * 40), g.y + 300);
      return app.execute("return window.__origin;");
    }, "the pointer over the page");
    return { x: found[0], y: found[1] };
  }

  // A press at `from`, a move of 60 px right and 40 down in steps, a release; the window's place after.
  async function dragFrom(from) {
    await xdotool("windowactivate", "--sync", main).catch(() => {});
    const start = await geometry();
    await xdotool("mousemove", "--sync", from.x, from.y);
    await sleep(150);
    await xdotool("mousedown", 1);
    try {
      for (let i = 1; i <= 20; i++) {
        await xdotool("mousemove", from.x + i * 3, from.y + i * 2);
        await sleep(30);
      }
      await sleep(300);
    } finally {
      await xdotool("mouseup", 1);
    }
    await sleep(300);
    return { start, end: await geometry() };
  }

  before(async () => {
    await ownDisplay();
    wm = spawn("openbox", ["--sm-disable"], { stdio: "ignore" });
    let photos;
    app = await App.start({
      setup(dirs) {
        photos = join(dirs.home, "Pictures", "frame");
        mkdirSync(photos, { recursive: true });
      },
    });
    page = pageOf(app);
    await writePhotos(app, photos, [
      { name: "a.jpg", seed: 3, width: 1600, height: 1200 },
      { name: "b.jpg", seed: 4 },
    ]);
    const key = await currentKey(app);
    await addScannedFolder(app, key, photos, 2);
    await app.reloadWith(
      { [UI_SETTINGS]: JSON.stringify({ lang: "en", showSidebar: true, showInspector: true }), [ACTIONS_KEY]: JSON.stringify(ACTIONS) },
      `document.querySelectorAll(".ig-scroller [data-index]").length === 2`,
    );
    main = await until(async () => (await windowsNamed("Marlun Studio"))[0], "the main window");
  });
  after(async () => {
    await app?.close();
    wm?.kill();
  });

  test("the toolbar's empty parts and the sidebar's head move the window; the search field and the buttons do not", async () => {
    for (const [what, at] of [
      ["the toolbar's title", () => screenPoint(".toolbar .tb-title")],
      ["the toolbar's free space", () => screenPoint(".toolbar .tb-spacer")],
      ["the sidebar's head", () => screenPoint(".sb-header", 20)],
    ]) {
      const { start, end } = await until(async () => {
        const moved = await dragFrom(await at());
        return moved.end.x !== moved.start.x || moved.end.y !== moved.start.y ? moved : null;
      }, `a drag on ${what} to move the window`);
      assert.ok(end.x > start.x && end.y > start.y, `${what}: ${JSON.stringify([start, end])}`);
    }
    for (const [what, css] of [
      ["the search field", ".tb-search-input"],
      ["the Back button", ".toolbar .tb-nav button"],
      ["the sidebar's Add button", '.sb-header button[aria-label="Add"]'],
    ]) {
      const { start, end } = await dragFrom(await screenPoint(css));
      assert.deepEqual([end.x, end.y], [start.x, start.y], `${what} moved the window`);
      await app.execute(`document.querySelector(".ctx-menu") && document.body.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })); return true;`);
    }
    assert.equal(await app.execute(`return document.activeElement?.classList.contains("tb-search-input") ?? false;`), false);
  });

  test("the search field narrows and the thumbnail slider goes with the toolbar's width", async () => {
    const look = () =>
      app.execute(`const tb = document.querySelector(".toolbar").getBoundingClientRect().width;
        const zoom = document.querySelector(".tb-zoom");
        return { toolbar: tb, search: document.querySelector(".tb-search-input").getBoundingClientRect().width,
          slider: zoom ? getComputedStyle(zoom).display !== "none" : false };`);
    const want = (w) => ({ search: w > 1600 ? 220 : w > 800 ? 200 : w > 600 ? 180 : 160, slider: w > 560 });
    const seen = [];
    for (const [width, inspector] of [
      [1440, true],
      [1440, false],
      [1100, true],
      [960, true],
    ]) {
      await app.execute(
        `localStorage.setItem(${JSON.stringify(UI_SETTINGS)}, JSON.stringify({ ...JSON.parse(localStorage.getItem(${JSON.stringify(UI_SETTINGS)}) ?? "{}"), showInspector: ${inspector} })); return true;`,
      );
      await app.reloadWith({}, `!!document.querySelector(".toolbar .tb-search-input")`);
      await xdotool("windowsize", "--sync", main, width, 900);
      await app.waitFor(`Math.abs(innerWidth * (devicePixelRatio || 1) - ${width}) < 2`, { what: `a ${width} px window`, state: "innerWidth" });
      await sleep(300);
      const got = await look();
      assert.deepEqual({ search: Math.round(got.search), slider: got.slider }, want(got.toolbar), `toolbar ${got.toolbar} px`);
      seen.push(Math.round(got.toolbar));
    }
    // The widths tried cross the slider's edge and two of the field's.
    assert.ok(seen.some((w) => w <= 560) && seen.some((w) => w > 800) && seen.some((w) => w > 560 && w <= 800), JSON.stringify(seen));
    await xdotool("windowsize", "--sync", main, 1440, 900);
  });

  test("the help lists the presentation and grayscale keys", async () => {
    await app.waitFor(`!!document.querySelector('.ins-help button')`, { what: "the inspector's help button" });
    await page.click(".ins-help button");
    const rows = await app.execute(`return [...document.querySelectorAll(".ins-help-row")].map((r) => [r.querySelector("span").textContent, r.querySelector("kbd").textContent]);`);
    assert.deepEqual(rows.slice(-2), [
      ["Presentation", "F5"],
      ["Grayscale", "Ctrl+Alt+G"],
    ]);
    await page.press("Escape", "Escape");
    await app.waitFor(`!document.querySelector(".ins-help-pop")`, { what: "the help to close" });
  });

  test("in the viewer Ctrl and the wheel zoom, and the zoom menu names the keys the user bound", async () => {
    await app.execute(`localStorage.setItem(${JSON.stringify(SHORTCUTS_KEY)}, JSON.stringify({ "zoom.actual": ["Mod+Shift+Digit1"] })); return true;`);
    await app.reloadWith({}, `document.querySelectorAll(".ig-scroller [data-index]").length === 2`);
    await app.execute("document.activeElement?.blur(); return true;");
    await page.press("ArrowRight", "ArrowRight");
    await page.press("Enter", "Enter");
    await app.waitFor(`!!document.querySelector(".viewer-stage .viewer-img")`, { what: "the viewer" });
    const pct = () => app.execute(`return parseInt(document.querySelector(".viewer-pct").textContent, 10);`);
    const before = await pct();
    const at = await screenPoint(".viewer-stage");
    await xdotool("windowactivate", "--sync", main).catch(() => {});
    await xdotool("mousemove", "--sync", at.x, at.y);
    await until(async () => {
      await xdotool("keydown", "ctrl");
      try {
        await xdotool("click", 4);
      } finally {
        await xdotool("keyup", "ctrl");
      }
      return (await pct()) > before;
    }, "Ctrl and the wheel to zoom in");

    await page.click(".viewer-pct");
    const entries = await app.execute(`return [...document.querySelectorAll(".viewer-menu button")].slice(-2).map((b) => [b.childNodes[0].textContent, b.querySelector(".viewer-key").textContent]);`);
    assert.deepEqual(entries, [
      ["Actual Size", "Ctrl+Shift+1"],
      ["Zoom to Fit", "Ctrl+9"],
    ]);
    await page.click(".viewer-menu button", "Actual SizeCtrl+Shift+1");
    assert.equal(await pct(), 100);
    await page.press("Escape", "Escape");
    await app.waitFor(`!document.querySelector(".viewer-stage")`, { what: "the viewer to close" });
    await app.execute(`localStorage.removeItem(${JSON.stringify(SHORTCUTS_KEY)}); return true;`);
  });

  test("G opens the actions; a right-click on a row opens its menu; Escape closes the menu, then the panel", async () => {
    await app.execute("document.activeElement?.blur(); return true;");
    assert.equal(await app.execute(`return document.querySelector("[data-testid=actions-button]").title;`), "Actions (G)");
    await page.press("KeyG", "g");
    await app.waitFor(`document.querySelectorAll("[data-testid=act-row]").length === 2`, { what: "the actions panel" });
    const row = await screenPoint("[data-testid=act-row]:nth-of-type(2) .act-run");
    await xdotool("windowactivate", "--sync", main).catch(() => {});
    await xdotool("mousemove", "--sync", row.x, row.y);
    await xdotool("click", 3);
    await app.waitFor(`!!document.querySelector(".act-panel .ctx-menu")`, { what: "the row's menu" });
    assert.deepEqual(
      await app.execute(`return [...document.querySelectorAll(".act-panel .ctx-menu .ctx-row")].map((r) => r.textContent.trim());`),
      ["Edit", "Duplicate", "Remove"],
    );
    await xdotool("key", "Escape");
    await app.waitFor(`!document.querySelector(".act-panel .ctx-menu")`, { what: "the menu to close" });
    assert.equal(await app.execute(`return document.querySelectorAll("[data-testid=act-row]").length;`), 2, "the panel stays");
    await xdotool("key", "Escape");
    await app.waitFor(`!document.querySelector(".act-panel")`, { what: "the panel to close" });
  });
});
