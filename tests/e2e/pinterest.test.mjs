// The picture-site window in the real application, beside a stand-in for the
// site: https on 127.0.0.1 with a certificate of the test's own, named by
// MARLUN_PINTEREST_SITE. Two photos selected in the main window reach the
// panel through the plugin popover; three photos handed over are listed, browsed,
// removed and copied in the panel; on the site, the real pointer and the S
// key save a picture through the collect pipeline ("saved", then
// "duplicate"), while the site's own script finds no token and its synthetic
// keys and clicks save nothing.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { App } from "./lib/app.mjs";
import { addScannedFolder, currentKey, encodePictures, pageOf, until, writePhotos } from "./lib/page.mjs";
import { xdotool, windowsNamed } from "./lib/x11.mjs";

const LABELS = {
  title: "Pinterest Image Search",
  save: "Save",
  saving: "Saving…",
  savedShort: "Saved",
  saved: "Saved to Marlun Studio",
  duplicate: "This image is already in the library",
  failed: "Could not save the image",
  busy: "Saving too fast, wait a moment and try again",
  open: "Open in browser",
};

// The site's own page: a 300 × 300 picture in a pin link, and a script of the
// site's that reports what it can see and tries to save without the user.
const PAGE = `<!doctype html><html><head><meta charset="utf-8"><title>Fake site</title>
<style>body{margin:0;background:#fff} img{position:fixed;left:20px;top:20px;width:300px;height:300px}</style></head>
<body><a href="/pin/4242/?from=e2e"><img id="pic" alt="Red square" src="/236x/ab/cd/pic.jpg"></a>
<script>
const report = (o) => fetch("/report", { method: "POST", body: JSON.stringify(o) });
const hex = () => /[0-9a-f]{32}/.test(document.documentElement.outerHTML);
const w = window.webkit && window.webkit.messageHandlers;
report({ probe: { done: typeof window.__qxPinDone, init: typeof window.__qxPinInit,
  handler: typeof (w && w.marlunPin), hex: hex(), opened: window.open("/popup") !== null } });
new MutationObserver(() => {
  for (const el of document.documentElement.children)
    if (el.tagName === "DIV" && el.textContent && el.style.display !== "none") report({ toast: el.textContent });
}).observe(document.documentElement, { subtree: true, childList: true, characterData: true, attributes: true });
let faked = false;
document.getElementById("pic").addEventListener("mouseover", () => {
  if (faked) return;
  faked = true;
  setTimeout(() => {
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "s", bubbles: true, cancelable: true }));
    document.dispatchEvent(new MouseEvent("mousemove", { clientX: 100, clientY: 100, bubbles: true }));
    for (const el of document.documentElement.children) if (el.tagName === "DIV") el.click();
    report({ synthetic: true, hex: hex() });
  }, 300);
});
</script></body></html>`;

describe("the picture-site window", () => {
  let app;
  let wm;
  let server;
  let origin;
  const reports = [];
  const requests = [];
  let picture;
  let ids;

  const toasts = () => reports.filter((r) => r.toast).map((r) => r.toast);
  const downloads = () => requests.filter((p) => p.startsWith("/originals/")).length;

  before(async () => {
    const dir = mkdtempSync(join(tmpdir(), "pin-site-"));
    execFileSync("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", join(dir, "key.pem"),
      "-out", join(dir, "cert.pem"), "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
    { stdio: "ignore", timeout: 60_000 });
    server = createServer({ key: readFileSync(join(dir, "key.pem")), cert: readFileSync(join(dir, "cert.pem")) },
      (req, res) => {
        const path = req.url.split("?")[0];
        requests.push(path);
        if (req.method === "POST" && path === "/report") {
          const chunks = [];
          req.on("data", (c) => chunks.push(c));
          req.on("end", () => {
            try {
              reports.push(JSON.parse(Buffer.concat(chunks).toString("utf8")));
            } catch {
              // not ours
            }
            res.end("ok");
          });
          return;
        }
        if (path === "/" || path.startsWith("/pin/")) {
          res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
          res.end(PAGE);
        } else if ((path === "/originals/ab/cd/pic.jpg" || path === "/236x/ab/cd/pic.jpg") && picture) {
          res.writeHead(200, { "Content-Type": "image/jpeg", "Content-Length": picture.length });
          res.end(picture);
        } else {
          res.writeHead(404);
          res.end();
        }
      });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    origin = `https://127.0.0.1:${server.address().port}`;
    const site = join(dir, "site.json");
    writeFileSync(site, JSON.stringify({ home: `${origin}/`, pictures: origin, domains: [origin],
      certificate: join(dir, "cert.pem") }));
    app = await App.start({
      env: { MARLUN_PINTEREST_SITE: site, MARLUN_COLLECT_FETCH_LOOPBACK: "1", MARLUN_COLLECT_CA: join(dir, "cert.pem") },
    });
    wm = spawn("openbox", ["--sm-disable"], { stdio: "ignore" });
    [picture] = await encodePictures(app, [{ width: 300, height: 300, colour: "#d62728" }]);
    const photos = join(app.dirs.home, "Pictures", "handed");
    await writePhotos(app, photos, [
      { name: "a.jpg", width: 600, height: 400, colour: "#1f77b4" },
      { name: "b.jpg", width: 400, height: 600, colour: "#2ca02c" },
      { name: "c.jpg", width: 500, height: 500, colour: "#9467bd" },
    ]);
    ({ ids } = await addScannedFolder(app, await currentKey(app), photos, 3));
  });
  after(async () => {
    await app?.close();
    wm?.kill();
    server?.close();
  });

  // Runs `body` with WebDriver on the panel's page, then back on the main window.
  async function onPanel(body) {
    const main = await app.command("GET", "/window");
    try {
      await until(async () => {
        for (const handle of await app.command("GET", "/window/handles")) {
          await app.command("POST", "/window", { handle });
          if (await app.execute(`return !!document.querySelector(".pns");`).catch(() => false)) return true;
        }
        return false;
      }, "the picture-site panel's page");
      await body();
    } finally {
      await app.command("POST", "/window", { handle: main });
    }
  }
  const chosenName = () => app.execute(`return document.querySelector(".pns-name")?.textContent ?? null;`);
  const key = (k, ctrl = false) =>
    app.execute(`window.dispatchEvent(new KeyboardEvent("keydown", { key: ${JSON.stringify(k)}, ctrlKey: ${ctrl},
      bubbles: true, cancelable: true })); return true;`);

  // No plugin runs here, so the main window reports no selection to plugins:
  // the popover must hand over the window's own selection.
  test("the popover's Pinterest Image Search opens the panel with the two selected photos", async () => {
    const page = pageOf(app);
    // The window keeps the labels it opens with, which the later tests read in English.
    await page.english();
    await page.click('.sb-row[data-system="all"]');
    await app.waitFor(`document.querySelectorAll(".ig-scroller [data-index]").length === 3`, { what: "the photos in the grid" });
    await app.execute("document.activeElement?.blur(); return true;");
    await page.press("ArrowRight", "ArrowRight");
    await page.press("ArrowRight", "ArrowRight", { shift: true });
    await app.waitFor(`document.querySelectorAll(".ig-scroller .ig-cell.selected").length === 2`, { what: "two photos selected" });
    const names = Object.fromEntries(Object.entries(ids).map(([name, id]) => [id, name]));
    const chosen = (await page.shownIds()).slice(0, 2).map((id) => names[id]);
    assert.equal(chosen.length, 2);
    await page.click(".tb-plugin");
    await app.waitFor(`!!document.querySelector(".plg-pop .plg-site")`, { what: "the plugin popover" });
    await page.click(".plg-pop .plg-site");
    await onPanel(async () => {
      await app.waitFor(`document.querySelectorAll(".pns-tile").length === 2`, { what: "two pictures in the panel" });
      const listed = await app.execute(`return [...document.querySelectorAll(".pns-tile-pick")].map((b) => b.title);`);
      assert.deepEqual([...listed].sort(), [...chosen].sort());
      assert.equal(await chosenName(), listed.at(-1), "the last handed over is shown");
    });
  });

  test("the panel lists the handed-over photos, browses, removes and copies", async () => {
    const opened = await app.invoke("pinterest_open", { ids: [ids["a.jpg"], ids["b.jpg"], ids["c.jpg"]], labels: LABELS });
    assert.deepEqual(opened, { ok: null });
    await onPanel(async () => {
      await app.waitFor(`document.querySelectorAll(".pns-tile").length === 3`, { what: "three pictures" });
      assert.equal(await chosenName(), "c.jpg", "the newest is shown");
      assert.equal(await app.execute(`return document.querySelector(".pns-size").textContent;`), "500 × 500");
      await key("ArrowRight");
      assert.equal(await chosenName(), "c.jpg", "the last stays the last");
      await key("ArrowLeft");
      await app.waitFor(`document.querySelector(".pns-name").textContent === "b.jpg"`, { what: "b chosen" });
      await app.execute(`document.querySelector('.pns-tile.chosen .pns-tile-remove').click(); return true;`);
      await app.waitFor(`document.querySelectorAll(".pns-tile").length === 2`, { what: "b removed" });
      assert.equal(await chosenName(), "c.jpg", "removing the chosen chooses the last");
      // "Copied" shows for 1.6 s: watched in the page, not by polling over WebDriver.
      const copied = await app.run(`
        window.dispatchEvent(new KeyboardEvent("keydown", { key: "c", ctrlKey: true, bubbles: true, cancelable: true }));
        const end = Date.now() + 20000;
        while (Date.now() < end) {
          const b = document.querySelector(".pns-copy");
          // The panel speaks the application's language, Vietnamese at first.
          if (b.textContent === "Đã chép" || b.textContent === "Copied") return "Copied";
          const err = document.querySelector(".pns-error");
          if (err) return err.textContent;
          await new Promise((r) => setTimeout(r, 20));
        }
        return document.querySelector(".pns-copy").textContent;`);
      assert.equal(copied, "Copied");
      const clip = execFileSync("/usr/bin/python3", [join(import.meta.dirname, "lib/clipboard_image.py")], {
        encoding: "utf8",
        timeout: 30_000,
      }).trim();
      assert.equal(clip, "500x500");
    });
    // The panel's commands answer the panel alone: the main window's page is refused by the permissions.
    assert.deepEqual(await app.invoke("pinterest_items"), { err: "Command pinterest_items not allowed by ACL" });
  });

  test("the window stays on top when asked and goes home", async () => {
    const [id] = await until(async () => {
      const found = await windowsNamed("Pinterest Image Search");
      return found.length > 0 ? found : null;
    }, "the Pinterest window");
    await onPanel(async () => {
      await app.execute(`document.querySelector(".pns-ontop").click(); return true;`);
      await app.waitFor(`document.querySelector(".pns-ontop").getAttribute("aria-pressed") === "true"`, {
        what: "on top",
      });
      const before = requests.filter((p) => p === "/").length;
      await app.execute(`document.querySelector(".pns-home").click(); return true;`);
      await until(() => requests.filter((p) => p === "/").length > before, "the site's home page again");
    });
    await until(() => /_NET_WM_STATE_ABOVE/.test(execFileSync("xprop", ["-id", id, "_NET_WM_STATE"], { encoding: "utf8", timeout: 30_000 })),
      "the window above the others");
  });

  test("S on a site picture saves it, then finds it a duplicate; the site's own script gets nowhere", async () => {
    const [id] = await windowsNamed("Pinterest Image Search");
    const probe = await until(() => reports.find((r) => r.probe)?.probe, "the site's own probe");
    assert.deepEqual(probe, { done: "undefined", init: "undefined", handler: "undefined", hex: false, opened: false });
    await xdotool("windowactivate", "--sync", id);
    const geometry = await xdotool("getwindowgeometry", "--shell", id);
    const at = (k) => Number(new RegExp(`${k}=(-?\\d+)`).exec(geometry)[1]);
    // The site begins 248 px from the window's left; its picture 20 px in.
    const px = at("X") + 248 + 170;
    const py = at("Y") + 170;
    // A click on the site's empty page gives its view the keys.
    await xdotool("mousemove", "--sync", at("X") + 248 + 600, at("Y") + 500);
    await xdotool("click", "1");
    await xdotool("mousemove", "--sync", px - 5, py - 5);
    await xdotool("mousemove", "--sync", px, py);
    const synthetic = await until(() => reports.find((r) => r.synthetic), "the site's synthetic key and clicks");
    assert.equal(synthetic.hex, false, "no token in the document");

    await xdotool("key", "s");
    await until(() => toasts().includes(LABELS.saved), `"saved"`, 60_000).catch((e) => {
      throw new Error(`${e.message}\nrequests: ${JSON.stringify(requests)}\n${app.output().slice(-3000)}`);
    });
    // Had the site's synthetic key or clicks saved, the picture would have
    // been downloaded before, or the real S ignored while it was saving.
    assert.equal(downloads(), 1, "one download, the user's");
    assert.deepEqual([...new Set(toasts())], [LABELS.saved]);
    // Past the quarter second that two saves must keep apart.
    await sleep(300);
    await xdotool("mousemove", "--sync", px + 3, py + 3);
    await xdotool("key", "s");
    await until(() => toasts().includes(LABELS.duplicate), `"duplicate" (toasts: ${JSON.stringify(toasts())})`, 60_000);
    assert.ok(!requests.includes("/popup"), "window.open without a gesture opened nothing");
  });
});
