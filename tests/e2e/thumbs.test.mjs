// Thumbnails in the real application: a folder of JPEGs is added to the
// library and scanned, and the page loads their thumbnails through the thumb
// scheme as the grid's URLs name them.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { App } from "./lib/app.mjs";
import { FRAME_AND_WAIT, listenOnFramePort } from "./lib/frames.mjs";
import { encodePictures } from "./lib/page.mjs";

const COLOURS = ["#c0392b", "#27ae60", "#2980b9"];

// A page another origin serves into a frame (as the embed players are):
// loads the pictures the query names and tells its parent what came.
const FRAMED_PICTURES = `<!doctype html><html><body><script>
(async () => {
  const urls = JSON.parse(decodeURIComponent(location.hash.slice(1)));
  const load = (src) => new Promise((done) => {
    const img = new Image();
    img.onload = () => done([img.naturalWidth, img.naturalHeight]);
    img.onerror = () => done("error");
    img.src = src;
  });
  const fetched = async (src) => {
    try { const r = await fetch(src, { mode: "no-cors" }); return r.type + " " + r.status; } catch (e) { return "failed"; }
  };
  const out = [];
  for (const url of urls) out.push({ img: await load(url), fetch: await fetched(url) });
  parent.postMessage({ pictures: out }, "*");
})();
</script></body></html>`;

// The folder's items once its scan has recorded `count` of them: the scan
// runs in the background after add_folder answers.
async function scannedItems(app, key, folderId, count) {
  let listed;
  for (let attempt = 0; attempt < 300; attempt++) {
    listed = await app.invoke("list_items", { lib: key, folderId, sort: "name", asc: true, offset: 0, limit: 50 });
    if ((listed.ok ?? []).length >= count) return listed.ok;
    await new Promise((wake) => setTimeout(wake, 100));
  }
  assert.fail(`the scan did not record ${count} items: ${JSON.stringify(listed)}`);
}

// Loads each id's thumbnail as an <img>, the URL built as web/src/api/urls.ts
// builds it; [naturalWidth, naturalHeight], or "error".
const LOAD_THUMBS = `
  const [ids, size, key] = args;
  const bridge = window.__MARLUN__;
  return await Promise.all(ids.map((id) => new Promise((done) => {
    const img = new Image();
    img.onload = () => done([img.naturalWidth, img.naturalHeight]);
    img.onerror = () => done("error");
    img.src = bridge.convertFileSrc(String(id), "thumb") + "?s=" + size + "&v=1&l=" + encodeURIComponent(key);
  })));`;

describe("thumbnails", () => {
  let app;
  let photos;
  let server;
  let port;
  before(async () => {
    ({ server, port } = await listenOnFramePort((req, res) => {
      res.setHeader("content-type", "text/html; charset=utf-8");
      res.end(FRAMED_PICTURES);
    }));
    app = await App.start({
      setup(dirs) {
        photos = join(dirs.home, "Pictures", "e2e");
        mkdirSync(photos, { recursive: true });
      },
    });
  });
  after(async () => {
    await app?.close();
    server?.close();
  });

  test("a scanned folder's thumbnails load in the page", async () => {
    // The page's own JPEG encoder makes the files, each a little wider.
    const encoded = await encodePictures(
      app,
      COLOURS.map((colour, i) => ({ width: 640 + 40 * i, height: 480, colour, boxes: [[40, 40, 120, 90]] })),
    );
    const names = encoded.map((_, i) => `photo-${i}.jpg`);
    encoded.forEach((bytes, i) => writeFileSync(join(photos, names[i]), bytes));

    const libraries = await app.invoke("list_libraries");
    const current = libraries.ok?.find((l) => l.current);
    assert.equal(typeof current?.key, "string", JSON.stringify(libraries));
    const key = current.key;
    const added = await app.invoke("add_folder", { path: photos });
    assert.ok(added.ok, JSON.stringify(added));
    const folderId = added.ok.id;
    const items = await scannedItems(app, key, folderId, names.length);
    assert.deepEqual(
      items.map((item) => item.name),
      names,
    );
    const ids = items.map((item) => item.id);

    for (const size of [256, 1024]) {
      const loaded = await app.run(LOAD_THUMBS, ids, size, key);
      loaded.forEach((dims, i) => {
        assert.ok(Array.isArray(dims), `thumbnail ${i} at ${size}: ${JSON.stringify(dims)}`);
        const [w, h] = dims;
        assert.ok(w > 0 && h > 0, `thumbnail ${i} at ${size} has a size: ${w}x${h}`);
        assert.ok(Math.max(w, h) <= size, `thumbnail ${i} fits its class: ${w}x${h}`);
        assert.ok(w > h, `thumbnail ${i} keeps its landscape shape: ${w}x${h}`);
      });
    }
    // Asked with another library's key, nothing is shown.
    assert.deepEqual(await app.run(LOAD_THUMBS, ids.slice(0, 1), 256, "0000000000000000"), ["error"]);
  });

  test("a frame of another origin gets no thumbnail or preview, though it knows the URLs' form", async () => {
    const key = (await app.invoke("list_libraries")).ok.find((l) => l.current).key;
    const folderId = (await app.invoke("list_folders", { lib: key })).ok?.[0]?.id;
    const [item] = await scannedItems(app, key, folderId, 1);
    const query = (s) => `?s=${s}&v=1&l=${encodeURIComponent(key)}`;
    // The page itself loads both through the URLs its bridge builds.
    const own = await app.execute(
      `const [id, thumb, preview] = arguments;
       const b = window.__MARLUN__;
       return [b.convertFileSrc(String(id), "thumb") + thumb, b.convertFileSrc(String(id), "preview") + preview];`,
      item.id,
      query(256),
      query(512),
    );
    for (const url of own) {
      const dims = await app.run(
        `return await new Promise((done) => { const img = new Image();
           img.onload = () => done([img.naturalWidth, img.naturalHeight]); img.onerror = () => done("error");
           img.src = args[0]; });`,
        url,
      );
      assert.ok(Array.isArray(dims), `${url} in the page: ${JSON.stringify(dims)}`);
    }
    // What a page elsewhere can build: the id, the size and the library's key.
    const urls = [`thumb://localhost/${item.id}${query(256)}`, `preview://localhost/${item.id}${query(512)}`];
    const framed = await app.run(
      FRAME_AND_WAIT,
      `http://127.0.0.1:${port}/embed/pictures#${encodeURIComponent(JSON.stringify(urls))}`,
      "pictures",
    );
    assert.ok(framed, "the frame loaded and reported");
    for (const [i, got] of framed.entries()) {
      assert.equal(got.img, "error", `${urls[i]} as an image in the frame: ${JSON.stringify(got)}`);
      assert.notEqual(got.fetch, "basic 200", `${urls[i]} fetched by the frame`);
      assert.notEqual(got.fetch, "cors 200", `${urls[i]} fetched by the frame`);
    }
  });
});
