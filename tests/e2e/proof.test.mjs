// Client proofing in the real application against marlun-fake-proof on
// 127.0.0.1, scripted through its control routes: pairing and the client
// page's branding and packages in Preferences; a link from a folder of DNG and
// JPEG pairs with its bar, result, message and "Open" (the stand-in browser
// fetches the link); refused uploads retried; a client's rounds pulled in
// with "Update", a star clash resolved, hearts trimmed and the trim undone, the
// client's note and region in the inspector and viewer, the album in the rule
// editor; the card panel's picker; the program killed while the bar moves and
// the album finished after a restart (by "Continue", or by the window's own
// resume when that comes first) with every photo sent once.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { App, toldExpression } from "./lib/app.mjs";
import { installBrowser } from "./lib/browser.mjs";
import { makeDng } from "./lib/dng.mjs";
import { chooseFolder } from "./lib/folder_dialog.mjs";
import { addScannedFolder, currentKey, encodePictures, pageOf, until, writePhotos } from "./lib/page.mjs";
import { killAndRestart, proofIdle, startProofFake as startFake, typedInvite } from "./lib/proof_service.mjs";
import { missingKeyringTools } from "./lib/session_bus.mjs";

const PAIRS = 20;
const SHOW = "Lan & Minh";
const OPEN_PREFS = `window.dispatchEvent(new KeyboardEvent("keydown", { code: "Comma", key: ",", ctrlKey: true, bubbles: true, cancelable: true })); return true;`;

const missing = [...missingKeyringTools(), ...["curl", "xclip", "xdotool"].filter((tool) => {
  try {
    execFileSync("sh", ["-c", `command -v ${tool}`], { stdio: "ignore", timeout: 30_000 });
    return false;
  } catch {
    return true;
  }
})];

describe("client proofing", { skip: missing.length ? `needs ${missing.join(", ")}` : false }, () => {
  let app;
  let page;
  let fake;
  let key;
  let photos;
  let folderId;
  let logo;
  let card;
  let drive;

  const toast = (text) =>
    app.waitForToast(text, {
      what: `the toast "${text}"`,
      timeout: 60_000,
      state: `[...document.querySelectorAll(".toast-text, .dlg-error")].map((e) => e.textContent).join(" | ")`,
    });
  const hasText = (css, text) => `[...document.querySelectorAll(${JSON.stringify(css)})].some((e) => e.textContent.includes(${JSON.stringify(text)}))`;
  const clipboard = () => execFileSync("xclip", ["-o", "-selection", "clipboard"], { env: process.env, encoding: "utf8", timeout: 10_000 });
  const albumsOnFake = () => fake.control("GET", "albums");

  async function openProofTab() {
    await until(async () => {
      if (!(await app.execute("return !!document.querySelector('.pf-window');"))) await app.execute(OPEN_PREFS);
      return app.execute("return !!document.querySelector('.pf-window');");
    }, "the preferences window");
    await page.click(".pf-tab", "Client proofing");
    await app.waitFor(`!!document.querySelector("[data-testid=proof-tab]") && !${hasText("[data-testid=proof-tab] > .dlg-muted", "…")}`, {
      what: "the proofing tab's status",
    });
  }
  const closePrefs = () => page.click(".pf-window .sb-dialog-buttons button", "Close");
  async function pair(code) {
    await page.fill('[data-testid=proof-tab] input[aria-label="Proofing server"]', fake.url);
    await page.fill('[data-testid=proof-tab] input[aria-label="Invite code"]', code);
    await page.click("[data-testid=proof-tab] button", "Pair");
  }

  // An album's zoom copies follow its result: other album work waits for them.
  const idle = () => proofIdle(app);

  async function openLinkDialog() {
    await idle();
    await app.execute(
      `document.querySelector('[data-source="${folderId}"]').dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 60, clientY: 200 })); return true;`,
    );
    await page.click(".ctx-row", "Create client selection link…");
    await app.waitFor(`/^${PAIRS} photos · to /.test(document.querySelector("[data-testid=proof-summary]")?.textContent ?? "")`, {
      what: "the link dialog's summary",
      state: `document.querySelector(".proof-dialog")?.textContent`,
    });
  }
  const waitResult = (what = "the result", timeout = 240_000) =>
    app.waitFor(`!!document.querySelector(".proof-result")`, { what, timeout, state: `document.querySelector("[data-testid=proof-bar]")?.textContent ?? "no bar"` });
  const resultTitle = () => page.text(".proof-result .sb-dialog-title");

  async function openAlbums() {
    await page.click(`[data-source="${folderId}"]`);
    // The grid may draw its cells again as the folder loads: the menu is asked until it shows.
    await until(async () => {
      await app.execute(
        `document.querySelector('.ig-scroller [data-index="0"]')?.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 400, clientY: 300 })); return true;`,
      );
      return app.execute(`return [...document.querySelectorAll(".ctx-row")].some((e) => e.textContent.trim() === "Albums sent to clients…");`);
    }, "the item menu");
    await page.click(".ctx-row", "Albums sent to clients…");
    await app.waitFor(`!!document.querySelector("[data-testid=proof-albums]")`, { what: "the album list" });
  }
  // Clicks a button of the album row titled `title`, when it is there and enabled.
  const clickRowButton = (title, caption) =>
    app.execute(
      `const row = [...document.querySelectorAll("[data-testid=proof-album]")].find((r) => r.querySelector("b")?.textContent === arguments[0]);
       const b = row && [...row.querySelectorAll("button")].find((x) => x.textContent === arguments[1]);
       if (!b || b.disabled) return false;
       b.click();
       return true;`,
      title,
      caption,
    );
  const rowButton = (title, caption) => until(() => clickRowButton(title, caption), `"${caption}" on the album "${title}"`);
  // "Update" on the album and its report. The window's background poll applies a
  // client's new round by itself when nothing stands in the way; when it came
  // first, "Update" finds nothing new and the round's report is the last result.
  const updateReport = async (title) => {
    await rowButton(title, "Update");
    await app.waitFor(`!!document.querySelector("[data-testid=proof-report]")`, { what: "the update's report" });
    if (await app.execute(`return !!document.querySelector("[data-testid=proof-report] [data-testid=proof-stats]");`)) return;
    await page.click(".proof-albums button", "Back to list");
    await rowButton(title, "Last result");
    await app.waitFor(`!!document.querySelector("[data-testid=proof-report] [data-testid=proof-stats]")`, { what: "the applied round's report" });
  };
  // The folder's items in the grid's order (by name, as the settings below say), with `filter`.
  const folderIds = async (filter = {}) =>
    (await app.invoke("query_ids", { query: { scope: { type: "folder", folderId, subPath: null }, filter, sort: "name", asc: true } })).ok;
  // Acts on the grid's cells in turn until `check` holds for one: in a grid
  // filtered to a photo and its companion, one of them is the photo.
  async function onSomeCell(count, act, check, what) {
    for (let i = 0; i < count; i++) {
      await app.execute(`const c = document.querySelector('.ig-scroller [data-index="${i}"]'); if (c) { ${act} } return true;`);
      try {
        return await app.waitFor(check, { what, timeout: 20_000 });
      } catch (e) {
        if (i === count - 1) throw e;
      }
    }
  }
  const CLICK_CELL = `c.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 })); c.dispatchEvent(new MouseEvent("mouseup", { bubbles: true, button: 0 })); c.click();`;

  before(async () => {
    fake = await startFake();
    app = await App.start({
      keyring: true,
      setup(dirs) {
        installBrowser(dirs);
        photos = join(dirs.home, "Pictures", "shoot");
        logo = join(dirs.home, "logo.png");
        card = join(dirs.home, "EOS_DIGITAL");
        drive = join(dirs.home, "Studio Disk");
        mkdirSync(join(card, "DCIM", "100CANON"), { recursive: true });
        mkdirSync(drive, { recursive: true });
        mkdirSync(photos, { recursive: true });
        for (let i = 0; i < PAIRS; i++) writeFileSync(join(photos, `IMG_${String(i + 1).padStart(3, "0")}.dng`), makeDng({ seed: i + 1 }));
      },
    });
    page = pageOf(app);
    // Each cell shows its stars.
    await page.english({ theme: "light", showInfo: true, infoField: "rating", sort: "name", asc: true });
    key = await currentKey(app);
    await writePhotos(
      app,
      photos,
      Array.from({ length: PAIRS }, (_, i) => ({ name: `IMG_${String(i + 1).padStart(3, "0")}.jpg`, width: 800, height: 600, seed: i + 1 })),
    );
    const [png] = await encodePictures(app, [{ width: 120, height: 60, colour: "#c8a26b", boxes: [[10, 10, 40, 40]], type: "image/png" }]);
    writeFileSync(logo, png);
    ({ folderId } = await addScannedFolder(app, key, photos, PAIRS));
  });
  after(async () => {
    await app?.close();
    fake?.fake.kill();
  });

  test("Preferences › Client proofing: a revoked invite, pairing, packages, branding with a logo, unpairing", async () => {
    await openProofTab();
    // The service says the invite was revoked: its text shows and nothing is paired.
    await fake.control("POST", "script", {
      route: "POST /studio/devices",
      replies: [{ status: 403, body: JSON.stringify({ error: { code: "invite_revoked", message: "revoked" } }), headers: { "Content-Type": "application/json" } }],
    });
    const { code } = await fake.control("POST", "invites");
    await pair(typedInvite(code));
    await app.waitFor(hasText("[data-testid=proof-tab-error]", "This invite code was revoked"), { what: "the revoked text" });
    // The same code again, as the user typed it, pairs.
    await page.click("[data-testid=proof-tab] button", "Pair");
    await toast("Paired with Studio Mây");
    await app.waitFor(hasText("[data-testid=proof-tab]", "Paired with Studio Mây"), { what: "the paired account" });
    assert.equal(await app.execute(`return document.querySelector('[data-testid=proof-tab] input[aria-label="Invite code"]');`), null, "the code field has gone");

    // Two packages: the first of 10 photos, the second as proposed after it.
    await app.waitFor(`!!document.querySelector("[data-testid=proof-pkgs]")`, { what: "the package editor" });
    await page.click("[data-testid=proof-pkgs] button", "+ Add package");
    await app.waitFor(`document.querySelectorAll("[data-testid=proof-pkg]").length === 1`, { what: "the first package" });
    await page.fill("[data-testid=proof-pkg] .proof-pkg-name", "Cơ bản", 0);
    await page.fill('[data-testid=proof-pkg] input[aria-label="Photos"]', "10", 0);
    await page.click("[data-testid=proof-pkgs] button", "+ Add package");
    await app.waitFor(`document.querySelectorAll("[data-testid=proof-pkg]").length === 2`, { what: "the second package" });
    await page.fill("[data-testid=proof-pkg] .proof-pkg-name", "Cao cấp", 1);
    await page.click("[data-testid=proof-pkgs] button", "Save packages");
    await toast("Packages saved");
    const saved = await fake.control("GET", "studio");
    assert.deepEqual(
      saved.packages.tiers.map((x) => [x.id, x.name, x.includedCount, x.price]),
      [
        ["p1", "Cơ bản", 10, 8_000_000],
        ["p2", "Cao cấp", 25, 10_000_000],
      ],
    );

    // Branding: accent and Zalo saved, then a logo picked in the file dialog.
    await app.waitFor(`!!document.querySelector("[data-testid=proof-brand] input")`, { what: "the branding fields" });
    await page.fill('[data-testid=proof-brand] input[aria-label="Accent color"]', "#c8a26b");
    await page.fill('[data-testid=proof-brand] input[aria-label="Zalo number"]', "0903 123 456");
    await page.click("[data-testid=proof-brand] button", "Save");
    await toast("Client page saved");
    await chooseFolder(app, () => page.click("[data-testid=proof-brand] button", "Choose image…"), logo);
    await toast("Logo saved");
    await app.waitFor(hasText("[data-testid=proof-brand]", "Logo set"), { what: "the logo row" });
    const brand = (await fake.control("GET", "studio")).brand;
    assert.equal(brand.accent, "#c8a26b");
    assert.equal(brand.zalo, "0903 123 456");
    assert.match(brand.logoUrl, /\/logo\//);

    // Unpairing revokes the device; a fresh invite pairs again for the tests below.
    await page.click("[data-testid=proof-tab] button", "Unpair");
    await toast("Unpaired");
    await app.waitFor(`!!document.querySelector('[data-testid=proof-tab] input[aria-label="Invite code"]')`, { what: "the unpaired form" });
    await pair((await fake.control("POST", "invites")).code);
    await app.waitFor(hasText("[data-testid=proof-tab]", "Paired with Studio Mây"), { what: "paired again" });
    await closePrefs();
  });

  test("a link from 20 DNG and JPEG pairs: package, code, tags, cover, the bar, the result, the message and Open", async () => {
    await fake.control("POST", "slow", { ms: 300 });
    await openLinkDialog();
    assert.equal(await app.execute(`return document.querySelector('.proof-dialog input[aria-label="Album name"]').value;`), "shoot");
    // A rule picked first, bounds left blank, then a tier: the tier hides the rule, and the album goes without one.
    await page.fill('.proof-dialog select[aria-label="Selection rule"]', "range");
    await app.waitFor(`!!document.querySelector('.proof-dialog input[aria-label="At least"]')`, { what: "the rule's bounds" });
    await page.fill('.proof-dialog select[aria-label="Package"]', "p1");
    await app.waitFor(`!document.querySelector('.proof-dialog select[aria-label="Selection rule"]')`, { what: "the rule hidden by the tier" });
    await page.fill('.proof-dialog input[aria-label="Access code"]', "lan2026");
    await page.fill('.proof-dialog input[aria-label="Client tags"]', "Album, album; Print");
    await app.waitFor(hasText(".proof-dialog [data-testid=proof-cover]", "Suggested: top rated, landscape, sharp"), { what: "the suggested cover" });
    await page.click(".proof-dialog button", "Create link");
    await app.waitFor(`/^Proof \\d+\\/${PAIRS} photos · /.test(document.querySelector("[data-testid=proof-bar]")?.textContent ?? "")`, {
      what: "the bar with its progress",
      timeout: 120_000,
      state: `document.querySelector("[data-testid=proof-bar]")?.textContent ?? (document.querySelector(".proof-result") ? "ended" : "no bar")`,
    });
    await fake.control("POST", "slow", { ms: 0 });
    await waitResult();
    assert.equal(await resultTitle(), "Link ready");
    assert.equal(await page.text("[data-testid=proof-result-line]"), `shoot: ${PAIRS}/${PAIRS} photos ready`);
    assert.equal(await page.text("[data-testid=proof-result-code]"), "Access code: lan2026");
    const link = await app.execute(`return document.querySelector(".proof-result .proof-link").value;`);
    assert.match(link, /^http:\/\/127\.0\.0\.1:\d+\/g\/[A-Za-z0-9_-]{22}$/);

    // One photo per pair on the service, the DNG of each.
    const [album] = await albumsOnFake();
    assert.equal(album.title, "shoot");
    const sent = (await app.invoke("proof_albums", { withCodes: false })).ok.find((a) => a.title === "shoot").settings.album;
    assert.deepEqual(sent.selectionRule, { kind: "none", min: null, max: null });
    assert.equal(sent.package.tierId, "p1");
    assert.equal(sent.package.includedCount, 10);
    assert.equal(album.photos.length, PAIRS);
    assert.deepEqual(album.photos.map((p) => p.fileName).sort(), Array.from({ length: PAIRS }, (_, i) => `IMG_${String(i + 1).padStart(3, "0")}.dng`));

    await page.click(".proof-result button", "Copy message");
    await toast("Message copied");
    assert.equal(clipboard(), `Your photos are ready to choose: ${link} · Access code: lan2026`);
    await page.click(".proof-result button", "Open");
    const slug = new URL(link).pathname;
    await until(async () => (await fake.control("GET", "log")).some((r) => r.method === "GET" && r.target === slug), "the stand-in browser's visit");
    await page.click(".proof-result button", "OK");
  });

  test("three refused uploads are listed, and Retry failed photos publishes", async () => {
    await fake.control("POST", "refuse", { route: "uploads", count: 3, status: 400 });
    await openLinkDialog();
    await page.fill('.proof-dialog input[aria-label="Album name"]', "shoot · retry");
    await page.click(".proof-dialog button", "Create link");
    await waitResult();
    assert.equal(await resultTitle(), "Some photos failed");
    const failed = await app.execute(`return [...document.querySelectorAll("[data-testid=proof-failed] li")].map((l) => l.textContent);`);
    assert.ok(failed.length >= 1 && failed.length <= 3, JSON.stringify(failed));
    for (const line of failed) assert.match(line, /^IMG_\d{3}\.dng: /);
    const head = await page.text("[data-testid=proof-failed] .dlg-muted");
    assert.equal(head, failed.length === 1 ? "1 photo failed:" : `${failed.length} photos failed:`);
    await page.click(".proof-result button", "Retry failed photos");
    await app.waitFor(`!document.querySelector(".proof-result")`, { what: "the result closed" });
    await waitResult("the second result");
    assert.equal(await resultTitle(), "Link ready");
    assert.equal(await page.text("[data-testid=proof-result-line]"), `shoot · retry: ${PAIRS}/${PAIRS} photos ready`);
    await page.click(".proof-result button", "OK");
  });

  test("the albums dialog: a round, Update, a star clash, the client's stars, trim and undo, note, region, rule editor, delete", async () => {
    const album = (await albumsOnFake()).find((a) => a.title === "shoot");
    const ph = album.photos;
    const photo = (p, extra = {}) => ({ photoId: p.id, quarnItemId: p.item, fileName: p.fileName, ...extra });
    const round = (seq, starOfClash) => ({
      seq,
      submittedAt: Date.now(),
      client: { id: "c1", displayName: "Lan" },
      rev: seq,
      generalNote: "Cảm ơn studio",
      pickedCount: 14,
      photos: ph.map((p, i) =>
        photo(p, {
          heart: i < 14,
          ...(i === 0 ? { note: "làm sáng giúp em" } : {}),
          ...(i === 1 ? { regions: [{ id: "r1", x: 0.2, y: 0.2, w: 0.4, h: 0.4, shape: "ellipse", note: "xoá mụn" }] } : {}),
          ...(i === 2 ? { rating: starOfClash } : {}),
        }),
      ),
    });
    const [noted, circled, clashing] = [ph[0].item, ph[1].item, ph[2].item];
    await fake.control("POST", `albums/${album.id}/submissions`, round(1, 3));
    await idle();

    await openAlbums();
    await updateReport("shoot");
    assert.match(await page.text("[data-testid=proof-report] .sb-dialog-text"), /^Lan sent round 1 · /);
    assert.equal(await page.text("[data-testid=proof-stats]"), "14 hearted");
    // The report's actions stand apart, not glued into one line of text.
    const apart = await app.execute(`
      const rs = [...document.querySelectorAll("[data-testid=proof-report] > .proof-buttons > button")].map((b) => b.getBoundingClientRect());
      return rs.length >= 2 && rs.slice(1).every((r, i) => r.top >= rs[i].bottom || r.left >= rs[i].right + 4);`);
    assert.ok(apart, "the report's buttons touch");
    // The photos with the client's notes: the album's folder, filtered by that
    // mark (the noted DNG and the JPEG beside it, which shares its marks).
    await page.click("[data-testid=proof-report] button", "Show photos with notes (1)");
    const withNotes = await folderIds({ clientMarks: ["notes"] });
    assert.ok(withNotes.includes(noted) && withNotes.length <= 2, JSON.stringify(withNotes));
    await app.waitFor(`!document.querySelector(".proof-albums") && document.querySelectorAll(".ig-scroller [data-index]").length === ${withNotes.length}`, {
      what: "only the noted photos shown",
      state: `document.querySelectorAll(".ig-scroller [data-index]").length + " cells"`,
    });
    await app.waitFor(`!!document.querySelector(".fb-clear-all")`, { what: "the filter bar open" });
    await onSomeCell(withNotes.length, CLICK_CELL, hasText("[data-testid=ins-client-notes]", "làm sáng giúp em"), "the client's note in the inspector");
    await page.click(".fb-clear-all");
    await openAlbums();

    // The studio changes the star afterwards; the client's next round clashes with it.
    assert.ok((await app.invoke("set_rating", { lib: key, id: clashing, rating: 5 })).ok !== undefined);
    await fake.control("POST", `albums/${album.id}/submissions`, round(2, 4));
    await updateReport("shoot");
    await app.waitFor(`document.querySelectorAll("[data-testid=proof-conflict]").length === 1`, { what: "the star conflict" });
    await page.click("[data-testid=proof-conflict] button", "Use client's stars");
    await toast("Client's stars used on 1 photo");
    await app.waitFor(`document.querySelectorAll("[data-testid=proof-conflict]").length === 0`, { what: "the conflict resolved" });
    await page.click(".proof-albums button", "Back to list");

    // Trim the 14 hearts to the package's 10, then undo.
    await rowButton("shoot", "Trim");
    await app.waitFor(`!!document.querySelector("[data-testid=proof-trim-count]")`, { what: "the trim view" });
    const ticked = await app.execute(`return document.querySelectorAll("[data-testid=proof-trim] li.drop").length;`);
    assert.equal(ticked, 4);
    assert.equal(await page.text("[data-testid=proof-trim-count]"), "After removing: 10/10");
    await page.click("[data-testid=proof-trim] button", "Remove 4");
    await toast("4 photos removed from the hearts");
    await page.click("[data-testid=proof-trim] button", "Undo last trim (4)");
    await toast("4 photos back among the hearts");
    await page.click("[data-testid=proof-trim] button", "Back");
    await page.click(".proof-albums button", "OK");
    await app.waitFor(`!document.querySelector(".proof-albums")`, { what: "the album dialog closed" });

    // The client's stars in the library and in the grid, through the rating filter.
    const fours = await folderIds({ ratings: [4] });
    assert.ok(fours.includes(clashing), "the client's four stars in the library");
    await page.press("KeyR", "r", { alt: true });
    await app.waitFor(`!!document.querySelector('.fb-menu[data-facet="rating"] .fb-row[data-key="4"]')`, { what: "the rating menu" });
    await page.click('.fb-menu[data-facet="rating"] .fb-row[data-key="4"]');
    await app.waitFor(`document.querySelectorAll(".ig-scroller [data-index]").length === ${fours.length}`, { what: "the four-star photos in the grid" });
    await page.click(".fb-clear-all");
    await page.press("Escape", "Escape");

    // The region in the viewer, from the last result's photos with circled areas.
    await openAlbums();
    await rowButton("shoot", "Last result");
    await page.click("[data-testid=proof-report] button", "Show photos with circled areas (1)");
    const withRegions = await folderIds({ clientMarks: ["regions"] });
    assert.ok(withRegions.includes(circled) && withRegions.length <= 2, JSON.stringify(withRegions));
    await app.waitFor(`!document.querySelector(".proof-albums") && document.querySelectorAll(".ig-scroller [data-index]").length === ${withRegions.length}`, {
      what: "only the circled photos shown",
    });
    await onSomeCell(
      withRegions.length,
      `c.dispatchEvent(new MouseEvent("dblclick", { bubbles: true, button: 0 }));`,
      `document.querySelectorAll("[data-testid=client-region]").length === 1`,
      "the client's region in the viewer",
    );
    await page.press("Escape", "Escape");
    await app.waitFor(`!document.querySelector(".viewer")`, { what: "the viewer closed" });
    await page.click(".fb-clear-all");

    // The album is a rule field of smart folders.
    await until(async () => {
      await page.press("KeyN", "N", { ctrl: true, alt: true, shift: true });
      return app.execute("return !!document.querySelector('.se-dialog .se-row');");
    }, "the new smart folder dialog");
    await page.fill(".se-row > select:first-of-type", "proofAlbum", 0);
    await app.waitFor(`[...document.querySelectorAll('.se-row select[aria-label="Proofing album"] option')].some((o) => o.textContent === "shoot")`, {
      what: "the album among the rule's choices",
    });
    await page.click(".se-dialog button", "Cancel");
    await app.waitFor(`!document.querySelector(".se-dialog")`, { what: "the rule editor closed" });

    // Deleting the retried album's link.
    await openAlbums();
    await rowButton("shoot · retry", "Delete link");
    await page.click(".proof-albums button.danger", "Delete link");
    await toast("Link deleted");
    await page.click(".proof-albums button", "OK");
  });

  test("a card's panel: Pick photos for the client… opens the link dialog named after the show", async () => {
    const pictures = await encodePictures(app, [0, 1, 2].map((i) => ({ width: 640, height: 427, colour: ["#c0392b", "#2471a3", "#229954"][i] })));
    pictures.forEach((bytes, i) => writeFileSync(join(card, "DCIM", "100CANON", `IMG_${9001 + i}.JPG`), bytes));
    await app.execute(`window.__MARLUN__.__emit("ingest-open", null); return true;`);
    await app.waitFor(`!!document.querySelector('.ig-dialog[aria-label="Choose a Card"]')`, { what: "the card dialog" });
    await chooseFolder(app, () => page.click(".ig-dialog button", "Choose Folder…"), card);
    await app.waitFor(`!!document.querySelector(".ig-card-box")`, { what: "the card box", timeout: 60_000 });
    await page.fill(".ig-form input[list=ig-recent-shows]", SHOW);
    await chooseFolder(app, () => page.click(".ig-form .ig-row button", "Choose…"), drive);
    await page.click(".ig-footer button.primary", "Copy");
    await app.waitFor(`!!document.querySelector(".ig-panel .ig-light")`, { what: "the copy finished", timeout: 180_000 });
    await page.click(".ig-panel button", "Pick photos for the client…");
    await app.waitFor(`document.querySelectorAll(".ig-proof-picker .ig-pick").length === 3`, { what: "the picker's photos" });
    await page.click(".ig-proof-picker .ig-pick");
    await page.click(".ig-proof-picker button", "Create Proof link…");
    await app.waitFor(`document.querySelector('.proof-dialog input[aria-label="Album name"]')?.value === ${JSON.stringify(SHOW)}`, {
      what: "the link dialog named after the show",
      state: `document.querySelector(".proof-dialog")?.textContent ?? "no dialog"`,
    });
    await app.waitFor(`/^1 photo · to /.test(document.querySelector("[data-testid=proof-summary]")?.textContent ?? "")`, {
      what: "one photo picked",
      state: `document.querySelector(".proof-dialog")?.textContent`,
    });
    await page.click(".proof-dialog button", "Cancel");
  });

  test("killed while the bar moves; after a restart Continue (or the window by itself) finishes the album, every photo sent once", async () => {
    await fake.control("POST", "slow", { ms: 3000 });
    await openLinkDialog();
    await page.fill('.proof-dialog input[aria-label="Album name"]', "shoot · kill");
    await page.click(".proof-dialog button", "Create link");
    // Bytes on their way: photos count as done only once the service confirms them.
    await app.waitFor(`/^Proof \\d+\\/${PAIRS} photos · [1-9]/.test(document.querySelector("[data-testid=proof-bar]")?.textContent ?? "")`, {
      what: "the bar moving",
      timeout: 120_000,
      state: `document.querySelector("[data-testid=proof-bar]")?.textContent ?? document.querySelector(".proof-dialog, .proof-result")?.textContent ?? "nothing"`,
    });
    app = await killAndRestart(app, fake);
    page = pageOf(app);
    await page.english({ theme: "light" });

    // The window resumes an unfinished upload by itself 4 s after it starts, and
    // then shows no result; "Continue" is offered only while that has not begun.
    // Told by a toast, which the notification centre keeps once it is gone.
    const resumedAlone = () => app.execute(`return ${toldExpression(/^Resuming album "shoot · kill"/)};`);
    await openAlbums();
    const how = await until(async () => ((await resumedAlone()) ? "alone" : (await clickRowButton("shoot · kill", "Continue")) ? "by hand" : false), "Continue or the automatic resume");
    await until(
      async () =>
        (await app.execute(`return !!document.querySelector(".proof-result");`)) ||
        ((await app.invoke("proof_albums", { withCodes: false })).ok?.find((a) => a.title === "shoot · kill")?.status === "published" && (await app.invoke("proof_status")).ok?.busyAlbum === null),
      `the album finished (${how})`,
      240_000,
    );
    if (await app.execute(`return !!document.querySelector(".proof-result");`)) {
      assert.equal(how, "by hand");
      assert.equal(await resultTitle(), "Link ready");
      assert.equal(await page.text("[data-testid=proof-result-line]"), `shoot · kill: ${PAIRS}/${PAIRS} photos ready`);
      await page.click(".proof-result button", "OK");
    }
    const killed = (await albumsOnFake()).find((a) => a.title === "shoot · kill");
    assert.equal(new Set(killed.photos.map((p) => p.item)).size, PAIRS, "each photo once");
    for (const p of killed.photos)
      for (const v of p.variants.filter((x) => x.kind !== "zoom")) assert.equal(v.stores, 1, `${p.fileName} ${v.kind} ${v.format}`);
  });
});
