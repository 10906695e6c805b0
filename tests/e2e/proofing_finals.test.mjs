// The finished photos of a client album in the real application, against
// marlun-fake-proof (the client scripted through its control routes) and
// marlun-fake-google on 127.0.0.1: an album published and its selection
// applied; edits written into "Hoàn thiện" beside the originals and sent with
// "Send finished photos for review…" of the folder menu; the client's change
// requests with regions on the board (rings, timelines, the grid the client saw
// for V1, over the page), the chat both ways, the approval and "Reopen review"; the
// row's picture beside its title at the window's first size; then the
// delivery through Google Drive, recorded on the proofing service, and the row
// delivered.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { App } from "./lib/app.mjs";
import { installBrowser } from "./lib/browser.mjs";
import { googleAppOptions, startGoogleFake } from "./lib/google_service.mjs";
import { addScannedFolder, currentKey, pageOf, until, writePhotos } from "./lib/page.mjs";
import { albumSettings, pairWith, proofIdle, startProofFake } from "./lib/proof_service.mjs";
import { missingKeyringTools, missingTools } from "./lib/session_bus.mjs";

const EMAIL = "photographer@example.com";
// The Drive links the fake hands out; the program accepts delivery links of this host only.
const DRIVE_WEB = "https://drive.fake.test";
const PHOTOS = 6;
const PICKED = 4;
const FINISHED = "Hoàn thiện";
const CODE = "an2026";
const DIGEST = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
const nameOf = (i) => `IMG_${String(i + 1).padStart(3, "0")}.jpg`;

const missing = [...missingKeyringTools(), ...missingTools(["curl", "xclip"])];

describe("finished photos for review and their delivery", { skip: missing.length ? `needs ${missing.join(", ")}` : false }, () => {
  let app;
  let page;
  let proof;
  let google;
  let key;
  let shoot;
  let folderId;
  let ids;
  let albumId;
  let remote;
  let link;

  const hasText = (css, text) => `[...document.querySelectorAll(${JSON.stringify(css)})].some((e) => e.textContent.includes(${JSON.stringify(text)}))`;
  const toast = (text) =>
    app.waitForToast(text, {
      what: `the toast "${text}"`,
      state: `[...document.querySelectorAll(".toast-text, .pg-error, .dlg-error")].map((e) => e.textContent).join(" | ")`,
    });
  const rowSel = () => `#pg-row-${albumId}`;
  const rowStatus = () => app.execute(`return document.querySelector(${JSON.stringify(`${rowSel()} [data-testid=pg-status]`)})?.textContent ?? null;`);
  const finalsOnFake = () => proof.control("GET", `albums/${remote}/finals`);
  // A finished photo on the service, found by its file name in the album's final state.
  const finalOf = async (name) => {
    const state = (await app.invoke("proof_final_get", { lib: key, albumId })).ok;
    const photo = state.photos.find((p) => p.fileName === name);
    assert.ok(photo, `${name} among ${JSON.stringify(state.photos.map((p) => p.fileName))}`);
    return (await finalsOnFake()).find((f) => f.photoId === photo.photoId);
  };
  const summary = async () => {
    const r = await app.invoke("proof_final_summary", { lib: key, albumId });
    assert.ok(r.ok, JSON.stringify(r));
    return r.ok;
  };
  // Writes finished files as an editor's export does, then lets the library read them.
  async function exportFinals(photos) {
    await writePhotos(app, join(shoot, FINISHED), photos);
    const r = await app.invoke("rescan_folder", { lib: key, folderId });
    assert.ok(!r.err, JSON.stringify(r));
  }
  // The summary once the files written have settled and the library has read them.
  const settled = (check, what) =>
    until(
      async () => {
        const s = await summary();
        if (s.settlingCount > 0) {
          await app.invoke("rescan_folder", { lib: key, folderId });
          return false;
        }
        return check(s) && s;
      },
      what,
      90_000,
    );

  // The board read afresh: the page left and opened again, as a user comes back to it.
  async function openBoard() {
    if (await app.execute(`return !!document.querySelector("[data-testid=proofing-board]");`)) {
      await page.click('.sb-row[data-system="all"]');
      await app.waitFor(`!document.querySelector("[data-testid=proofing-board]")`, { what: "the board left" });
    }
    await page.click('.sb-row[data-system="proofing"]');
    await app.waitFor(`!!document.querySelector(${JSON.stringify(rowSel())})`, {
      what: "the album's row on the board",
      state: `document.querySelector("[data-testid=proofing-board]")?.textContent ?? "no board"`,
    });
  }
  const waitStatus = async (test, what) => {
    let last = null;
    try {
      return await until(async () => {
        last = await rowStatus();
        return last !== null && test(last) ? last : false;
      }, what);
    } catch (e) {
      throw new Error(`${e.message}; the row read: ${JSON.stringify(last)}`);
    }
  };
  // The board again until the row's status passes `test`: the board reads the service when it opens.
  async function boardUntil(test, what) {
    let last = null;
    try {
      return await until(
        async () => {
          await openBoard();
          try {
            return await app.waitFor(
              `(() => { const s = document.querySelector(${JSON.stringify(`${rowSel()} [data-testid=pg-status]`)})?.textContent ?? ""; return (${test})(s) && s; })()`,
              { what, timeout: 10_000 },
            );
          } catch {
            last = await rowStatus();
            return false;
          }
        },
        what,
        120_000,
      );
    } catch (e) {
      throw new Error(`${e.message}; the row read: ${JSON.stringify(last)}`);
    }
  }
  const openBlockFromMenu = async () => {
    await app.execute(
      `document.querySelector(${JSON.stringify(rowSel())}).dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 300, clientY: 200 })); return true;`,
    );
    await page.click(".ctx-row", "Finished photos review");
    await app.waitFor(`!!document.querySelector("[data-testid=final-review]")`, { what: "the review block" });
  };
  const idle = () => proofIdle(app);
  // What of the row the eye meets first: the picture beside, never over, the title and the status.
  const rowLayout = () =>
    app.execute(`const row = document.querySelector(arguments[0]);
      const box = (css) => row.querySelector(css).getBoundingClientRect();
      const cover = box(".pg-cover"), pic = row.querySelector(".pg-cover img, .pg-cover svg").getBoundingClientRect();
      const title = box(".pg-title"), status = box("[data-testid=pg-status]"), wait = row.querySelector(".pg-wait")?.getBoundingClientRect() ?? null;
      return { window: [innerWidth, innerHeight], board: document.querySelector(".pg").getBoundingClientRect().width,
        picRight: pic.right, coverRight: cover.right, titleLeft: title.left, statusLeft: status.left, waitLeft: wait && wait.left,
        // The first letters are what is drawn there.
        titleTop: document.elementFromPoint(title.left + 2, title.top + title.height / 2)?.closest(".pg-title") != null,
        statusTop: document.elementFromPoint(status.left + 2, status.top + status.height / 2)?.closest("[data-testid=pg-status]") != null };`, rowSel());
  // Every part of the evidence viewer inside the window and drawn on top, over a backdrop that
  // covers the whole window (a dialog held inside its row is cut to the row's box).
  const evidenceShown = () =>
    app.execute(`const back = document.querySelector(".cf-evidence").closest(".sb-backdrop").getBoundingClientRect();
      const corners = [[2, 2], [innerWidth - 3, 2], [2, innerHeight - 3], [innerWidth - 3, innerHeight - 3]];
      const over = [Math.round(back.left), Math.round(back.top), Math.round(back.width), Math.round(back.height)].join() === [0, 0, innerWidth, innerHeight].join()
        && corners.every(([x, y]) => document.elementFromPoint(x, y)?.classList.contains("sb-backdrop"));
      return [["the backdrop over the window", over], ...[".cf-evidence .sb-dialog-title", ".cf-evidence img", ".cf-evidence p.dlg-muted:last-of-type", ".cf-evidence .sb-dialog-buttons button"].map((css) => {
      const el = document.querySelector(css);
      if (!el) return [css, "missing"];
      const r = el.getBoundingClientRect();
      const inside = r.width > 0 && r.height > 0 && r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight;
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return [css, inside && !!hit && (hit === el || el.contains(hit))];
    })];`);
  const albumRow = async () => (await app.invoke("proof_albums", {})).ok.find((a) => a.id === albumId);

  before(async () => {
    proof = await startProofFake();
    google = await startGoogleFake(["--email", EMAIL, "--web-origin", DRIVE_WEB, "--lifetime", "900"]);
    app = await App.start({
      keyring: true,
      ...googleAppOptions(google),
      setup(dirs) {
        installBrowser(dirs);
        shoot = join(dirs.home, "Pictures", "An & Bình");
        mkdirSync(shoot, { recursive: true });
      },
    });
    page = pageOf(app);
    await page.english({ theme: "light", sort: "name", asc: true });
    key = await currentKey(app);
    await writePhotos(app, shoot, Array.from({ length: PHOTOS }, (_, i) => ({ name: nameOf(i), width: 800, height: 600, seed: i + 1 })));
    ({ folderId, ids } = await addScannedFolder(app, key, shoot, PHOTOS));
    await pairWith(app, proof);
  });
  after(async () => {
    await app?.close();
    proof?.fake.kill();
    google?.fake.kill();
  });

  test("an album published and the client's selection applied", async () => {
    const created = await app.invoke("proof_create_album", {
      lib: key,
      ids: Array.from({ length: PHOTOS }, (_, i) => ids[nameOf(i)]),
      req: {
        album: albumSettings({ title: "An & Bình", accessCode: CODE }),
        source: { key: `f:${folderId}`, name: "An & Bình" },
        coverItemId: ids[nameOf(0)],
      },
    });
    assert.ok(created.ok, JSON.stringify(created));
    albumId = created.ok;
    // The album's job makes it on the service, sends its photos and publishes
    // it; the window shows its result, as after the link dialog.
    await app.waitFor(`!!document.querySelector(".proof-result")`, { what: "the album's result", timeout: 240_000 });
    assert.equal(await page.text(".proof-result .sb-dialog-title"), "Link ready");
    await page.click(".proof-result button", "OK");
    await idle();
    await until(async () => (await albumRow())?.status === "published", "the album published");
    const [onFake] = await proof.control("GET", "albums");
    remote = onFake.id;
    assert.equal(onFake.photos.length, PHOTOS);
    link = (await albumRow()).url;
    assert.match(link, /^http:\/\/127\.0\.0\.1:\d+\/g\//);

    // The client hearts the first four photos; the round is applied (by the
    // window's own poll or by this call, whichever comes first).
    const picked = Array.from({ length: PICKED }, (_, i) => nameOf(i));
    await proof.control("POST", `albums/${remote}/submissions`, {
      seq: 1,
      submittedAt: Date.now(),
      client: { id: "c1", displayName: "An" },
      rev: 1,
      generalNote: "",
      pickedCount: PICKED,
      photos: onFake.photos.map((p) => ({ photoId: p.id, quarnItemId: p.item, fileName: p.fileName, heart: picked.includes(p.fileName) })),
    });
    await until(async () => {
      if ((await albumRow()).lastSeq >= 1) return true;
      await app.invoke("proof_update", { lib: key, albumId });
      return (await albumRow()).lastSeq >= 1;
    }, "the client's round applied");

    await openBoard();
    await waitStatus((s) => /^(The client picked \d+ photos|Selection applied) · time to edit$/.test(s), "the row at the editing step");
    assert.equal(await app.execute(`return document.querySelector(${JSON.stringify(rowSel())}).dataset.next;`), "sendFinal");

    // The window as it opens, 1440 × 900, with the sidebar, the inspector and the album's panel.
    await app.waitFor(`!!document.querySelector(${JSON.stringify(`${rowSel()} .pg-cover img`)})?.complete`, { what: "the row's picture" });
    const row = await rowLayout();
    assert.deepEqual(row.window, [1440, 900]);
    assert.ok(row.picRight <= row.coverRight + 0.5, `the picture keeps to its column: ${JSON.stringify(row)}`);
    assert.ok(row.picRight < row.titleLeft && row.picRight < row.statusLeft, `beside the title and the status: ${JSON.stringify(row)}`);
    assert.ok(row.waitLeft === null || row.picRight < row.waitLeft, JSON.stringify(row));
    assert.deepEqual([row.titleTop, row.statusTop], [true, true], JSON.stringify(row));
  });

  test("edits in “Hoàn thiện” sent from the folder menu: the counts, the send, the message", async () => {
    await exportFinals(Array.from({ length: PICKED }, (_, i) => ({ name: nameOf(i), width: 800, height: 600, seed: i + 1, mark: [40, 40, 200, 120] })));
    await settled((s) => s.total === PICKED && s.newCount === PICKED, "the finished files counted");

    await page.click('.sb-row[data-system="all"]');
    await until(async () => {
      await app.execute(
        `document.querySelector('[data-source="${folderId}"]').dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 60, clientY: 200 })); return true;`,
      );
      return app.execute(
        `return [...document.querySelectorAll(".ctx-row")].some((e) => e.textContent.trim().startsWith("Send finished photos for review…") && !e.disabled && e.getAttribute("aria-disabled") !== "true");`,
      );
    }, "the menu entry enabled for the album's folder");
    await page.click(".ctx-row", "Send finished photos for review…");
    await app.waitFor(`!!document.querySelector(".cf-send [data-testid=final-count]")`, {
      what: "the send dialog's count",
      state: `document.querySelector(".cf-send")?.textContent ?? "no dialog"`,
    });
    assert.equal(await page.text(".cf-send [data-testid=final-count]"), `Finished photos: ${PICKED}`);
    assert.equal(await page.text(".cf-send .cf-dirs li"), `${FINISHED}: ${PICKED}`);
    assert.equal(await page.text(".cf-send .cf-root code"), join(shoot, FINISHED));
    await page.click(".cf-send [data-testid=final-send]");
    await app.waitFor(`!!document.querySelector(".cf-tell")`, {
      what: "the message view",
      timeout: 120_000,
      state: `document.querySelector(".cf-send")?.textContent ?? "no dialog"`,
    });
    assert.equal(await page.text(".cf-tell [data-testid=final-result]"), `✓ Sent ${PICKED} photos for review`);
    assert.equal(
      await app.execute(`return document.querySelector(".cf-tell textarea").value;`),
      `Your finished photos are ready to review: ${link} · Access code: ${CODE}`,
    );
    // The message to pass on shows whole, with room for a longer one.
    const box = await app.execute(`const t = document.querySelector(".cf-tell textarea"); return { shown: t.clientHeight, needs: t.scrollHeight, line: parseFloat(getComputedStyle(t).lineHeight) };`);
    assert.ok(box.shown >= box.needs && box.shown >= 3 * box.line, JSON.stringify(box));
    await page.click(".cf-tell button", "Copy message");
    await toast("Message copied");
    await page.click(".cf-tell button", "Close");
    await app.waitFor(`!document.querySelector(".cf-tell")`, { what: "the message view closed" });

    const finals = await finalsOnFake();
    assert.deepEqual(finals.map((f) => [f.quarnItemId > 0, f.version]).sort(), Array.from({ length: PICKED }, () => [true, 1]));
    // Sent now: nothing new in the folder any more.
    const after = await summary();
    assert.equal(after.newCount + after.changedCount, 0);
    await boardUntil(`(s) => s.startsWith("The client is reviewing · 0/${PICKED} approved")`, "the row at the review step");
  });

  test("two photos with change requests: rings, timelines, the grid seen for V1, the chat both ways", async () => {
    const [first, second, third] = await Promise.all([finalOf(nameOf(0)), finalOf(nameOf(1)), finalOf(nameOf(2))]);
    const review = (photo, version, verdict, note, regions) =>
      proof.control("POST", `albums/${remote}/final/review`, { photoId: photo.photoId, version, verdict, note, regions });
    await review(first, 1, "changes", "", [
      { id: "r1", x: 0.1, y: 0.2, w: 0.3, h: 0.25, shape: "ellipse", note: "làm mịn da" },
      { id: "r2", x: 0.55, y: 0.5, w: 0.2, h: 0.3, shape: "rect", note: "xoá cột điện" },
    ]);
    await review(second, 1, "changes", "Ảnh hơi tối", [{ id: "r3", x: 0.4, y: 0.1, w: 0.2, h: 0.2, shape: "ellipse" }]);
    await review(third, 1, "ok", "", null);
    await proof.control("POST", `albums/${remote}/messages`, { text: "Anh sửa giúp em hai ảnh đầu nhé", photoId: null });

    await boardUntil(`(s) => s.startsWith("Client asked for changes on 2 photos · 1 approved")`, "the change requests on the row");
    assert.equal(await page.text(`${rowSel()} [data-testid=pg-next]`), "See changes on 2 photos");
    await page.click(`${rowSel()} [data-testid=pg-next]`);
    await app.waitFor(`document.querySelectorAll("[data-testid=final-review] [data-testid=final-photo]").length === 2`, {
      what: "the two photos with requests",
      state: `document.querySelector("[data-testid=final-review]")?.textContent ?? "no block"`,
    });
    const photos = () =>
      app.execute(`return [...document.querySelectorAll("[data-testid=final-review] [data-testid=final-photo]")].map((p) => ({
        name: p.querySelector("b").textContent,
        rings: [...p.querySelectorAll(".cf-ring")].map((r) => [r.textContent, r.classList.contains("rect"), r.style.left, r.style.width]),
        notes: [...p.querySelectorAll(".cf-region-notes li")].map((l) => l.textContent),
        note: p.querySelector(".pg-note")?.textContent ?? null,
        timeline: [...p.querySelectorAll(".cf-tl li")].map((l) => [l.querySelector("button")?.textContent ?? null, l.textContent.replace(/^\\d\\d\\/\\d\\d \\d\\d:\\d\\d /, "").trim(), l.className]),
      }));`);
    // The block draws the photos first and their timelines when the log has come.
    await app.waitFor(`[...document.querySelectorAll("[data-testid=final-review] [data-testid=final-photo]")].every((p) => p.querySelectorAll(".cf-tl li").length >= 2)`, {
      what: "the photos' timelines",
    });
    const [a, b] = (await photos()).sort((x, y) => x.name.localeCompare(y.name));
    assert.equal(a.name, nameOf(0));
    assert.deepEqual(a.rings, [
      ["1", false, "10%", "30%"],
      ["2", true, "55%", "20%"],
    ]);
    assert.deepEqual(a.notes, ["làm mịn da", "xoá cột điện"]);
    assert.deepEqual(a.timeline, [
      [null, "V1 Sent for review", ""],
      [null, "The client asked for changes · 2 marked regions", "req"],
    ]);
    assert.deepEqual(b.rings, [["1", false, "40%", "20%"]]);
    assert.equal(b.note, "“Ảnh hơi tối”");
    assert.deepEqual(b.timeline.at(-1), [null, "The client asked for changes · 1 marked region", "req"]);
    assert.match(await page.text("[data-testid=final-review] .cf-counts"), /^Finished photos: 41 approved2 to change0 fixed1 not reviewed$/);

    // The client's message, after the divider; the studio's answer reaches the service.
    await app.waitFor(hasText("[data-testid=final-chat] .cf-msg.client", "Anh sửa giúp em hai ảnh đầu nhé"), { what: "the client's message" });
    assert.equal(await app.execute(`return !!document.querySelector("[data-testid=final-chat] [data-testid=final-new]");`), true);
    await page.fill("[data-testid=final-review] .cf-compose input", "Dạ, em sửa ngay ạ");
    await page.click("[data-testid=final-review] .cf-compose button", "Send");
    await app.waitFor(hasText("[data-testid=final-chat] .cf-msg.studio", "Dạ, em sửa ngay ạ"), { what: "the studio's message in the chat" });
    assert.equal(await app.execute(`return document.querySelector("[data-testid=final-review] .cf-compose input").value;`), "");
    const messages = (await app.invoke("proof_messages", { lib: key, albumId })).ok;
    assert.deepEqual(
      messages.messages.map((m) => [m.author, m.text]),
      [
        ["client", "Anh sửa giúp em hai ảnh đầu nhé"],
        ["studio", "Dạ, em sửa ngay ạ"],
      ],
    );
    assert.equal(messages.unread, 0, "the shown messages were marked read");

    // The first photo edited again: the block sees it when the window comes back, and sends it.
    await exportFinals([{ name: nameOf(0), width: 800, height: 600, seed: 1, mark: [300, 200, 160, 160] }]);
    await settled((s) => s.changedCount === 1, "the edited file counted");
    await app.execute(`window.dispatchEvent(new Event("focus")); return true;`);
    await app.waitFor(hasText("[data-testid=final-review] .cf-edited", "1 photo edited since they were sent"), {
      what: "the edited list",
      state: `document.querySelector("[data-testid=final-review]")?.textContent ?? "no block"`,
    });
    assert.match(await page.text("[data-testid=final-review] .cf-edited li"), new RegExp(`^${nameOf(0)} · \\d\\d:\\d\\d$`));
    assert.deepEqual(
      await app.execute(`return [...document.querySelectorAll("[data-testid=final-review] [data-testid=final-photo]")].filter((p) => p.textContent.includes("Edited here")).map((p) => p.querySelector("b").textContent);`),
      [nameOf(0)],
    );
    await page.click("[data-testid=final-review] .cf-edited button", "Send edited photos");
    await app.waitFor(`!!document.querySelector(".cf-send [data-testid=final-count]")`, { what: "the send dialog" });
    assert.equal(await page.text(".cf-send [data-testid=final-count]"), `Will send 1 edited (${nameOf(0)}). Of the ${PICKED} photos, the rest were sent before.`);
    await page.click(".cf-send [data-testid=final-send]");
    await app.waitFor(`!!document.querySelector(".cf-tell")`, { what: "the message view", timeout: 120_000 });
    assert.equal(
      await app.execute(`return document.querySelector(".cf-tell textarea").value;`),
      `We fixed the photos you asked about (1), please take another look: ${link} · Access code: ${CODE}`,
    );
    await page.click(".cf-tell button", "Close");
    assert.equal((await finalOf(nameOf(0))).version, 2);

    // The client asks again on V2: V1's entry opens the grid the client saw then.
    await review(first, 2, "changes", "Vẫn còn cột điện", [{ id: "r4", x: 0.5, y: 0.45, w: 0.3, h: 0.35, shape: "rect" }]);
    await boardUntil(`(s) => s.startsWith("Client asked for changes on 2 photos")`, "the row after the second request");
    await page.click(`${rowSel()} [data-testid=pg-next]`);
    await app.waitFor(hasText("[data-testid=final-review] .cf-tl button", "V1"), {
      what: "V1 as a button in the timeline",
      state: `document.querySelector("[data-testid=final-review]")?.textContent ?? "no block"`,
    });
    const [again] = (await photos()).filter((p) => p.name === nameOf(0));
    assert.deepEqual(
      again.timeline.map(([button, text]) => [button, text]),
      [
        ["V1", "V1 Sent for review"],
        [null, "The client asked for changes · 2 marked regions"],
        [null, "V2 Fixed version sent"],
        [null, "The client asked for changes · 1 marked region"],
      ],
    );
    assert.deepEqual(again.rings, [["1", true, "50%", "30%"]]);
    await page.click("[data-testid=final-review] .cf-tl button", "V1");
    await app.waitFor(`(document.querySelector(".cf-evidence img")?.naturalWidth ?? 0) > 0`, {
      what: "the grid image the client saw for V1",
      state: `document.querySelector(".cf-evidence")?.textContent ?? "no viewer"`,
    });
    assert.equal(await page.text(".cf-evidence .sb-dialog-title"), `${nameOf(0)} · V1`);
    assert.match(await app.execute(`return document.querySelector(".cf-evidence img").src;`), /^blob:/);
    // Over the page: its title, picture, caption and Close whole and on top, not cut by the row.
    assert.deepEqual(
      (await evidenceShown()).map(([, shown]) => shown),
      [true, true, true, true, true],
      JSON.stringify(await evidenceShown()),
    );
    await page.click(".cf-evidence button", "Close");
    await app.waitFor(`!document.querySelector(".cf-evidence")`, { what: "the viewer closed" });
  });

  test("the client approves; Reopen review opens it again", async () => {
    await proof.control("POST", `albums/${remote}/final/approve`, { digest: DIGEST });
    await boardUntil(`(s) => s.startsWith("Client approved all ${PICKED} photos ")`, "the approval on the row");
    assert.match(await rowStatus(), new RegExp(`^Client approved all ${PICKED} photos \\d\\d:\\d\\d · not delivered yet`));
    assert.equal(await page.text(`${rowSel()} [data-testid=pg-next]`), "Deliver");
    await openBlockFromMenu();
    await app.waitFor(`!!document.querySelector("[data-testid=final-review] .cf-approved")`, { what: "the approval in the block" });
    assert.equal(await page.text("[data-testid=final-digest]"), "9F86-D081");
    // The photos the client last asked changes of are approved with the rest.
    await app.waitFor(
      `/^Finished photos: (\\d+)\\1 approved0 to change0 fixed0 not reviewed$/.test(document.querySelector("[data-testid=final-review] .cf-counts")?.textContent ?? "")`,
      { what: "every photo approved in the tallies", state: `document.querySelector("[data-testid=final-review] .cf-counts")?.textContent` },
    );
    await page.click("[data-testid=final-review] .cf-approved button", "Reopen review");
    await toast("The review is open again");
    await waitStatus((s) => !s.startsWith("Client approved"), "the row out of the approved step");
    const state = (await app.invoke("proof_final_get", { lib: key, albumId })).ok;
    assert.equal(state.approvedAt ?? null, null);

    // Approved again, for the delivery.
    await proof.control("POST", `albums/${remote}/final/approve`, { digest: DIGEST });
    await boardUntil(`(s) => s.startsWith("Client approved all ${PICKED} photos ")`, "the second approval on the row");
  });

  test("delivered through Google Drive: the link recorded with the originals, the row delivered", async () => {
    // Signed in to Google (Preferences' own steps are drive.test.mjs's): the
    // stand-in browser follows the fake's consent page back to the program.
    const signIn = await app.invoke("drive_sign_in");
    assert.ok(!signIn.err, JSON.stringify(signIn));
    await until(async () => (await app.invoke("drive_status")).ok?.email === EMAIL, "the Google account");
    await boardUntil(`(s) => s.startsWith("Client approved all")`, "the approved row");
    await page.click(`${rowSel()} [data-testid=pg-next]`, "Deliver");
    await app.waitFor(`!!document.querySelector(".drive-dialog [data-testid=drive-finals]")`, { what: "the upload dialog with its finals choice" });
    assert.equal(await app.execute(`return document.querySelector('.drive-dialog input[aria-label="Folder"]').value;`), `An & Bình · ${FINISHED}`);
    await page.click(".drive-dialog [data-testid=drive-finals] label", "Also the originals");
    // The finished files and the originals they were made from.
    const expected = 2 * PICKED;
    await app.waitFor(`/^${expected} photos · /.test(document.querySelector("[data-testid=drive-summary]")?.textContent ?? "")`, {
      what: "the summary with the originals",
      state: `document.querySelector("[data-testid=drive-summary]")?.textContent`,
    });
    await page.click(".drive-dialog button", "Upload");
    await app.waitFor(`!!document.querySelector(".drive-result")`, { what: "the upload's result", timeout: 180_000 });
    assert.equal(await page.text("[data-testid=drive-result-line]"), `${expected} of ${expected} photos uploaded to “An & Bình · ${FINISHED}”.`);
    const driveLink = await app.execute(`return document.querySelector(".drive-result .drive-link")?.value ?? null;`);
    assert.ok(driveLink.startsWith(`${DRIVE_WEB}/`), driveLink);
    await page.click(".drive-result button", "OK");

    const deliveries = await until(async () => {
      const d = await proof.control("GET", `albums/${remote}/deliveries`);
      return d.length > 0 && d;
    }, "the delivery on the proofing service");
    assert.equal(deliveries.length, 1);
    assert.equal(deliveries[0].url, driveLink);
    assert.equal(deliveries[0].scope, "final+originals");
    assert.equal(deliveries[0].files, expected);

    // The board under the dialogs reads the delivery by itself.
    const status = await waitStatus((s) => s.startsWith("Delivered "), "the row delivered");
    assert.match(status, /^Delivered \d\d:\d\d/);
    assert.equal(await app.execute(`return document.querySelector(${JSON.stringify(rowSel())}).closest("[data-group]")?.dataset.group;`), "done");
    assert.equal(await app.execute(`return document.querySelector(${JSON.stringify(rowSel())}).dataset.step;`), "6");
  });
});
