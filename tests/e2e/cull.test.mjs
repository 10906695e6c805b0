// AI culling in the real application: "AI Cull…" on a source folder opens
// the dialog with the model pack's state, and the filter bar's AI facet counts
// the photos by verdict. The program runs on a pack of small stand-in models,
// packed here and served by a loopback store of the test's own (test settings,
// which the program takes under --automation only): the models are
// downloaded, a run is started from the dialog, and Reject shows the rejected
// photos. Skipped as a whole when the program has no cull commands.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, test } from "node:test";
import { App } from "./lib/app.mjs";
import { encodePictures, useEnglish } from "./lib/page.mjs";

const PHOTOS = [
  { name: "a-1.jpg", colour: "#c0392b", blur: 0 },
  { name: "a-2.jpg", colour: "#c0392b", blur: 0 },
  { name: "b-3.jpg", colour: "#7f8c8d", blur: 12 },
];

// Sharp edges for the first two, a blurred copy for the third.
const STRIPES = Array.from({ length: 16 }, (_, i) => [i * 40, 100, 16, 280]);

const SHOWN_IDS = `
  return [...document.querySelectorAll(".ig-scroller [data-index]")]
    .sort((a, b) => Number(a.dataset.index) - Number(b.dataset.index))
    .map((cell) => {
      const img = cell.querySelector("img");
      const m = img && /\\/(\\d+)\\?/.exec(img.getAttribute("src") || "");
      return m ? Number(m[1]) : null;
    });`;

const CLICK = `
  const [css, text] = arguments;
  const all = [...document.querySelectorAll(css)];
  const el = text == null ? all[0] : all.find((e) => e.textContent.trim() === text);
  if (!el || el.disabled) return false;
  el.click();
  return true;`;

const ALT_A = `window.dispatchEvent(new KeyboardEvent("keydown", { code: "KeyA", key: "a", altKey: true, bubbles: true, cancelable: true })); return true;`;

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "../..");

// make_models.py's stand-in for each model of the program's manifest.
const STAND_INS = { yunet: ["yunet"], "face-mesh": ["mesh"], "face-blendshapes": ["blendshapes"], "clip-vision": ["clip"], "charm-para": ["charm"], "charm-pos": ["pos", "37", "384"] };

// The program's manifest over the stand-ins, filled by the packing script; the
// store holds "<pack>/<file>.gz".
function packStandIns(dir) {
  const compiled = JSON.parse(readFileSync(join(ROOT, "cull/pack/models-manifest.json"), "utf8"));
  const models = join(dir, "models");
  const store = join(dir, "store");
  mkdirSync(models, { recursive: true });
  const entries = compiled.models.map((e) => {
    const [command, ...extra] = STAND_INS[e.id];
    const out = join(models, e.file);
    execFileSync("/usr/bin/python3", [join(ROOT, "tests/cull/ml/make_models.py"), command, out, ...extra], { stdio: "pipe", timeout: 300_000 });
    return { id: e.id, tag: e.tag, file: e.file, sha256: "", size: statSync(out).size, required: e.required, gz: null };
  });
  const manifest = join(dir, "manifest.json");
  writeFileSync(manifest, JSON.stringify({ schema: 2, pack: compiled.pack, models: entries, runtimes: [] }));
  execFileSync("/usr/bin/python3", [join(ROOT, "scripts/cull-pack.py"), "--manifest", manifest, models, store], { stdio: "pipe", timeout: 300_000 });
  return { manifest, store };
}

// GET of a packed file below `root`, else 404.
function serveStore(root) {
  const server = createServer((req, res) => {
    const path = normalize(join(root, decodeURIComponent(new URL(req.url, "http://127.0.0.1").pathname)));
    if (req.method !== "GET" || !path.startsWith(root + "/") || !path.endsWith(".gz") || !existsSync(path)) {
      res.writeHead(404).end("no such file");
      return;
    }
    const body = readFileSync(path);
    res.writeHead(200, { "Content-Type": "application/gzip", "Content-Length": body.length }).end(body);
  });
  return new Promise((done) => server.listen(0, "127.0.0.1", () => done(server)));
}

const packText = (n) => {
  if (!n) return "0 B";
  const units = ["B", "KB", "MB", "GB", "TB"];
  let v = n;
  let u = 0;
  while (v >= 1000 && u < units.length - 1) {
    v /= 1000;
    u++;
  }
  return u === 0 ? `${v} B` : `${v.toFixed(1)} ${units[u]}`;
};

describe("AI culling", () => {
  let app;
  let store;
  let packDir;
  let photos;
  let key16;
  let folderId;
  const ids = {};

  const click = async (css, text) => assert.ok(await app.execute(CLICK, css, text), `clicked ${css} ${text ?? ""}`);
  async function openDialog() {
    await app.execute(
      `document.querySelector('[data-source="${folderId}"]').dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 60, clientY: 200 })); return true;`,
    );
    await app.waitFor(`[...document.querySelectorAll(".ctx-label")].some((e) => e.textContent === "AI Cull…")`, { what: "the AI Cull entry" });
    await click(".ctx-row", "AI Cull…");
    await app.waitFor(`!!document.querySelector(".cull-dialog")`, { what: "the cull dialog" });
  }
  async function openAiFacet() {
    await app.execute(`document.activeElement?.blur(); return true;`);
    await app.execute(ALT_A);
    await app.waitFor(`!!document.querySelector('.fb-pop .fb-list[data-facet="ai"]')`, { what: "the AI facet's menu" });
  }
  const aiRowText = (k) => app.execute(`return document.querySelector('.fb-pop .fb-row[data-key="${k}"]')?.textContent ?? null;`);

  before(async () => {
    packDir = mkdtempSync(join(tmpdir(), "cull-pack-"));
    const pack = packStandIns(packDir);
    store = await serveStore(pack.store);
    app = await App.start({
      env: { MARLUN_CULL_PACK_STORE: `http://127.0.0.1:${store.address().port}`, MARLUN_CULL_PACK_MANIFEST: pack.manifest },
      setup(dirs) {
        photos = join(dirs.home, "Pictures", "shoot");
        mkdirSync(photos, { recursive: true });
      },
    });
    key16 = (await app.invoke("list_libraries")).ok.find((l) => l.current).key;
    const probe = await app.invoke("cull_pack_status", { lib: key16 });
    assert.ok(probe.ok, `cull_pack_status answers: ${JSON.stringify(probe)}`);
    const encoded = await encodePictures(
      app,
      PHOTOS.map((p) => ({ width: 640, height: 480, colour: p.colour, blur: p.blur, boxes: STRIPES })),
    );
    PHOTOS.forEach((p, i) => writeFileSync(join(photos, p.name), encoded[i]));
    await useEnglish(app, { filterOpen: true });
    const added = await app.invoke("add_folder", { path: photos });
    assert.ok(added.ok, JSON.stringify(added));
    folderId = added.ok.id;
    await app.waitFor(`document.querySelectorAll(".ig-scroller [data-index]").length === ${PHOTOS.length}`, {
      what: "the scanned photos",
      timeout: 60_000,
    });
    const listed = await app.invoke("list_items", { lib: key16, folderId, sort: "name", asc: true, offset: 0, limit: 10 });
    for (const item of listed.ok) ids[item.name] = item.id;
  });
  after(async () => {
    await app?.close();
    store?.close();
    if (packDir) rmSync(packDir, { recursive: true, force: true });
  });

  test("AI Cull… opens the dialog for the folder with the pack's state", async () => {
    const answer = await app.invoke("cull_pack_status", { lib: key16 });
    const status = answer.ok;
    await openDialog();
    const text = await app.execute(`return document.querySelector(".cull-dialog").textContent;`);
    assert.match(text, /AI Cull — shoot/);
    // A build whose pack manifest has no digests yet cannot install models: the
    // dialog says why and what to do, not where a log is.
    if (!status) {
      assert.match(answer.err, /^cull-pack-failed: manifest /);
      const reason = answer.err.slice("cull-pack-failed: ".length);
      await app.waitFor(
        `(() => {
          const dialog = document.querySelector(".cull-dialog").textContent;
          const why = document.querySelector("[data-testid=cull-error-reason]")?.textContent ?? "";
          return dialog.includes("the models could not be installed") && !dialog.includes("standard error") &&
            why.startsWith(${JSON.stringify(`Why: ${reason}`)}) && why.includes("Install Marlun Studio again, then open AI Cull.");
        })()`,
        { what: "the pack error with its reason in the dialog", state: `document.querySelector(".cull-dialog").textContent` },
      );
    } else if (!status.supported) assert.match(text, /AI Cull is not available on this computer\./);
    else if (!status.ready) assert.ok(text.includes(`AI Cull needs a one-time download of its models (${packText(status.downloadBytes)}).`), text);
    else assert.ok(text.includes(`AI models installed (${packText(status.installedBytes)})`), text);
    const startDisabled = await app.execute(
      `return [...document.querySelectorAll(".cull-dialog button")].find((b) => b.textContent === "Start culling").disabled;`,
    );
    assert.equal(startDisabled, !(status?.supported && status?.ready));
    // A disabled start must look disabled, not like the primary button it is otherwise.
    const look = await app.execute(`
      const b = [...document.querySelectorAll(".cull-dialog button")].find((b) => b.textContent === "Start culling");
      const s = getComputedStyle(b);
      return { opacity: Number(s.opacity), cursor: s.cursor };`);
    if (startDisabled) assert.ok(look.opacity < 0.6 && look.cursor !== "pointer", JSON.stringify(look));
    else assert.deepEqual(look, { opacity: 1, cursor: "pointer" });
    await click(".cull-dialog button", "Close");
    await app.waitFor(`!document.querySelector(".cull-dialog")`, { what: "the dialog closed" });
  });

  test("before any run the AI facet counts every photo as not analyzed", async () => {
    await openAiFacet();
    await app.waitFor(`document.querySelector('.fb-pop .fb-row[data-key="none"]')?.textContent === "Not analyzed${PHOTOS.length}"`, {
      what: "the not-analyzed count",
    });
    assert.equal(await aiRowText("reject"), "Reject0");
    await app.execute(`document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })); return true;`);
  });

  test("download, run, notice, and Reject shows the rejected photos", async () => {
    await openDialog();
    const status = (await app.invoke("cull_pack_status", { lib: key16 })).ok;
    if (!status.ready) {
      await click(".cull-dialog button", "Download models");
      await app.waitFor(`!!document.querySelector(".cull-installed")`, { what: "the models installed", timeout: 180_000 });
    }
    await click(".cull-dialog button", "Start culling");
    await app.waitFor(`!document.querySelector(".cull-dialog")`, { what: "the dialog closed by the start" });
    await app.waitForToast(new RegExp(`^Culled ${PHOTOS.length} photos: Pick \\d+ · Review \\d+ · Reject \\d+`), {
      what: "the end-of-run notice",
      timeout: 180_000,
    });
    assert.equal(await app.execute(`return !!document.querySelector('[data-testid="cull-strip"]');`), false);

    const results = (await app.invoke("cull_results", { lib: key16, folderId, subDir: "", recursive: true, settings: null })).ok;
    assert.equal(results.photos.length, PHOTOS.length);
    const rejected = results.photos.filter((p) => p.verdict === "reject").map((p) => p.itemId);
    // The first two are the same file's bytes: the second goes as an exact duplicate.
    const byId = new Map(results.photos.map((p) => [p.itemId, p]));
    assert.notEqual(byId.get(ids["a-1.jpg"])?.verdict, "reject", JSON.stringify(results.photos));
    assert.equal(byId.get(ids["a-2.jpg"])?.verdict, "reject", JSON.stringify(results.photos));
    assert.ok(byId.get(ids["a-2.jpg"]).reasons.includes("exactDuplicate"), JSON.stringify(results.photos));
    await openAiFacet();
    await app.waitFor(`document.querySelector('.fb-pop .fb-row[data-key="none"]') !== null`, { what: "the AI rows" });
    if (rejected.length > 0) {
      await app.waitFor(`document.querySelector('.fb-pop .fb-row[data-key="reject"]')?.textContent === "Reject${rejected.length}"`, {
        what: "the reject count",
      });
    }
    await click('.fb-pop .fb-row[data-key="reject"]');
    const want = JSON.stringify([...rejected].sort((a, b) => a - b));
    await app.waitFor(
      `(() => { ${SHOWN_IDS.replace("return", "const shown =")}; return JSON.stringify([...shown].sort((a, b) => a - b)) === ${JSON.stringify(want)}; })()`,
      { what: "only the rejected photos in the grid" },
    );
    assert.ok(Object.keys(ids).length === PHOTOS.length);
  });
});
