// The library merge dialog in the real application: another library file,
// made by marlun-genlib, is chosen in GTK's file dialog by typing its path;
// the merge shows its progress and its report, and the window reloads with
// the merged items.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, describe, test } from "node:test";
import { App, DATA_FOLDER } from "./lib/app.mjs";
import { currentKey, pageOf, until } from "./lib/page.mjs";
import { chooseInFileDialog, missingInputTools } from "./lib/x11.mjs";

const OURS = 300;
// Enough that the merge reports progress before it ends.
const THEIRS = 2500;

// Every state the dialog passes through, kept by an observer so that a short one is not missed.
const WATCH = `
  window.__mergeSeen = new Set();
  const note = () => {
    if (document.querySelector('[data-testid="merge-bar"]')) window.__mergeSeen.add("bar");
    const text = [...document.querySelectorAll(".sb-dialog .sb-dialog-text")].map((e) => e.textContent).join(" ");
    const m = /^Importing items ([\\d,]+) \\/ ([\\d,]+)$/.exec(text);
    if (m) window.__mergeSeen.add("progress " + m[1] + " / " + m[2]);
  };
  new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  return true;`;

describe("library merge", { skip: missingInputTools() ?? false }, () => {
  let app;
  let page;
  let theirs;
  // Items of the other library the grid lists: a raw file paired with a JPEG is listed once.
  let theirsListed;

  before(async () => {
    const genlib = join(dirname(process.env.MARLUN_PROGRAM), "marlun-genlib");
    app = await App.start({
      setup(dirs) {
        const ours = join(dirs.data, DATA_FOLDER, "library.sqlite");
        mkdirSync(dirname(ours), { recursive: true });
        execFileSync(genlib, ["--items", OURS, "--seed", 1, "--root", join(dirs.home, "ours"), "--files", ours], { timeout: 300_000 });
        theirs = join(dirs.home, "other", "library.sqlite");
        mkdirSync(dirname(theirs), { recursive: true });
        execFileSync(genlib, ["--items", THEIRS, "--seed", 2, "--root", join(dirs.home, "theirs"), "--files", theirs], { timeout: 300_000 });
        // The generator records its folders on a volume of its own; here they
        // are on this machine's disk, which the program finds when the key is
        // unset. Its folder locks would hide their items from the counts.
        for (const file of [ours, theirs])
          execFileSync("sqlite3", [file, "UPDATE folders SET volume_key = NULL; DELETE FROM vfolder_locks;"], { timeout: 60_000 });
        theirsListed = Number(execFileSync("sqlite3", [theirs, "SELECT count(*) FROM items WHERE companion_of IS NULL"], { encoding: "utf8", timeout: 60_000 }).trim());
      },
    });
    page = pageOf(app);
    await page.english();
  });
  after(async () => {
    await app?.close();
  });

  test("a library chosen in the file dialog is merged with progress, a report and a reload", async () => {
    const key = await currentKey(app);
    const all = async () => ((await app.invoke("query_ids", { lib: key, query: { scope: { type: "all" } } })).ok ?? []).length;
    const sidebarAll = () => app.execute(`return document.querySelector('.sb-row[data-system="all"] .sb-count')?.textContent ?? null;`);
    // Raw files paired with a JPEG count once.
    const before = await until(async () => {
      const n = await all();
      return n > 0 && (await sidebarAll()) === n.toLocaleString("en-US") ? n : 0;
    }, "our items listed and counted in the sidebar");

    await page.click(".sb-library");
    await page.click('.sb-libmenu [data-action="merge"]');
    await chooseInFileDialog("Choose library.sqlite", theirs);
    await app.waitFor(`[...document.querySelectorAll(".sb-dialog .sb-dialog-text")].some((p) => p.textContent.includes(${JSON.stringify(theirs)}))`, {
      what: "the confirmation naming the file",
    });
    const confirm = await app.execute(`return document.querySelector(".sb-dialog .sb-dialog-text").textContent;`);
    assert.match(confirm, new RegExp(`^A total of \\d+ folders? and ${THEIRS.toLocaleString("en-US")} items will be imported`));

    await app.execute(WATCH);
    await page.click(".sb-dialog .sb-dialog-buttons button", "Import Library");
    await app.waitFor(`document.querySelector(".sb-dialog-title")?.textContent === "Import Complete"`, {
      what: "the report",
      timeout: 180_000,
    });
    const seen = await app.execute("return [...window.__mergeSeen];");
    assert.ok(seen.includes("bar"), `the progress bar showed: ${JSON.stringify(seen)}`);
    const report = await app.execute(
      `return Object.fromEntries([...document.querySelectorAll(".merge-grid-row")].map((r) => [r.children[0].textContent, r.children[1].textContent]));`,
    );
    assert.equal(report["Items imported"], THEIRS.toLocaleString("en-US"));
    assert.equal(report["Items merged"], "0");
    assert.ok(Number(report["Sources added"]) >= 1, JSON.stringify(report));
    assert.equal(await app.execute("return !!document.querySelector('[data-testid=\"merge-errors\"]');"), false);

    await page.click(".sb-dialog .sb-dialog-buttons button", "Reload Library");
    await app.waitFor("!document.querySelector('.sb-dialog')", { what: "the report to close" });
    const want = before + theirsListed;
    await until(
      async () => (await all()) === want && (await sidebarAll()) === want.toLocaleString("en-US"),
      "the merged items listed and counted in the sidebar",
    );
  });
});
