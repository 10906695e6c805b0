// A plugin written by the test, approved and run through the plugin manager's
// commands: its window's page reaches the plugin API through its own bridge and
// reports through ui.notify, and what a hostile page would try fails.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { after, before, describe, test } from "node:test";
import { join } from "node:path";
import { App } from "./lib/app.mjs";
import { addScannedFolder, currentKey, until, writePhotos } from "./lib/page.mjs";
import { windowsNamed } from "./lib/x11.mjs";

// Each step is told as it starts ("step …"), so a page that stops names where,
// and one that throws says what.
const PROBE = `(async () => {
  const q = window.quarn;
  const step = (name) => q.ui.notify('step ' + name);
  await step('start');
  const out = { keys: Object.keys(q), appBridge: typeof window.__MARLUN__ };
  await step('info');
  try { out.info = await q.app.info(); } catch (e) { out.info = e; }
  try { document.createElement('IFRAME'); out.iframe = 'made'; } catch (e) { out.iframe = e.name; }
  const holder = document.createElement('div');
  holder.innerHTML = '<iframe src="index.html"></iframe><object></object>';
  document.body.append(holder);
  await new Promise((r) => setTimeout(r, 50));
  out.framesLeft = document.querySelectorAll('iframe, object').length;
  const status = async (url, init) => {
    try { const r = await fetch(url, init); return r.status + ' ' + (await r.text()).slice(0, 80); }
    catch (e) { return 'failed'; }
  };
  await step('fetches');
  out.web = await status('https://example.com/');
  out.otherPlugin = await status('qplugin://e2e.other/index.html');
  out.thumb = await status('thumb://localhost/1?s=512&l=x');
  out.forged = await status('ipc://localhost/list_libraries', { method: 'POST', body: '{}' });
  out.opened = window.open('https://example.com/');
  out.rtc = typeof RTCPeerConnection;
  await step('permissions');
  try { await q.items.getSelected(); out.selected = 'allowed'; } catch (e) { out.selected = e.code + ' ' + e.message; }
  try { await q.storage.set('k', 1); out.stored = await q.storage.get('k'); } catch (e) { out.stored = e; }
  await step('round trips');
  // The round trip of app.info through the real shell and dispatcher, reported, not judged.
  const t = [];
  for (let i = 0; i < 200; ++i) { const s = performance.now(); await q.app.info(); t.push(performance.now() - s); }
  t.sort((a, b) => a - b);
  // Rounded: a notification holds at most 500 characters, and a difference of
  // two clock readings such as 1.9999999999999716 made the note too long.
  out.roundTripMs = [t[100], t[197]].map((ms) => Math.round(ms * 10) / 10);
  await q.ui.notify(JSON.stringify(out));
})().catch((e) => window.quarn.ui.notify('step failed: ' + JSON.stringify(e)));`;

// Where each of the program's threads stands, for a page that stopped: the
// frames of our own code, with each thread's name.
function programThreads(app) {
  const program = spawnSync("pgrep", ["-P", String(app.driver.pid), "-f", "marlun-studio"], { encoding: "utf8", timeout: 30_000 }).stdout.trim();
  if (!program) return "(no program)";
  const gdb = spawnSync("gdb", ["-p", program.split("\n")[0], "-batch", "-ex", "thread apply all bt 25"], { encoding: "utf8", timeout: 60_000 });
  if (gdb.error) return `(gdb: ${gdb.error.message})`;
  const out = [];
  for (const block of gdb.stdout.split(/\n(?=Thread \d+ )/)) {
    const [head, ...frames] = block.split("\n");
    if (!head.startsWith("Thread ")) continue;
    const ours = frames
      .filter((l) => /marlun::/.test(l) && !/__invoke|_S_invoke|mofunc|Threads::run/.test(l))
      .map((l) => l.replace(/^#\d+\s+(0x\w+ in )?/, "  ").replace(/\(.*\) (\(\) )?at /, " at ").slice(0, 200));
    const main = head.startsWith("Thread 1 ");
    // Threads waiting for work, or for their next turn, say nothing.
    if (!main && (!ours.length || /ThreadPool::work|worker_loop|LifoPool|sleep_unless_stopped|run_loop/.test(ours[0]))) continue;
    const shown = main ? frames.slice(0, 14).map((l) => l.replace(/\(.*\) (\(\) )?at /, " at ").slice(0, 200)) : ours.slice(0, 8);
    out.push(head.replace(/\(Thread 0x\w+ /, "("), ...shown);
  }
  // Attaching may be refused (ptrace rules): gdb says why.
  if (!out.length) return `(gdb: ${gdb.stderr.trim().split("\n").slice(-3).join(" / ")})`;
  return out.join("\n").slice(-12000);
}

const manifest = (id, name) =>
  JSON.stringify({
    manifestVersion: 1,
    id,
    name,
    version: "1.0.0",
    permissions: ["notifications"],
    window: { entry: "index.html", width: 400, height: 300 },
  });

describe("a plugin's window", () => {
  let app;

  before(async () => {
    app = await App.start({
      files: {
        "plugins/e2e.probe/marlun-plugin.json": manifest("e2e.probe", "Probe"),
        "plugins/e2e.probe/index.html": '<!doctype html><html><body><p>probe</p><script src="app.js"></script></body></html>',
        "plugins/e2e.probe/app.js": PROBE,
        "plugins/e2e.other/marlun-plugin.json": manifest("e2e.other", "Other"),
        "plugins/e2e.other/index.html": "<!doctype html><p>secret</p>",
      },
    });
  });
  after(async () => {
    await app?.close();
  });

  test("runs after approval, uses its API and cannot reach past it", async () => {
    const listed = await app.invoke("list_plugins");
    assert.deepEqual(
      listed.ok?.map((p) => p.manifest.id),
      ["e2e.other", "e2e.probe"],
      JSON.stringify(listed),
    );
    assert.deepEqual(await app.invoke("run_plugin", { id: "e2e.probe" }), {
      err: "Plugin chưa bật hoặc chưa được duyệt quyền",
    });
    assert.deepEqual(await app.invoke("set_plugin_granted", { id: "e2e.probe", granted: true }), { ok: null });

    const heard = await app.run(`return await new Promise((resolve) => {
      const steps = [];
      const stop = window.__MARLUN__.listen('plugin-notify', (e) => {
        const text = String(e.payload?.text);
        if (text.startsWith('step failed: ')) {
          stop();
          return resolve({ steps, failed: text.slice(5) });
        }
        if (text.startsWith('step ')) return steps.push(text.slice(5));
        stop();
        resolve({ note: e.payload, steps });
      });
      setTimeout(() => resolve({ steps }), 20000);
      window.__MARLUN__.invoke('run_plugin', { id: 'e2e.probe' }).then(
        (r) => steps.push('run_plugin ' + JSON.stringify(r)),
        (e) => resolve({ steps, failed: String(e) }),
      );
    });`);
    assert.equal(heard.failed, undefined, `the probe's page failed: ${JSON.stringify(heard)}`);
    if (!heard.note) {
      const shown = await windowsNamed("Probe");
      assert.fail(
        `no plugin-notify from the probe's page: ${JSON.stringify(heard)}; windows named Probe: ${shown.length}\n` +
          `${app.output().slice(-3000)}\n--- the program's threads ---\n${programThreads(app)}`,
      );
    }
    const note = heard.note;
    assert.equal(note.pluginId, "e2e.probe");
    assert.equal(note.name, "Probe");
    const out = JSON.parse(note.text);
    console.log(`# plugin_call app.info round trip, ms [median, p99]: ${JSON.stringify(out.roundTripMs)}`);
    console.log(`# refused: ${JSON.stringify({ web: out.web, otherPlugin: out.otherPlugin, thumb: out.thumb, forged: out.forged })}`);
    assert.deepEqual(out.keys, ["app", "items", "comments", "folders", "tags", "files", "ui", "storage", "on", "off", "window"]);
    assert.equal(out.appBridge, "undefined");
    assert.equal(typeof out.info, "object", JSON.stringify(out.info));
    assert.equal(out.info.code, undefined, JSON.stringify(out.info));
    assert.equal(out.iframe, "NotSupportedError");
    assert.equal(out.framesLeft, 0);
    assert.equal(out.web, "failed");
    assert.ok(!out.otherPlugin.startsWith("200"), out.otherPlugin);
    assert.ok(!out.thumb.startsWith("200"), out.thumb);
    assert.ok(out.forged === "failed" || out.forged.includes("not allowed"), out.forged);
    assert.equal(out.opened, null);
    assert.equal(out.rtc, "undefined");
    assert.equal(out.selected, "permissionDenied items.read");
    assert.equal(out.stored, 1);

    // A second run brings the same window forward; stopping closes it.
    assert.deepEqual(await app.invoke("run_plugin", { id: "e2e.probe" }), { ok: null });
    assert.deepEqual(await app.invoke("stop_plugin", { id: "e2e.probe" }), { ok: null });
  });
});

// Says it runs until the main page hears it: the page may be up before anyone listens.
const SERVICE = `(async () => {
  for (let i = 0; i < 200; ++i) {
    await window.quarn.ui.notify('service ' + (window.quarn.window ? 'window' : 'none'));
    await new Promise((r) => setTimeout(r, 100));
  }
})();`;

describe("a plugin's service window", () => {
  let app;
  after(async () => {
    await app?.close();
  });

  test("opens again, unseen, when the program starts", async () => {
    const service = JSON.stringify({
      manifestVersion: 1,
      id: "e2e.svc",
      name: "Service",
      version: "1.0.0",
      permissions: ["notifications"],
      window: { entry: "svc.html", service: true },
    });
    app = await App.start({
      files: {
        "plugins/e2e.svc/marlun-plugin.json": service,
        "plugins/e2e.svc/svc.html": '<!doctype html><html><body><script src="svc.js"></script></body></html>',
        "plugins/e2e.svc/svc.js": SERVICE,
      },
    });
    assert.ok(Array.isArray((await app.invoke("list_plugins")).ok));
    assert.deepEqual(await app.invoke("set_plugin_granted", { id: "e2e.svc", granted: true }), { ok: null });
    const home = app.home;
    await app.close({ keep: true });
    app = await App.start({ home });
    const note = await app.run(`return await new Promise((resolve, reject) => {
      const stop = window.__MARLUN__.listen('plugin-notify', (e) => { stop(); resolve(e.payload); });
      setTimeout(() => reject(new Error('the service never spoke')), 20000);
    });`);
    assert.deepEqual(note, { pluginId: "e2e.svc", name: "Service", text: "service window" });
    // A run asks for the same service window, which stays as it is.
    assert.deepEqual(await app.invoke("run_plugin", { id: "e2e.svc" }), { ok: null });
    assert.deepEqual(await app.invoke("set_plugin_enabled", { id: "e2e.svc", enabled: false }), { ok: null });
  });
});

// A page whose file name is no address as it stands: the window opens on it,
// its relative script loads, and a window marked "multiple" is still one.
const ODD_ENTRY = "trang chủ/my page #1?50%.html";

describe("a plugin whose page name has spaces and signs", () => {
  let app;
  after(async () => {
    await app?.close();
  });

  test("opens that page, once", async () => {
    const odd = JSON.stringify({
      manifestVersion: 1,
      id: "e2e.odd",
      name: "Odd Names",
      version: "1.0.0",
      permissions: ["notifications"],
      window: { entry: ODD_ENTRY, width: 400, height: 300, multiple: true },
    });
    app = await App.start({
      files: {
        "plugins/e2e.odd/marlun-plugin.json": odd,
        [`plugins/e2e.odd/${ODD_ENTRY}`]: '<!doctype html><html><body><script src="run me.js"></script></body></html>',
        "plugins/e2e.odd/trang chủ/run me.js":
          "window.quarn.ui.notify(JSON.stringify({ path: decodeURIComponent(location.pathname), search: location.search, hash: location.hash }));",
      },
    });
    const listed = await app.invoke("list_plugins");
    assert.equal(listed.ok?.[0]?.error, null, JSON.stringify(listed));
    assert.equal(listed.ok[0].manifest.window.multiple, true);
    assert.deepEqual(await app.invoke("set_plugin_granted", { id: "e2e.odd", granted: true }), { ok: null });
    const heard = await app.run(`return await new Promise((resolve) => {
      const stop = window.__MARLUN__.listen('plugin-notify', (e) => { stop(); resolve({ note: e.payload }); });
      setTimeout(() => resolve({}), 20000);
      window.__MARLUN__.invoke('run_plugin', { id: 'e2e.odd' }).catch((e) => resolve({ failed: String(e) }));
    });`);
    assert.equal(heard.failed, undefined, JSON.stringify(heard));
    assert.ok(heard.note, `the page never spoke\n${app.output().slice(-3000)}`);
    assert.deepEqual(JSON.parse(heard.note.text), { path: "/" + ODD_ENTRY, search: "", hash: "" });
    // A second run brings that window forward; no second one opens.
    assert.deepEqual(await app.invoke("run_plugin", { id: "e2e.odd" }), { ok: null });
    await new Promise((r) => setTimeout(r, 1000));
    assert.equal((await windowsNamed("Odd Names")).length, 1);
    assert.deepEqual(await app.invoke("stop_plugin", { id: "e2e.odd" }), { ok: null });
  });
});

// Shows the first item's thumbnail and preview from the addresses the API
// gives, each as an <img> of the page, and says what each came to.
const PICTURES = `(async () => {
  const q = window.quarn;
  const shown = (src) => new Promise((done) => {
    const img = document.createElement('img');
    img.onload = () => done({ width: img.naturalWidth, height: img.naturalHeight });
    img.onerror = () => done({ failed: src });
    img.src = src;
    document.body.append(img);
  });
  try {
    const [item] = await q.items.query({ scope: { type: 'all' } });
    const thumb = await q.items.thumbnailUrl(item.id);
    const preview = await q.items.previewUrl(item.id);
    await q.ui.notify(JSON.stringify({ id: item.id, thumb: await shown(thumb), preview: await shown(preview) }));
  } catch (e) {
    await q.ui.notify('failed: ' + JSON.stringify(e));
  }
})();`;

describe("a plugin's page and the library's pictures", () => {
  let app;
  after(async () => {
    await app?.close();
  });

  test("shows an item's thumbnail and preview from the addresses the API gives", async () => {
    const pictures = JSON.stringify({
      manifestVersion: 1,
      id: "e2e.pics",
      name: "Pictures",
      version: "1.0.0",
      permissions: ["items.read", "notifications"],
      window: { entry: "index.html", width: 600, height: 400 },
    });
    app = await App.start({
      files: {
        "plugins/e2e.pics/marlun-plugin.json": pictures,
        "plugins/e2e.pics/index.html": '<!doctype html><html><body><script src="app.js"></script></body></html>',
        "plugins/e2e.pics/app.js": PICTURES,
      },
    });
    const folder = join(app.dirs.home, "Pictures", "e2e");
    await writePhotos(app, folder, [{ name: "photo.jpg", width: 1200, height: 800, seed: 3 }]);
    const { ids } = await addScannedFolder(app, await currentKey(app), folder, 1);
    assert.ok(Array.isArray((await app.invoke("list_plugins")).ok));
    assert.deepEqual(await app.invoke("set_plugin_granted", { id: "e2e.pics", granted: true }), { ok: null });
    const heard = await app.run(`return await new Promise((resolve) => {
      const stop = window.__MARLUN__.listen('plugin-notify', (e) => { stop(); resolve({ note: e.payload }); });
      setTimeout(() => resolve({}), 30000);
      window.__MARLUN__.invoke('run_plugin', { id: 'e2e.pics' }).catch((e) => resolve({ failed: String(e) }));
    });`);
    assert.equal(heard.failed, undefined, JSON.stringify(heard));
    assert.ok(heard.note, `the page never spoke\n${app.output().slice(-3000)}`);
    assert.ok(!heard.note.text.startsWith("failed"), heard.note.text);
    const out = JSON.parse(heard.note.text);
    assert.equal(out.id, ids["photo.jpg"]);
    for (const [what, got, most] of [["thumbnail", out.thumb, 512], ["preview", out.preview, 2560]]) {
      assert.equal(got.failed, undefined, `the ${what} did not load in the plugin's page: ${JSON.stringify(got)}`);
      assert.ok(got.width > 0 && got.height > 0, `the ${what} has a size: ${JSON.stringify(got)}`);
      assert.ok(got.width > got.height && Math.max(got.width, got.height) <= most, `the ${what} keeps its shape: ${JSON.stringify(got)}`);
    }
    assert.deepEqual(await app.invoke("stop_plugin", { id: "e2e.pics" }), { ok: null });
  });
});

// Says what the library holds when it opens and again at each libraryChanged,
// each note with the number of events heard so far.
const LIBRARY_VIEW = `(async () => {
  const q = window.quarn;
  let heard = 0;
  const tell = async (events) => {
    try {
      const items = await q.items.query({ scope: { type: 'all' } });
      await q.ui.notify(JSON.stringify({ events, names: items.map((i) => i.name).sort() }));
    } catch (e) {
      await q.ui.notify('failed: ' + JSON.stringify(e));
    }
  };
  q.on('libraryChanged', () => tell(++heard));
  await tell(0);
})();`;
// A page that may not read items: it must never hear of the library.
const BLIND_VIEW = `window.quarn.on('libraryChanged', () => window.quarn.ui.notify('heard libraryChanged'));
window.quarn.ui.notify('ready');`;

describe("plugin pages across a library switch", () => {
  let app;
  after(async () => {
    await app?.close();
  });

  test("a page that reads items is told and shows the other library's items; one that may not hears nothing", async () => {
    const page = (id, name, permissions) =>
      JSON.stringify({ manifestVersion: 1, id, name, version: "1.0.0", permissions, window: { entry: "index.html", width: 400, height: 300 } });
    app = await App.start({
      files: {
        "plugins/e2e.libview/marlun-plugin.json": page("e2e.libview", "Library View", ["items.read", "notifications"]),
        "plugins/e2e.libview/index.html": '<!doctype html><html><body><script src="app.js"></script></body></html>',
        "plugins/e2e.libview/app.js": LIBRARY_VIEW,
        "plugins/e2e.blind/marlun-plugin.json": page("e2e.blind", "Blind", ["notifications"]),
        "plugins/e2e.blind/index.html": '<!doctype html><html><body><script src="app.js"></script></body></html>',
        "plugins/e2e.blind/app.js": BLIND_VIEW,
      },
    });
    // Two libraries of one photo each; the first is open again at the end.
    const libraries = async () => (await app.invoke("list_libraries")).ok;
    const first = (await libraries()).find((l) => l.current);
    const one = join(app.dirs.home, "Pictures", "one");
    await writePhotos(app, one, [{ name: "first.jpg", width: 64, height: 48, seed: 1 }]);
    await addScannedFolder(app, first.key, one, 1);
    const other = await app.invoke("create_library", { name: "Other" });
    assert.ok(other.ok, JSON.stringify(other));
    assert.deepEqual(await app.invoke("switch_library", { path: other.ok.path }), { ok: null });
    const otherKey = (await libraries()).find((l) => l.current).key;
    assert.notEqual(otherKey, first.key);
    const two = join(app.dirs.home, "Pictures", "two");
    await writePhotos(app, two, [{ name: "second.jpg", width: 64, height: 48, seed: 2 }]);
    await addScannedFolder(app, otherKey, two, 1);
    assert.deepEqual(await app.invoke("switch_library", { path: first.path }), { ok: null });
    assert.equal((await libraries()).find((l) => l.current).key, first.key);

    for (const id of ["e2e.libview", "e2e.blind"]) {
      assert.ok(Array.isArray((await app.invoke("list_plugins")).ok));
      assert.deepEqual(await app.invoke("set_plugin_granted", { id, granted: true }), { ok: null });
    }
    await app.run(`window.__libraryNotes = [];
      window.__MARLUN__.listen('plugin-notify', (e) => window.__libraryNotes.push(e.payload));`);
    const notes = () => app.execute(`return window.__libraryNotes;`);
    const waitNotes = (what, pick) =>
      until(async () => pick(await notes()), what, 30_000).catch(async (e) => {
        throw new Error(`${e.message}: ${JSON.stringify(await notes())}\n${app.output().slice(-3000)}`);
      });
    for (const id of ["e2e.libview", "e2e.blind"]) assert.deepEqual(await app.invoke("run_plugin", { id }), { ok: null });
    const view = (n) => n.pluginId === "e2e.libview" && !n.text.startsWith("failed");
    await waitNotes("both pages up", (all) => all.some(view) && all.some((n) => n.pluginId === "e2e.blind" && n.text === "ready"));
    assert.deepEqual(JSON.parse((await notes()).find(view).text), { events: 0, names: ["first.jpg"] });

    // The switch alone, with nothing else changed in either library.
    assert.deepEqual(await app.invoke("switch_library", { path: other.ok.path }), { ok: null });
    const told = await waitNotes("the page told of the switch", (all) => all.filter(view).find((n) => JSON.parse(n.text).events > 0));
    assert.deepEqual(JSON.parse(told.text), { events: 1, names: ["second.jpg"] });
    // Nothing more comes of it: no second event, and the other page heard none.
    await new Promise((r) => setTimeout(r, 1500));
    const all = await notes();
    assert.deepEqual(all.filter((n) => n.pluginId === "e2e.libview").map((n) => JSON.parse(n.text).events), [0, 1], JSON.stringify(all));
    assert.deepEqual(all.filter((n) => n.pluginId === "e2e.blind").map((n) => n.text), ["ready"]);
    assert.equal(all.some((n) => n.text.startsWith("failed")), false, JSON.stringify(all));
  });
});
