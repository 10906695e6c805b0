// A plugin run from the toolbar's popover with two photos selected sees them
// as it loads, in each language and theme of the window, and app.info answers
// the same four members each time.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { App } from "./lib/app.mjs";
import { addScannedFolder, currentKey, keyScript, pageOf, UI_SETTINGS, until, writePhotos } from "./lib/page.mjs";

const ID = "e2e.sel";

const MANIFEST = JSON.stringify({
  manifestVersion: 1,
  id: ID,
  name: "Selection Probe",
  version: "1.0.0",
  permissions: ["items.read", "notifications"],
  window: { entry: "index.html", width: 360, height: 240 },
});

// Asks at once, as a page that shows the selection does when it opens.
const PROBE = `(async () => {
  const selected = await window.quarn.items.getSelected();
  const info = await window.quarn.app.info();
  await window.quarn.ui.notify(JSON.stringify({ ids: selected.map((i) => i.id), info }));
})().catch((e) => window.quarn.ui.notify('failed ' + JSON.stringify(e)));`;

describe("a plugin's view of the window", () => {
  let app;
  let ui;
  let ids;

  before(async () => {
    let photos;
    app = await App.start({
      files: {
        [`plugins/${ID}/marlun-plugin.json`]: MANIFEST,
        [`plugins/${ID}/index.html`]: '<!doctype html><html><body><script src="app.js"></script></body></html>',
        [`plugins/${ID}/app.js`]: PROBE,
      },
      setup(dirs) {
        photos = join(dirs.home, "Pictures", "two");
      },
    });
    assert.deepEqual(await app.invoke("set_plugin_granted", { id: ID, granted: true }), { ok: null });
    await writePhotos(app, photos, [
      { name: "a.jpg", width: 320, height: 240, colour: "#2980b9" },
      { name: "b.jpg", width: 320, height: 240, colour: "#c0392b" },
    ]);
    ({ ids } = await addScannedFolder(app, await currentKey(app), photos, 2));
    ui = pageOf(app);
  });
  after(async () => {
    await app?.close();
  });

  for (const lang of ["en", "vi"]) {
    for (const theme of ["light", "dark"]) {
      test(`with two photos selected, in ${lang} and ${theme}`, async () => {
        await app.reloadWith(
          { [UI_SETTINGS]: JSON.stringify({ lang, theme }) },
          `document.documentElement.lang === ${JSON.stringify(lang)} && document.documentElement.dataset.theme === ${JSON.stringify(theme)}` +
            ` && document.querySelectorAll(".ig-scroller [data-index]").length === 2`,
          { what: `the page in ${lang} with both photos` },
        );
        await app.execute(`window.__notes = [];
          window.__MARLUN__.listen('plugin-notify', (e) => window.__notes.push(e.payload.text)); return true;`);
        await app.execute(`document.activeElement?.blur(); return true;`);
        await until(async () => {
          await app.execute(keyScript("KeyA", "a", { ctrl: true }));
          await sleep(300);
          return (await app.execute(`return document.querySelectorAll(".ig-cell.selected").length;`)) === 2;
        }, "both photos selected");
        await ui.click(".tb-plugin");
        await app.waitFor(`!!document.querySelector(".plg-pop")`, { what: "the plugin popover" });
        await ui.click(`.plg-pop .plg-row[data-plugin="${ID}"]`);
        const [note] = await until(async () => {
          const notes = await app.execute(`return window.__notes;`);
          return notes.length ? notes : null;
        }, "the plugin's note");
        assert.ok(!note.startsWith("failed"), note);
        const heard = JSON.parse(note);
        assert.deepEqual([...heard.ids].sort((x, y) => x - y), [ids["a.jpg"], ids["b.jpg"]].sort((x, y) => x - y));
        // The API names a fixed locale and theme, whatever the window shows.
        assert.deepEqual(heard.info, { locale: "vi", platform: "linux", theme: "dark", version: "0.1.0" });
        assert.deepEqual(await app.invoke("stop_plugin", { id: ID }), { ok: null });
      });
    }
  }
});
