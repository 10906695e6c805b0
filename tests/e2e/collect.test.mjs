// The collect server in the real application: a client with the extension's
// origin pairs with the code the pairing box shows (read as a screen reader
// reads it) and is let in; a foreign Host is refused; "Revoke all" in
// Preferences → Download shuts the door again; another program's request to
// pair waits with a warning while the one box follows the code shown and
// names each program, and the page shows no code of its own; a bookmark's
// player frame loads the server's embed page, whose policy admits the
// application as its parent; pictures named by URL on a
// local peer (reachable only through the test setting) are downloaded into
// "Tải về", told in one toast, known again as duplicates and revealed, and a
// picture sent as bytes joins them.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readdirSync, realpathSync, writeFileSync } from "node:fs";
import { createServer, request } from "node:http";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { App, DATA_FOLDER } from "./lib/app.mjs";
import { startBoxReader } from "./lib/boxes.mjs";
import { encodePictures, keyScript, pageSteps, until, useEnglish } from "./lib/page.mjs";

const ORIGIN = "chrome-extension://e2ee2ee2ee2ee2ee2ee2ee2ee2ee2ee2e";
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const CLIP = "https://youtu.be/dQw4w9WgXcQ?t=42";

// One request with exactly these headers (fetch would not let Host be set).
// `raw`: the body's bytes as given, sent as application/octet-stream.
function exchange(port, method, path, { host = `127.0.0.1:${port}`, origin = ORIGIN, token, body, raw } = {}) {
  const headers = { Host: host, Connection: "close" };
  if (origin) headers.Origin = origin;
  if (token) headers.Authorization = `Bearer ${token}`;
  const data = raw ?? (body === undefined ? undefined : Buffer.from(JSON.stringify(body)));
  if (data) {
    headers["Content-Type"] = raw ? "application/octet-stream" : "application/json";
    headers["Content-Length"] = data.length;
  }
  return new Promise((resolve, reject) => {
    const req = request({ host: "127.0.0.1", port, method, path, headers, timeout: 15_000 }, (res) => {
      const chunks = [];
      res.on("data", (c) => chunks.push(c));
      res.on("end", () => {
        const text = Buffer.concat(chunks).toString("utf8");
        let json = null;
        try {
          json = JSON.parse(text);
        } catch {
          // an HTML page or nothing
        }
        resolve({ status: res.statusCode, headers: res.headers, text, json });
      });
    });
    req.on("timeout", () => req.destroy(new Error(`${method} ${path}: no answer in 15 s`)));
    req.on("error", reject);
    req.end(data);
  });
}

describe("collect server", () => {
  let app;
  let port;
  let marks;
  let steps;
  let reader;

  before(async () => {
    reader = await startBoxReader();
    app = await App.start({
      env: { MARLUN_COLLECT_ORIGINS: ORIGIN, MARLUN_COLLECT_FETCH_LOOPBACK: "1", ...reader.env },
      setup(dirs) {
        marks = join(dirs.home, "Marks");
        mkdirSync(marks, { recursive: true });
      },
    });
    await useEnglish(app, { showName: true });
    steps = pageSteps(app);
    port = (await app.invoke("collect_status")).ok?.port;
    assert.ok(Number.isInteger(port) && port >= 41620 && port <= 41629, `the server's port: ${port}\n${app.output().slice(-2000)}`);
  });
  after(async () => {
    await app?.close();
    reader?.stop();
  });

  // The pairing box as the user reads it, once `wanted` holds of it: its
  // text, the code, who asks, the warning, its buttons, and how many are up.
  async function pairingBox(what, wanted = () => true, timeout = 60_000) {
    return until(
      async () => {
        const boxes = (await reader.boxes()).filter((b) => b.texts.some((t) => t.includes(" wants to connect to Marlun Studio.")));
        if (boxes.length === 0) return null;
        const text = boxes[0].texts.filter(Boolean).join("\n");
        const lines = text.split("\n");
        const box = {
          count: boxes.length,
          text,
          // Shown in two groups of three digits; the extension is given the digits.
          shownCode: lines[4],
          code: lines[4].replaceAll(" ", ""),
          program: lines.find((l) => l.startsWith("Program asking: ")) ?? null,
          others: lines.find((l) => l.startsWith("Another program also asked")) ?? null,
          buttons: boxes[0].buttons,
        };
        return wanted(box) ? box : null;
      },
      what,
      timeout,
    );
  }
  async function noPairingBox(what) {
    await until(async () => (await reader.boxes()).length === 0, what);
  }

  // Pairs as the extension does, reading the code off the box.
  async function pair(name) {
    const started = await exchange(port, "POST", "/api/v1/pair", { body: { clientName: name } });
    assert.equal(started.status, 200, started.text);
    const { code, shownCode } = await pairingBox("the pairing box");
    assert.match(shownCode, /^\d{3} \d{3}$/);
    const confirmed = await exchange(port, "POST", "/api/v1/pair/confirm", {
      body: { pairingId: started.json.pairingId, code },
    });
    assert.equal(confirmed.status, 200, confirmed.text);
    await noPairingBox("the box to close");
    return confirmed.json.token;
  }

  test("pairs with the dialog's code, refuses a foreign Host, and Revoke shuts the door", async () => {
    const ping = await exchange(port, "GET", "/api/v1/ping");
    assert.equal(ping.status, 200);
    assert.deepEqual(ping.json, { app: "marlun-quarn" });
    assert.equal(ping.headers["access-control-allow-origin"], ORIGIN);

    const started = await exchange(port, "POST", "/api/v1/pair", { body: { clientName: "Test Browser" } });
    assert.equal(started.status, 200, started.text);
    assert.equal(started.json.expiresInSecs, 120);
    const shown = await pairingBox("the pairing box");
    assert.match(shown.code, /^\d{6}$/);
    assert.ok(shown.text.startsWith("“Test Browser” wants to connect to Marlun Studio."), shown.text);
    assert.deepEqual(shown.buttons, ["OK"]);
    // The one place of the code: the page behind the box shows none.
    assert.equal(await app.execute(`return document.body.textContent.includes("${shown.code}");`), false);
    assert.equal(await app.execute(`return document.body.textContent.includes("Test Browser");`), false);

    const confirmed = await exchange(port, "POST", "/api/v1/pair/confirm", {
      body: { pairingId: started.json.pairingId, code: shown.code },
    });
    assert.equal(confirmed.status, 200, confirmed.text);
    assert.equal(confirmed.json.clientName, "Test Browser");
    const token = confirmed.json.token;
    assert.match(token, /^[A-Za-z0-9_-]{43}$/);
    await noPairingBox("the box to close on success");

    const status = await exchange(port, "GET", "/api/v1/status", { token });
    assert.equal(status.status, 200, status.text);
    assert.equal(status.json.appVersion, "0.1.0");
    assert.ok(!status.text.includes(token), "the token is never echoed");
    // A page that a rebound name points at this server names another host.
    const foreign = await exchange(port, "GET", "/api/v1/status", { token, host: `attacker.example:${port}` });
    assert.equal(foreign.status, 403);
    assert.deepEqual(foreign.json, { error: "forbidden host" });
    // The token was kept only as its hash.
    const kept = app.dataFile("collect-tokens.json");
    assert.ok(!kept.includes(token), kept);

    // Preferences → Download → Revoke all, confirmed.
    const until60 = Date.now() + 60_000;
    while (!(await app.execute("return !!document.querySelector('.pf-window');"))) {
      assert.ok(Date.now() < until60, "the preferences window did not open");
      await app.execute(`${keyScript("Comma", ",", { ctrl: true })}`);
      await new Promise((r) => setTimeout(r, 500));
    }
    await steps.click(".pf-tab", "Download");
    await app.waitFor(
      `[...document.querySelectorAll(".pf-window")].some((w) => w.textContent.includes("127.0.0.1:${port}"))`,
      { what: "the port in the Download tab" },
    );
    await steps.click(".pf-window button", "Revoke all");
    await steps.click(".pf-window button", "Revoke");
    await until(async () => (await exchange(port, "GET", "/api/v1/status", { token })).status === 401, "401 after Revoke", 30_000);
    const refused = await exchange(port, "GET", "/api/v1/status", { token });
    assert.deepEqual(refused.json, { error: "not paired or invalid token" });
    assert.equal((await exchange(port, "GET", "/api/v1/ping")).status, 200, "ping needs no token");
  });

  test("another program's request waits with a warning; the box follows the code shown and names each program", async () => {
    const ours = await exchange(port, "POST", "/api/v1/pair", { body: { clientName: "Test Browser" } });
    assert.equal(ours.status, 200, ours.text);
    const first = await pairingBox("the pairing box");
    assert.ok(first.program.startsWith(`Program asking: ${realpathSync(process.execPath)} — `), first.program);
    assert.equal(first.others, null);
    // Another program asks in the extension's name.
    const curl = realpathSync(execFileSync("sh", ["-c", "command -v curl"], { timeout: 30_000 }).toString().trim());
    const other = JSON.parse(
      execFileSync(curl, [
        "-s", "-X", "POST", "-H", `Origin: ${ORIGIN}`, "-H", "Content-Type: application/json",
        "--data", '{"clientName":"Chrome"}', `http://127.0.0.1:${port}/api/v1/pair`,
      ], { timeout: 60_000 }).toString(),
    );
    assert.ok(other.pairingId, JSON.stringify(other));
    const warned = await pairingBox("the warning in the box", (b) => b.others !== null);
    assert.equal(warned.count, 1);
    assert.equal(warned.code, first.code);
    // After the first look at ours, the newcomer's code takes the one box, named as curl's.
    const next = await pairingBox("the other program's code", (b) => b.code !== first.code, 30_000);
    assert.equal(next.count, 1);
    assert.ok(next.program.startsWith(`Program asking: ${curl} — `), next.program);
    // Ours, read before, still pairs.
    const confirmed = await exchange(port, "POST", "/api/v1/pair/confirm", {
      body: { pairingId: ours.json.pairingId, code: first.code },
    });
    assert.equal(confirmed.status, 200, confirmed.text);
    // The other's request is cancelled with five wrong codes, and the box goes.
    const wrong = next.code === "000000" ? "000001" : "000000";
    for (let i = 0; i < 5; i++)
      assert.equal(
        (await exchange(port, "POST", "/api/v1/pair/confirm", { body: { pairingId: other.pairingId, code: wrong } }))
          .status,
        403,
      );
    await noPairingBox("the box to close");
  });

  test("pictures named by URL land in the download folder, once; again they are duplicates; bytes join them; reveal selects them", async () => {
    const [jpeg, png, sent] = await encodePictures(app, [
      { width: 64, height: 48, colour: "#c33" },
      { width: 48, height: 64, colour: "#3c3", type: "image/png" },
      { width: 40, height: 40, colour: "#33c" },
    ]);
    const files = { "/pics/cat.jpg": ["image/jpeg", jpeg], "/pics/dog": ["image/png", png] };
    const peer = createServer((req, res) => {
      const file = files[req.url];
      if (!file) return res.writeHead(404).end();
      res.writeHead(200, { "Content-Type": file[0], "Content-Length": file[1].length }).end(file[1]);
    });
    await new Promise((r) => peer.listen(0, "127.0.0.1", r));
    const base = `http://127.0.0.1:${peer.address().port}`;
    try {
      await app.execute(keyScript("Escape", "Escape"));
      const token = await pair("Test Browser");
      const body = {
        items: [
          { url: `${base}/pics/cat.jpg`, pageUrl: "https://example.org/cats", tags: ["mèo"], rating: 3 },
          { url: `${base}/pics/dog`, title: "Chó" },
          { url: `${base}/pics/none.jpg` },
        ],
      };
      const first = await exchange(port, "POST", "/api/v1/items/add-from-urls", { token, body });
      assert.equal(first.status, 200, first.text);
      assert.deepEqual([first.json.saved, first.json.duplicates, first.json.failed], [2, 0, 1], first.text);
      assert.deepEqual(first.json.results.map((r) => r.fileName ?? r.error), ["cat.jpg", "dog.png", "HTTP 404"]);
      const ids = first.json.results.filter((r) => r.ok).map((r) => r.id);
      // The first download made the default folder.
      const folder = first.json.downloadDirCreated;
      assert.ok(folder?.endsWith("/Tải về"), first.text);
      assert.deepEqual(readdirSync(folder).sort(), ["cat.jpg", "dog.png"]);

      // One toast for the batch, with its "View".
      await app.waitFor(
        `[...document.querySelectorAll(".toast")].filter((t) => t.querySelector(".toast-action")?.textContent === "View").length === 1`,
        { what: "one toast with View", timeout: 20_000, state: `[...document.querySelectorAll(".toast")].map((t) => t.textContent)` },
      );
      const again = await exchange(port, "POST", "/api/v1/items/add-from-urls", { token, body: { items: body.items.slice(0, 2) } });
      assert.equal(again.status, 200, again.text);
      assert.deepEqual([again.json.saved, again.json.duplicates], [0, 2], again.text);
      assert.deepEqual(again.json.results.map((r) => r.id), ids);
      assert.deepEqual(readdirSync(folder).sort(), ["cat.jpg", "dog.png"], "the copies of duplicates are removed");

      // A picture the page holds itself: the head's length, the head, the bytes.
      const head = Buffer.from(JSON.stringify({ mime: "image/jpeg", name: "bird.jpg", tags: ["chim"] }));
      const length = Buffer.alloc(4);
      length.writeUInt32BE(head.length);
      const bytes = await exchange(port, "POST", "/api/v1/items/add-from-bytes", {
        token,
        raw: Buffer.concat([length, head, sent]),
      });
      assert.equal(bytes.status, 200, bytes.text);
      assert.deepEqual([bytes.json.saved, bytes.json.results[0].fileName], [1, "bird.jpg"], bytes.text);
      ids.push(bytes.json.results[0].id);
      assert.deepEqual(readdirSync(folder).sort(), ["bird.jpg", "cat.jpg", "dog.png"]);

      const shown = await exchange(port, "POST", "/api/v1/items/reveal", { token, body: { ids } });
      assert.equal(shown.status, 200, shown.text);
      await app.waitFor(`document.querySelectorAll(".ig-cell.selected").length === 3`, {
        what: "the three items selected",
        state: `[...document.querySelectorAll(".ig-cell")].map((c) => c.className + " " + c.textContent)`,
      });
      // The grid shows the download folder, and only its three items.
      assert.equal(await app.execute(`return document.querySelectorAll(".ig-cell").length;`), 3);
    } finally {
      peer.close();
    }
  });

  test("a bookmark's player frame shows the embed page", async () => {
    await app.execute(keyScript("Escape", "Escape"));
    writeFileSync(join(marks, "clip.url"), `[InternetShortcut]\r\nURL=${CLIP}\r\n`);
    const key16 = (await app.invoke("list_libraries")).ok.find((l) => l.current).key;
    // Bookmark files are items only in a folder of kind "bookmarks": the
    // folder is given that kind in the library itself, then scanned again.
    const added = await app.invoke("add_folder", { path: marks });
    assert.ok(added.ok, JSON.stringify(added));
    const folder = join(app.dirs.data, DATA_FOLDER);
    const db = readdirSync(folder).find((n) => n.endsWith(".sqlite"));
    execFileSync("sqlite3", ["-cmd", ".timeout 10000", join(folder, db), `UPDATE folders SET kind='bookmarks' WHERE id=${Number(added.ok.id)}`]);
    assert.ok((await app.invoke("rescan_folder", { folderId: added.ok.id })).ok !== undefined);
    const item = await until(async () => {
      const listed = await app.invoke("list_items", { lib: key16, folderId: added.ok.id, sort: "name", asc: true, offset: 0, limit: 10 });
      return listed.ok?.length === 1 ? listed.ok[0] : null;
    }, "the bookmark item");
    assert.ok(!(await app.invoke("set_url", { lib: key16, id: item.id, url: CLIP })).err);
    // A reveal before may have left the grid on another folder.
    await steps.click('.sb-row[data-system="all"]');

    await until(
      () =>
        app.execute(
          `const cell = [...document.querySelectorAll(".ig-scroller [data-index]")]
             .find((c) => c.querySelector(".ig-name")?.textContent === "clip");
           if (!cell) return false;
           cell.dispatchEvent(new MouseEvent("dblclick", { bubbles: true, button: 0 }));
           return document.querySelector(".viewer")?.dataset.item === arguments[0];`,
          String(item.id),
        ),
      "the viewer on the bookmark",
      60_000,
    );
    const src = await app.waitFor(`document.querySelector('[data-testid="bookmark-player"]')?.getAttribute("src")`, {
      what: "the player frame",
    });
    assert.equal(src, `http://127.0.0.1:${port}/embed/youtube/dQw4w9WgXcQ/42`);

    // Inside the frame: the embed page itself, not a refusal. A page whose
    // frame-ancestors left the application out would stay empty.
    const frame = await app.find('[data-testid="bookmark-player"]');
    await app.command("POST", "/frame", { id: { [ELEMENT]: frame } });
    try {
      const inside = await until(
        () =>
          app.execute(
            `const f = document.querySelector("iframe");
             return document.title === "Video" && f && { title: document.title, player: f.getAttribute("src"), origin: location.origin };`,
          ),
        "the embed page in the frame",
        30_000,
      );
      assert.deepEqual(inside, {
        title: "Video",
        player: "https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ?autoplay=1&rel=0&playsinline=1&start=42",
        origin: `http://127.0.0.1:${port}`,
      });
    } finally {
      await app.command("POST", "/frame/parent", {});
    }
  });
});
