// Preferences → Client proofing and the plugin popover in the real window,
// light and dark, before pairing and paired with marlun-fake-proof on
// 127.0.0.1: buttons drawn as buttons, the fields of a group in one column of
// one width beside labels on one line, and the picture site's name whole; on
// the proofing board, a "Go to Folder" that cannot go looks so. Set
// MARLUN_E2E_SHOTS to a folder to keep a picture of each screen.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { App } from "./lib/app.mjs";
import { addScannedFolder, currentKey, pageOf, useEnglish, writePhotos } from "./lib/page.mjs";
import { albumSettings, pairWith, startProofFake } from "./lib/proof_service.mjs";
import { missingKeyringTools } from "./lib/session_bus.mjs";

const OPEN_PREFS = `window.dispatchEvent(new KeyboardEvent("keydown", { code: "Comma", key: ",", ctrlKey: true, bubbles: true, cancelable: true })); return !!document.querySelector(".pf-window");`;

// What the page draws of the proofing block: each button's frame, each field's
// column and width, and how many lines each label's text takes.
const MEASURE_PROOF = `
  const tab = document.querySelector("[data-testid=proof-tab]");
  const buttons = [...tab.querySelectorAll("button")].map((b) => {
    const s = getComputedStyle(b);
    return { text: b.textContent.trim(), border: parseFloat(s.borderTopWidth), height: b.getBoundingClientRect().height };
  });
  // What stands beside each label: its field, or the field with its swatch.
  const fields = [...tab.querySelectorAll(".proof-group")].map((g) =>
    [...g.querySelectorAll(":scope > label")].map((l) => {
      const r = l.firstElementChild.getBoundingClientRect();
      return { left: Math.round(r.left), right: Math.round(r.right) };
    }),
  );
  const labels = [...tab.querySelectorAll(".proof-group > label")].map((l) => {
    const range = document.createRange();
    const text = [...l.childNodes].find((n) => n.nodeType === 3 && n.textContent.trim() !== "");
    range.selectNodeContents(text);
    return { text: text.textContent.trim(), lines: new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size };
  });
  return { buttons, fields, labels };`;

const missing = missingKeyringTools();

describe("how the proofing preferences and the plugin popover look", { skip: missing.length ? missing.join("; ") : false }, () => {
  let app;
  let page;
  let fake;
  const shots = process.env.MARLUN_E2E_SHOTS;
  // The whole display, as the user sees it (the driver's own screenshot can hang).
  const shot = async (name) => {
    if (!shots) return;
    await new Promise((r) => setTimeout(r, 500));
    execFileSync("import", ["-window", "root", join(shots, `${name}.png`)], { timeout: 30_000 });
  };

  before(async () => {
    fake = await startProofFake();
    app = await App.start({ keyring: true });
    page = pageOf(app);
  });
  after(async () => {
    await app?.close();
    fake?.fake.kill();
  });

  async function openProofTab(ready) {
    // The page may show its sidebar before its keys are bound: press again until the window is there.
    const end = Date.now() + 60_000;
    while (!(await app.execute(OPEN_PREFS))) {
      assert.ok(Date.now() < end, "the preferences window did not open");
      await new Promise((r) => setTimeout(r, 500));
    }
    await page.click(".pf-tab", "Client proofing");
    await app.waitFor(ready, { what: "the proofing block" });
  }

  function checkLook(seen) {
    for (const b of seen.buttons) {
      assert.ok(b.border >= 1, `"${b.text}" has no frame: ${JSON.stringify(b)}`);
      assert.ok(b.height >= 24, `"${b.text}" is not a button's height: ${JSON.stringify(b)}`);
    }
    for (const group of seen.fields) {
      assert.equal(new Set(group.map((f) => f.left)).size, 1, `fields start at different places: ${JSON.stringify(group)}`);
      assert.equal(new Set(group.map((f) => f.right)).size, 1, `fields end at different places: ${JSON.stringify(group)}`);
    }
    for (const l of seen.labels) assert.equal(l.lines, 1, `the label "${l.text}" wraps`);
  }

  const closePrefs = async () => {
    await app.execute(`document.querySelector(".pf-window .sb-dialog-buttons button").click(); return true;`);
    await app.waitFor(`!document.querySelector(".pf-window")`, { what: "the preferences window to close" });
  };

  for (const theme of ["light", "dark"]) {
    test(`in the ${theme} theme`, async () => {
      await useEnglish(app, { theme });
      await openProofTab(`!!document.querySelector("[data-testid=proof-tab] .proof-group input")`);
      const unpaired = await app.execute(MEASURE_PROOF);
      assert.equal(unpaired.fields[0].length, 2, JSON.stringify(unpaired));
      checkLook(unpaired);
      await shot(`prefs-proofing-${theme}`);
      await closePrefs();

      await page.click(".tb-plugin");
      const name = await app.waitFor(
        `(() => { const n = document.querySelector(".plg-site .plg-row-name"); return n && { text: n.textContent, cut: n.scrollWidth > n.clientWidth }; })()`,
        { what: "the plugin popover" },
      );
      assert.deepEqual(name, { text: "Pinterest Image Search", cut: false });
      await shot(`plugin-popover-${theme}`);
      await page.click(".tb-plugin");
    });
  }

  test("paired: the studio's packages and brand, light and dark", async () => {
    await pairWith(app, fake);
    for (const theme of ["light", "dark"]) {
      await useEnglish(app, { theme });
      await openProofTab(`!!document.querySelector("[data-testid=proof-brand] .proof-group input") && !!document.querySelector("[data-testid=proof-pkgs] button")`);
      const paired = await app.execute(MEASURE_PROOF);
      assert.ok(paired.labels.length >= 3, JSON.stringify(paired));
      checkLook(paired);
      // A package's price and the extra photo's hold 6,000,000 whole, beside their spin buttons.
      await app.execute(`if (!document.querySelector("[data-testid=proof-pkg]")) [...document.querySelectorAll("[data-testid=proof-pkgs] button")].find((b) => b.textContent.startsWith("+")).click(); return true;`);
      await app.waitFor(`document.querySelectorAll("[data-testid=proof-pkgs] input.proof-price").length >= 2`, { what: "the price fields" });
      const prices = await app.execute(`
        return [...document.querySelectorAll("[data-testid=proof-pkgs] input.proof-price")].map((el) => {
          el.value = "6000000";
          return { label: el.getAttribute("aria-label"), value: el.value, cut: el.scrollWidth > el.clientWidth, width: el.clientWidth };
        });`);
      for (const p of prices) assert.equal(p.cut, false, `the field "${p.label}" cuts 6000000 off: ${JSON.stringify(p)}`);
      await shot(`prefs-proofing-paired-${theme}`);
      await closePrefs();
    }
  });

  test("the board: Go to Folder of an album that records no folder looks disabled and says why", async () => {
    const key = await currentKey(app);
    const dir = join(app.dirs.home, "Pictures", "shoot");
    await writePhotos(app, dir, [1, 2].map((i) => ({ name: `p${i}.jpg`, width: 320, height: 240, seed: i })));
    const { ids } = await addScannedFolder(app, key, dir, 2);
    // Made as an older copy of the program made albums: without a source.
    const made = await app.invoke("proof_create_album", { lib: key, ids: Object.values(ids), req: { album: albumSettings({ title: "No source" }) } });
    assert.ok(typeof made.ok === "number", JSON.stringify(made));
    await app.waitFor(`!!document.querySelector(".proof-result")`, { what: "the upload's result", timeout: 120_000 });
    await page.click(".proof-result button.primary", "OK");
    await page.click('.sb-row[data-system="proofing"]');
    await app.waitFor(`!!document.querySelector("[data-testid=proofing-board] .pg-actions button")`, { what: "the board's row" });
    const go = await app.execute(`
      const b = document.querySelector("[data-testid=proofing-board] .pg-actions button[aria-label='Go to Folder']");
      const next = document.querySelector("[data-testid=proofing-board] [data-testid=pg-next]");
      return { disabled: b.disabled, title: b.title, opacity: Number(getComputedStyle(b).opacity), nextOpacity: next ? Number(getComputedStyle(next).opacity) : 1 };`);
    assert.equal(go.disabled, true);
    assert.equal(go.title, "This album does not record where its photos came from");
    assert.ok(go.opacity <= 0.5 && go.nextOpacity === 1, JSON.stringify(go));
    await shot("board-go-to-folder");
  });
});
