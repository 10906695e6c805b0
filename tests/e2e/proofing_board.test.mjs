// The "Client Proofing" board and the main window's proofing duties in the
// real application against marlun-fake-proof on 127.0.0.1: albums at four
// steps of the pipeline, their groups and order, the stored filter across a
// restart, the history and the print limit; a client's round while the window
// is unfocused (one desktop notification, recorded on the test's own session
// bus, the round applied by the poll, "Details" at the album's folder); the
// toolbar's "Update" with its dot while another album uploads; and that
// upload killed and resumed by itself after a restart, every photo sent once.
import assert from "node:assert/strict";
import { readFileSync, readdirSync, utimesSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { App } from "./lib/app.mjs";
import { missingNotificationTools, recordNotifications } from "./lib/notifications.mjs";
import { currentKey, pageOf, until, writePhotos } from "./lib/page.mjs";
import { addShoots, albumSettings, killAndRestart, pairWith, proofIdle, startProofFake } from "./lib/proof_service.mjs";
import { missingKeyringTools } from "./lib/session_bus.mjs";
import { missingInputTools, startDragSource, windowsNamed, xdotool } from "./lib/x11.mjs";

// A poll runs 5 s after the duties start and then every minute; the machine may be loaded.
const POLLED = 180_000;
const KILLED_PHOTOS = 40;

const missing = [...missingKeyringTools(), missingNotificationTools(), missingInputTools({ dragSource: true })].filter(Boolean);

describe("the proofing board and its background duties", { skip: missing.length ? missing.join("; ") : false }, () => {
  let app;
  let page;
  let fake;
  let key;
  const folders = {};

  const albumsHere = async () => (await app.invoke("proof_albums", { withCodes: false })).ok ?? [];
  const albumNamed = async (title) => (await albumsHere()).find((a) => a.title === title);
  const onFake = async (title) => (await fake.control("GET", "albums")).find((a) => a.title === title);
  const idle = () => proofIdle(app);
  // A toast on the screen, for its action: one with an action stays 10 s.
  const toast = (text, timeout = 60_000) =>
    app.waitFor(`[...document.querySelectorAll(".toast-text")].some((e) => e.textContent === ${JSON.stringify(text)})`, {
      what: `the toast "${text}"`,
      timeout,
      state: `[...document.querySelectorAll(".toast-text")].map((e) => e.textContent).join(" | ")`,
    });
  // A toast shown, or kept by the notification centre once it has gone.
  const told = (text, timeout = 60_000) => app.waitForToast(text, { what: `the toast "${text}"`, timeout });
  const closeResult = async () => {
    await app.waitFor(`!!document.querySelector(".proof-result")`, { what: "the upload's result", timeout: 120_000 });
    await page.click(".proof-result button.primary", "OK");
  };

  // An album of the folder's photos made as the link dialog makes it, its source that folder.
  async function makeAlbum(title, folder, { wait = true } = {}) {
    const f = folders[folder];
    const source = { key: `f:${f.folderId}`, name: folder, at: `f:${f.folderId}` };
    const made = await app.invoke("proof_create_album", {
      lib: key,
      ids: Object.values(f.ids),
      req: {
        album: albumSettings({ title }),
        source,
      },
    });
    assert.ok(typeof made.ok === "number", JSON.stringify(made));
    if (wait) {
      await closeResult();
      await idle();
    }
    return made.ok;
  }

  // A client's round with the first `hearts` photos hearted.
  async function clientRound(title, seq, hearts) {
    const album = await onFake(title);
    const photos = album.photos.map((p, i) => ({ photoId: p.id, quarnItemId: p.item, fileName: p.fileName, heart: i < hearts }));
    await fake.control("POST", `albums/${album.id}/submissions`, {
      seq,
      submittedAt: Date.now(),
      client: { id: "c1", displayName: "Lan" },
      rev: seq,
      generalNote: "",
      pickedCount: hearts,
      photos,
    });
  }
  const applied = (title, seq, timeout = POLLED) =>
    until(async () => (await albumNamed(title))?.lastSeq === seq, `round ${seq} applied to "${title}"`, timeout);

  // Whether the web view's local storage files under the program's data folders hold `key`.
  function storedOnDisk(key) {
    const files = [];
    const walk = (dir) => {
      for (const e of readdirSync(dir, { withFileTypes: true })) {
        const path = join(dir, e.name);
        if (e.isDirectory()) walk(path);
        else if (/localstorage/i.test(path)) files.push(path);
      }
    };
    walk(app.dirs.data);
    const forms = [Buffer.from(key, "utf8"), Buffer.from(key, "utf16le")];
    return files.some((f) => {
      const bytes = readFileSync(f);
      return forms.some((b) => bytes.includes(b));
    });
  }

  async function openBoard() {
    await page.click('.sb-row[data-system="proofing"]');
    await app.waitFor(`!!document.querySelector("[data-testid=proofing-board] .pg-item")`, { what: "the board's albums" });
  }
  // Per shown group, the album titles in order.
  const boardRows = () =>
    app.execute(`return [...document.querySelectorAll("[data-testid=proofing-board] .pg-group")].map((g) =>
      [g.dataset.group, [...g.querySelectorAll(".pg-item .pg-title > span:first-child")].map((t) => t.textContent.trim())]);`);

  // The main window by its title: without a window manager, windows carry no process id.
  async function programWindow() {
    const ids = await windowsNamed("Marlun Studio");
    assert.ok(ids.length > 0, "the program's window");
    return ids[0];
  }

  before(async () => {
    fake = await startProofFake();
    app = await App.start({ keyring: true });
    page = pageOf(app);
    await page.english({ theme: "light", sort: "name", asc: true });
    key = await currentKey(app);
    const shoots = { review: 4, waiting: 4, picked: 4, failing: 3, killed: KILLED_PHOTOS };
    Object.assign(
      folders,
      await addShoots(app, key, shoots, { fileName: (name, i) => `${name}_${String(i).padStart(2, "0")}.jpg`, seed: (i, n) => i + n * 7 }),
    );
    await pairWith(app, fake);
  });
  after(async () => {
    await app?.close();
    fake?.fake.kill();
  });

  test("albums at four steps, grouped and longest waiting first; the filter kept across a restart; history and the print limit", async () => {
    // Made first, but it waits only since its finished photos were sent: it comes after "Waiting".
    await makeAlbum("Review", "review");
    await makeAlbum("Waiting", "waiting");
    await makeAlbum("Picked", "picked");
    await clientRound("Picked", 1, 2);
    // The window may apply the round by itself first; then there is nothing new to update.
    assert.ok((await app.invoke("proof_update", { albumId: (await albumNamed("Picked")).id })).ok !== undefined);
    await applied("Picked", 1, 60_000);

    // The edits of "Review", exported beside the originals, settled and scanned in; then sent.
    const review = folders.review;
    const edits = Object.keys(review.ids).map((name, i) => ({ name, width: 640, height: 480, seed: 90 + i }));
    await writePhotos(app, join(review.dir, "Hoàn thiện"), edits);
    const old = new Date(Date.now() - 120_000);
    for (const e of edits) utimesSync(join(review.dir, "Hoàn thiện", e.name), old, old);
    const reviewId = (await albumNamed("Review")).id;
    assert.ok((await app.invoke("rescan_folder", { lib: key, folderId: review.folderId })).ok !== undefined);
    await until(async () => (await app.invoke("proof_final_summary", { lib: key, albumId: reviewId })).ok?.newCount === edits.length, "the finished photos found");
    const sent = await app.invoke("proof_final_send", { lib: key, albumId: reviewId });
    assert.equal(sent.ok?.sent, edits.length, JSON.stringify(sent));

    // Every upload of "Failing" refused: the link never goes live.
    await fake.control("POST", "refuse", { route: "uploads", count: 1000, status: 400 });
    await makeAlbum("Failing", "failing");
    await fake.control("POST", "refuse", { route: "uploads", count: 0, status: 400 });

    await openBoard();
    const expected = [
      ["todo", ["Picked", "Failing"]],
      ["wait", ["Waiting", "Review"]],
    ];
    await until(async () => JSON.stringify(await boardRows()) === JSON.stringify(expected), "the board's groups and order", 60_000).catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(await boardRows())}`);
    });
    const steps = await app.execute(`return Object.fromEntries([...document.querySelectorAll(".pg-item")].map((r) =>
      [r.querySelector(".pg-title > span:first-child").textContent.trim(), [r.querySelector(".pg-steps").getAttribute("aria-label"), r.querySelector("[data-testid=pg-status]").textContent]]));`);
    // The hearts are counted only when the service's change feed has told them.
    assert.match(steps.Picked[1], /^(The client picked 2 photos|Selection applied) · time to edit$/);
    steps.Picked[1] = "picked";
    assert.deepEqual(steps, {
      Picked: ["Step 3/6 · Editing", "picked"],
      Failing: ["Step 1/6 · Link sent", "3 photos failed to upload; the link is not live yet"],
      Waiting: ["Step 2/6 · Client picks", "The client has not picked anything yet"],
      Review: ["Step 4/6 · Client review", "The client is reviewing · 0/4 approved"],
    });

    // "Editing" only; the choice is the page's stored filter and outlives the program.
    await page.click('.pg-chip[data-filter="s2"]');
    await app.waitFor(`JSON.stringify([...document.querySelectorAll(".pg-item .pg-title > span:first-child")].map((t) => t.textContent.trim())) === '["Picked"]'`, { what: "only the album being edited" });
    // The web view writes local storage to disk a moment later: a quit right after a click would lose it.
    await until(() => storedOnDisk("qx.pg.filter"), "the filter written to disk", 30_000);
    const home = app.home;
    await app.close({ keep: true });
    app = await App.start({ home, keyring: true });
    page = pageOf(app);
    await openBoard();
    assert.equal(await app.execute(`return document.querySelector(".pg-chip.on")?.dataset.filter;`), "s2");
    assert.deepEqual(await boardRows(), [["todo", ["Picked"]]]);
    await page.click('.pg-chip[data-filter="all"]');
    await app.waitFor(`document.querySelectorAll(".pg-item").length === 4`, { what: "every album again" });

    // The history of "Picked" and its print limit, from its panel.
    await app.execute(`[...document.querySelectorAll(".pg-item")].find((r) => r.querySelector(".pg-title > span:first-child").textContent.trim() === "Picked").querySelector(".pg-main").click(); return true;`);
    await app.waitFor(`document.querySelector("[data-testid=pg-panel]")?.textContent.includes("Picked")`, { what: "the panel of Picked" });
    await page.click("[data-testid=pg-panel] button", "Submission history");
    await app.waitFor(`[...document.querySelectorAll("[data-testid=pg-history] .pg-round")].some((r) => r.textContent.includes("Round 1") && r.textContent.includes("Lan") && r.textContent.includes("2 hearted"))`, {
      what: "round 1 in the history",
      state: `document.querySelector(".pg-history")?.textContent ?? "no history"`,
    });
    await page.click("[data-testid=pg-panel] button", "Print limit…");
    await page.fill('[data-testid=pg-limit] input[aria-label="Photos for print"]', "3");
    await page.click("[data-testid=pg-limit] button", "Save");
    await told("Print limit set to 3 photos");
    assert.equal((await albumNamed("Picked")).settings.album.printLimit, 3);
  });

  test("a round while the window is unfocused: one notification, applied by the poll, Details at the album's folder", async () => {
    const notes = await recordNotifications(app);
    const thief = await startDragSource("focus thief", 1200, 800, []);
    try {
      const [other] = (await xdotool("search", "--onlyvisible", "--name", "^focus thief$")).split("\n");
      await xdotool("windowfocus", "--sync", other);
      await app.waitFor("!document.hasFocus()", { what: "the window without focus" });
      await clientRound("Picked", 2, 3);
      await applied("Picked", 2);
      const body = 'Lan sent a selection for album "Picked": hearted 3 photos';
      await until(() => notes.shown().some((n) => n.body === body), "the notification");
      assert.deepEqual(notes.shown(), [{ app: "Marlun Studio", summary: "Marlun Proof: client sent a selection", body }]);
      // Its toast waits for the window.
      assert.equal(await app.execute(`return [...document.querySelectorAll(".toast-text")].some((e) => e.textContent.startsWith("Applied"));`), false);

      await xdotool("windowfocus", "--sync", await programWindow());
      await app.waitFor("document.hasFocus()", { what: "the window focused again" });
      await toast(`Applied Lan's selection to album "Picked": hearted 3 photos`);
      await page.click(".toast-action", "Details");
      await app.waitFor(`!!document.querySelector('.sb-row.sb-source.active[data-source="${folders.picked.folderId}"]') && !!document.querySelector(".proof-update")`, {
        what: "the album's folder and its report",
      });
      assert.match(await page.text(".proof-update [data-testid=proof-report] .sb-dialog-text"), /^Lan sent round 2 · /);
      await page.click(".proof-update button", "OK");
      assert.equal(notes.shown().length, 1, JSON.stringify(notes.shown()));
    } finally {
      await thief.close();
      notes.stop();
    }
  });

  test("while another album uploads, the toolbar's Update at an album's folder shows the dot and applies; killed mid-upload, the album resumes by itself", async () => {
    // Slow uploads keep "Killed" busy, which holds back the automatic apply:
    // slow enough that it outlasts a poll's wait for the dot on a loaded machine.
    await fake.control("POST", "slow", { ms: 8000 });
    const killedId = await makeAlbum("Killed", "killed", { wait: false });
    await until(async () => (await app.invoke("proof_status")).ok?.busyAlbum === killedId, "the upload running");
    await clientRound("Waiting", 1, 2);
    await page.click(`[data-source="${folders.waiting.folderId}"]`);
    await until(async () => {
      if (await app.execute(`return !!document.querySelector("[data-testid=tb-proof-update] .tb-dot");`)) return true;
      // The dot stands only while the upload holds the automatic apply back.
      assert.equal((await app.invoke("proof_status")).ok?.busyAlbum, killedId, "still uploading while the dot is awaited");
      return false;
    }, "the toolbar's dot", POLLED);
    await page.click("[data-testid=tb-proof-update]");
    await app.waitFor(`!!document.querySelector(".proof-update [data-testid=proof-stats]")`, { what: "the update's report" });
    assert.match(await page.text(".proof-update [data-testid=proof-report] .sb-dialog-text"), /^Lan sent round 1 · /);
    assert.equal(await page.text(".proof-update [data-testid=proof-stats]"), "2 hearted");
    await page.click(".proof-update button", "OK");
    await app.waitFor(`!!document.querySelector("[data-testid=tb-proof-update]") && !document.querySelector("[data-testid=tb-proof-update] .tb-dot")`, { what: "the dot gone" });
    assert.equal((await albumNamed("Waiting")).lastSeq, 1);

    // Some photos on the service, not all: the program dies.
    await until(async () => (await onFake("Killed"))?.photos.some((p) => p.variants.some((v) => v.stores > 0)), "photos of the upload on the service", 120_000);
    assert.equal((await app.invoke("proof_status")).ok?.busyAlbum, killedId, "still uploading before the kill");
    app = await killAndRestart(app, fake);
    page = pageOf(app);
    // Every text the upload bar shows from now on.
    await app.execute(`window.__barTexts = [];
      new MutationObserver(() => {
        const text = document.querySelector(".proof-bar-text")?.textContent;
        if (text && window.__barTexts.at(-1) !== text) window.__barTexts.push(text);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
      return true;`);

    await told('Resuming album "Killed" (last upload was not finished)');
    await told('Album "Killed" finished uploading the rest', 240_000);
    await idle();
    // The bar ran on through the zoom copies and went with their end.
    const texts = await app.execute("return window.__barTexts;");
    assert.ok(/^Zoom copies \d+\/\d+$/.test(texts.at(-1)), JSON.stringify(texts));
    assert.equal(await app.execute(`return document.querySelector("[data-testid=proof-bar]");`), null);
    const killed = await albumNamed("Killed");
    assert.equal(killed.status, "published");
    assert.equal(killed.readyCount, KILLED_PHOTOS);
    // Published quietly: no result dialog for the resume.
    assert.equal(await app.execute(`return !!document.querySelector(".proof-result");`), false);
    const stored = await onFake("Killed");
    assert.equal(new Set(stored.photos.map((p) => p.item)).size, KILLED_PHOTOS, "each photo once");
    assert.equal(stored.photos.length, KILLED_PHOTOS);
    for (const p of stored.photos)
      for (const v of p.variants.filter((x) => x.kind !== "zoom")) assert.equal(v.stores, 1, `${p.fileName} ${v.kind} ${v.format}`);
  });
});
