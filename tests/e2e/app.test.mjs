// The real application in its main window: how the page is served, routed by
// label, talks to the back end, hears events, and what its policy blocks.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { after, before, describe, test } from "node:test";
import { App } from "./lib/app.mjs";

function directives(policy) {
  const out = new Map();
  for (const part of policy.split(";")) {
    const [name, ...sources] = part.trim().split(/\s+/);
    if (name) out.set(name, sources);
  }
  return out;
}

describe("main window", () => {
  let app;
  before(async () => {
    app = await App.start();
  });
  after(async () => {
    await app?.close();
  });

  test("loads from app:// with the policy completed for the response", async () => {
    const page = await app.run(`
      const r = await fetch('/index.html');
      const style = document.querySelector('style[nonce]');
      return {
        href: location.href,
        secure: window.isSecureContext,
        status: r.status,
        type: r.headers.get('content-type'),
        policy: r.headers.get('content-security-policy'),
        styleNonce: style ? style.nonce : null,
        background: getComputedStyle(document.body).backgroundColor,
      };`);
    assert.match(page.href, /^app:\/\/localhost\//);
    assert.equal(page.secure, true);
    assert.equal(page.status, 200);
    assert.equal(page.type, "text/html");
    const sent = directives(page.policy);
    const script = sent.get("script-src");
    assert.equal(script[0], "'self'");
    assert.ok(script.length > 1, "script hashes follow 'self'");
    for (const hash of script.slice(1)) assert.match(hash, /^'sha256-[A-Za-z0-9+/]{43}='$/);
    const style = sent.get("style-src");
    assert.equal(style[0], "'self'");
    assert.equal(style.length, 2);
    assert.match(style[1], /^'nonce-\d+'$/);
    assert.deepEqual(sent.get("connect-src"), ["'self'", "ipc:", "preview:"]);
    // The players' media relay joins the configured media sources.
    const media = sent.get("media-src");
    assert.deepEqual(media.slice(0, 3), ["'self'", "blob:", "media:"]);
    assert.equal(media.length, 4);
    assert.match(media[3], /^http:\/\/127\.0\.0\.1:\d+$/);
    assert.deepEqual(sent.get("object-src"), ["'none'"]);
    assert.deepEqual(sent.get("base-uri"), ["'none'"]);
    assert.deepEqual(sent.get("form-action"), ["'none'"]);
    assert.equal(sent.get("frame-src").length, 12);
    // The page's own style element carries its response's nonce and applies.
    assert.match(page.styleNonce ?? "", /^\d+$/);
    assert.equal(page.background, "rgb(55, 56, 60)");
  });

  test("an unknown path falls back to the page, a module comes without a policy", async () => {
    const r = await app.run(`
      const page = await fetch('/no/such/view/');
      const scripts = [...document.scripts].map((s) => s.src).filter((s) => s.includes('/assets/'));
      const mod = await fetch(scripts[0] + '?v=1');
      return [page.status, page.headers.get('content-type'), (await page.text()).includes('id="root"'),
              mod.status, mod.headers.get('content-type'), mod.headers.get('content-security-policy')];`);
    assert.deepEqual(r, [200, "text/html", true, 200, "text/javascript", null]);
  });

  test("the page is routed by its labels to the main view", async () => {
    const labels = await app.execute("return [window.__MARLUN__.webviewLabel, window.__MARLUN__.windowLabel];");
    assert.deepEqual(labels, ["main", "main"]);
    await app.waitFor("document.querySelector('#root') && document.querySelector('#root').children.length > 0 && " +
      "!document.querySelector('.lock-screen')", { what: "the main view" });
    const scripts = await app.loadedScripts();
    for (const other of ["ItemWindow", "PinWindow", "PinterestSide"]) {
      assert.ok(!scripts.some((s) => s.includes(`/${other}`)), `${other} is not loaded: ${scripts}`);
    }
  });

  test("a command travels through the client and back", async () => {
    const listed = await app.invoke("list_libraries");
    assert.ok(Array.isArray(listed.ok), JSON.stringify(listed));
    assert.ok(listed.ok.length >= 1, "the default library is listed");
    // The permission check comes before any handler.
    assert.deepEqual(await app.invoke("no_such_command"), { err: "Command no_such_command not allowed by ACL" });
    assert.deepEqual(await app.invoke("plugin_call", { pluginId: "x" }), {
      err: "Command plugin_call not allowed by ACL",
    });
    assert.deepEqual(await app.invoke("plugin:event|emit", { event: "x" }), {
      err: "Command plugin:event|emit not allowed by ACL",
    });
  });

  test("an event from the back end reaches the page", async () => {
    const got = await app.run(`
      const heard = new Promise((resolve) => {
        const stop = window.__MARLUN__.listen('library-switched', (e) => { stop(); resolve(e); });
      });
      const made = await window.__MARLUN__.invoke('create_library', { name: 'E2E Library' });
      await window.__MARLUN__.invoke('switch_library', { path: made.path });
      const e = await Promise.race([heard, new Promise((r) => setTimeout(() => r(null), 10000))]);
      return { made, event: e };`);
    assert.ok(got.event, "library-switched arrived");
    assert.equal(got.event.event, "library-switched");
    assert.equal(got.event.payload.name, "E2E Library");
    assert.match(got.event.payload.key, /^[0-9a-f]{16}$/);
  });

  test("pictures load from data: but not from an outside address, nor frames off the list", async () => {
    let hits = 0;
    const server = createServer((req, res) => {
      hits += 1;
      res.end();
    });
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
    const { port } = server.address();
    try {
      const r = await app.run(
        `
        const violations = [];
        const note = (e) => violations.push(e.effectiveDirective || e.violatedDirective);
        document.addEventListener('securitypolicyviolation', note);
        const load = (src) => new Promise((resolve) => {
          const img = new Image();
          img.onload = () => resolve('loaded');
          img.onerror = () => resolve('blocked');
          img.src = src;
        });
        const dot = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=';
        const frame = document.createElement('iframe');
        frame.src = 'http://127.0.0.1:41630/embed/x';
        document.body.appendChild(frame);
        const out = [await load(dot), await load('http://127.0.0.1:' + args[0] + '/p.png')];
        await new Promise((r) => setTimeout(r, 300));
        frame.remove();
        document.removeEventListener('securitypolicyviolation', note);
        return { out, violations };`,
        port,
      );
      assert.deepEqual(r.out, ["loaded", "blocked"]);
      assert.ok(r.violations.some((v) => v.startsWith("img-src")), JSON.stringify(r.violations));
      assert.ok(r.violations.some((v) => v.startsWith("frame-src")), JSON.stringify(r.violations));
      assert.equal(hits, 0);
    } finally {
      server.close();
    }
  });

  test("the policy blocks a fetch to an outside address", async () => {
    let hits = 0;
    const server = createServer((req, res) => {
      hits += 1;
      res.setHeader("access-control-allow-origin", "*");
      res.end("reached");
    });
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
    const { port } = server.address();
    try {
      const r = await app.run(
        `
        const violations = [];
        const note = (e) => violations.push(e.violatedDirective || e.effectiveDirective);
        document.addEventListener('securitypolicyviolation', note);
        let outcome;
        try { await fetch('http://127.0.0.1:' + args[0] + '/x'); outcome = 'fetched'; }
        catch (e) { outcome = 'blocked'; }
        await new Promise((r) => setTimeout(r, 200));
        document.removeEventListener('securitypolicyviolation', note);
        return { outcome, violations };`,
        port,
      );
      assert.equal(r.outcome, "blocked");
      assert.ok(r.violations.some((v) => v.startsWith("connect-src")), JSON.stringify(r.violations));
      assert.equal(hits, 0, "the request never left the page");
    } finally {
      server.close();
    }
  });
});
