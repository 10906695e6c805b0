// The proofing board when the proofing service goes away midway, in the real
// application against marlun-fake-proof, which is killed: the album list still
// answers at once while the board's finals reads wait out their retries, the
// board says the service cannot be reached and offers to try again, and an
// album under review keeps its step, marked as the last known, in the
// window's own words.
import assert from "node:assert/strict";
import { utimesSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { App } from "./lib/app.mjs";
import { currentKey, pageOf, until, writePhotos } from "./lib/page.mjs";
import { addShoots, albumSettings, pairWith, proofIdle, startProofFake } from "./lib/proof_service.mjs";
import { missingKeyringTools } from "./lib/session_bus.mjs";

// A poll runs 5 s after the duties start and then every minute; the machine may be loaded.
const POLLED = 180_000;
// More albums than the blocking pool has workers to start with.
const SMALL = 4;

const missing = missingKeyringTools();

describe("the proofing board with the service gone", { skip: missing.length ? missing.join("; ") : false }, () => {
  let app;
  let page;
  let fake;
  let key;
  const folders = {};

  const albumNamed = async (title) => ((await app.invoke("proof_albums", { withCodes: false })).ok ?? []).find((a) => a.title === title);
  const idle = () => proofIdle(app);

  async function makeAlbum(title, folder) {
    const f = folders[folder];
    const made = await app.invoke("proof_create_album", {
      lib: key,
      ids: Object.values(f.ids),
      req: { album: albumSettings({ title }), source: { key: `f:${f.folderId}`, name: folder, at: `f:${f.folderId}` } },
    });
    assert.ok(typeof made.ok === "number", JSON.stringify(made));
    await app.waitFor(`!!document.querySelector(".proof-result")`, { what: "the upload's result", timeout: 120_000 });
    await page.click(".proof-result button.primary", "OK");
    await idle();
  }

  const reviewRow = `[...document.querySelectorAll(".pg-row")].find((r) => r.querySelector(".pg-title > span:first-child").textContent.trim() === "Review")`;

  before(async () => {
    fake = await startProofFake();
    app = await App.start({ keyring: true });
    page = pageOf(app);
    await page.english({ theme: "light", sort: "name", asc: true });
    key = await currentKey(app);
    const shoots = { review: 3, ...Object.fromEntries(Array.from({ length: SMALL }, (_, i) => [`small${i + 1}`, 1])) };
    Object.assign(folders, await addShoots(app, key, shoots, { fileName: (name, i) => `${name}_${i}.jpg`, seed: (i, n) => i + n * 11 }));
    await pairWith(app, fake);
  });
  after(async () => {
    await app?.close();
    fake?.fake.kill();
  });

  test("the album list answers while the finals wait; the board keeps each step, marked, and offers to try again", async () => {
    await makeAlbum("Review", "review");
    for (let i = 1; i <= SMALL; i++) await makeAlbum(`Small ${i}`, `small${i}`);

    // Finished photos sent for review: the album is at step 4.
    const review = folders.review;
    const edits = Object.keys(review.ids).map((name, i) => ({ name, width: 640, height: 480, seed: 70 + i }));
    await writePhotos(app, join(review.dir, "Hoàn thiện"), edits);
    const old = new Date(Date.now() - 120_000);
    for (const e of edits) utimesSync(join(review.dir, "Hoàn thiện", e.name), old, old);
    const reviewId = (await albumNamed("Review")).id;
    assert.ok((await app.invoke("rescan_folder", { lib: key, folderId: review.folderId })).ok !== undefined);
    await until(async () => (await app.invoke("proof_final_summary", { lib: key, albumId: reviewId })).ok?.newCount === edits.length, "the finished photos found");
    const sent = await app.invoke("proof_final_send", { lib: key, albumId: reviewId });
    assert.equal(sent.ok?.sent, edits.length, JSON.stringify(sent));

    await page.click('.sb-row[data-system="proofing"]');
    await app.waitFor(`${reviewRow}?.querySelector(".pg-steps")?.getAttribute("aria-label") === "Step 4/6 · Client review"`, { what: "Review at step 4" });

    // The service goes away. Back on the board, every album's finals are asked again, and each read now waits out its retries.
    fake.fake.kill("SIGKILL");
    await Promise.race([
      new Promise((r) => (fake.fake.exitCode !== null || fake.fake.signalCode !== null ? r() : fake.fake.once("exit", r))),
      new Promise((_, reject) => setTimeout(() => reject(new Error("the killed service did not end within 30 s")), 30_000).unref()),
    ]);
    await page.click('.sb-row[data-system="all"]');
    await page.click('.sb-row[data-system="proofing"]');
    await app.waitFor(`!!document.querySelector("[data-testid=proofing-board] .pg-item")`, { what: "the board again" });
    const asked = Date.now();
    const listed = await app.invoke("proof_albums", { withCodes: false });
    assert.equal(listed.ok?.length, SMALL + 1, JSON.stringify(listed));
    // Its answer needs nothing of the service: it does not wait for the reads to give up (two minutes and more).
    assert.ok(Date.now() - asked < 15_000, `the album list answered after ${Date.now() - asked} ms`);
    // Meanwhile the album shows what was known of it.
    assert.equal(await app.execute(`return ${reviewRow}?.querySelector(".pg-steps")?.getAttribute("aria-label");`), "Step 4/6 · Client review");

    // The next news poll gets no answer: the board says so.
    await app.waitFor(`!!document.querySelector("[data-testid=pg-unreachable]")`, { what: "the notice that the service cannot be reached", timeout: POLLED });
    const notice = await page.text("[data-testid=pg-unreachable]");
    assert.equal(notice, "The proofing server cannot be reached. Albums show the last step known.Try again");
    const row = await app.execute(`const r = ${reviewRow};
      return [r.querySelector(".pg-steps").getAttribute("aria-label"), r.dataset.stale, r.querySelector("[data-testid=pg-status]").textContent];`);
    assert.deepEqual(row, ["Step 4/6 · Client review", "1", "The client is reviewing · 0/3 approved · last known"]);
    const texts = await app.execute(`return document.querySelector("[data-testid=proofing-board]").textContent;`);
    assert.doesNotMatch(texts, /Failed to connect|Couldn't connect|lỗi mạng/);

    // "Try again" asks at once; with the service still gone, the notice stays and can be tried again.
    // Its "Trying again…" lasts one refused connect: the count of tries it leaves on the notice lasts.
    const tries = Number(await app.execute(`return document.querySelector("[data-testid=pg-unreachable]").dataset.retries;`));
    await page.click("[data-testid=pg-unreachable] button", "Try again");
    await app.waitFor(
      `(() => { const n = document.querySelector("[data-testid=pg-unreachable]");
         return n?.dataset.retries === "${tries + 1}" && n.querySelector("button")?.textContent === "Try again"; })()`,
      {
        what: "the try made and ended",
        timeout: 60_000,
        state: `document.querySelector("[data-testid=pg-unreachable]")?.outerHTML ?? "no notice"`,
      },
    );
    assert.equal(await app.execute(`return ${reviewRow}?.dataset.stale;`), "1");
  });
});
