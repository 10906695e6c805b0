// The preferences window in the real application: the password lock is turned
// on, used to lock and unlock, changed and turned off again, all through the
// window's Password tab and the lock screen; the search finds the XMP rows.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { App } from "./lib/app.mjs";
import { addScannedFolder, currentKey, pageOf, until, useEnglish, writePhotos } from "./lib/page.mjs";

// Each of these waits on Argon2id at its real cost, which a sanitised build
// on a busy machine runs many times slower.
const ARGON2_WAIT = 120_000;

const CLICK = `
  const [css, text] = arguments;
  const all = [...document.querySelectorAll(css)];
  const el = text == null ? all[0] : all.find((e) => e.textContent.trim() === text);
  if (!el || el.disabled) return false;
  el.click();
  return true;`;

const OPEN_PREFS = `window.dispatchEvent(new KeyboardEvent("keydown", { code: "Comma", key: ",", ctrlKey: true, bubbles: true, cancelable: true })); return true;`;

describe("preferences: password lock", () => {
  let app;
  async function click(css, text) {
    for (let i = 0; i < 100; i++) {
      if (await app.execute(CLICK, css, text)) return;
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.fail(`could not click ${css} ${text ?? ""}`);
  }
  const fill = (n, value) => pageOf(app).fill(`.pw-dialog .pw-field:nth-of-type(${n}) input`, value);
  const status = async () => (await app.invoke("app_lock_status")).ok;
  async function openPasswordTab() {
    // The page may show its sidebar before its keys are bound: press again
    // until the window is there.
    const until = Date.now() + 60_000;
    await app.execute(`window.__errs = []; addEventListener("error", (e) => __errs.push(String(e.message))); addEventListener("unhandledrejection", (e) => __errs.push(String(e.reason))); return true;`);
    while (!(await app.execute("return !!document.querySelector('.pf-window');"))) {
      if (Date.now() > until) {
        // What held the keys: the focused element, open dialogs, the program's last words.
        const seen = await app.execute(
          `return JSON.stringify({ active: document.activeElement?.outerHTML?.slice(0, 200),
             dialogs: [...document.querySelectorAll("[role=dialog], .lock-screen")].map((d) => d.outerHTML.slice(0, 300)), errs: window.__errs, prevented: (() => { let got = false; const f = () => { got = true; }; window.addEventListener("keydown", f); const ev = new KeyboardEvent("keydown", { code: "Comma", key: ",", ctrlKey: true, bubbles: true, cancelable: true }); document.body.dispatchEvent(ev); window.removeEventListener("keydown", f); return { got, prevented: ev.defaultPrevented }; })(), lang: document.documentElement.lang, hasFocus: document.hasFocus(), vis: document.visibilityState, preload: [...document.querySelectorAll("link[rel=modulepreload]")].map((l) => l.href) });`,
        );
        const probe = await app.run(`
          const ch = new MessageChannel(); const got = new Promise((r) => { ch.port1.onmessage = () => r("message"); setTimeout(() => r("no message"), 1000); });
          ch.port2.postMessage(1);
          const message = await got;
          window.dispatchEvent(new KeyboardEvent("keydown", { code: "KeyR", key: "r", altKey: true, bubbles: true, cancelable: true }));
          await new Promise((r) => setTimeout(r, 1500));
          return { message, ratingMenu: !!document.querySelector(".fb-menu"), raf: await new Promise((r) => { requestAnimationFrame(() => r("raf")); setTimeout(() => r("no raf"), 1000); }) };`);
        assert.fail(`the preferences window did not open: ${seen} ${JSON.stringify(probe)}\n${app.output().slice(-3000)}`);
      }
      await app.execute(OPEN_PREFS);
      await new Promise((r) => setTimeout(r, 500));
    }
    await click(".pf-tab", "Password");
    await app.waitFor(
      `!!document.querySelector('button[role=switch][aria-label="Password Lock"]:not([disabled])')`,
      { what: "the lock status" },
    );
  }

  before(async () => {
    app = await App.start();
    await useEnglish(app);
  });
  after(async () => {
    await app?.close();
  });

  test("turn on, lock, unlock, change and turn off", async () => {
    await openPasswordTab();
    await click('button[role=switch][aria-label="Password Lock"]');
    await app.waitFor("!!document.querySelector('.pw-dialog')", { what: "the password dialog" });
    await fill(1, "first-secret");
    await fill(2, "first-secret");
    await fill(3, "a hint");
    await click(".pw-dialog button", "Save Password");
    await app.waitFor("!document.querySelector('.pw-dialog')", { what: "the dialog to close", timeout: ARGON2_WAIT });
    assert.deepEqual(await status(), { enabled: true, locked: false, hint: "a hint", broken: false });

    await click(".pf-row button", "Lock");
    await app.waitFor("!!document.querySelector('.lock-screen')", { what: "the lock screen" });
    await app.type(".lock-form input", "first-secret\uE007");
    await app.waitFor("!document.querySelector('.lock-screen')", { what: "the lock screen to go", timeout: ARGON2_WAIT });

    await openPasswordTab();
    await click(".pf-row button", "Change");
    await app.waitFor("!!document.querySelector('.pw-dialog')", { what: "the change dialog" });
    await fill(1, "first-secret");
    await fill(2, "second-secret");
    await fill(3, "second-secret");
    await click(".pw-dialog button", "Change Password");
    await app.waitFor("!document.querySelector('.pw-dialog')", { what: "the dialog to close", timeout: ARGON2_WAIT });

    await click('button[role=switch][aria-label="Password Lock"]');
    await app.waitFor("!!document.querySelector('.pw-dialog')", { what: "the remove dialog" });
    await fill(1, "first-secret");
    await click(".pw-dialog button", "Remove Password");
    // Once this wait ran out in CI: what the dialog showed instead says why next time.
    const dialogState = `JSON.stringify({ error: document.querySelector('.pw-error')?.textContent ?? null,
      open: !!document.querySelector('.pw-dialog'), fields: [...document.querySelectorAll('.pw-dialog input')].map((i) => i.value.length),
      buttons: [...document.querySelectorAll('.pw-dialog button')].map((b) => b.textContent + (b.disabled ? ' (disabled)' : '')) })`;
    await app.waitFor("document.querySelector('.pw-error')?.textContent === 'Wrong password.'", { what: "the refusal", timeout: ARGON2_WAIT, state: dialogState });
    await fill(1, "second-secret");
    await click(".pw-dialog button", "Remove Password");
    await app.waitFor("!document.querySelector('.pw-dialog')", { what: "the dialog to close", timeout: ARGON2_WAIT });
    assert.equal((await status()).enabled, false);
    // The passwords never reached the page's text.
    const text = await app.execute("return document.body.textContent;");
    assert.ok(!text.includes("secret"), "no password in the page");
  });
});

describe("preferences: theme and language", () => {
  let app;
  after(async () => {
    await app?.close();
  });

  test("the theme and the language chosen in the window survive a restart", async () => {
    app = await App.start();
    await app.waitFor(`!!document.querySelector(".sidebar")`, { what: "the main window" });
    await app.execute(OPEN_PREFS);
    await app.waitFor("!!document.querySelector('.pf-window')", { what: "the preferences window" });
    const choose = (label, value) => pageOf(app).fill(`.pf-window select[aria-label="${label}"]`, value);
    // The page starts in Vietnamese: the theme row is "Giao diện", the language row "Ngôn ngữ".
    const lang = await app.execute("return document.documentElement.lang;");
    const [themeLabel, langLabel, want] = lang === "vi" ? ["Giao diện", "Ngôn ngữ", "en"] : ["Theme", "Language", "vi"];
    await choose(themeLabel, "dark");
    await choose(langLabel, want);
    await app.waitFor(`document.documentElement.lang === ${JSON.stringify(want)}`, { what: "the new language" });
    assert.equal(await app.execute("return document.documentElement.getAttribute('data-theme');"), "dark");

    const home = app.home;
    // WebKit writes local storage to disk a moment after the change.
    await new Promise((r) => setTimeout(r, 3000));
    await app.close({ keep: true });
    app = await App.start({ home });
    await app.waitFor(`!!document.querySelector(".sidebar")`, { what: "the main window again" });
    assert.equal(await app.execute("return document.documentElement.lang;"), want);
    assert.equal(await app.execute("return document.documentElement.getAttribute('data-theme');"), "dark");
  });
});

describe("preferences: search", () => {
  let app;
  before(async () => {
    app = await App.start();
    const key = await currentKey(app);
    for (const name of ["shoot", "trip"]) {
      const dir = join(app.dirs.home, "Pictures", name);
      await writePhotos(app, dir, [{ name: "a.jpg", width: 64, height: 48 }]);
      await addScannedFolder(app, key, dir, 1);
    }
    await useEnglish(app);
  });
  after(async () => {
    await app?.close();
  });

  const pane = () =>
    app.execute(`
      return [...document.querySelectorAll('[data-testid="pf-pane"] > div')].map((section) => ({
        tab: section.querySelector(".pf-pane-title")?.textContent,
        rows: [...section.querySelectorAll('[data-testid="pf-row"]')].map((r) => r.querySelector(".pf-label").textContent),
      }));`);

  test("searching “xmp” lists the XMP tab's two switches and every folder, without the heading", async () => {
    await until(async () => {
      if (!(await app.execute("return !!document.querySelector('.pf-window');"))) await app.execute(OPEN_PREFS);
      return app.execute("return !!document.querySelector('.pf-window');");
    }, "the preferences window");
    // The folder rows come with the XMP settings read from the back end.
    await until(async () => {
      await pageOf(app).setValue(".pf-search", "xmp");
      const found = await pane();
      return found.find((s) => s.tab === "XMP")?.rows.length === 4 ? found : null;
    }, "the XMP rows found");
    const xmp = (await pane()).find((s) => s.tab === "XMP");
    assert.deepEqual(xmp.rows, ["Read XMP sidecars", "Write XMP sidecars", "shoot", "trip"]);
    assert.equal(await app.execute(`return document.querySelector(".pf-tab.active");`), null, "no tab is active while searching");
    await pageOf(app).setValue(".pf-search", "zzqx");
    await app.waitFor(`document.querySelector(".pf-empty")?.textContent === "No results"`, { what: "no results" });
    await pageOf(app).click(".pf-tab", "XMP");
    await app.waitFor(`document.querySelector(".pf-search").value === "" && document.querySelector(".pf-tab.active")?.textContent === "XMP"`, {
      what: "the XMP tab after a click",
    });
    assert.ok((await app.execute(`return document.querySelector('[data-testid="pf-pane"]').textContent;`)).includes("Sync XMP now"));
  });
});
