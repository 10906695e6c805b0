// Export in the real application: to the computer the files written are
// byte-for-byte the originals, a taken name is skipped or kept beside, and a
// library folder is refused as destination; the dialog in format mode writes
// renamed JPEGs at the long edge asked for, with the watermark where it was put.
import assert from "node:assert/strict";
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { App } from "./lib/app.mjs";
import { encodePictures, keyScript, pageOf, until } from "./lib/page.mjs";
import { chooseInFileDialog, missingInputTools } from "./lib/x11.mjs";

// The options the export dialog sends in computer mode.
const AS_IS = {
  format: "original",
  maxEdge: null,
  size: null,
  quality: 100,
  watermark: null,
  keepMetadata: true,
  stripGps: false,
  fileName: null,
};

async function scannedItems(app, key, folderId, count) {
  let listed;
  for (let attempt = 0; attempt < 300; attempt++) {
    listed = await app.invoke("list_items", { lib: key, folderId, sort: "name", asc: true, offset: 0, limit: 50 });
    if ((listed.ok ?? []).length >= count) return listed.ok;
    await new Promise((wake) => setTimeout(wake, 100));
  }
  assert.fail(`the scan did not record ${count} items: ${JSON.stringify(listed)}`);
}

// Starts an export as the dialog does, subscribed first; its "export-done" payload.
async function exportAndWait(app, args) {
  await app.run(
    `window.__exportDone = null;
     window.__stopExport?.();
     window.__stopExport = window.__MARLUN__.listen("export-done", (e) => { window.__exportDone = e.payload; });`,
  );
  const started = await app.invoke("export_items", args);
  assert.ok(!started.err, JSON.stringify(started));
  return app.waitFor("window.__exportDone", { what: "export-done" });
}

describe("export to the computer", () => {
  let app;
  let photos;
  let out;
  before(async () => {
    app = await App.start({
      setup(dirs) {
        photos = join(dirs.home, "Pictures", "shoot");
        out = join(dirs.home, "Export");
        mkdirSync(photos, { recursive: true });
        mkdirSync(out, { recursive: true });
      },
    });
  });
  after(async () => {
    await app?.close();
  });

  test("copies are the originals byte for byte; taken names are skipped or kept beside", async () => {
    const encoded = await encodePictures(
      app,
      ["image/jpeg", "image/png", "image/jpeg"].map((type, i) => ({
        width: 320 + 16 * i,
        height: 200,
        colour: ["#8e44ad", "#16a085", "#d35400"][i],
        type,
        quality: 0.8,
      })),
    );
    const names = ["a.jpg", "b.png", "c.JPG"];
    encoded.forEach((bytes, i) => writeFileSync(join(photos, names[i]), bytes));

    const key = (await app.invoke("list_libraries")).ok.find((l) => l.current).key;
    const added = await app.invoke("add_folder", { path: photos });
    assert.ok(added.ok, JSON.stringify(added));
    const items = await scannedItems(app, key, added.ok.id, names.length);
    const ids = items.map((item) => item.id);
    const base = { lib: key, ids, options: AS_IS, destDir: out, rename: null };

    const none = await app.invoke("export_conflicts", base);
    assert.deepEqual(none.ok, { count: 0, names: [] });
    const first = await exportAndWait(app, { ...base, onConflict: "keepBoth" });
    assert.deepEqual(first, { written: 3, skipped: 0, errors: [] });
    for (const name of names) assert.ok(readFileSync(join(out, name)).equals(readFileSync(join(photos, name))), name);

    const clash = await app.invoke("export_conflicts", base);
    assert.equal(clash.ok.count, 3);
    assert.deepEqual([...clash.ok.names].sort(), [...names].sort());
    const skipped = await exportAndWait(app, { ...base, onConflict: "skip" });
    assert.deepEqual(skipped, { written: 0, skipped: 3, errors: [] });
    assert.deepEqual(readdirSync(out).sort(), [...names].sort());

    const both = await exportAndWait(app, { ...base, ids: ids.slice(0, 1), onConflict: "keepBoth" });
    assert.deepEqual(both, { written: 1, skipped: 0, errors: [] });
    assert.ok(readFileSync(join(out, "a (2).jpg")).equals(readFileSync(join(photos, "a.jpg"))));
    // The originals are untouched.
    assert.deepEqual(readdirSync(photos).sort(), [...names].sort());
  });

  test("a library folder is refused as destination", async () => {
    const key = (await app.invoke("list_libraries")).ok.find((l) => l.current).key;
    const inside = join(photos, "picked");
    mkdirSync(inside, { recursive: true });
    const refused = await app.invoke("export_conflicts", { lib: key, ids: [1], options: AS_IS, destDir: inside, rename: null });
    assert.match(String(refused.err), /dest-in-source/);
    const items = await app.invoke("export_items", { lib: key, ids: [1], options: AS_IS, destDir: inside, rename: null, onConflict: "skip" });
    assert.match(String(items.err), /dest-in-source/);
    assert.deepEqual(readdirSync(inside), []);
  });
});

// The picture's size and, per quarter, how many pixels stand out from its
// plain colour: the watermark's place.
const MARKED_QUARTERS = `
  const [b64, base] = arguments;
  const img = new Image();
  img.src = "data:image/jpeg;base64," + b64;
  await img.decode();
  const c = document.createElement("canvas");
  c.width = img.naturalWidth;
  c.height = img.naturalHeight;
  const g = c.getContext("2d");
  g.drawImage(img, 0, 0);
  const d = g.getImageData(0, 0, c.width, c.height).data;
  const q = { topLeft: 0, topRight: 0, bottomLeft: 0, bottomRight: 0 };
  for (let y = 0; y < c.height; y++)
    for (let x = 0; x < c.width; x++) {
      const i = (y * c.width + x) * 4;
      if (Math.abs(d[i] - base[0]) + Math.abs(d[i + 1] - base[1]) + Math.abs(d[i + 2] - base[2]) < 120) continue;
      q[(y < c.height / 2 ? "top" : "bottom") + (x < c.width / 2 ? "Left" : "Right")]++;
    }
  return { width: c.width, height: c.height, q };`;

describe("export in format mode through the dialog", { skip: missingInputTools() ?? false }, () => {
  let app;
  let photos;
  let out;
  before(async () => {
    app = await App.start({
      setup(dirs) {
        photos = join(dirs.home, "Pictures", "trip");
        out = join(dirs.home, "Resized");
        mkdirSync(photos, { recursive: true });
        mkdirSync(out, { recursive: true });
      },
    });
  });
  after(async () => {
    await app?.close();
  });

  test("JPEG, long edge 1024, “Trip %NNN - $D” and a watermark at the bottom right", async () => {
    const sizes = [
      [1600, 1200],
      [1200, 1600],
    ];
    const encoded = await encodePictures(
      app,
      sizes.map(([width, height]) => ({ width, height, colour: "#204060", type: "image/jpeg", quality: 0.92 })),
    );
    encoded.forEach((bytes, i) => writeFileSync(join(photos, `p${i + 1}.jpg`), bytes));
    const key = (await app.invoke("list_libraries")).ok.find((l) => l.current).key;
    const added = await app.invoke("add_folder", { path: photos });
    assert.ok(added.ok, JSON.stringify(added));
    await scannedItems(app, key, added.ok.id, 2);
    await app.reloadWith({ "marlun-quarn.ui.v1": JSON.stringify({ lang: "en" }) }, `document.querySelectorAll(".ig-scroller [data-index]").length === 2`);
    const page = pageOf(app);
    const iso = () => {
      const d = new Date();
      return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
    };
    const dayBefore = iso();

    await app.execute(`document.activeElement?.blur(); return true;`);
    await until(async () => {
      await app.execute(keyScript("KeyA", "a", { ctrl: true }));
      return app.execute(`return document.querySelectorAll(".ig-scroller [data-index].selected").length === 2;`);
    }, "both photos selected");
    await app.execute(keyScript("KeyE", "E", { shift: true }));
    await app.waitFor(`document.querySelector(".dlg")?.textContent.includes("2 item(s)")`, { what: "the export dialog for both" });
    // The selects in order: file name, type, dimensions, watermark (then the editor's position).
    await page.setValue(".dlg select", "rename", 0);
    await page.fill(".dlg .dlg-name", "Trip %NNN - $D");
    await page.setValue(".dlg select", "jpeg", 1);
    await page.setValue(".dlg select", "maxLongEdge", 2);
    await page.fill(".dlg .ex-num[aria-label=px]", "1024");
    await page.click(".dlg button", "New");
    await app.waitFor(`!!document.querySelector(".ex-wm-editor")`, { what: "the watermark editor" });
    await page.fill(".ex-wm-editor input:not([type])", "MS", 1);
    await page.setValue(".ex-wm-editor select", "bottomRight", 0);
    await page.setValue('.ex-wm-editor input[type="range"]', "100", 0);
    await page.setValue('.ex-wm-editor input[type="color"]', "#ffffff", 0);
    const preview = await app.execute(`return [...document.querySelectorAll('[data-testid="rename-preview"] li')].map((li) => li.textContent);`);
    assert.deepEqual(preview.slice(0, 2), [`Trip 001 - ${dayBefore}`, `Trip 002 - ${dayBefore}`]);

    await page.click(".dlg-dest button", "Choose...");
    await chooseInFileDialog("Choose a Folder", out);
    await app.waitFor(`document.querySelector(".dlg-path")?.textContent === ${JSON.stringify(out)}`, { what: "the destination" });
    await page.click(".dlg .sb-dialog-buttons button", "Export");
    await app.waitFor(`document.querySelector(".dlg .sb-dialog-text")?.textContent === "Export Successful: 2 item(s) exported."`, {
      what: "the report",
      timeout: 60_000,
      state: `document.querySelector(".dlg")?.textContent`,
    });
    const days = new Set([dayBefore, iso()]);
    const written = readdirSync(out).sort();
    assert.equal(written.length, 2, JSON.stringify(written));
    const want = [...days].map((d) => [`Trip 001 - ${d}.jpg`, `Trip 002 - ${d}.jpg`]);
    assert.ok(want.some((w) => JSON.stringify(w) === JSON.stringify(written)), JSON.stringify(written));
    const base = [0x20, 0x40, 0x60];
    const shapes = [];
    for (const name of written) {
      const got = await app.run(MARKED_QUARTERS, readFileSync(join(out, name)).toString("base64"), base);
      shapes.push(`${got.width}x${got.height}`);
      assert.ok(got.q.bottomRight > 50, `${name}: the watermark at the bottom right ${JSON.stringify(got.q)}`);
      assert.deepEqual([got.q.topLeft, got.q.topRight, got.q.bottomLeft], [0, 0, 0], `${name}: nothing elsewhere`);
    }
    // The numbers follow the grid's order; each photo keeps its shape at a long edge of 1024.
    assert.deepEqual(shapes.sort(), ["1024x768", "768x1024"]);
  });
});
