// Drops in the real application, with real X drags moved by xdotool: files
// dragged from a small GTK window (as from a file manager) show the overlay,
// are read in place, or are copied into a storage folder with a progress bar;
// and a thumbnail dragged onto a sidebar folder joins it.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { App } from "./lib/app.mjs";
import { addScannedFolder, currentKey, pageOf, until, writePhotos } from "./lib/page.mjs";
import { dragTo, missingInputTools, raiseProgram, startDragSource, xdotool } from "./lib/x11.mjs";

const IN_PLACE = ["dune-1.jpg", "dune-2.jpg", "dune-3.jpg"];
// Large enough that the copy reports progress before it ends.
const COPIED = 30;
const PADDING = 3 * 1024 * 1024;

// Every text the overlay and the copy bar show, kept by an observer.
const WATCH = `
  window.__dropSeen = { overlay: [], copy: [] };
  const note = () => {
    const o = document.querySelector('[data-testid="drop-overlay"]')?.textContent;
    if (o && !window.__dropSeen.overlay.includes(o)) window.__dropSeen.overlay.push(o);
    const c = document.querySelector('[data-testid="drop-copybar"]')?.textContent;
    if (c && !window.__dropSeen.copy.includes(c)) window.__dropSeen.copy.push(c);
  };
  new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
  return true;`;

describe("drops", { skip: missingInputTools({ dragSource: true }) ?? false }, () => {
  let app;
  let page;
  let key;
  let dirs;
  let source;
  // Right of where the main windows open.
  const sourceAt = { x: 1450, y: 120 };
  const allItems = async () => (await app.invoke("query_ids", { lib: key, query: { scope: { type: "all" } } })).ok ?? [];
  const pathOf = async (id) => (await app.invoke("item_detail", { lib: key, id })).ok.item.path;

  // The centre of an element of the page, in screen pixels.
  async function screenPoint(css) {
    const p = await app.execute(
      `const r = document.querySelector(arguments[0])?.getBoundingClientRect();
       if (!r || r.width === 0) return null;
       const k = window.devicePixelRatio || 1;
       return { x: Math.round((window.screenX + r.left + r.width / 2) * k), y: Math.round((window.screenY + r.top + r.height / 2) * k) };`,
      css,
    );
    assert.ok(p, `no element ${css} on the screen`);
    return p;
  }

  // Another test's window may open over ours mid-drag: a drag that shows no
  // overlay is let go over the source, where nothing takes it, and made again.
  async function dropFiles(files) {
    source = await startDragSource("marlun-drag-source", sourceAt.x, sourceAt.y, files);
    try {
      const grab = { x: sourceAt.x + 60, y: sourceAt.y + 50 };
      const overlay = `/^Drop to import ${files.length} photos/.test(document.querySelector('[data-testid="drop-overlay"]')?.textContent ?? "")`;
      for (let attempt = 1; ; attempt++) {
        await raiseProgram(app);
        await app.execute(WATCH);
        const release = await dragTo(grab, await screenPoint(".ig-scroller, .ig-empty"));
        try {
          await app.waitFor(overlay, { what: "the overlay that says what the drop does", timeout: 20_000 });
          await release();
          break;
        } catch (e) {
          await xdotool("mousemove", grab.x, grab.y);
          await release();
          if (attempt === 3) throw e;
        }
      }
      await app.waitFor(`!document.querySelector('[data-testid="drop-overlay"]')`, { what: "the overlay to go after the drop" });
    } finally {
      await source.close();
      source = null;
    }
  }

  async function importAs(option) {
    await app.waitFor("!!document.querySelector('.drop-dialog')", { what: "the import dialog" });
    await page.click(".drop-dialog .drop-option", option);
    await page.click(".drop-dialog .sb-dialog-buttons button", "Import");
    await app.waitFor("!document.querySelector('.drop-dialog')", { what: "the import dialog to close" });
  }

  before(async () => {
    app = await App.start({
      setup(d) {
        dirs = {
          dunes: join(d.home, "Desktop", "dunes"),
          loose: join(d.home, "Desktop", "card"),
          store: join(d.home, "Pictures", "Storage"),
        };
        for (const dir of Object.values(dirs)) mkdirSync(dir, { recursive: true });
      },
    });
    page = pageOf(app);
    await writePhotos(app, dirs.dunes, IN_PLACE.map((name, i) => ({ name, seed: 40 + i })));
    // One small picture, padded behind its end marker so each file is big and its own.
    const [base] = Object.values(await writePhotos(app, join(dirs.loose, ".."), [{ name: "seed.jpg", seed: 60 }]));
    for (let i = 0; i < COPIED; i++) {
      writeFileSync(join(dirs.loose, `IMG_${1000 + i}.jpg`), Buffer.concat([base, Buffer.alloc(PADDING, i + 1)]));
    }
    key = await currentKey(app);
    await addScannedFolder(app, key, dirs.store, 0);
    assert.ok((await app.invoke("create_vfolder", { lib: key, parentId: null, name: "Picks" })).ok);
    await page.english({ dropMode: "ask", copyDest: dirs.store });
  });
  after(async () => {
    await source?.close();
    await app?.close();
  });

  test("files read in place: overlay, the dialog's first option, items where they lie", async () => {
    await dropFiles(IN_PLACE.map((n) => join(dirs.dunes, n)));
    await importAs("Read in place");
    const ids = await until(async () => {
      const all = await allItems();
      return all.length === IN_PLACE.length ? all : null;
    }, "the dropped photos in the library");
    const paths = (await Promise.all(ids.map(pathOf))).sort();
    assert.deepEqual(paths, IN_PLACE.map((n) => join(dirs.dunes, n)).sort());
    const folders = (await app.invoke("list_folders", { lib: key })).ok.map((f) => f.path);
    assert.ok(folders.includes(dirs.dunes), `the folder is a source: ${folders}`);
  });

  test("files copied into the storage folder with a progress bar", async () => {
    const before = (await allItems()).length;
    const files = readdirSync(dirs.loose).map((n) => join(dirs.loose, n));
    await dropFiles(files);
    await importAs("Copy into a storage folder");
    await until(async () => (await allItems()).length === before + COPIED, "the copies in the library", 180_000);
    const copied = readdirSync(dirs.store).filter((n) => n.endsWith(".jpg"));
    assert.equal(copied.length, COPIED, `copies in the storage folder: ${copied}`);
    // The originals stay.
    for (const f of files) assert.ok(existsSync(f), f);
    const seen = await app.execute("return window.__dropSeen;");
    assert.ok(seen.copy.some((t) => new RegExp(`^Copying \\d+ / ${COPIED}$`).test(t)), `the copy bar showed: ${JSON.stringify(seen.copy)}`);
    await app.waitFor("!document.querySelector('[data-testid=\"drop-copybar\"]')", { what: "the copy bar to go" });
  });

  test("a thumbnail dragged onto a sidebar folder joins it", async () => {
    const picks = (await app.invoke("list_vfolders", { lib: key })).ok.find((f) => f.name === "Picks");
    await page.click('.sb-row[data-system="all"]');
    await app.waitFor(`document.querySelectorAll(".ig-scroller [data-index] img").length > 0`, { what: "thumbnails in the grid" });
    const [first] = await page.shownIds();
    const inside = async () => (await app.invoke("query_ids", { lib: key, query: { scope: { type: "vFolder", id: picks.id } } })).ok ?? [];
    for (let attempt = 1; ; attempt++) {
      await raiseProgram(app);
      const release = await dragTo(await screenPoint('.ig-scroller [data-index="0"]'), await screenPoint(`.sb-row[data-vfolder="${picks.id}"]`));
      await release();
      try {
        await until(async () => (await inside()).length > 0, "the photo in the folder", 20_000);
        break;
      } catch (e) {
        if (attempt === 3) throw e;
      }
    }
    assert.deepEqual(await inside(), [first]);
  });
});
