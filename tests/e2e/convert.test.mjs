// PNG to WebP conversion in the real application, from the item menu: copies
// beside the originals with the sizes and the new items in the grid; a long
// run left in the background shows its progress when the dialog opens again,
// and Cancel stops it with the count of copies made.
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { deflateSync } from "node:zlib";
import { App } from "./lib/app.mjs";
import { encodePictures, pageSteps, useEnglish } from "./lib/page.mjs";

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "latin1");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}
// An RGB PNG of noise: slow to compress losslessly, so a run lasts.
function noisePng(width, height) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) randomBytes(width * 3).copy(raw, y * (width * 3 + 1) + 1);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(raw, { level: 1 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

const LONG_RUN = 30;

describe("PNG to WebP conversion", () => {
  let app;
  let steps;
  let key;
  let small;
  let large;
  const folders = {};

  async function addFolder(path, count) {
    const added = await app.invoke("add_folder", { path });
    assert.ok(added.ok, JSON.stringify(added));
    for (let i = 0; i < 600; i++) {
      const listed = await app.invoke("list_items", { lib: key, folderId: added.ok.id, sort: "name", asc: true, offset: 0, limit: 100 });
      if ((listed.ok ?? []).length >= count) return added.ok.id;
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.fail(`the scan of ${path} did not record ${count} items`);
  }
  const cells = () => app.execute(`return document.querySelectorAll(".ig-scroller [data-index]").length;`);

  // Shows the folder, selects all of it and opens "PNG → WebP" from the item menu.
  async function openConversion(folderId, count) {
    await app.waitFor(`!!document.querySelector('[data-source="${folderId}"]')`, { what: `folder ${folderId} in the sidebar` });
    await app.execute(`document.activeElement?.blur(); document.querySelector('[data-source="${folderId}"]').click(); return true;`);
    await app.waitFor(`document.querySelectorAll(".ig-scroller [data-index] img").length >= ${Math.min(count, 6)}`, {
      what: "the folder's cells",
      timeout: 60_000,
    });
    // The keys may be bound after the cells are drawn: press until all are selected.
    await app.waitFor(
      `(() => { window.dispatchEvent(new KeyboardEvent("keydown", { code: "KeyA", key: "a", ctrlKey: true, bubbles: true, cancelable: true }));
         const cells = document.querySelectorAll(".ig-scroller [data-index]");
         return cells.length > 0 && [...cells].every((c) => c.classList.contains("selected")); })()`,
      { what: `all ${count} cells selected`, state: `JSON.stringify({ active: document.activeElement?.outerHTML?.slice(0, 120),
          cells: document.querySelectorAll(".ig-scroller [data-index]").length,
          selected: document.querySelectorAll(".ig-scroller [data-index].selected").length,
          dialogs: [...document.querySelectorAll("[role=dialog], [role=menu]")].map((d) => d.outerHTML.slice(0, 160)),
          reached: (() => { let got = false; const f = () => { got = true; }; window.addEventListener("keydown", f);
            const ev = new KeyboardEvent("keydown", { code: "KeyA", key: "a", ctrlKey: true, bubbles: true, cancelable: true });
            document.body.dispatchEvent(ev); window.removeEventListener("keydown", f); return { got, prevented: ev.defaultPrevented }; })() })` },
    );
    await app.execute(
      `document.querySelector('.ig-scroller [data-index="0"]').dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 400, clientY: 300 })); return true;`,
    );
    // Hover and click in one go: the grid's redraws while thumbnails come in
    // may rebuild the menu between two steps.
    await app.waitFor(
      `(() => { const rows = () => [...document.querySelectorAll(".ctx-row")];
         rows().find((r) => r.textContent.trim() === "Convert Format")?.dispatchEvent(new MouseEvent("mouseover", { bubbles: true }));
         const row = rows().find((r) => r.textContent.trim() === "PNG → WebP ...");
         if (!row || row.disabled) return false;
         row.click();
         return true; })()`,
      { what: "the PNG → WebP entry" },
    );
  }

  before(async () => {
    app = await App.start({
      setup(dirs) {
        small = join(dirs.home, "Pictures", "screens");
        large = join(dirs.home, "Pictures", "scans");
        mkdirSync(small, { recursive: true });
        mkdirSync(large, { recursive: true });
        const noise = noisePng(1600, 1200);
        for (let i = 1; i <= LONG_RUN; i++) writeFileSync(join(large, `scan-${String(i).padStart(2, "0")}.png`), noise);
      },
    });
    steps = pageSteps(app);
    const pictures = await encodePictures(app, [
      { width: 800, height: 500, colour: "#1abc9c", fade: "#101010", boxes: [[40, 40, 200, 120]], type: "image/png" },
      { width: 700, height: 500, colour: "#e74c3c", fade: "#101010", boxes: [[300, 200, 90, 90]], type: "image/png" },
      { width: 600, height: 500, colour: "#34495e", fade: "#101010", boxes: [[10, 300, 400, 60]], type: "image/png" },
    ]);
    pictures.forEach((bytes, i) => writeFileSync(join(small, `screen-${i + 1}.png`), bytes));
    await useEnglish(app);
    key = (await app.invoke("list_libraries")).ok.find((l) => l.current).key;
    folders.small = await addFolder(small, 3);
    folders.large = await addFolder(large, LONG_RUN);
  });
  after(async () => {
    await app?.close();
  });

  test("copies beside the originals, with sizes, become items in the grid", async () => {
    await openConversion(folders.small, 3);
    await app.waitFor(`!!document.querySelector('.dlg[aria-label="Convert PNG to WebP"]')`, { what: "the conversion dialog" });
    await app.waitFor(`document.querySelector(".dlg .dlg-muted")?.textContent === "Files to convert: 3"`, { what: "the form for three files" });
    await steps.setValue(".dlg select:has(option[value=beside])", "beside");
    assert.equal((await steps.text('[data-testid="convert-dest"]'))[0], "Each copy goes into the folder of its original.");
    await steps.click(".dlg button.primary", "Convert");
    await app.waitFor(`[...document.querySelectorAll(".dlg .sb-dialog-text")].some((p) => p.textContent === "Converted: 3")`, {
      what: "the run's end",
      timeout: 120_000,
    });
    const sizes = (await steps.text(".dlg .dlg-muted")).find((l) => l.startsWith("Size: "));
    assert.match(sizes ?? "", /^Size: \d[\d.,]* [KMG]?B → \d[\d.,]* [KMG]?B$/);

    const names = readdirSync(small).sort();
    assert.deepEqual(names, ["screen-1.png", "screen-1.webp", "screen-2.png", "screen-2.webp", "screen-3.png", "screen-3.webp"]);
    for (const n of names.filter((n) => n.endsWith(".webp"))) {
      const bytes = readFileSync(join(small, n));
      assert.equal(bytes.subarray(0, 4).toString("latin1"), "RIFF", n);
      assert.equal(bytes.subarray(8, 12).toString("latin1"), "WEBP", n);
    }
    await steps.click(".dlg button.primary", "OK");
    await app.waitFor(`!document.querySelector(".dlg")`, { what: "the dialog closed" });
    // The copies are items of the folder, shown in its grid.
    await app.waitFor(`document.querySelectorAll(".ig-scroller [data-index]").length === 6`, { what: "six cells", timeout: 60_000 });
    const listed = await app.invoke("list_items", { lib: key, folderId: folders.small, sort: "name", asc: true, offset: 0, limit: 10 });
    assert.deepEqual(
      listed.ok.map((i) => i.name),
      names,
    );
    // The originals are untouched.
    for (let i = 1; i <= 3; i++) assert.ok(statSync(join(small, `screen-${i}.png`)).size > 0);
  });

  test("a run in the background shows its progress again, and Cancel stops it", async () => {
    await openConversion(folders.large, LONG_RUN);
    await app.waitFor(`!!document.querySelector('.dlg[aria-label="Convert PNG to WebP"]')`, { what: "the conversion dialog" });
    await app.waitFor(`document.querySelector(".dlg .dlg-muted")?.textContent === "Files to convert: ${LONG_RUN}"`, {
      what: `the form for ${LONG_RUN} files`,
    });
    await steps.setValue(".dlg select:has(option[value=beside])", "beside");
    await steps.click(".dlg button.primary", "Convert");
    await app.waitFor(`/^Converting \\d+ \\/ ${LONG_RUN}$/.test(document.querySelector(".dlg .sb-dialog-text")?.textContent ?? "")`, {
      what: "the progress",
    });
    await steps.click(".dlg button.primary", "Run in Background");
    await app.waitFor(`!document.querySelector(".dlg")`, { what: "the dialog hidden" });
    assert.ok((await cells()) >= 1);

    // Opened again while the run goes on: its progress, not a new form.
    await openConversion(folders.large, LONG_RUN);
    await app.waitFor(`!!document.querySelector('.dlg[aria-label="Convert Format"]')`, { what: "the dialog of the running conversion" });
    await app.waitFor(
      `(() => { const m = /^Converting (\\d+) \\/ ${LONG_RUN}$/.exec(document.querySelector(".dlg .sb-dialog-text")?.textContent ?? "");
         return !!m && Number(m[1]) >= 1 && Number(m[1]) < ${LONG_RUN}; })()`,
      { what: "the run's progress after reopening", timeout: 120_000 },
    );
    assert.ok(!(await steps.text(".dlg button")).includes("Convert"), "no start button while running");
    await steps.click(".dlg .sb-dialog-buttons button", "Cancel");
    const message = await app.waitFor(
      `(() => { const t = document.querySelector(".dlg .sb-dialog-text")?.textContent ?? ""; return t.startsWith("Stopped.") && t; })()`,
      { what: "the stopped message", timeout: 120_000 },
    );
    const made = readdirSync(large).filter((n) => n.endsWith(".webp"));
    assert.equal(message, `Stopped. Converted: ${made.length}`);
    assert.ok(made.length >= 1 && made.length < LONG_RUN, `${made.length} copies`);
    // No half-written copy is left behind.
    assert.deepEqual(
      readdirSync(large).filter((n) => !/^scan-\d\d\.(png|webp)$/.test(n)),
      [],
    );
  });
});
