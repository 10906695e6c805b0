// Videos in the real application, on the shared corpus's iPhone Live Photo
// movie (HEVC with a metadata track; skipped without ../shared/corpus): its
// poster shows in the grid and as the viewer's poster, and the grid's looping
// hover preview plays without WebKit's player flooding standard error with
// "gst_mini_object_unlock" criticals (the element's own loop did, thousands a
// second).
import assert from "node:assert/strict";
import { copyFileSync, existsSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { App } from "./lib/app.mjs";
import { until, useEnglish } from "./lib/page.mjs";
import { missingSoundServer, startSoundServer } from "./lib/sound.mjs";

const CORPUS = process.env.MARLUN_CORPUS ?? join(import.meta.dirname, "..", "..", "..", "shared", "corpus");
const LIVE_PHOTO = join(CORPUS, "video", "IMG_3589.mov");
const CRITICAL = /gst_mini_object_unlock/g;

describe("videos", { skip: existsSync(LIVE_PHOTO) ? false : `no ${LIVE_PHOTO}` }, () => {
  let app;
  let sound;
  const criticals = () => (app.output().match(CRITICAL) ?? []).length;

  before(async () => {
    let media;
    sound = missingSoundServer() ? null : await startSoundServer();
    app = await App.start({
      env: sound?.env,
      setup(dirs) {
        media = join(dirs.home, "Media");
        mkdirSync(media, { recursive: true });
        copyFileSync(LIVE_PHOTO, join(media, "live.mov"));
      },
    });
    const key = (await app.invoke("list_libraries")).ok.find((l) => l.current).key;
    await useEnglish(app, { showName: true });
    const added = await app.invoke("add_folder", { path: media });
    assert.ok(added.ok, JSON.stringify(added));
    await until(async () => {
      const listed = await app.invoke("list_items", { lib: key, folderId: added.ok.id, sort: "name", asc: true, offset: 0, limit: 10 });
      return listed.ok?.length === 1 ? listed.ok : null;
    }, "the movie listed");
  });
  after(async () => {
    await app?.close();
    await sound?.close();
  });

  test("the poster shows in the grid", async () => {
    await app.waitFor(
      `(() => { const img = document.querySelector(".ig-scroller [data-index] img.ig-img");
        return !!img && img.complete && img.naturalWidth > 0 && !img.classList.contains("failed"); })()`,
      { what: "the movie's thumbnail", timeout: 60_000 },
    );
  });

  test("the hover preview plays and loops without criticals", async () => {
    const before = criticals();
    const hover = `const cell = document.querySelector(".ig-scroller [data-index] .ig-name");
      if (!document.querySelector(".ig-hover-video video")) cell.dispatchEvent(new MouseEvent("mouseover", { bubbles: true, buttons: 0 }));
      const v = document.querySelector(".ig-hover-video video");
      return v ? { t: v.currentTime, loop: v.loop } : null;`;
    let furthest = 0;
    // The movie lasts 2.9 s; the old loop flooded from its first second on.
    for (const end = Date.now() + 5_000; Date.now() < end; ) {
      const seen = await app.execute(hover);
      if (seen) {
        assert.equal(seen.loop, false);
        furthest = Math.max(furthest, seen.t);
      }
      await sleep(200);
    }
    assert.ok(furthest > 0.5, `the hover preview played (to ${furthest} s)`);
    assert.equal(criticals() - before, 0);
  });

  test("the viewer shows the poster under the player", async () => {
    await until(
      () =>
        app.execute(`const cell = document.querySelector(".ig-scroller [data-index]");
          cell.dispatchEvent(new MouseEvent("dblclick", { bubbles: true, button: 0 }));
          return !!document.querySelector(".viewer video");`),
      "the viewer's player",
      20_000,
    );
    const size = await app.execute(`const img = new Image();
      img.src = document.querySelector(".viewer video").poster;
      return img.decode().then(() => [img.naturalWidth, img.naturalHeight], (e) => String(e));`);
    assert.deepEqual(size, [1440, 1080]);
  });
});
