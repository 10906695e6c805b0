// The status bar at the foot of the grid in the real application: while the
// job of a newly added folder of many files runs, it reports the scan and the
// thumbnail pass with rising counts, one report at a time, and it goes away
// when the job is done.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { App } from "./lib/app.mjs";
import { currentKey, pageOf, until } from "./lib/page.mjs";

// Enough files that the scan reports progress before it ends, even on an idle machine.
const COUNT = 1500;

// Every text the bar shows, kept by an observer so that no short state is missed.
const WATCH = `
  window.__barTexts = [];
  const note = () => {
    const text = document.querySelector('[data-testid="scan-bar"] .scan-bar-text')?.textContent ?? null;
    const list = window.__barTexts;
    if (list[list.length - 1] !== text) list.push(text);
  };
  new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
  note();
  // The events behind the texts, for a failure to show.
  window.__barEvents = [];
  const t0 = performance.now();
  for (const name of ["scan-progress", "scan-done", "warm-progress", "library-changed", "library-switched"])
    window.__MARLUN__.listen(name, (e) => window.__barEvents.push([Math.round(performance.now() - t0), name, JSON.stringify(e.payload ?? null)]));
  return true;`;

describe("scan status bar", () => {
  let app;
  let page;
  let dir;

  before(async () => {
    app = await App.start({
      setup(dirs) {
        dir = join(dirs.home, "Pictures", "bulk");
      },
    });
    page = pageOf(app);
    // PNGs (no decoding at a smaller scale, as a JPEG has) of a size that makes
    // the thumbnail pass, on its four threads at most, outlast its first
    // progress report (250 ms) on a fast machine too; smooth, so small on disk.
    const png = Buffer.from(
      await app.execute(
        `const c = document.createElement("canvas"); c.width = 320; c.height = 240;
         const g = c.getContext("2d"); const grad = g.createLinearGradient(0, 0, 320, 240);
         grad.addColorStop(0, "#884422"); grad.addColorStop(1, "#224488");
         g.fillStyle = grad; g.fillRect(0, 0, 320, 240);
         return c.toDataURL("image/png").split(",")[1];`,
      ),
      "base64",
    );
    mkdirSync(dir, { recursive: true });
    for (let i = 0; i < COUNT; i++) writeFileSync(join(dir, `frame-${String(i).padStart(5, "0")}.png`), png);
    await page.english();
  });
  after(async () => {
    await app?.close();
  });

  test("reports the scan job at the grid's foot while it runs, then goes away", async () => {
    const key = await currentKey(app);
    await app.execute(WATCH);
    const added = await app.invoke("add_folder", { path: dir });
    assert.ok(added.ok, JSON.stringify(added));
    await until(async () => {
      const n = (await app.invoke("list_items", { lib: key, folderId: added.ok.id, sort: "name", asc: true, offset: COUNT - 1, limit: 1 })).ok;
      return n && n.length === 1;
    }, "every file registered", 240_000);
    // The job ends with the thumbnails; the bar goes with it. The scan's own
    // report may end a moment before the thumbnails' first, so wait for both.
    await app.waitFor("window.__barTexts.some((t) => t !== null && t.startsWith('Generating thumbnails')) && window.__barTexts[window.__barTexts.length - 1] === null", {
      what: "the bar to show and go again",
      timeout: 240_000,
    });

    const texts = (await app.execute("return window.__barTexts;")).filter((t) => t !== null);
    // The walk reports only while it lists files, so a folder listed in a blink
    // shows the thumbnail pass alone.
    const scans = [];
    const thumbs = [];
    for (const text of texts) {
      const scan = /^Scanning “bulk”: ([\d,]+) files$/.exec(text);
      const thumb = /^Generating thumbnails ([\d,]+) \/ ([\d,]+)$/.exec(text);
      assert.ok(scan || thumb, `a report of this job: ${text}`);
      const n = (s) => Number(s.replace(/,/g, ""));
      if (scan) scans.push(n(scan[1]));
      else thumbs.push([n(thumb[1]), n(thumb[2])]);
    }
    const events = async () => JSON.stringify((await app.execute("return window.__barEvents;")).slice(-40));
    assert.ok(thumbs.length > 0, `the thumbnail pass showed: ${JSON.stringify(texts)}; events: ${thumbs.length > 0 ? "" : await events()}`);
    for (const [done, total] of thumbs) {
      assert.equal(total, COUNT);
      assert.ok(done < total, `a finished pass leaves the bar: ${done} / ${total}`);
    }
    for (let i = 1; i < thumbs.length; i++) assert.ok(thumbs[i][0] >= thumbs[i - 1][0], `thumbnail counts rise: ${JSON.stringify(thumbs)}`);
    for (let i = 1; i < scans.length; i++) assert.ok(scans[i] >= scans[i - 1], `scan counts rise: ${scans}`);
    assert.ok(scans.every((n) => n <= COUNT), `no more files seen than there are: ${scans}`);
    // The scan outranks the thumbnails: once the thumbnails show, the scan's walk is over.
    const firstThumb = texts.findIndex((t) => t.startsWith("Generating"));
    assert.ok(texts.slice(firstThumb).every((t) => t.startsWith("Generating")), `one report at a time: ${JSON.stringify(texts)}`);
  });
});
