// Export to the computer in the real application: the files written are
// byte-for-byte the originals, a taken name is skipped or kept beside, and a
// library folder is refused as destination.
import assert from "node:assert/strict";
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { App } from "./lib/app.mjs";
import { encodePictures } from "./lib/page.mjs";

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
