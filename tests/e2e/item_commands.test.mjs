// The window's item commands in the real application, driven by real key
// presses through WebDriver: adding the selection to a folder (F), copying the
// files (Ctrl+C, and the item menu's Copy) so that a file manager pastes them,
// copying their folders, keeping the window on top (Shift+T and the
// inspector's pin) and the source folder's Sync XMP. What went to the
// clipboard is read back from the display with xclip.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { App } from "./lib/app.mjs";
import { addScannedFolder, currentKey, pageOf, until, writePhotos } from "./lib/page.mjs";

const missing = ["xclip"].filter((tool) => spawnSync("sh", ["-c", `command -v ${tool}`], { timeout: 30_000 }).status !== 0);

// WebDriver's names of the modifier keys.
const CTRL = "\uE009";
const SHIFT = "\uE008";
const ALT = "\uE00A";

const fileUri = (path) => "file://" + path.split("/").map(encodeURIComponent).join("/");

describe("item commands", { skip: missing.length > 0 && `missing ${missing.join(", ")}` }, () => {
  let app;
  let page;
  let key;
  let root;
  let ids;
  let inbox;

  /** The clipboard's content as `target`, or null when it offers none. */
  const clipboard = (target = "UTF8_STRING") => {
    const r = spawnSync("xclip", ["-selection", "clipboard", "-o", "-t", target], { env: process.env, encoding: "utf8", timeout: 10_000 });
    return r.status === 0 ? r.stdout : null;
  };
  const targets = () => (clipboard("TARGETS") ?? "").split("\n").filter(Boolean);
  const toasts = () => app.execute(`return [...document.querySelectorAll(".toast-text")].map((e) => e.textContent);`);
  // The toasts shown, and those the notification centre kept once they went.
  const told = () => app.toldTexts();

  /** Presses the keys together, as a hand on the keyboard does, with the focus on the page. */
  async function chord(...keys) {
    const actions = [...keys.map((value) => ({ type: "keyDown", value })), ...keys.reverse().map((value) => ({ type: "keyUp", value }))];
    await app.command("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions }] });
    await app.command("DELETE", "/actions");
  }

  /** Makes these items the selection by clicks on their cells (Ctrl for the later ones); none clears it. */
  async function select(names) {
    await app.execute(`document.activeElement?.blur(); window.scrollTo(0, 0); return true;`);
    await app.execute(`document.querySelector(".ig-scroller").dispatchEvent(new MouseEvent("click", { bubbles: true })); return true;`);
    for (const [i, name] of names.entries()) {
      const clicked = await app.execute(
        `const id = arguments[0];
         const cell = [...document.querySelectorAll(".ig-scroller [data-index]")]
           .find((c) => new RegExp("/" + id + "\\\\?").test(c.querySelector("img")?.getAttribute("src") ?? ""));
         if (!cell) return false;
         cell.dispatchEvent(new MouseEvent("click", { bubbles: true, ctrlKey: arguments[1] }));
         return true;`,
        ids[name],
        i > 0,
      );
      assert.ok(clicked, `the cell of ${name}`);
    }
    await until(async () => (await app.execute(`return document.querySelectorAll(".ig-cell.selected").length;`)) === names.length, `${names.length} selected`);
  }

  before(async () => {
    app = await App.start({
      setup(dirs) {
        root = join(dirs.home, "Pictures", "my trip");
        mkdirSync(join(root, "day #2"), { recursive: true });
      },
    });
    page = pageOf(app);
    await writePhotos(app, root, [{ name: "a.jpg" }, { name: "b.jpg", seed: 2 }]);
    await writePhotos(app, join(root, "day #2"), [{ name: "c 100%.jpg", seed: 3 }]);
    key = await currentKey(app);
    await page.english();
    ({ ids } = await addScannedFolder(app, key, root, 3));
    const made = await app.invoke("create_vfolder", { lib: key, parentId: null, name: "Inbox" });
    assert.ok(made.ok, JSON.stringify(made));
    inbox = made.ok.id;
    await app.waitFor(`document.querySelectorAll(".ig-scroller [data-index] img").length === 3 && !!document.querySelector('[data-vfolder]')`, {
      what: "three items and the folder",
      timeout: 60_000,
    });
  });
  after(async () => {
    await app?.close();
  });

  // The shortcut rows: the selection, the keys, and what the window does.
  const rows = [
    {
      what: "F with two selected opens the folder picker for them; the folder picked gets both",
      select: ["a.jpg", "b.jpg"],
      keys: ["f"],
      async check() {
        await app.waitFor(`document.querySelector(".picker-dialog")?.getAttribute("aria-label") === "Add 2 item(s) to Folders"`, { what: "the picker" });
        await page.click(".picker-row", "Inbox");
        const inInbox = async (name) => (await app.invoke("item_detail", { lib: key, id: ids[name] })).ok.vfolders.some((f) => f.id === inbox);
        await until(async () => (await inInbox("a.jpg")) && (await inInbox("b.jpg")), "both items in the folder");
        assert.equal(await inInbox("c 100%.jpg"), false);
      },
    },
    {
      what: "F with nothing selected is not taken",
      select: [],
      keys: ["f"],
      async check() {
        await sleep(500);
        assert.equal(await app.execute(`return !!document.querySelector(".picker-dialog");`), false);
      },
    },
    {
      what: "Ctrl+C puts the selected files on the clipboard as a file manager's copy",
      select: ["a.jpg", "c 100%.jpg"],
      keys: [CTRL, "c"],
      async check() {
        await until(async () => (await told()).includes("Copied 2 file(s) — paste them in the file manager or another app"), "the toast");
        const uris = [join(root, "a.jpg"), join(root, "day #2", "c 100%.jpg")].map(fileUri);
        assert.deepEqual(targets().filter((t) => t === "text/uri-list" || t === "x-special/gnome-copied-files").sort(), [
          "text/uri-list",
          "x-special/gnome-copied-files",
        ]);
        assert.equal(clipboard("text/uri-list"), uris.map((u) => u + "\r\n").join(""));
        assert.equal(clipboard("x-special/gnome-copied-files"), ["copy", ...uris].join("\n"));
      },
    },
    {
      // The page's own copy, with no text selected, would empty the clipboard.
      what: "Ctrl+C with nothing selected leaves the clipboard as it was",
      select: [],
      before: async () => {
        assert.ok((await app.invoke("copy_to_clipboard", { text: "kept" })).ok !== undefined);
        await until(() => clipboard() === "kept", "a text on the clipboard");
        await until(async () => !(await toasts()).some((t) => t.startsWith("Copied")), "the last copy's toast gone", 15_000);
      },
      keys: [CTRL, "c"],
      async check() {
        await sleep(800);
        assert.ok(!(await toasts()).some((t) => t.startsWith("Copied")), "no copy was told");
        assert.ok(!targets().includes("text/uri-list"), "no file list on the clipboard");
        assert.equal(clipboard(), "kept");
      },
    },
    {
      what: "Ctrl+Alt+Shift+C copies the folders of the selection, each once",
      select: ["a.jpg", "b.jpg", "c 100%.jpg"],
      keys: [CTRL, ALT, SHIFT, "c"],
      async check() {
        await until(() => clipboard() === `${root}\n${join(root, "day #2")}`, "the two folders on the clipboard");
      },
    },
    {
      what: "Shift+T keeps the window on top; the pin says so, and one click on it ends it",
      select: [],
      keys: [SHIFT, "t"],
      async check() {
        const pin = `document.querySelector(".ins-header .ins-hbtn")`;
        await app.waitFor(`${pin}?.title === "Stop keeping the window on top"`, { what: "the pin on" });
        await app.execute(`${pin}.click(); return true;`);
        await app.waitFor(`${pin}?.title === "Keep window on top"`, { what: "the pin off after one click" });
      },
    },
  ];

  for (const row of rows) {
    test(row.what, async () => {
      await select(row.select);
      await row.before?.();
      await chord(...row.keys);
      await row.check();
    });
  }

  test("the item menu's Copy copies the files of the item right-clicked, and Copy... has Folder path with its key", async () => {
    await app.invoke("copy_to_clipboard", { text: "before" });
    await select([]);
    await app.execute(
      `const cell = [...document.querySelectorAll(".ig-scroller [data-index]")]
         .find((c) => /\\/${ids["b.jpg"]}\\?/.test(c.querySelector("img")?.getAttribute("src") ?? ""));
       cell.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 400, clientY: 300 }));
       return true;`,
    );
    await app.waitFor(`[...document.querySelectorAll(".ctx-row")].some((r) => r.textContent === "CopyCtrl+C")`, { what: "Copy with its key" });
    assert.equal(await app.execute(`return [...document.querySelectorAll(".ctx-row")].some((r) => r.textContent.startsWith("Share"));`), false);
    await app.execute(`[...document.querySelectorAll(".ctx-row")].find((r) => r.textContent === "Copy...").dispatchEvent(new MouseEvent("mouseover", { bubbles: true })); return true;`);
    await app.waitFor(`[...document.querySelectorAll(".ctx-row")].some((r) => r.textContent === "Folder pathCtrl+Alt+Shift+C")`, {
      what: "Folder path with its key",
    });
    await page.click(".ctx-row", "CopyCtrl+C");
    await until(() => clipboard("text/uri-list") === fileUri(join(root, "b.jpg")) + "\r\n", "the file on the clipboard");
    await until(async () => (await told()).includes("Copied 1 file(s) — paste them in the file manager or another app"), "the toast");
  });

  test("Sync XMP on the source folder's menu says it started and what it did", async () => {
    const folderId = (await app.invoke("list_folders")).ok[0].id;
    await app.execute(
      `document.querySelector('[data-source="${folderId}"]').dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 100, clientY: 300 }));
       return true;`,
    );
    await page.click(".ctx-row", "Sync XMP");
    // A 4 s toast may come and go between two looks: the notification centre keeps it.
    await until(async () => (await told()).includes("Syncing XMP…"), "the start toast");
    await until(
      async () => (await told()).some((t) => /^Sync XMP: read \d+, written \d+, conflicts \d+, errors 0$/.test(t)),
      "the result toast",
    );
  });
});
