// A start whose library was cut to 0 bytes, in the real application: the
// window says that the library could not be opened and offers the other
// libraries, in place of a library view whose every command fails; opening
// one from there finishes the start, and the window loads on it. The emptied
// file is left as it is.
import assert from "node:assert/strict";
import { statSync, writeFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { App, DATA_FOLDER } from "./lib/app.mjs";

describe("a library that cannot be opened at start", () => {
  let app;
  let refused;
  let studio;

  before(async () => {
    app = await App.start({
      setup(dirs) {
        const data = join(dirs.data, DATA_FOLDER);
        mkdirSync(join(data, "libraries"), { recursive: true });
        refused = join(data, "library.sqlite");
        studio = join(data, "libraries", "Studio.sqlite");
        writeFileSync(refused, "");
        writeFileSync(
          join(data, "libraries.json"),
          JSON.stringify({ current: refused, libraries: [{ name: "Marlun", path: refused }, { name: "Studio", path: studio }] }),
        );
      },
    });
  });
  after(async () => {
    await app?.close();
  });

  test("the window tells it and offers the other library, and opening that one finishes the start", async () => {
    await app.waitFor(`!!document.querySelector("[data-testid=library-not-opened]")`, { what: "the window to say the library could not be opened" });
    const told = await app.execute(`return document.querySelector("[data-testid=library-not-opened]").textContent;`);
    assert.ok(told.includes(refused), told);
    assert.ok(told.includes("the file is empty (0 bytes)"), told);
    assert.equal(await app.execute(`return document.querySelector("[data-testid=main-window]:not(.not-opened)");`), null);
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
    assert.equal(listed.ok.find((l) => l.current)?.path, studio);
    assert.equal(statSync(refused).size, 0, "the emptied library is left as it is");
  });
});
