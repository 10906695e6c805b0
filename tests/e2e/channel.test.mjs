// The command channel and the main window against pages that are not the
// application's: a foreign frame gets no command and no reply, and the window
// stays on app://localhost while web addresses go to the user's browser.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { after, before, describe, test } from "node:test";
import { App } from "./lib/app.mjs";
import { FRAME_AND_WAIT, listenOnFramePort } from "./lib/frames.mjs";

// Tries the command channel every way a page can, and tells the parent.
const PROBE_PAGE = `<!doctype html><html><body><script>
(async () => {
  const post = async (url, init) => {
    try {
      const r = await fetch(url, init);
      let text = null;
      try { text = await r.text(); } catch (e) {}
      return { type: r.type, status: r.status, text };
    } catch (e) {
      return { failed: String(e) };
    }
  };
  const out = {};
  out.cors = await post('ipc://localhost/create_library',
    { method: 'POST', body: JSON.stringify({ name: 'From Frame' }) });
  out.noCors = await post('ipc://localhost/create_library',
    { method: 'POST', mode: 'no-cors', body: JSON.stringify({ name: 'From Frame Opaque' }) });
  out.list = await post('ipc://localhost/list_libraries', { method: 'POST', body: '{}' });
  // The script-message route the channel used to take, where it is offered.
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.marlun;
  out.messageHandler = !!handler;
  if (handler) {
    try {
      out.viaHandler = String(await handler.postMessage({ cmd: 'create_library', args: { name: 'From Frame Handler' } }));
    } catch (e) {
      out.viaHandler = 'failed: ' + e;
    }
  }
  out.ownBridge = typeof window.__MARLUN__;
  try { out.parentBridge = typeof parent.__MARLUN__; } catch (e) { out.parentBridge = 'blocked'; }
  parent.postMessage({ probe: out }, '*');
})();
</script></body></html>`;

// A stand-in for the user's browser: GIO finds it through the private XDG
// folders and it writes each address it is given to a file.
function installBrowser(dirs) {
  const log = join(dirs.home, "browser.log");
  const program = join(dirs.home, "browser.sh");
  writeFileSync(program, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`, { mode: 0o755 });
  mkdirSync(join(dirs.data, "applications"), { recursive: true });
  writeFileSync(
    join(dirs.data, "applications", "e2e-browser.desktop"),
    "[Desktop Entry]\nType=Application\nName=E2E Browser\nNoDisplay=true\n" +
      `Exec=${program} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`,
  );
  writeFileSync(
    join(dirs.config, "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/http=e2e-browser.desktop\nx-scheme-handler/https=e2e-browser.desktop\n",
  );
  return log;
}

describe("pages that are not the application's", () => {
  let app;
  let browserLog;
  let server;
  let port;
  const hits = [];

  before(async () => {
    ({ server, port } = await listenOnFramePort((req, res) => {
      hits.push(req.url);
      res.setHeader("content-type", "text/html; charset=utf-8");
      res.end(req.url.startsWith("/embed/probe") ? PROBE_PAGE : "<!doctype html><p>elsewhere</p>");
    }));
    app = await App.start({
      setup: (dirs) => {
        browserLog = installBrowser(dirs);
      },
    });
  });
  after(async () => {
    await app?.close();
    server?.close();
  });

  const opened = () => (existsSync(browserLog) ? readFileSync(browserLog, "utf8").split("\n").filter(Boolean) : []);
  async function waitForOpened(url) {
    const until = Date.now() + 20_000;
    while (!opened().includes(url)) {
      if (Date.now() > until)
        throw new Error(`${url} never reached the browser (got ${JSON.stringify(opened())})\n${app.output()}`);
      await sleep(100);
    }
  }
  const libraryNames = async () => {
    const listed = await app.invoke("list_libraries");
    assert.ok(Array.isArray(listed.ok), JSON.stringify(listed));
    return listed.ok.map((entry) => entry.name);
  };

  test("a foreign frame cannot call a command, the page itself can", async () => {
    const url = `http://127.0.0.1:${port}/embed/probe`;
    const probe = await app.run(FRAME_AND_WAIT, url, "probe");
    assert.ok(probe, `the frame loaded and reported (server saw ${JSON.stringify(hits)})`);
    // The frame's attempts were answered before it reported: nothing was made.
    const names = await libraryNames();
    for (const name of ["From Frame", "From Frame Opaque", "From Frame Handler"])
      assert.ok(!names.includes(name), `${name} was made: ${JSON.stringify(names)}`);
    assert.equal(
      await app.execute("return !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.marlun);"),
      false,
    );

    // No reply of any kind: a refused load, or an opaque answer with nothing in it.
    assert.ok(probe.cors.failed, JSON.stringify(probe.cors));
    assert.deepEqual(probe.noCors, { type: "opaque", status: 0, text: "" });
    assert.ok(probe.list.failed, JSON.stringify(probe.list));
    assert.equal(probe.messageHandler, false, JSON.stringify(probe.viaHandler));
    assert.equal(probe.ownBridge, "undefined");
    assert.equal(probe.parentBridge, "blocked");

    const made = await app.invoke("create_library", { name: "From Page" });
    assert.equal(made.ok?.name, "From Page", JSON.stringify(made));
    assert.ok((await libraryNames()).includes("From Page"));
  });

  test("a followed link and a new window go to the browser, the window stays", async () => {
    const link = `http://127.0.0.1:${port}/link?x=1`;
    const popup = `https://127.0.0.1:${port}/popup`;
    // Clicked as the user would: a page's own script opens no window.
    for (const [href, target] of [
      [link, ""],
      [popup, "_blank"],
    ]) {
      await app.execute(
        `const a = document.createElement('a');
         a.id = 'e2e-link'; a.href = arguments[0]; a.target = arguments[1]; a.textContent = 'follow me';
         Object.assign(a.style, { position: 'fixed', left: '10px', top: '10px', zIndex: '2147483647', padding: '8px' });
         document.body.appendChild(a);`,
        href,
        target,
      );
      const id = await app.find("#e2e-link");
      await app.command("POST", `/element/${id}/click`, {});
      await app.execute("document.getElementById('e2e-link')?.remove();");
    }
    await waitForOpened(link);
    await waitForOpened(popup);
    // Decided before any request: the address was never fetched in the window.
    assert.ok(!hits.some((h) => h.startsWith("/link") || h.startsWith("/popup")), JSON.stringify(hits));
    assert.match(await app.execute("return location.href;"), /^app:\/\/localhost\//);
  });

  test("navigating the main window to an http URL leaves it on app://localhost", async () => {
    const elsewhere = `http://127.0.0.1:${port}/elsewhere`;
    try {
      await app.command("POST", "/url", { url: elsewhere }, 20_000);
    } catch {
      // the driver reports the refused load; where the window is counts
    }
    await app.waitFor("document.readyState === 'complete'", { what: "the page to settle" });
    assert.match(await app.execute("return location.href;"), /^app:\/\/localhost\//);
    assert.equal(await app.execute("return document.body.textContent.includes('elsewhere');"), false);
    await waitForOpened(elsewhere);
    // The page and its bridge are the application's still.
    assert.ok(Array.isArray((await app.invoke("list_libraries")).ok));
  });

  test("the policy admits the image schemes as themselves, not their http stand-ins", async () => {
    const refused = await app.run(
      `const blocked = [];
       document.addEventListener('securitypolicyviolation', (e) => blocked.push(e.blockedURI));
       const img = new Image();
       img.src = 'http://thumb.localhost/1?s=256';
       document.body.appendChild(img);
       const style = document.createElement('style');
       style.textContent = 'body { outline: 7px solid red; }';
       document.head.appendChild(style);
       await new Promise((r) => setTimeout(r, 500));
       const outline = getComputedStyle(document.body).outlineWidth;
       img.remove();
       style.remove();
       return { blocked, outline };`,
    );
    assert.ok(refused.blocked.some((u) => u.startsWith("http://thumb.localhost")), JSON.stringify(refused));
    assert.notEqual(refused.outline, "7px", "an inline style without the page's nonce applied");
  });

  test("the application's address in other letters is refused, so the page keeps its commands", async () => {
    try {
      await app.command("POST", "/url", { url: "app://LOCALHOST/index.html" }, 20_000);
    } catch {
      // the driver reports the refused load; where the window is counts
    }
    await app.waitFor("document.readyState === 'complete'", { what: "the page to settle" });
    assert.match(await app.execute("return location.href;"), /^app:\/\/localhost\//);
    assert.ok(Array.isArray((await app.invoke("list_libraries")).ok));
  });
});
