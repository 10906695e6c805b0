// Google Drive in the real application against marlun-fake-google on
// 127.0.0.1: sign in from Preferences (the "browser" is a desktop entry in the
// test's HOME that follows the fake's redirect with curl), sign out and in
// again, upload a scanned folder as small JPGs for two addresses and copy its
// link (read back from the display with xclip), find it among the recent
// uploads, and cancel a second upload from the strip.
// With MARLUN_E2E_SHOTS set to a folder, the dialog, strip, result and Drive
// tab are saved there as PNGs, light and dark.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { App } from "./lib/app.mjs";
import { installBrowser } from "./lib/browser.mjs";
import { googleAppOptions, startGoogleFake } from "./lib/google_service.mjs";
import { UI_SETTINGS, addScannedFolder, currentKey, pageOf, until, writePhotos } from "./lib/page.mjs";
import { missingKeyringTools, missingTools } from "./lib/session_bus.mjs";

const EMAIL = "photographer@example.com";
const PHOTOS = 20;
const OPEN_PREFS = `window.dispatchEvent(new KeyboardEvent("keydown", { code: "Comma", key: ",", ctrlKey: true, bubbles: true, cancelable: true })); return true;`;

const missing = [...missingKeyringTools(), ...missingTools(["curl", "xclip"])];

// The fake with slow upload answers, so an upload can be cancelled midway.
const startFake = () => startGoogleFake(["--email", EMAIL, "--answer-delay", "120", "--lifetime", "600"]);

describe("Google Drive", { skip: missing.length ? `needs ${missing.join(", ")}` : false }, () => {
  let app;
  let page;
  let server;
  let photos;
  let folderId;
  const shots = process.env.MARLUN_E2E_SHOTS;

  const toast = (text) => app.waitForToast(text, { what: `the toast "${text}"` });
  const hasText = (css, text) => `[...document.querySelectorAll(${JSON.stringify(css)})].some((e) => e.textContent.includes(${JSON.stringify(text)}))`;
  // The screen as X shows it: WebKit's own screenshot stalled once a dialog with a text field was open.
  async function shot(name) {
    if (!shots) return;
    mkdirSync(shots, { recursive: true });
    await new Promise((r) => setTimeout(r, 300));
    execFileSync("import", ["-window", "root", join(shots, `${name}.png`)], { env: process.env, timeout: 20_000 });
  }
  async function openDriveTab() {
    await until(async () => {
      if (!(await app.execute("return !!document.querySelector('.pf-window');"))) await app.execute(OPEN_PREFS);
      return app.execute("return !!document.querySelector('.pf-window');");
    }, "the preferences window");
    await page.click(".pf-tab", "Google Drive");
    await app.waitFor(`${hasText(".pf-pane-title", "Google Drive")} && !${hasText(".pf-hint", "…")}`, { what: "the Drive tab's status" });
  }
  const closePrefs = () => page.click(".pf-window .sb-dialog-buttons button", "Close");
  async function openUploadDialog() {
    await app.execute(
      `document.querySelector('[data-source="${folderId}"]').dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 60, clientY: 200 })); return true;`,
    );
    await page.click(".ctx-row", "Upload to Google Drive…");
    await app.waitFor(`!!document.querySelector('.drive-dialog input[aria-label="Folder"]')`, { what: "the upload form" });
    await app.waitFor(`/^${PHOTOS} photos · /.test(document.querySelector("[data-testid=drive-summary]")?.textContent ?? "")`, {
      what: "the summary",
    });
  }

  before(async () => {
    server = await startFake();
    app = await App.start({
      keyring: true,
      ...googleAppOptions(server),
      setup(dirs) {
        installBrowser(dirs);
        photos = join(dirs.home, "Pictures", "shoot");
      },
    });
    page = pageOf(app);
    await page.english({ theme: "light" });
    const key = await currentKey(app);
    await writePhotos(
      app,
      photos,
      Array.from({ length: PHOTOS }, (_, i) => ({ name: `IMG_${String(i + 1).padStart(3, "0")}.jpg`, width: 1600, height: 1200, seed: i + 1 })),
    );
    ({ folderId } = await addScannedFolder(app, key, photos, PHOTOS));
  });
  after(async () => {
    await app?.close();
    server?.fake.kill();
  });

  test("Preferences › Google Drive: sign in, the notice, the account, sign out", async () => {
    await openDriveTab();
    await shot("drive-tab-signed-out-light");
    await page.click(".pf-control button", "Sign in with Google");
    await toast("Signed in to Google");
    await app.waitFor(hasText(".pf-hint", `Signed in as ${EMAIL}`), { what: "the account" });
    await shot("drive-tab-signed-in-light");
    await page.click(".pf-control button", "Sign out");
    await toast("Signed out of Google");
    await app.waitFor(hasText(".pf-hint", "Not signed in"), { what: "the signed-out account row" });
    await page.click(".pf-control button", "Sign in with Google");
    await app.waitFor(hasText(".pf-hint", `Signed in as ${EMAIL}`), { what: "the account again" });
    await closePrefs();
  });

  test("a folder as 1024 px JPGs for two addresses: the strip, the link, Copy link, the recent list", async () => {
    await openUploadDialog();
    await page.click(".drive-dialog label", "Small JPG for clients to view");
    await page.fill('.drive-dialog input[aria-label="Long edge"]', "1024");
    await page.click(".drive-dialog label", "Only these emails");
    await page.fill(".drive-dialog textarea", "lan@example.com, minh@example.com");
    await shot("drive-dialog-light");
    await page.click(".drive-dialog button", "Upload");
    await app.waitFor(`!!document.querySelector("[data-testid=drive-strip]") || !!document.querySelector(".drive-result")`, {
      what: "the strip",
    });
    if (await app.execute(`return !!document.querySelector("[data-testid=drive-strip]");`)) await shot("drive-strip-light");
    await app.waitFor(`!!document.querySelector(".drive-result")`, { what: "the result", timeout: 120_000 });
    const line = await page.text("[data-testid=drive-result-line]");
    assert.equal(line, `${PHOTOS} of ${PHOTOS} photos uploaded to “shoot”.`);
    const link = await app.execute(`return document.querySelector(".drive-result .drive-link")?.value ?? null;`);
    assert.match(link, /^https?:\/\//);
    await shot("drive-result-light");
    await page.click(".drive-result button", "Copy link");
    await toast("Link copied");
    const copied = execFileSync("xclip", ["-o", "-selection", "clipboard"], { env: { ...process.env }, encoding: "utf8", timeout: 10_000 });
    assert.equal(copied, link);
    await page.click(".drive-result button", "OK");

    await openDriveTab();
    await app.waitFor(`${hasText(".pf-label", "shoot")} && ${hasText(".pf-hint", `${PHOTOS} photos`)} && ${hasText(".pf-link", link)}`, {
      what: "the upload among the recent ones",
    });
    await closePrefs();
  });

  test("a second upload cancelled from the strip ends as cancelled", async () => {
    await openUploadDialog();
    await page.click(".drive-dialog button", "Upload");
    await app.waitFor(`!!document.querySelector("[data-testid=drive-strip]")`, { what: "the strip" });
    await page.click("[data-testid=drive-strip] button", "Cancel");
    await app.waitFor(`!!document.querySelector(".drive-result")`, { what: "the result", timeout: 60_000 });
    assert.equal(await page.text(".drive-result .sb-dialog-title"), "Upload cancelled");
    await page.click(".drive-result button", "OK");
  });

  test("the same views in the dark theme", { skip: !shots }, async () => {
    await app.reloadWith(
      { [UI_SETTINGS]: JSON.stringify({ lang: "en", theme: "dark" }) },
      `!!document.querySelector('.sb-row[data-system="all"] .sb-name')`,
    );
    await openDriveTab();
    await shot("drive-tab-dark");
    await closePrefs();
    await openUploadDialog();
    await shot("drive-dialog-dark");
    await page.click(".drive-dialog button", "Upload");
    await app.waitFor(`!!document.querySelector("[data-testid=drive-strip]")`, { what: "the strip" });
    await app.waitFor(`/^Drive \\d+/.test(document.querySelector("[data-testid=drive-strip]")?.textContent ?? "")`, { what: "progress" });
    await shot("drive-strip-dark");
    await app.waitFor(`!!document.querySelector(".drive-result")`, { what: "the result", timeout: 120_000 });
    await shot("drive-result-dark");
    await page.click(".drive-result button", "OK");
  });
});
