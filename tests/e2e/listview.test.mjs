// The list layout in the real window: its column titles stand over the values of the rows,
// with the scroll bar of a long list beside the rows and not beside the header.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { App } from "./lib/app.mjs";
import { encodePictures, useEnglish } from "./lib/page.mjs";

const COLUMNS = ["tags", "dimensions", "rating", "extension", "size", "dateModified", "dateAdded"];

describe("list layout", () => {
  let app;

  before(async () => {
    let photos;
    app = await App.start({
      setup(dirs) {
        photos = join(dirs.home, "Pictures", "list");
        mkdirSync(photos, { recursive: true });
      },
    });
    // Enough rows that the list scrolls.
    const pictures = Array.from({ length: 40 }, (_, i) => ({ width: 60 + i, height: 40, colour: `hsl(${i * 9} 60% 50%)` }));
    (await encodePictures(app, pictures)).forEach((bytes, i) => writeFileSync(join(photos, `p${String(i).padStart(2, "0")}.jpg`), bytes));
    await useEnglish(app, { layout: "list", listCols: COLUMNS });
    const added = await app.invoke("add_folder", { path: photos });
    assert.ok(added.ok, JSON.stringify(added));
    await app.waitFor(`document.querySelectorAll(".ig-scroller .ig-row").length > 5`, { what: "the rows", timeout: 60_000 });
  });
  after(async () => {
    await app?.close();
  });

  test("every column title starts and ends where the values of its column do", async () => {
    const seen = await app.execute(`
      const scroller = document.querySelector(".ig-scroller");
      const row = document.querySelector('.ig-scroller .ig-row[data-index="0"]');
      const box = (el) => { const r = el.getBoundingClientRect(); return [Math.round(r.left), Math.round(r.right)]; };
      const out = { scrolls: scroller.scrollHeight > scroller.clientHeight, columns: {} };
      for (const key of arguments[0]) {
        const head = document.querySelector(".ig-list-header .ig-h.ig-col-" + key);
        const cell = row.querySelector(".ig-col-" + key);
        out.columns[key] = { head: head && box(head), cell: cell && box(cell) };
      }
      out.name = { head: box(document.querySelector(".ig-list-header .ig-h-name")), thumb: box(row.querySelector(".ig-list-thumb")) };
      return out;`, COLUMNS);
    assert.equal(seen.scrolls, true, "the list has a scroll bar");
    for (const key of COLUMNS) {
      const { head, cell } = seen.columns[key];
      assert.ok(head && cell, `column ${key} is shown`);
      assert.deepEqual(head, cell, `column ${key}: title at ${head}, values at ${cell}`);
    }
    // The name's title begins over the row's thumbnail.
    assert.equal(seen.name.head[0], seen.name.thumb[0]);
  });
});
