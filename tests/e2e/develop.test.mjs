// The inspector's colour-settings section in the real application: settings
// from a generated Lightroom sidecar and settings embedded in a photo show
// their source and origin; the preset export writes into a chosen folder and
// refuses a folder inside a source folder.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { App } from "./lib/app.mjs";
import { chooseFolder } from "./lib/folder_dialog.mjs";
import { encodePictures, pageSteps, useEnglish } from "./lib/page.mjs";

const SETTINGS = {
  ProcessVersion: "11.0",
  WhiteBalance: "Custom",
  Temperature: "5600",
  Exposure2012: "+0.65",
  Contrast2012: "+12",
  Shadows2012: "+25",
};

function xmpPacket(settings) {
  const attrs = Object.entries(settings)
    .map(([k, v]) => `crs:${k}="${v}"`)
    .join("\n    ");
  return `<x:xmpmeta xmlns:x="adobe:ns:meta/">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about="" xmlns:crs="http://ns.adobe.com/camera-raw-settings/1.0/"
    ${attrs}/>
 </rdf:RDF>
</x:xmpmeta>`;
}

// The XMP packet as the APP1 segment an editor embeds, after SOI and APP0.
function withEmbeddedXmp(jpeg, packet) {
  const body = Buffer.concat([Buffer.from("http://ns.adobe.com/xap/1.0/\0", "latin1"), Buffer.from(packet, "utf8")]);
  const head = Buffer.alloc(4);
  head.writeUInt16BE(0xffe1, 0);
  head.writeUInt16BE(body.length + 2, 2);
  const cut = 4 + jpeg.readUInt16BE(4);
  return Buffer.concat([jpeg.subarray(0, cut), head, body, jpeg.subarray(cut)]);
}

const DEST_IN_SOURCE =
  "This folder is a source folder of the library. Choose another folder: Marlun Studio never writes into photo folders.";

describe("develop settings in the inspector", () => {
  let app;
  let steps;
  let photos;
  let out;
  let key;
  const ids = {};

  // Focuses one item through the keyboard, from the first cell of All.
  async function select(name) {
    await app.execute(`document.activeElement?.blur(); document.querySelector('.sb-row[data-system="all"]').click(); return true;`);
    const order = await app.waitFor(
      `(() => { const ids = [...document.querySelectorAll(".ig-scroller [data-index]")]
          .sort((a, b) => Number(a.dataset.index) - Number(b.dataset.index))
          .map((c) => Number(/\\/(\\d+)\\?/.exec(c.querySelector("img")?.getAttribute("src") ?? "")?.[1]));
        return ids.length === 3 && ids.every((n) => n > 0) && ids; })()`,
      { what: "three cells with pictures", timeout: 60_000 },
    );
    const presses = order.indexOf(ids[name]) + 1;
    for (let i = 0; i < presses; i++)
      await app.execute(
        `window.dispatchEvent(new KeyboardEvent("keydown", { code: "ArrowRight", key: "ArrowRight", bubbles: true, cancelable: true })); return true;`,
      );
    await app.waitFor(
      `(() => { const s = document.querySelector(".ins-single");
         return !!s && (s.textContent.includes(${JSON.stringify(name)}) || [...s.querySelectorAll("input")].some((i) => i.value.includes(${JSON.stringify(name.replace(/\.jpg$/, ""))}))); })()`, {
      what: `the inspector of ${name}`,
    });
  }

  const sectionRows = () =>
    app.execute(
      `const s = document.querySelector('[data-testid="develop-section"]');
       return s && [...s.querySelectorAll(":scope > .ins-row")].map((r) => [...r.children].map((c) => c.textContent.trim()));`,
    );

  before(async () => {
    app = await App.start({
      setup(dirs) {
        photos = join(dirs.home, "Pictures", "raws");
        out = join(dirs.home, "Presets");
        mkdirSync(photos, { recursive: true });
        mkdirSync(out, { recursive: true });
      },
    });
    steps = pageSteps(app);
    const [side, embedded, plain] = await encodePictures(app, [
      { width: 600, height: 400, colour: "#2e86c1" },
      { width: 620, height: 400, colour: "#ca6f1e" },
      { width: 640, height: 400, colour: "#7d3c98" },
    ]);
    writeFileSync(join(photos, "sidecar.jpg"), side);
    writeFileSync(join(photos, "sidecar.xmp"), xmpPacket(SETTINGS));
    writeFileSync(join(photos, "embedded.jpg"), withEmbeddedXmp(embedded, xmpPacket({ ...SETTINGS, Exposure2012: "-1.20" })));
    writeFileSync(join(photos, "plain.jpg"), plain);
    await useEnglish(app);
    key = (await app.invoke("list_libraries")).ok.find((l) => l.current).key;
    const added = await app.invoke("add_folder", { path: photos });
    assert.ok(added.ok, JSON.stringify(added));
    for (let i = 0; i < 300 && Object.keys(ids).length < 3; i++) {
      const listed = await app.invoke("list_items", { lib: key, folderId: added.ok.id, sort: "name", asc: true, offset: 0, limit: 10 });
      for (const item of listed.ok ?? []) ids[item.name] = item.id;
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.deepEqual(Object.keys(ids).sort(), ["embedded.jpg", "plain.jpg", "sidecar.jpg"]);
  });
  after(async () => {
    await app?.close();
  });

  test("source and origin of sidecar and embedded settings; none for a plain photo", async () => {
    const cases = [
      { name: "sidecar.jpg", rows: [["Source", "Lightroom"], ["From", "sidecar.xmp"]] },
      { name: "embedded.jpg", rows: [["Source", "Lightroom"], ["From", "Embedded in the photo"]] },
    ];
    for (const c of cases) {
      await select(c.name);
      await app.waitFor(`!!document.querySelector('[data-testid="develop-section"]')`, { what: `the section of ${c.name}` });
      assert.deepEqual(await sectionRows(), c.rows, c.name);
      // The origin's tooltip is the sidecar's full path.
      if (c.name === "sidecar.jpg")
        assert.equal(
          await app.execute(`return document.querySelector('[data-testid="develop-section"] .ins-row-value[title]')?.title;`),
          join(photos, "sidecar.xmp"),
        );
    }
    await select("plain.jpg");
    // The section reads after a short delay: give it time to (wrongly) appear.
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal(await sectionRows(), null);
  });

  test("a preset is exported into a chosen folder; a folder inside a source folder is refused", async () => {
    await select("sidecar.jpg");
    await steps.click('[data-testid="develop-section"] .ins-wide-btn', "Export Lightroom preset (.xmp)");
    await app.waitFor(`!!document.querySelector('.dlg[aria-label="Export Lightroom preset (.xmp)"]')`, { what: "the export dialog" });
    await chooseFolder(app, () => steps.click(".dlg .dlg-dest button", "Choose..."), out);
    await app.waitFor(`document.querySelector(".dlg .dlg-dest .dlg-path")?.textContent === ${JSON.stringify(out)}`, { what: "the folder shown" });
    await steps.click(".dlg .sb-dialog-buttons button.primary", "Export");
    await app.waitFor(`[...document.querySelectorAll(".dlg .sb-dialog-text")].some((p) => p.textContent === "Exported")`, {
      what: "the export done",
    });
    const shown = (await steps.text(".dlg .dlg-path"))[0];
    assert.deepEqual(readdirSync(out), ["sidecar.xmp"]);
    assert.equal(shown, join(out, "sidecar.xmp"));
    const preset = readFileSync(shown, "utf8");
    assert.match(preset, /Exposure2012="\+0\.65"/);
    assert.match(preset, /Temperature="5600"/);
    await steps.click(".dlg .sb-dialog-buttons button.primary", "OK");
    await app.waitFor(`!document.querySelector(".dlg")`, { what: "the dialog closed" });

    const inside = join(photos, "presets");
    mkdirSync(inside);
    await steps.click('[data-testid="develop-section"] .ins-wide-btn', "Export Lightroom preset (.xmp)");
    await app.waitFor(`!!document.querySelector(".dlg .dlg-dest")`, { what: "the export dialog again" });
    await chooseFolder(app, () => steps.click(".dlg .dlg-dest button", "Choose..."), inside);
    await app.waitFor(`document.querySelector(".dlg .dlg-dest .dlg-path")?.textContent === ${JSON.stringify(inside)}`, { what: "the inner folder shown" });
    await steps.click(".dlg .sb-dialog-buttons button.primary", "Export");
    await app.waitFor(`document.querySelector(".dlg .dlg-error")?.textContent === ${JSON.stringify(DEST_IN_SOURCE)}`, {
      what: "the refusal",
    });
    assert.deepEqual(readdirSync(inside), []);
    assert.ok(!existsSync(join(photos, "sidecar (2).xmp")));
  });
});
