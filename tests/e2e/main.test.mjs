// The main window in the real application: a scanned folder of generated
// photos is browsed through the grid, the search, the filter, the sort and the
// viewer; items are rated with keys and the rating undone; tags and notes are
// edited in the inspector; the tags panel renames and merges; the language and
// the library change.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { App } from "./lib/app.mjs";
import { UI_SETTINGS, encodePictures, useEnglish } from "./lib/page.mjs";

// Distinct widths, so that a sort by dimensions or a mix-up shows.
const PHOTOS = [
  { name: "beach-1.jpg", colour: "#e67e22", width: 640 },
  { name: "city-2.jpg", colour: "#2c3e50", width: 720 },
  { name: "forest-3.jpg", colour: "#27ae60", width: 800 },
  { name: "harbour-4.png", colour: "#2980b9", width: 560 },
];

// A JPEG made by the page's encoder gets the APP1 segment a camera writes
// (make, model), so the scan reads camera metadata as from a real photo.
function exifApp1(make, model) {
  const entries = [
    [0x010f, make],
    [0x0110, model],
  ];
  const strings = entries.map(([, s]) => Buffer.from(s + "\0", "latin1"));
  const ifdSize = 2 + entries.length * 12 + 4;
  let dataOffset = 8 + ifdSize;
  const tiff = Buffer.alloc(dataOffset + strings.reduce((n, s) => n + s.length, 0));
  tiff.write("II", 0, "latin1");
  tiff.writeUInt16LE(42, 2);
  tiff.writeUInt32LE(8, 4);
  tiff.writeUInt16LE(entries.length, 8);
  entries.forEach(([tag], i) => {
    const at = 10 + i * 12;
    tiff.writeUInt16LE(tag, at);
    tiff.writeUInt16LE(2, at + 2); // ASCII
    tiff.writeUInt32LE(strings[i].length, at + 4);
    tiff.writeUInt32LE(dataOffset, at + 8);
    strings[i].copy(tiff, dataOffset);
    dataOffset += strings[i].length;
  });
  const body = Buffer.concat([Buffer.from("Exif\0\0", "latin1"), tiff]);
  const head = Buffer.alloc(4);
  head.writeUInt16BE(0xffe1, 0);
  head.writeUInt16BE(body.length + 2, 2);
  return Buffer.concat([head, body]);
}

function withExif(jpeg) {
  // After SOI and the encoder's APP0.
  const app0Len = jpeg.readUInt16BE(4);
  const cut = 4 + app0Len;
  return Buffer.concat([jpeg.subarray(0, cut), exifApp1("Canon", "Canon EOS R5"), jpeg.subarray(cut)]);
}

// Item ids of the grid's cells in the order shown (each cell's picture names its id).
const SHOWN_IDS = `
  return [...document.querySelectorAll(".ig-scroller [data-index]")]
    .sort((a, b) => Number(a.dataset.index) - Number(b.dataset.index))
    .map((cell) => {
      const img = cell.querySelector("img");
      const m = img && /\\/(\\d+)\\?/.exec(img.getAttribute("src") || "");
      return m ? Number(m[1]) : null;
    });`;

const key = (code, k, mods = {}) =>
  `window.dispatchEvent(new KeyboardEvent("keydown", { code: ${JSON.stringify(code)}, key: ${JSON.stringify(k)},
     ctrlKey: ${!!mods.ctrl}, shiftKey: ${!!mods.shift}, altKey: ${!!mods.alt}, bubbles: true, cancelable: true })); return true;`;

// Sets a React-controlled field's value the way typing does.
const SET_VALUE = `
  const [css, value] = arguments;
  const el = document.querySelector(css);
  el.focus();
  const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype
    : el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, "value").set.call(el, value);
  el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
  return true;`;

const CLICK = `
  const [css, text] = arguments;
  const all = [...document.querySelectorAll(css)];
  const el = text == null ? all[0] : all.find((e) => e.textContent.trim() === text);
  if (!el) return false;
  el.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 }));
  el.dispatchEvent(new MouseEvent("mouseup", { bubbles: true, button: 0 }));
  el.click();
  return true;`;

describe("main window", () => {
  let app;
  let photos;
  let key16;
  const ids = {};
  let fiveStar;

  const shown = () => app.execute(SHOWN_IDS);
  const detail = async (id) => (await app.invoke("item_detail", { lib: key16, id })).ok;
  const press = (code, k, mods) => app.execute(key(code, k, mods));
  const setValue = (css, value) => app.execute(SET_VALUE, css, value);
  const click = async (css, text) => assert.ok(await app.execute(CLICK, css, text), `clicked ${css} ${text ?? ""}`);
  const waitShown = (want, what) =>
    app.waitFor(`(() => { ${SHOWN_IDS.replace("return", "const ids =")}; return JSON.stringify(ids) === ${JSON.stringify(JSON.stringify(want))}; })()`, { what });
  // Going to All again clears the selection and the focus.
  async function freshAll() {
    await app.execute(`document.activeElement?.blur(); document.querySelector('.sb-row[data-system="all"]').click(); return true;`);
    await app.waitFor(`document.querySelectorAll(".ig-scroller [data-index]").length === 4`, { what: "all four items" });
  }
  async function until(check, what) {
    for (let i = 0; i < 200; i++) {
      if (await check()) return;
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.fail(`timed out waiting for ${what}`);
  }

  before(async () => {
    app = await App.start({
      setup(dirs) {
        photos = join(dirs.home, "Pictures", "trip");
        mkdirSync(photos, { recursive: true });
      },
    });
    const encoded = await encodePictures(
      app,
      PHOTOS.map((p) => ({
        width: p.width,
        height: 480,
        colour: p.colour,
        boxes: [[40, 40, 120, 90]],
        type: p.name.endsWith(".png") ? "image/png" : "image/jpeg",
      })),
    );
    PHOTOS.forEach((p, i) => {
      writeFileSync(join(photos, p.name), p.name.endsWith(".jpg") ? withExif(encoded[i]) : encoded[i]);
    });
    key16 = (await app.invoke("list_libraries")).ok.find((l) => l.current).key;
    // English captions for the steps that pick menu rows by their text.
    await useEnglish(app);
  });
  after(async () => {
    await app?.close();
  });

  test("a scanned folder shows in the sidebar and its thumbnails in the grid", async () => {
    const added = await app.invoke("add_folder", { path: photos });
    assert.ok(added.ok, JSON.stringify(added));
    // The scan's events reload the window: four cells, each with its picture loaded.
    await app.waitFor(
      `[...document.querySelectorAll(".ig-scroller [data-index] img")].filter((i) => i.complete && i.naturalWidth > 0).length === 4`,
      { what: "four thumbnails in the grid", timeout: 60_000 },
    );
    assert.match(await app.execute(`return document.querySelector(".sidebar").textContent;`), /trip/);
    const listed = await app.invoke("list_items", { lib: key16, folderId: added.ok.id, sort: "name", asc: true, offset: 0, limit: 10 });
    for (const item of listed.ok) ids[item.name] = item.id;
    assert.equal(Object.keys(ids).length, 4);
  });

  test("search narrows the list and clearing it brings all back", async () => {
    await setValue("input.tb-search-input", "city");
    await waitShown([ids["city-2.jpg"]], "only the city photo");
    assert.match(await app.execute(`return document.body.textContent;`), /Search results \(1\)|Kết quả tìm \(1\)/);
    await setValue("input.tb-search-input", "");
    await app.waitFor(`document.querySelectorAll(".ig-scroller [data-index]").length === 4`, { what: "all four again" });
  });

  test("sort by title orders the grid by name", async () => {
    await click(".tb-layout");
    await app.waitFor(`!!document.querySelector(".lp-sort")`, { what: "the layout popover" });
    await setValue(".lp-sort", "title");
    await waitShown(
      ["beach-1.jpg", "city-2.jpg", "forest-3.jpg", "harbour-4.png"].map((n) => ids[n]),
      "title order",
    );
    await press("Escape", "Escape");
  });

  test("digit keys rate the focused item and Ctrl+Z undoes it", async () => {
    await app.execute(`document.activeElement?.blur(); return true;`);
    const [first, second] = await shown();
    await press("ArrowRight", "ArrowRight"); // no focus yet: the first item
    await press("Digit4", "4");
    await until(async () => (await detail(first)).item.rating === 4, "the first item rated 4");
    const undoing = await app.pageNow();
    await press("KeyZ", "z", { ctrl: true });
    await until(async () => (await detail(first)).item.rating === 0, "the rating undone");
    await app.waitForToast(/Undone|Đã hoàn tác/, { since: undoing, what: "the undo toast" });
    // Shift+5 rates and moves on: the next digit goes to the second item.
    await press("Digit5", "%", { shift: true });
    await press("Digit2", "2");
    await until(async () => (await detail(first)).item.rating === 5, "the first item rated 5");
    await until(async () => (await detail(second)).item.rating === 2, "the second item rated 2");
    fiveStar = first;
  });

  test("the rating and extension filters narrow the grid", async () => {
    await press("KeyR", "r", { alt: true }); // open the rating filter
    await app.waitFor(`!!document.querySelector('.fb-menu[data-facet="rating"] .fb-row[data-key="5"]')`, { what: "the rating menu" });
    await click('.fb-menu[data-facet="rating"] .fb-row[data-key="5"]');
    await waitShown([fiveStar], "only the five-star photo");
    await click(".fb-clear-all");
    await app.waitFor(`document.querySelectorAll(".ig-scroller [data-index]").length === 4`, { what: "the filter cleared" });
    await press("KeyE", "e", { alt: true }); // the types filter
    await app.waitFor(`!!document.querySelector('.fb-menu .fb-row[data-key="png"]')`, { what: "the types menu" });
    await click('.fb-menu .fb-row[data-key="png"]');
    await waitShown([ids["harbour-4.png"]], "only the PNG");
    await click(".fb-clear-all");
    await press("Escape", "Escape");
    await app.waitFor(`document.querySelectorAll(".ig-scroller [data-index]").length === 4`, { what: "all four again" });
  });

  test("the viewer opens on the focus and steps through the list", async () => {
    await freshAll();
    const [first, second] = await shown();
    await press("ArrowRight", "ArrowRight");
    await press("Enter", "Enter");
    await app.waitFor(`document.querySelector(".viewer")?.dataset.item === "${first}"`, { what: "the viewer on the first item" });
    await press("ArrowRight", "ArrowRight");
    await app.waitFor(`document.querySelector(".viewer")?.dataset.item === "${second}"`, { what: "the viewer on the second item" });
    await press("Escape", "Escape");
    await app.waitFor(`!document.querySelector(".viewer")`, { what: "the viewer closed" });
  });

  test("a tag added in the inspector's popover, then removed again", async () => {
    await freshAll();
    const [second] = await shown();
    await press("ArrowRight", "ArrowRight");
    await app.waitFor(`!!document.querySelector(".ins-newtag")`, { what: "the inspector of one photo" });
    await click(".ins-newtag");
    await app.waitFor(`!!document.querySelector(".ins-tagpop-search")`, { what: "the tag popover" });
    await setValue(".ins-tagpop-search", "sunset");
    await app.execute(
      `const el = document.querySelector(".ins-tagpop-search");
       el.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", code: "Enter", bubbles: true })); return true;`,
    );
    await until(async () => (await detail(second)).tags.includes("sunset"), "the tag on the photo");
    await app.waitFor(`[...document.querySelectorAll(".ins-chip-name")].some((b) => b.textContent === "sunset")`, { what: "the chip" });
    await click(".ins-chip-x");
    await until(async () => (await detail(second)).tags.length === 0, "the tag removed");
  });

  test("the note of three items at once", async () => {
    await freshAll();
    await press("ArrowRight", "ArrowRight");
    await press("ArrowRight", "ArrowRight", { shift: true });
    await press("ArrowRight", "ArrowRight", { shift: true });
    await app.waitFor(`!!document.querySelector(".ins-multi .ins-note")`, { what: "the inspector of three items" });
    await setValue(".ins-multi .ins-note", "shortlist");
    await app.execute(`document.querySelector(".ins-multi .ins-note").blur(); return true;`);
    const order = await shown();
    for (const id of order.slice(0, 3)) await until(async () => (await detail(id)).note === "shortlist", `the note of item ${id}`);
    assert.equal((await detail(order[3])).note, "");
  });

  test("Move to Trash from the item menu, then Ctrl+Z brings the photo back", async () => {
    await freshAll();
    const [first] = await shown();
    await app.execute(
      `document.querySelector('.ig-scroller [data-index="0"]').dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 400, clientY: 300 })); return true;`,
    );
    await app.waitFor(`[...document.querySelectorAll(".ctx-row")].some((r) => r.textContent.startsWith("Move to Trash"))`, { what: "the item menu" });
    const trashing = await app.pageNow();
    await app.execute(`[...document.querySelectorAll(".ctx-row")].find((r) => r.textContent.startsWith("Move to Trash")).click(); return true;`);
    await until(async () => (await detail(first)).item.trashed === true, "the photo in the trash");
    await app.waitFor(`document.querySelectorAll(".ig-scroller [data-index]").length === 3`, { what: "three left" });
    await app.waitForToast(/^Moved 1 photo to Trash/, { since: trashing, what: "the trash toast" });
    await app.execute(`document.activeElement?.blur(); return true;`);
    await press("KeyZ", "z", { ctrl: true });
    await until(async () => (await detail(first)).item.trashed === false, "the photo restored");
    await app.waitFor(`document.querySelectorAll(".ig-scroller [data-index]").length === 4`, { what: "four again" });
  });

  test("the tags panel lists tags; one is renamed and two merged", async () => {
    for (const [name, tag] of [
      ["beach-1.jpg", "sea"],
      ["city-2.jpg", "town"],
      ["forest-3.jpg", "woods"],
    ])
      assert.ok((await app.invoke("add_tags", { lib: key16, ids: [ids[name]], tags: [tag] })).ok !== undefined);
    await app.execute(`document.querySelector('.sb-row[data-system="allTags"]').click(); return true;`);
    await app.waitFor(`["sea", "town", "woods"].every((n) => document.querySelector('[data-tag="' + n + '"]'))`, {
      what: "the three tags in the panel",
    });
    const tagEl = (name) => `document.querySelector('[data-tag="${name}"]')`;
    const rightClick = (name) =>
      app.execute(`${tagEl(name)}.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 300, clientY: 200 })); return true;`);
    // Rename through the tag's menu and the name dialog.
    await rightClick("sea");
    await click(".ctx-row", "Rename Tag");
    await app.waitFor(`!!document.querySelector(".modal input")`, { what: "the rename dialog" });
    await setValue(".modal input", "ocean");
    await app.execute(
      `document.querySelector(".modal input").dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", code: "Enter", bubbles: true })); return true;`,
    );
    // Merge two selected tags through the menu.
    await app.waitFor(`!document.querySelector(".modal") && !!document.querySelector('[data-tag="ocean"]')`, { what: "the renamed tag" });
    await app.execute(`${tagEl("town")}.dispatchEvent(new MouseEvent("click", { bubbles: true, ctrlKey: true })); return true;`);
    await app.execute(`${tagEl("woods")}.dispatchEvent(new MouseEvent("click", { bubbles: true, ctrlKey: true })); return true;`);
    await rightClick("town");
    await click(".ctx-row", "Merge 2 Tags");
    await app.waitFor(`!!document.querySelector(".modal input")`, { what: "the merge dialog" });
    await setValue(".modal input", "land");
    await click(".modal button", "Merge Tags");
    await until(
      async () => [(await detail(ids["forest-3.jpg"])).tags, (await detail(ids["city-2.jpg"])).tags].every((t) => t.join() === "land"),
      "both photos carry the merged tag",
    );
    // The panel follows the library's change events.
    await app.waitFor(
      `!!document.querySelector('[data-tag="ocean"]') && !!document.querySelector('[data-tag="land"]') && !document.querySelector('[data-tag="sea"]')`,
      { what: "the renamed and merged tags" },
    );
  });

  test("the language follows the stored setting", async () => {
    const ui = JSON.parse((await app.execute(`return localStorage.getItem(arguments[0]);`, UI_SETTINGS)) || "{}");
    ui.lang = ui.lang === "en" ? "vi" : "en";
    // The sidebar's rows come after its frame: wait for the row that is read.
    await app.reloadWith({ [UI_SETTINGS]: JSON.stringify(ui) }, `!!document.querySelector('.sb-row[data-system="all"] .sb-name')`, {
      what: "the reloaded page",
    });
    const lang = await app.execute(`return document.documentElement.lang;`);
    const all = await app.execute(`return document.querySelector('.sb-row[data-system="all"] .sb-name').textContent;`);
    assert.equal(all, lang === "vi" ? "Tất cả" : "All");
  });

  test("a new library becomes current: its name shows and its grid is empty", async () => {
    await click(".sb-library");
    await app.waitFor(`!!document.querySelector('.sb-libmenu [data-action="create"]')`, { what: "the library menu" });
    await click('.sb-libmenu [data-action="create"]');
    await app.waitFor(`!!document.querySelector(".sb-libmenu-name-field")`, { what: "the library menu" });
    await setValue(".sb-libmenu-name-field", "Second");
    await app.execute(
      `document.querySelector(".sb-libmenu-name-field").dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", code: "Enter", bubbles: true })); return true;`,
    );
    await app.waitFor(`document.querySelector(".sb-library-name")?.textContent === "Second"`, { what: "the new library's name" });
    await app.waitFor(`document.querySelectorAll(".ig-scroller [data-index]").length === 0 && !!document.querySelector(".ig-empty")`, {
      what: "an empty grid",
    });
    const current = (await app.invoke("list_libraries")).ok.find((l) => l.current);
    assert.equal(current.name, "Second");
  });
});
