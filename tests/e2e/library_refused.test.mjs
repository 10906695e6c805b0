// A start whose library cannot be opened, in the real application: a library
// cut to 0 bytes, and one whose pages SQLite finds damaged. The window says so
// in its own language, in its own words (never the back end's sentence), names
// the newest backup and offers it with the other libraries, in place of a
// library view whose every command fails; opening one from there finishes the
// start, and the window loads on it. The refused file is left as it is.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { closeSync, copyFileSync, mkdirSync, openSync, readFileSync, statSync, writeFileSync, writeSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, describe, test } from "node:test";
import { App, DATA_FOLDER } from "./lib/app.mjs";
import { UI_SETTINGS, until } from "./lib/page.mjs";

const PAGE = "[data-testid=library-not-opened]";
const ITEMS = 30;
// The back end's own sentences, which the page words itself.
const BACK_END_WORDS = ["library damaged", "the file is empty", "left as it is", "; newest backup", "no backup of it", "sqlite:"];

const pageText = (app) => app.execute(`return document.querySelector(${JSON.stringify(PAGE)})?.textContent ?? "";`);
const sha256 = (file) => createHash("sha256").update(readFileSync(file)).digest("hex");

// A library of ITEMS photos with their files, as the generator makes it,
// its folders on this machine's disk and no folder locks.
function makeLibrary(file, root) {
  const genlib = join(dirname(process.env.MARLUN_PROGRAM), "marlun-genlib");
  mkdirSync(dirname(file), { recursive: true });
  execFileSync(genlib, ["--items", ITEMS, "--seed", 7, "--root", root, "--files", file]);
  execFileSync("sqlite3", [file, "UPDATE folders SET volume_key = NULL; DELETE FROM vfolder_locks;"]);
}

// Bytes that are no b-tree page over the page that holds the items table's
// root: the file still opens, and its rows cannot be read.
function damageItems(file) {
  const [pageSize, root] = execFileSync("sqlite3", [file, "PRAGMA page_size; SELECT rootpage FROM sqlite_master WHERE name='items';"], { encoding: "utf8" })
    .trim()
    .split("\n")
    .map(Number);
  const junk = Buffer.alloc(pageSize);
  for (let i = 0; i < pageSize; i++) junk[i] = (i * 37 + 11) % 256;
  const fd = openSync(file, "r+");
  writeSync(fd, junk, 0, pageSize, (root - 1) * pageSize);
  closeSync(fd);
  const check = spawnSync("sqlite3", [file, "PRAGMA quick_check;"], { encoding: "utf8" });
  assert.ok(check.status !== 0 || check.stdout.trim() !== "ok", "the library is damaged");
}

/**
 * The data folder of a start: its library refused as `kind` ("emptied" or
 * "damaged"), the newest backup beside it as an upgrade leaves one (a whole
 * copy of the library of ITEMS photos) when `backup`, and another library.
 */
function refusedStart(dirs, kind, { backup = true } = {}) {
  const data = join(dirs.data, DATA_FOLDER);
  const refused = join(data, "library.sqlite");
  const studio = join(data, "libraries", "Studio.sqlite");
  const copy = join(data, "backup-v8-2026-05-01", "library.sqlite");
  mkdirSync(join(data, "libraries"), { recursive: true });
  makeLibrary(refused, join(dirs.home, "photos"));
  if (backup) {
    mkdirSync(dirname(copy), { recursive: true });
    copyFileSync(refused, copy);
  }
  const listed = Number(execFileSync("sqlite3", [refused, "SELECT count(*) FROM items WHERE companion_of IS NULL"], { encoding: "utf8" }).trim());
  if (kind === "emptied") writeFileSync(refused, "");
  else damageItems(refused);
  writeFileSync(
    join(data, "libraries.json"),
    JSON.stringify({ current: refused, libraries: [{ name: "Marlun", path: refused }, { name: "Studio", path: studio }] }),
  );
  return { refused, studio, backup: backup ? copy : null, listed, hash: sha256(refused) };
}

// What each page says in each language: its own words, the file, the backup.
const WORDS = {
  emptied: { vi: "trống (0 byte)", en: "is empty (0 bytes)" },
  damaged: { vi: "bị hỏng", en: "is damaged" },
};
const BACKUP_WORDS = { vi: "Bản sao lưu mới nhất", en: "Its newest backup" };
const OPEN_BACKUP = { vi: "Mở bản sao lưu", en: "Open the backup" };

async function pageIn(app, lang) {
  await app.reloadWith({ [UI_SETTINGS]: JSON.stringify({ lang }) }, `document.documentElement.lang === ${JSON.stringify(lang)} && !!document.querySelector(${JSON.stringify(PAGE)})`, {
    what: `the page in ${lang}`,
  });
  return pageText(app);
}

for (const kind of ["emptied", "damaged"]) {
  describe(`a library ${kind} at start`, () => {
    let app;
    let start;

    before(async () => {
      app = await App.start({
        setup(dirs) {
          start = refusedStart(dirs, kind);
        },
      });
    });
    after(async () => {
      await app?.close();
    });

    test("the window tells it in its own words and language, names the backup, and opens it", async () => {
      await app.waitFor(`!!document.querySelector(${JSON.stringify(PAGE)})`, {
        what: "the window to say the library could not be opened",
        state: `document.querySelector("[data-testid=main-window]")?.textContent.slice(0, 200)`,
      });
      assert.equal(await app.execute(`return document.querySelector("[data-testid=main-window]:not(.not-opened)");`), null);
      for (const lang of ["vi", "en"]) {
        const told = await pageIn(app, lang);
        assert.ok(told.includes(start.refused), `${lang}: ${told}`);
        assert.ok(told.includes(WORDS[kind][lang]), `${lang}: ${told}`);
        assert.ok(told.includes(BACKUP_WORDS[lang]) && told.includes(start.backup), `${lang}: ${told}`);
        for (const words of BACK_END_WORDS) assert.ok(!told.includes(words), `${lang}: the back end's "${words}" in ${told}`);
        const button = await app.execute(`return document.querySelector("[data-testid=open-backup]")?.textContent ?? null;`);
        assert.equal(button, OPEN_BACKUP[lang]);
      }

      await app.execute(`window.__marlunOldPage = true; document.querySelector("[data-testid=open-backup]").click(); return true;`);
      await app.waitFor(`!window.__marlunOldPage && document.readyState === "complete" && !!document.querySelector("[data-testid=main-window]:not(.not-opened)")`, {
        what: "the window to load on the backup",
        timeout: 60_000,
        state: `document.querySelector(${JSON.stringify(PAGE)})?.textContent ?? "no page"`,
      });
      assert.deepEqual(await app.invoke("library_not_opened"), { ok: null });
      const listed = await app.invoke("list_libraries");
      const current = listed.ok.find((l) => l.current);
      assert.equal(current.name, "Marlun (backup)");
      assert.equal(dirname(current.path), join(dirname(start.refused), "libraries"));
      const folders = await app.invoke("list_folders");
      assert.equal(folders.ok.length > 0, true, JSON.stringify(folders));
      await until(async () => {
        const ids = await app.invoke("query_ids", { lib: current.key, query: { scope: { type: "all" } } });
        return ids.ok?.length === start.listed;
      }, `the backup's ${start.listed} photos`);
      assert.equal(sha256(start.refused), start.hash, "the refused library is left as it is");
      assert.equal(statSync(start.backup).size > 0, true, "the backup stays");
    });
  });
}

describe("a library that cannot be opened at start, without a backup", () => {
  let app;
  let start;

  before(async () => {
    app = await App.start({
      setup(dirs) {
        start = refusedStart(dirs, "emptied", { backup: false });
      },
    });
  });
  after(async () => {
    await app?.close();
  });

  test("the window offers the other library, and opening that one finishes the start", async () => {
    await app.waitFor(`!!document.querySelector(${JSON.stringify(PAGE)})`, { what: "the window to say the library could not be opened" });
    const told = await pageIn(app, "en");
    assert.ok(told.includes(start.refused), told);
    assert.ok(told.includes("No backup of this library was found"), told);
    assert.equal(await app.execute(`return document.querySelector("[data-testid=open-backup]");`), null);
    const notOpen = await app.invoke("list_folders");
    assert.ok(notOpen.err, JSON.stringify(notOpen));

    await app.execute(
      `window.__marlunOldPage = true;
       const row = [...document.querySelectorAll(".not-opened-list li")].find((li) => li.textContent.includes("Studio"));
       row.querySelector("button").click();
       return true;`,
    );
    await app.waitFor(`!window.__marlunOldPage && document.readyState === "complete" && !!document.querySelector("[data-testid=main-window]:not(.not-opened)")`, {
      what: "the window to load on the library opened",
      timeout: 60_000,
    });
    assert.deepEqual(await app.invoke("library_not_opened"), { ok: null });
    assert.deepEqual(await app.invoke("list_folders"), { ok: [] });
    const listed = await app.invoke("list_libraries");
    assert.equal(listed.ok.find((l) => l.current)?.path, start.studio);
    assert.equal(statSync(start.refused).size, 0, "the emptied library is left as it is");
  });
});
