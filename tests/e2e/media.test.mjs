// The media views of the viewer in the real application: a font without
// Vietnamese letters marks them missing where DejaVu Sans is complete; a
// generated WAV plays, seeks on its waveform, changes speed and loops; a
// bookmark of a video link frames the player at its start time, one of a page
// shows the page card.
// e2e-rerun-when: beside other files on a loaded machine, GStreamer's audio sink now and then stalls before the end of the sound
import assert from "node:assert/strict";
import { copyFileSync, existsSync, mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { App, DATA_FOLDER } from "./lib/app.mjs";
import { boxFont } from "./lib/font.mjs";
import { keyScript, until, useEnglish } from "./lib/page.mjs";
import { missingSoundServer, startSoundServer } from "./lib/sound.mjs";

const DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const SECONDS = 3;

// A mono 16-bit sine of `seconds`.
function sineWav(seconds, rate = 16000, hz = 440) {
  const n = Math.round(seconds * rate);
  const data = Buffer.alloc(n * 2);
  for (let i = 0; i < n; i++) data.writeInt16LE(Math.round(Math.sin((2 * Math.PI * hz * i) / rate) * 12000), i * 2);
  const head = Buffer.alloc(44);
  head.write("RIFF", 0, "latin1");
  head.writeUInt32LE(36 + data.length, 4);
  head.write("WAVEfmt ", 8, "latin1");
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20); // PCM
  head.writeUInt16LE(1, 22); // mono
  head.writeUInt32LE(rate, 24);
  head.writeUInt32LE(rate * 2, 28);
  head.writeUInt16LE(2, 32);
  head.writeUInt16LE(16, 34);
  head.write("data", 36, "latin1");
  head.writeUInt32LE(data.length, 40);
  return Buffer.concat([head, data]);
}

const shortcut = (url) => `[InternetShortcut]\r\nURL=${url}\r\n`;
const CLIP = "https://youtu.be/dQw4w9WgXcQ?t=1h2m3s";
const PAGE = "https://www.example.org/articles/one";

// The page's audio element, as plain values.
const AUDIO = `const a = document.querySelector('[data-testid="audio-element"]');
  const finite = (v) => (Number.isFinite(v) ? v : String(v));
  return a && { time: a.currentTime, duration: finite(a.duration), paused: a.paused, ended: a.ended, rate: a.playbackRate,
    fault: a.error && [a.error.code, a.error.message], ready: a.readyState, network: a.networkState, src: a.currentSrc };`;

describe("media views in the viewer", { skip: existsSync(DEJAVU) ? false : `no ${DEJAVU} (fonts-dejavu-core)` }, () => {
  let app;
  let sound;
  let key16;
  const ids = {};
  const press = (code, k, mods) => app.execute(keyScript(code, k, mods));
  const audio = () => app.execute(AUDIO);

  // Opens the viewer on the grid's cell captioned `name` (the names are shown).
  async function view(name) {
    if (await app.execute(`return !!document.querySelector(".viewer");`)) {
      await press("Escape", "Escape");
      await app.waitFor(`!document.querySelector(".viewer")`, { what: "the viewer closed" });
    }
    await until(
      () =>
        app.execute(
          `const cell = [...document.querySelectorAll(".ig-scroller [data-index]")]
             .find((c) => c.querySelector(".ig-name")?.textContent === arguments[0]);
           if (!cell) return false;
           cell.dispatchEvent(new MouseEvent("dblclick", { bubbles: true, button: 0 }));
           return document.querySelector(".viewer")?.dataset.item === arguments[1];`,
          name,
          String(ids[name]),
        ),
      `the viewer on ${name}`,
      30_000,
    );
  }

  before(async () => {
    let media;
    let marks;
    sound = missingSoundServer() ? null : await startSoundServer();
    app = await App.start({
      env: sound?.env,
      setup(dirs) {
        media = join(dirs.home, "Media");
        marks = join(dirs.home, "Marks");
        mkdirSync(media, { recursive: true });
        mkdirSync(marks, { recursive: true });
      },
    });
    // Printable ASCII only: every Vietnamese letter is missing.
    let ascii = "";
    for (let c = 0x20; c < 0x7f; c++) ascii += String.fromCharCode(c);
    writeFileSync(join(media, "boxes.ttf"), boxFont("Box Test", ascii));
    copyFileSync(DEJAVU, join(media, "dejavu.ttf"));
    writeFileSync(join(media, "tone.wav"), sineWav(SECONDS));
    writeFileSync(join(marks, "clip.url"), shortcut(CLIP));
    writeFileSync(join(marks, "page.url"), shortcut(PAGE));

    key16 = (await app.invoke("list_libraries")).ok.find((l) => l.current).key;
    await useEnglish(app, { showName: true });
    const list = async (folderId, count) =>
      until(async () => {
        const listed = await app.invoke("list_items", { lib: key16, folderId, sort: "name", asc: true, offset: 0, limit: 10 });
        if (listed.ok?.length !== count) return null;
        for (const item of listed.ok) ids[item.name.replace(/\.[^.]+$/, "")] = item.id;
        return listed.ok;
      }, `${count} items in folder ${folderId}`);
    const added = await app.invoke("add_folder", { path: media });
    assert.ok(added.ok, JSON.stringify(added));
    await list(added.ok.id, 3);

    // Bookmark files are items only in a folder of kind "bookmarks", which
    // only the collect server's save makes: the folder is given that kind in
    // the library itself, then scanned again.
    const bookmarks = await app.invoke("add_folder", { path: marks });
    assert.ok(bookmarks.ok, JSON.stringify(bookmarks));
    const folder = join(app.dirs.data, DATA_FOLDER);
    const db = readdirSync(folder).find((n) => n.endsWith(".sqlite"));
    assert.ok(db, `a library in ${folder}: ${readdirSync(folder)}`);
    execFileSync("sqlite3", ["-cmd", ".timeout 10000", join(folder, db), `UPDATE folders SET kind='bookmarks' WHERE id=${Number(bookmarks.ok.id)}`]);
    assert.ok((await app.invoke("rescan_folder", { folderId: bookmarks.ok.id })).ok !== undefined);
    await list(bookmarks.ok.id, 2);
    // The scan reads no address out of the file; the collect server's save sets it as the inspector does.
    for (const [name, url] of [
      ["clip", CLIP],
      ["page", PAGE],
    ]) {
      const set = await app.invoke("set_url", { lib: key16, id: ids[name], url });
      assert.ok(!set.err, JSON.stringify(set));
    }
    await app.waitFor(`document.querySelectorAll(".ig-scroller [data-index] .ig-name").length === 5`, {
      what: "five named cells",
      timeout: 60_000,
      state: `[...document.querySelectorAll(".ig-scroller [data-index]")].map((c) => c.textContent)`,
    });
  });
  after(async () => {
    await app?.close();
    await sound?.close();
  });

  const GLYPHS = `const groups = [...document.querySelectorAll('[data-testid="font-glyphs"] section')];
    return groups.length && groups.map((s) => ({ title: s.querySelector("h4").textContent,
      glyphs: s.querySelectorAll(".font-glyph").length, missing: s.querySelectorAll('.font-glyph[data-missing="true"]').length,
      drawn: [...s.querySelectorAll('.font-glyph:not([data-missing])')].map((g) => g.textContent).join(""),
      mark: s.querySelector('.font-glyph[data-missing="true"]')?.title ?? null }));`;
  const INFO = `const rows = [...document.querySelectorAll('[data-testid="font-info"] tr')];
    return rows.length && Object.fromEntries(rows.map((r) => [r.querySelector("th").textContent, r.querySelector("td").textContent]));`;

  async function fontTables(name) {
    await view(name);
    await app.waitFor(`!!document.querySelector('[data-testid="font-view"] [data-tab="glyphs"]')`, { what: "the font view" });
    await app.execute(`document.querySelector('[data-testid="font-view"] [data-tab="glyphs"]').click(); return true;`);
    const glyphs = await app.waitFor(`(() => { ${GLYPHS} })()`, {
      what: `the glyph table of ${name}`,
      state: `document.querySelector('[data-testid="font-view"]')?.textContent.slice(0, 200)`,
    });
    await app.execute(`document.querySelector('[data-testid="font-view"] [data-tab="info"]').click(); return true;`);
    const info = await app.waitFor(`(() => { ${INFO} })()`, { what: `the information of ${name}` });
    return { glyphs, info };
  }

  test("a font without Vietnamese marks those letters missing; DejaVu Sans has them all", async () => {
    const boxes = await fontTables("boxes");
    const byTitle = Object.fromEntries(boxes.glyphs.map((g) => [g.title, g]));
    assert.ok(byTitle.Vietnamese.glyphs > 100, JSON.stringify(byTitle));
    assert.equal(byTitle.Vietnamese.missing, byTitle.Vietnamese.glyphs, `every Vietnamese letter marked missing, not ${byTitle.Vietnamese.drawn}`);
    assert.equal(byTitle.Vietnamese.mark, "Not in this font");
    // The font's own letters and digits are drawn by it.
    assert.equal(byTitle.Latin.missing, 0, JSON.stringify(byTitle));
    assert.equal(byTitle.Number.missing, 0, JSON.stringify(byTitle));
    assert.equal(boxes.info.Vietnamese, "Missing letters");
    assert.equal(boxes.info.Family, "Box Test");

    const dejavu = await fontTables("dejavu");
    assert.deepEqual(
      dejavu.glyphs.filter((g) => g.missing > 0),
      [],
      "DejaVu Sans draws every glyph of the table",
    );
    assert.equal(dejavu.info.Vietnamese, "All letters with marks");
    assert.equal(dejavu.info.Family, "DejaVu Sans");
  });

  test("a WAV plays, seeks on its waveform, changes speed and loops", { skip: missingSoundServer() ?? false }, async () => {
    // Waits for the element's state to pass `check`; the state it was in instead, when not.
    const heard = async (check, what) => {
      let last;
      return until(async () => ((last = await audio()) && check(last) ? last : null), what, 30_000).catch((e) =>
        assert.fail(`${e.message}: ${JSON.stringify(last)}`),
      );
    };
    await view("tone");
    // The player starts on its own once the length is known.
    const playing = await heard((a) => a.fault || (!a.paused && a.time > 0.2), "the audio to play on or fail");
    assert.equal(playing.fault, null, `the audio element failed: ${JSON.stringify(playing)}`);
    assert.ok(Math.abs(playing.duration - SECONDS) < 0.05, `duration ${playing.duration}`);

    await app.execute(`document.querySelector('[data-testid="audio-speed"]').click(); return true;`);
    await heard((a) => a.rate === 1.25, "the speed 1.25");
    assert.equal(await app.execute(`return document.querySelector('[data-testid="audio-speed"]').textContent;`), "1.25x");

    // A press at a quarter of the waveform seeks to a quarter of the sound.
    const seekAt = (fraction) =>
      app.execute(
        `const wave = document.querySelector('[data-testid="audio-wave"]');
         const r = wave.getBoundingClientRect();
         const at = { bubbles: true, button: 0, pointerId: 1, pointerType: "mouse", isPrimary: true,
           clientX: r.left + r.width * arguments[0], clientY: r.top + r.height / 2 };
         wave.dispatchEvent(new PointerEvent("pointerdown", at));
         wave.dispatchEvent(new PointerEvent("pointerup", at));
         return document.querySelector('[data-testid="audio-element"]').currentTime;`,
        fraction,
      );
    const sought = await seekAt(0.25);
    assert.ok(Math.abs(sought - SECONDS / 4) < 0.05, `sought to ${sought}`);
    const later = await heard((a) => a.time > sought + 0.1, "the time to run on from the seek");
    assert.ok(later.time < SECONDS * 0.75, `played on from the seek: ${later.time}`);

    // Loop is on by default: the end starts it again from the beginning. The
    // seeks near the end leave half a second of sound: with less than about
    // 0.2 s left, GStreamer's sink sometimes never plays on to the end.
    const loop = `document.querySelector('.au-bar button[aria-pressed]')`;
    assert.equal(await app.execute(`return ${loop}.getAttribute("aria-pressed");`), "true");
    await seekAt(0.85);
    await heard((a) => a.time < SECONDS / 2 && !a.paused, "the sound to start over");

    // Loop off: it stops at the end.
    await app.execute(`${loop}.click(); return true;`);
    await app.waitFor(`${loop}.getAttribute("aria-pressed") === "false"`, { what: "loop off" });
    await seekAt(0.85);
    const stopped = await heard((a) => a.ended && a.paused, "the sound to stop at its end");
    assert.ok(stopped.time > SECONDS * 0.9, `at the end: ${stopped.time}`);
    // The setting is kept for the next player.
    await app.execute(`${loop}.click(); return true;`);
    await app.waitFor(`${loop}.getAttribute("aria-pressed") === "true"`, { what: "loop on again" });
  });


  test("a video link starts its player at t=1h2m3s; a page shows its card", async () => {
    const port = (await app.invoke("collect_status")).ok?.port ?? null;
    await view("clip");
    const frame = await app.waitFor(
      `(() => { const f = document.querySelector('[data-testid="bookmark-player"]');
         return f && { src: f.getAttribute("src"), sandbox: f.getAttribute("sandbox") }; })()`,
      { what: "the player", state: `document.querySelector('[data-testid="bookmark-view"]')?.textContent` },
    );
    // The collect server's embed page when it listens on a port the page's policy admits, else the site's own player.
    const expected =
      Number.isInteger(port) && port >= 41620 && port <= 41629
        ? `http://127.0.0.1:${port}/embed/youtube/dQw4w9WgXcQ/3723`
        : "https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ?autoplay=1&rel=0&playsinline=1&start=3723";
    assert.equal(frame.src, expected);
    assert.equal(frame.sandbox, "allow-scripts allow-same-origin allow-presentation");
    assert.equal(await app.execute(`return document.querySelector('[data-testid="bookmark-url"]').textContent;`), CLIP);
    assert.equal(await app.execute(`return !!document.querySelector('[data-testid="bookmark-card"]');`), false);

    await view("page");
    const card = await app.waitFor(
      `(() => { const c = document.querySelector('[data-testid="bookmark-card"]');
         return c && { title: c.querySelector(".bm-title").textContent, host: c.querySelector(".bm-host").textContent }; })()`,
      { what: "the page card", state: `document.querySelector('[data-testid="bookmark-view"]')?.textContent` },
    );
    assert.deepEqual(card, { title: "page", host: "example.org" });
    assert.equal(await app.execute(`return !!document.querySelector('[data-testid="bookmark-player"]');`), false);
  });
});
