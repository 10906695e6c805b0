// An AI agent on 127.0.0.1 asks the real application for edits: it reads
// ai-bridge.json, and nothing changes until the user allows the request in
// the main window's dialog. Enter at once declines (the focused button);
// Allow after a second tags the item; Decline declines; an unanswered request runs out
// (shortened deadline) and the dialog closes by itself.
import assert from "node:assert/strict";
import { connect } from "node:net";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { App } from "./lib/app.mjs";
import { addScannedFolder, currentKey, pageOf, until, writePhotos } from "./lib/page.mjs";
import { closeWindow, windowsNamed } from "./lib/x11.mjs";

/** One request line, one reply line; a bounded wait. */
function ask(port, line, timeout = 30_000) {
  return new Promise((resolve, reject) => {
    const socket = connect(port, "127.0.0.1");
    let got = "";
    const timer = setTimeout(() => {
      socket.destroy();
      reject(new Error("the bridge did not answer"));
    }, timeout);
    socket.on("data", (chunk) => (got += chunk));
    socket.on("error", (e) => {
      clearTimeout(timer);
      reject(e);
    });
    socket.on("close", () => {
      clearTimeout(timer);
      resolve(got);
    });
    socket.write(line + "\n");
  });
}

describe("AI edit confirmation", () => {
  let app;
  let page;
  let info;
  let library;
  let ids;
  const line = (request) => JSON.stringify({ v: 1, token: info.token, library, request });
  const dialogShown = () => app.execute("return !!document.querySelector('.ai-edit-dialog');");

  before(async () => {
    app = await App.start({ env: { MARLUN_AI_BRIDGE_DEADLINE_MS: "20000" } });
    page = pageOf(app);
    await page.english();
    const photos = join(app.home, "photos");
    await writePhotos(app, photos, [{ name: "a.jpg" }, { name: "b.jpg", seed: 2 }]);
    const key = await currentKey(app);
    ({ ids } = await addScannedFolder(app, key, photos, 2));
    library = (await app.invoke("list_libraries")).ok.find((l) => l.current).name;
    info = await until(() => {
      try {
        return JSON.parse(app.dataFile("ai-bridge.json"));
      } catch {
        return false;
      }
    }, "ai-bridge.json");
    assert.match(info.token, /^[0-9a-f]{64}$/);
  });
  after(async () => {
    await app?.close();
  });

  test("Enter at once approves nothing; Allow after a second tags the item", async () => {
    const request = { op: "addTags", ids: [ids["a.jpg"]], tags: ["From Claude"] };
    // Enter goes to the focused Decline: Allow is not even enabled yet.
    const first = ask(info.port, line(request));
    await until(dialogShown, "the dialog");
    assert.match(await page.text(".ai-edit-dialog"), /Add tag “From Claude” to 1 item/);
    assert.equal(await app.execute("return document.querySelector('.ai-edit-allow').disabled;"), true);
    // The key goes where the focus is: it is pressed once Decline has it, as a user sees it, and
    // sent to Decline itself: in loaded runs a keystroke sent to the window now and then had no effect.
    await until(() => app.execute("return document.activeElement?.classList.contains('ai-edit-decline') ?? false;"), "Decline focused");
    await app.type(".ai-edit-decline", "\uE007");
    await until(async () => !(await dialogShown()), "the dialog to close on Enter", 5000);
    assert.equal(await first, '{"status":"declined","reason":"the user pressed Decline"}\n');
    assert.deepEqual((await app.invoke("item_detail", { id: ids["a.jpg"] })).ok.tags, []);

    const second = ask(info.port, line(request));
    await until(dialogShown, "the dialog again");
    await sleep(1100);
    await page.click(".ai-edit-allow");
    assert.equal(await second, '{"status":"done","changed":1}\n');
    const detail = await app.invoke("item_detail", { id: ids["a.jpg"] });
    assert.deepEqual(detail.ok.tags, ["From Claude"], JSON.stringify(detail));
    assert.ok(!(await dialogShown()));
  });

  test("Decline answers the agent so", async () => {
    const reply = ask(info.port, line({ op: "setRating", ids: [ids["b.jpg"]], rating: 3 }));
    await until(dialogShown, "the dialog");
    await page.click(".ai-edit-decline");
    assert.equal(await reply, '{"status":"declined","reason":"the user pressed Decline"}\n');
  });

  test("an unanswered request runs out and its dialog closes", async () => {
    const reply = ask(info.port, line({ op: "setColorLabel", ids: [ids["b.jpg"]], label: " Red " }));
    await until(dialogShown, "the dialog");
    assert.match(await page.text(".ai-edit-dialog"), /Set color label Red on 1 item/);
    assert.equal(await reply, '{"status":"declined","reason":"the user did not answer in time"}\n');
    await until(async () => !(await dialogShown()), "the dialog to close");
  });

  test("a wrong token is not answered at all", async () => {
    const wrong = JSON.stringify({ v: 1, token: "0".repeat(64), library, request: ["setRating", [1], 1] });
    assert.equal(await ask(info.port, wrong), "");
  });
});

describe("AI edit confirmation when the window closes", () => {
  let app;
  before(async () => {
    app = await App.start();
  });
  after(async () => {
    await app?.close();
  });

  // The program ends with its main window while a request waits for the user:
  // the agent reads its declined line before the connection closes.
  test("a request waiting as the main window closes is declined", async () => {
    const photos = join(app.home, "photos");
    await writePhotos(app, photos, [{ name: "a.jpg" }]);
    const { ids } = await addScannedFolder(app, await currentKey(app), photos, 1);
    const library = (await app.invoke("list_libraries")).ok.find((l) => l.current).name;
    const info = await until(() => {
      try {
        return JSON.parse(app.dataFile("ai-bridge.json"));
      } catch {
        return false;
      }
    }, "ai-bridge.json");
    const reply = ask(info.port, JSON.stringify({ v: 1, token: info.token, library, request: ["setRating", [ids["a.jpg"]], 3] }));
    await until(() => app.execute("return !!document.querySelector('.ai-edit-dialog');"), "the dialog");
    // As the window manager's close does: the window goes, and with the last window the run.
    const [main] = await windowsNamed("Marlun Studio");
    assert.ok(main, "no main window");
    await closeWindow(main);
    assert.equal(await reply, '{"status":"declined","reason":"the user pressed Decline"}\n');
  });
});

describe("AI edit confirmation while locked", () => {
  // Argon2id of "e2e-secret", as the lock gate's own test uses it.
  const HASH = "$argon2id$v=19$m=19456,t=2,p=1$YzJGc2RITmhiSFF4TWpNMA$Sy63kQaNxMQkgagVZNiiScsieF6Y1riWFvf1ubcSN9s";
  let app;
  before(async () => {
    app = await App.start({ files: { "app-lock.json": JSON.stringify({ hash: HASH, hint: "" }) } });
  });
  after(async () => {
    await app?.close();
  });

  test("a locked application answers the agent with the lock text and shows nothing", async () => {
    const info = await until(() => {
      try {
        return JSON.parse(app.dataFile("ai-bridge.json"));
      } catch {
        return false;
      }
    }, "ai-bridge.json");
    const line = JSON.stringify({ v: 1, token: info.token, library: "Marlun", request: ["setRating", [1], 2] });
    assert.equal(
      await ask(info.port, line),
      '{"status":"error","message":"Marlun Studio is locked. Ask the user to unlock it first."}\n',
    );
    assert.equal(await app.execute("return !!document.querySelector('.ai-edit-dialog');"), false);
  });
});
