// The context menus in the real window, with the pointer's and the
// keyboard's own events through WebDriver: a searchable menu (the item menu,
// a folder's menu) opens with its search field focused and takes the letters
// typed into it, while the window's keys under it run nothing (P, F, Delete),
// in both languages, and a menu without a search leaves them alone too. At
// 1366×740 the item menu, taller than the window, fits it and scrolls:
// "Move to Trash" is reached by the keyboard and by the wheel, every row the
// arrows reach stays in view, and every sub-menu fits the window.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { App } from "./lib/app.mjs";
import { addScannedFolder, currentKey, UI_SETTINGS, until, writePhotos } from "./lib/page.mjs";
import { missingInputTools, xdotool } from "./lib/x11.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
// WebDriver's names of keys.
const KEYS = { Delete: "\uE017", Escape: "\uE00C", Enter: "\uE007", ArrowUp: "\uE013", ArrowDown: "\uE015", ArrowLeft: "\uE012", ArrowRight: "\uE014" };

// The wheel turns on the X display itself: WebDriver's wheel sends a second
// event elsewhere in the window, which no hand on a mouse does.
const missing = missingInputTools();

describe("context menus", { skip: missing ?? false }, () => {
  let app;
  let key;
  let ids;
  let folderId;

  /** Presses the keys one after another, as typing does, to whatever has the focus. */
  async function press(...keys) {
    const actions = keys.flatMap((value) => [
      { type: "keyDown", value },
      { type: "keyUp", value },
    ]);
    await app.command("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions }] });
    await app.command("DELETE", "/actions");
  }

  async function pointer(actions) {
    await app.command("POST", "/actions", { actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions }] });
    await app.command("DELETE", "/actions");
  }

  /** A real right-click on the first element matching `css` (and holding the item's thumbnail, when given). */
  async function rightClick(css, item = null) {
    const found = await app.execute(
      `const [css, item] = arguments;
       const el = [...document.querySelectorAll(css)].find((e) => item === null || new RegExp("/" + item + "\\\\?").test(e.querySelector("img")?.getAttribute("src") ?? ""));
       if (!el) return null;
       el.scrollIntoView({ block: "nearest" });
       el.dataset.menuTarget = "1";
       return true;`,
      css,
      item,
    );
    assert.ok(found, `no ${css} ${item ?? ""}`);
    const el = await app.find("[data-menu-target]");
    await app.execute(`document.querySelector("[data-menu-target]")?.removeAttribute("data-menu-target"); return true;`);
    await pointer([{ type: "pointerMove", origin: { [ELEMENT]: el }, x: 0, y: 0 }, { type: "pointerDown", button: 2 }, { type: "pointerUp", button: 2 }]);
    await app.waitFor(`(() => { const m = document.querySelector(".ctx-menu"); return !!m && getComputedStyle(m).visibility === "visible"; })()`, {
      what: `the menu of ${css}`,
    });
  }

  /** The window's point at the centre of a menu row whose label is `label`. */
  const rowCentre = (label) =>
    app.execute(
      `const row = [...document.querySelectorAll(".ctx-menu .ctx-row")].find((r) => r.querySelector(".ctx-label")?.textContent === arguments[0]);
       if (!row) return null;
       const r = row.getBoundingClientRect();
       return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`,
      label,
    );

  /** Where the page's corner is on the screen, as the pointer's own events tell it. */
  async function origin() {
    await app.execute(`window.__origin = null;
      window.addEventListener("mousemove", (e) => { window.__origin = [e.screenX - e.clientX, e.screenY - e.clientY]; }, { once: true, capture: true });
      return true;`);
    const found = await until(async () => {
      await xdotool("mousemove", "--sync", 700 + Math.floor(Math.random() * 20), 20);
      return app.execute("return window.__origin;");
    }, "the pointer over the page");
    return { x: found[0], y: found[1] };
  }

  const menuOpen = () => app.execute(`return !!document.querySelector(".ctx-menu");`);
  const trashCount = async () => (await app.invoke("sidebar_counts", { lib: key })).ok.trash;

  /** Escape closes the open menu, and the window has no layer left over the grid. */
  async function closeMenu() {
    await press(KEYS.Escape);
    await app.waitFor(`!document.querySelector(".ctx-menu")`, { what: "the menu closed" });
  }

  /** What the keys P, F and Delete would have opened or done; none of it may be there. */
  async function nothingRan(what) {
    // A popover or a dialog opened by a key shows within a frame; a trash takes one call.
    await sleep(700);
    const seen = await app.execute(`return { plugins: !!document.querySelector(".plg-pop"), picker: !!document.querySelector(".picker-dialog") };`);
    assert.deepEqual({ ...seen, trash: await trashCount() }, { plugins: false, picker: false, trash: 0 }, what);
  }

  async function inLanguage(lang) {
    await app.reloadWith(
      { [UI_SETTINGS]: JSON.stringify({ lang, showSidebar: true }) },
      `document.documentElement.lang === "${lang}" && document.querySelectorAll(".ig-scroller [data-index] img").length === 3 && !!document.querySelector("[data-vfolder]")`,
      { what: `the page in ${lang}` },
    );
  }

  before(async () => {
    let root;
    app = await App.start({
      setup(dirs) {
        root = join(dirs.home, "Pictures", "menus");
        mkdirSync(root, { recursive: true });
      },
    });
    await writePhotos(app, root, [{ name: "a.jpg" }, { name: "b.jpg", seed: 2 }, { name: "c.jpg", seed: 3 }]);
    key = await currentKey(app);
    ({ ids, folderId } = await addScannedFolder(app, key, root, 3));
    const made = await app.invoke("create_vfolder", { lib: key, parentId: null, name: "Inbox" });
    assert.ok(made.ok, JSON.stringify(made));
  });
  after(async () => {
    await app?.close();
  });

  for (const lang of ["en", "vi"]) {
    test(`typing into a searchable menu runs nothing under it, nor do the keys under a menu without a search (${lang})`, async () => {
      await inLanguage(lang);
      // Without a menu the same keys reach the window: P opens the plugins, F the folder picker.
      await rightClick(".ig-scroller [data-index]", ids["a.jpg"]);
      await closeMenu();
      await press("p");
      await app.waitFor(`!!document.querySelector(".plg-pop")`, { what: "P opening the plugins" });
      await press(KEYS.Escape);
      await app.waitFor(`!document.querySelector(".plg-pop")`, { what: "the plugins closed" });
      await press("f");
      await app.waitFor(`!!document.querySelector(".picker-dialog")`, { what: "F opening the folder picker" });
      await press(KEYS.Escape);
      await app.waitFor(`!document.querySelector(".picker-dialog")`, { what: "the picker closed" });

      const menus = [
        { what: "the item menu", css: ".ig-scroller [data-index]", item: ids["a.jpg"], searchable: true },
        { what: "a folder's menu", css: "[data-vfolder]", item: null, searchable: true },
        { what: "a source folder's menu", css: `[data-source="${folderId}"]`, item: null, searchable: false },
      ];
      for (const m of menus) {
        await rightClick(m.css, m.item);
        if (m.searchable) {
          // The focus is in the search field once the menu shows, and stays there.
          await app.waitFor(`document.activeElement?.classList.contains("ctx-search")`, {
            what: `the search of ${m.what} focused`,
            state: `document.activeElement?.outerHTML.slice(0, 80)`,
          });
          await sleep(300);
          assert.equal(await app.execute(`return document.activeElement?.classList.contains("ctx-search") === true;`), true, m.what);
        }
        await press("p", "f", KEYS.Delete);
        if (m.searchable) {
          await app.waitFor(`document.querySelector(".ctx-search")?.value === "pf"`, { what: `the letters in the search of ${m.what}` });
        }
        await nothingRan(`${m.what} (${lang})`);
        assert.equal(await menuOpen(), true, `${m.what} stays open`);
        await closeMenu();
      }
    });
  }

  test("at 1366×740 the item menu fits the window and scrolls: the keyboard and the wheel reach Move to Trash", async () => {
    await app.command("POST", "/window/rect", { width: 1366, height: 740 });
    await app.waitFor(`innerWidth === 1366 && innerHeight === 740`, { what: "the window at 1366×740", state: `[innerWidth, innerHeight]` });
    await inLanguage("en");
    const inside = `(() => {
      const m = document.querySelector(".ctx-menu").getBoundingClientRect();
      return m.top >= 0 && m.bottom <= innerHeight && m.left >= 0 && m.right <= innerWidth;
    })()`;

    // The keyboard: every row the arrows reach is in view, every sub-menu inside the window.
    await rightClick(".ig-scroller [data-index]", ids["a.jpg"]);
    assert.equal(await app.execute(`return ${inside};`), true, "the menu inside the window");
    assert.ok(await app.execute(`const m = document.querySelector(".ctx-menu"); return m.scrollHeight > m.clientHeight + 100;`), "the menu scrolls");
    const seen = [];
    let last = null;
    for (let i = 0; i < 60; i++) {
      await press(KEYS.ArrowDown);
      const row = await app.waitFor(
        `(() => {
           const m = document.querySelector(".ctx-menu").getBoundingClientRect();
           const a = document.querySelector(".ctx-menu > .ctx-cell > .ctx-row.active");
           const label = a?.querySelector(".ctx-label")?.textContent;
           if (!a || label === ${JSON.stringify(last)}) return null;
           const r = a.getBoundingClientRect();
           return { label, sub: !!a.querySelector(".ctx-arrow"), inView: r.top >= m.top && r.bottom <= m.bottom };
         })()`,
        { what: `the row after ${last}` },
      );
      last = row.label;
      assert.ok(row, "a row is active");
      if (seen.includes(row.label)) break;
      seen.push(row.label);
      assert.equal(row.inView, true, `${row.label} in view`);
      if (row.sub) {
        await press(KEYS.ArrowRight);
        const fits = await app.waitFor(
          `(() => { const s = document.querySelector(".ctx-menu .ctx-sub"); if (!s) return null;
             const r = s.getBoundingClientRect(); return { fits: r.top >= 0 && r.bottom <= innerHeight && r.left >= 0 && r.right <= innerWidth }; })()`,
          { what: `the sub-menu of ${row.label}` },
        );
        assert.equal(fits.fits, true, `the sub-menu of ${row.label} inside the window`);
        await press(KEYS.ArrowLeft);
        await app.waitFor(`!document.querySelector(".ctx-menu .ctx-sub")`, { what: `the sub-menu of ${row.label} closed` });
      }
    }
    assert.ok(seen.includes("Move to Trash"), JSON.stringify(seen));
    // From the top, up wraps to the last row.
    await closeMenu();
    await rightClick(".ig-scroller [data-index]", ids["a.jpg"]);
    await press(KEYS.ArrowUp);
    await app.waitFor(
      `(() => { const a = document.querySelector(".ctx-row.active"); if (a?.querySelector(".ctx-label")?.textContent !== "Move to Trash") return false;
         const m = document.querySelector(".ctx-menu").getBoundingClientRect(), r = a.getBoundingClientRect();
         return r.top >= m.top && r.bottom <= m.bottom && r.bottom <= innerHeight; })()`,
      { what: "Move to Trash active and in view" },
    );
    await press(KEYS.Enter);
    await until(async () => (await trashCount()) === 1, "a.jpg in the trash by the keyboard");

    // The wheel over the menu scrolls it; the pointer then clicks the row it shows.
    await app.waitFor(`document.querySelectorAll(".ig-scroller [data-index] img").length === 2`, { what: "two items left" });
    await rightClick(".ig-scroller [data-index]", ids["b.jpg"]);
    const before = await rowCentre("Move to Trash");
    assert.ok(before.y > 740, `Move to Trash starts below the window's edge (${before.y})`);
    const corner = await origin();
    // Over the menu's separator line below its first rows: no row there to point at.
    const over = await app.execute(
      `const sep = document.querySelector(".ctx-menu > .ctx-sep").getBoundingClientRect();
       return { x: Math.round(sep.left + sep.width / 2), y: Math.round(sep.top + sep.height / 2) };`,
    );
    await xdotool("mousemove", "--sync", corner.x + over.x, corner.y + over.y);
    await xdotool("click", "--repeat", 25, "--delay", 40, 5);
    const at = await until(async () => {
      assert.equal(await menuOpen(), true, "the wheel over the menu leaves it open");
      const p = await rowCentre("Move to Trash");
      return p && p.y < 736 ? p : null;
    }, "Move to Trash scrolled into the window");
    assert.equal(await app.execute(`return ${inside};`), true, "the menu still inside the window");
    assert.equal(
      await app.execute(`return document.elementFromPoint(arguments[0], arguments[1])?.closest(".ctx-row")?.textContent.startsWith("Move to Trash") === true;`, at.x, at.y),
      true,
      "the row is what the pointer meets there",
    );
    await xdotool("mousemove", "--sync", corner.x + at.x, corner.y + at.y);
    await xdotool("click", 1);
    await until(async () => (await trashCount()) === 2, "b.jpg in the trash by the pointer");
    assert.equal(await menuOpen(), false);

    // A wheel over the grid under the menu closes it, as a menu left behind by a scroll would mislead.
    await app.waitFor(`document.querySelectorAll(".ig-scroller [data-index] img").length === 1`, { what: "one item left" });
    await rightClick(".ig-scroller [data-index]", ids["c.jpg"]);
    const grid = await app.execute(`const r = document.querySelector(".ig-scroller").getBoundingClientRect(); return { x: Math.round(r.right - 20), y: Math.round(r.bottom - 20) };`);
    await xdotool("mousemove", "--sync", corner.x + grid.x, corner.y + grid.y);
    await xdotool("click", 5);
    await app.waitFor(`!document.querySelector(".ctx-menu")`, { what: "the menu closed by a wheel over the grid" });
  });
});
