// The plugin manager as a user drives it: a package the test writes is chosen
// in GTK's file dialog from the toolbar's popover, its permissions and origins
// read in the review and allowed; Run opens its own window; its inspector panel
// follows a selected JPEG; revoking closes the window, which heard "beforeExit".
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { App } from "./lib/app.mjs";
import { chooseFolder } from "./lib/folder_dialog.mjs";
import { addScannedFolder, currentKey, pageOf, until, useEnglish, writePhotos } from "./lib/page.mjs";
import { missingInputTools, windowsNamed, xdotool } from "./lib/x11.mjs";

const ID = "e2e.lens";
const NAME = "Lens Probe";

const MANIFEST = JSON.stringify({
  manifestVersion: 1,
  id: ID,
  name: NAME,
  version: "1.2.0",
  author: "Test",
  permissions: ["items.read", "notifications", "network"],
  network: ["https://api.example.com"],
  window: { entry: "index.html", width: 420, height: 320 },
  inspector: { entry: "insp.html", extensions: ["jpg"], height: 90 },
});

// Remembers in its origin's storage that it heard "beforeExit", and says on
// every start whether an earlier page of it did.
const WINDOW_JS = `(async () => {
  const before = localStorage.getItem('exit') || 'none';
  window.quarn.on('beforeExit', () => localStorage.setItem('exit', 'heard'));
  await window.quarn.ui.notify('window ' + before);
})();`;

const INSPECTOR_JS = `window.quarn.on('inspectorItem', (e) => { window.quarn.ui.notify('inspector ' + JSON.stringify(e.ids)); });`;

const page = (script) => `<!doctype html><html><body><p>lens</p><script src="${script}"></script></body></html>`;

// Zips the files at the package's top level, as a plugin's author would.
function writePackage(dir, files) {
  mkdirSync(dir, { recursive: true });
  for (const [name, text] of Object.entries(files)) writeFileSync(join(dir, name), text);
  const out = join(dir, "..", "lens.mqplugin");
  execFileSync("/usr/bin/python3", ["-m", "zipfile", "-c", out, ...Object.keys(files).map((n) => join(dir, n))], { timeout: 60_000 });
  return out;
}

const skip = missingInputTools();

describe("the plugin manager", { skip: skip ?? false }, () => {
  let app;
  let ui;
  let pkg;
  let photoId;

  const notes = () => app.execute(`return window.__notes ?? [];`);
  const popoverRow = (id) => `.plg-pop .plg-row[data-plugin="${id}"]`;
  const openPopover = async () => {
    await ui.click(".tb-plugin");
    await app.waitFor(`!!document.querySelector(".plg-pop")`, { what: "the plugin popover" });
  };
  const dialogText = () => app.execute(`return document.querySelector(".plg-dialog")?.textContent ?? null;`);
  const windowGone = async () => (await windowsNamed(NAME)).length === 0;

  before(async () => {
    let photos;
    app = await App.start({
      setup(dirs) {
        photos = join(dirs.home, "Pictures", "lens");
        pkg = writePackage(join(dirs.home, "pkg", "lens"), {
          "marlun-plugin.json": MANIFEST,
          "index.html": page("app.js"),
          "app.js": WINDOW_JS,
          "insp.html": page("insp.js"),
          "insp.js": INSPECTOR_JS,
        });
      },
    });
    await useEnglish(app);
    await writePhotos(app, photos, [{ name: "sea.jpg", width: 320, height: 240, colour: "#2980b9" }]);
    const { ids } = await addScannedFolder(app, await currentKey(app), photos, 1);
    photoId = ids["sea.jpg"];
    ui = pageOf(app);
    await app.execute(`window.__notes = [];
      window.__MARLUN__.listen('plugin-notify', (e) => window.__notes.push(e.payload.text)); return true;`);
  });
  after(async () => {
    await app?.close();
  });

  test("installs through the file dialog after the review of what it asks", async () => {
    await openPopover();
    await chooseFolder(app, () => ui.click(".plg-pop .plg-install"), pkg);
    await app.waitFor(`document.querySelector(".plg-dialog")?.getAttribute("aria-label") === "Install ${NAME}?"`, {
      what: "the install review",
    });
    const text = await dialogText();
    for (const line of [
      "1.2.0",
      "This plugin asks to:",
      "View photos and photo info in the library",
      "Show notifications",
      "Send/receive data with api.example.com",
    ])
      assert.ok(text.includes(line), `${line} in ${text}`);
    await ui.click(".plg-dialog .btn.primary", "Allow");
    await app.waitForToast(new RegExp(`Installed ${NAME}`), {
      what: "the installed toast",
    });
    const listed = (await app.invoke("list_plugins")).ok.find((p) => p.manifest.id === ID);
    assert.deepEqual([listed.enabled, listed.granted, listed.needsReview], [true, true, false]);
  });

  test("Run opens the plugin's own window", async () => {
    await openPopover();
    await ui.click(popoverRow(ID));
    const [win] = await until(async () => {
      const found = await windowsNamed(NAME);
      return found.length > 0 ? found : null;
    }, "the plugin's window");
    assert.match(await xdotool("getwindowname", win), new RegExp(`^${NAME}$`));
    const { execFile } = await import("node:child_process");
    const wmName = await new Promise((resolve, reject) =>
      execFile("xprop", ["-id", win, "_NET_WM_NAME"], (e, out) => (e ? reject(e) : resolve(out.trim()))),
    );
    assert.equal(wmName, `_NET_WM_NAME(UTF8_STRING) = "${NAME}"`);
    await until(async () => (await notes()).includes("window none"), "the window's first note");
  });

  test("its inspector panel follows the selected JPEG", async () => {
    await app.execute(`document.activeElement?.blur(); return true;`);
    await ui.press("ArrowRight", "ArrowRight");
    await app.waitFor(`!!document.querySelector('.ins-plugin-slot[data-plugin="${ID}"]')`, { what: "the inspector's plugin slot" });
    await until(async () => (await notes()).includes(`inspector [${photoId}]`), "the inspector panel told of the JPEG");
  });

  test("revoking in the review closes its window after beforeExit", async () => {
    const rowMenu = async (caption) => {
      await openPopover();
      await app.execute(
        `document.querySelector(arguments[0]).dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 40, clientY: 60 })); return true;`,
        popoverRow(ID),
      );
      await ui.click(".ctx-row", caption);
      await app.waitFor(`document.querySelector(".plg-dialog")?.getAttribute("aria-label") === "Permissions of ${NAME}"`, {
        what: `the review from ${caption}`,
      });
    };
    await rowMenu("Permissions…");
    assert.ok((await dialogText()).includes("api.example.com"));
    await ui.click(".plg-dialog .btn.danger", "Revoke");
    await until(windowGone, "the plugin's window closed");
    await app.waitFor(`!document.querySelector('.ins-plugin-slot[data-plugin="${ID}"]')`, { what: "the slot gone" });
    const listed = (await app.invoke("list_plugins")).ok.find((p) => p.manifest.id === ID);
    assert.deepEqual([listed.granted, listed.enabled], [false, false]);

    // Turned on again through its review, a new page of it finds what the
    // closed one stored on "beforeExit".
    await rowMenu("Enable");
    await ui.click(".plg-dialog .btn.primary", "Allow");
    // Run as a user would: once the row no longer shows it off. A click on the
    // row while the grant is still being saved runs the plugin as it was.
    await until(async () => {
      const p = (await app.invoke("list_plugins")).ok.find((x) => x.manifest.id === ID);
      return p.granted && p.enabled;
    }, "the plugin allowed again");
    await openPopover();
    await app.waitFor(`!!document.querySelector('${popoverRow(ID)}:not(.dim)')`, { what: "the row shown on" });
    await ui.click(popoverRow(ID));
    let heard = [];
    await until(async () => (heard = await notes()).includes("window heard"), "the second page's note", 60_000).catch((e) => {
      throw new Error(`${e.message}; notes: ${JSON.stringify(heard)}`);
    });
  });
});
