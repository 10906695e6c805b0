// Pins in the real application under a window manager: two pins at once are
// frameless windows above the others and off the taskbar; a 4 px drag moves
// one; a drag on its grip then resizes it; opacity 60 fades it; the
// presentation goes full screen and back, and keeps a full screen it found; the main window stays on top;
// Ctrl+O opens an item window that Escape closes; deleting a pinned file
// closes its window.
// e2e-rerun-when: beside other files on a loaded machine, the window manager now and then takes no pointer drag within the test's time
import assert from "node:assert/strict";
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { mkdirSync, unlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { App } from "./lib/app.mjs";
import { ownDisplay } from "./lib/display.mjs";
import { encodePictures } from "./lib/page.mjs";
import { have } from "./lib/x11.mjs";

const tools = ["openbox", "xprop", "xdotool"].filter((t) => !have(t));

const x = (...args) => execFileSync(args[0], args.slice(1), { encoding: "utf8", timeout: 30_000 });

// The windows by their title. xdotool also fails when a window closes while
// it walks the tree (BadWindow): that is asked again, never taken as none.
function windowsNamed(title) {
  for (let i = 0; ; i++) {
    const r = spawnSync("xdotool", ["search", "--name", `^${title}$`], { encoding: "utf8", timeout: 30_000 });
    if (r.status === 0) return r.stdout.split("\n").filter(Boolean);
    if (!/X Error/.test(r.stderr) || i === 20) return [];
  }
}

async function until(check, what, timeout = 30_000) {
  const end = Date.now() + timeout;
  while (Date.now() < end) {
    const got = await check();
    if (got) return got;
    await sleep(100);
  }
  assert.fail(`timed out waiting for ${what}`);
}

function geometry(id) {
  const out = x("xdotool", "getwindowgeometry", "--shell", id);
  const get = (k) => Number(new RegExp(`${k}=(-?\\d+)`).exec(out)[1]);
  return { x: get("X"), y: get("Y"), w: get("WIDTH"), h: get("HEIGHT") };
}

describe("pins", { skip: tools.length ? `missing ${tools.join(", ")}` : false }, () => {
  let app;
  let wm;
  let photos;
  let key16;
  const ids = {};
  const press = (code, k, mods = {}) =>
    app.execute(`window.dispatchEvent(new KeyboardEvent("keydown", { code: ${JSON.stringify(code)}, key: ${JSON.stringify(k)},
      ctrlKey: ${!!mods.ctrl}, shiftKey: ${!!mods.shift}, altKey: ${!!mods.alt}, bubbles: true, cancelable: true })); return true;`);

  // Runs `body` with WebDriver on the page of the pin titled `title`, then back on the main window.
  async function onPinPage(title, body) {
    const main = await app.command("GET", "/window");
    try {
      await until(async () => {
        for (const handle of await app.command("GET", "/window/handles")) {
          await app.command("POST", "/window", { handle });
          if ((await app.execute(`return document.title;`).catch(() => "")) === title) return true;
        }
        return false;
      }, `the page of the pin ${title}`);
      await body();
    } finally {
      await app.command("POST", "/window", { handle: main });
    }
  }

  before(async () => {
    // The program, openbox, xdotool and xprop all follow this process's DISPLAY.
    await ownDisplay();
    wm = spawn("openbox", ["--sm-disable"], { stdio: "ignore" });
    app = await App.start({
      setup(dirs) {
        photos = join(dirs.home, "Pictures", "pins");
        mkdirSync(photos, { recursive: true });
      },
    });
    const [red, blue] = await encodePictures(app, [
      { width: 600, height: 400, colour: "#c0392b" },
      { width: 400, height: 600, colour: "#2980b9" },
    ]);
    writeFileSync(join(photos, "red.jpg"), red);
    writeFileSync(join(photos, "blue.jpg"), blue);
    key16 = (await app.invoke("list_libraries")).ok.find((l) => l.current).key;
    const added = await app.invoke("add_folder", { path: photos });
    assert.ok(added.ok, JSON.stringify(added));
    let listed;
    for (let i = 0; i < 300; i++) {
      listed = await app.invoke("list_items", { lib: key16, folderId: added.ok.id, sort: "name", asc: true, offset: 0, limit: 10 });
      if (listed.ok?.length === 2) break;
      await sleep(100);
    }
    for (const item of listed.ok) ids[item.name] = item.id;
  });
  after(async () => {
    await app?.close();
    wm?.kill();
  });

  test("two pins float above the others, frameless and off the taskbar", async () => {
    const opened = await app.invoke("pin_items", { lib: key16, ids: [ids["red.jpg"], ids["blue.jpg"]] });
    assert.deepEqual(opened, { ok: 2 });
    const red = await until(() => windowsNamed("red.jpg")[0], "the red pin's window");
    const blue = await until(() => windowsNamed("blue.jpg")[0], "the blue pin's window");
    for (const id of [red, blue]) {
      const state = await until(() => {
        const s = x("xprop", "-id", id, "_NET_WM_STATE");
        return /ABOVE/.test(s) && /SKIP_TASKBAR/.test(s) ? s : null;
      }, "the window manager's state");
      assert.match(state, /_NET_WM_STATE_ABOVE/);
      assert.match(state, /_NET_WM_STATE_SKIP_TASKBAR/);
      assert.match(x("xprop", "-id", id, "_MOTIF_WM_HINTS"), /0x2, 0x0, 0x0/, "no decorations");
    }
    // 40 % of the 1600 × 1000 screen: 600 × 400 fits as 600 × 400, 400 × 600 as 267 × 400.
    const g = geometry(red);
    assert.equal(g.w, 600);
    assert.equal(g.h, 400);
    assert.equal(geometry(blue).h, 400);
  });

  test("a 4 px drag on a fitted pin moves its window", async () => {
    // A press reaches the page's handlers only once the pin shows its picture.
    await onPinPage("blue.jpg", () =>
      until(
        () => app.execute(`const img = document.querySelector('[data-testid="pin-picture"]'); return !!img && img.complete && img.naturalWidth > 0;`),
        "the blue pin's picture",
      ),
    );
    // The later pin lies on top of the earlier one's middle.
    const top = windowsNamed("blue.jpg")[0];
    const start = geometry(top);
    const cx = start.x + Math.round(start.w / 2);
    const cy = start.y + Math.round(start.h / 2);
    x("xdotool", "mousemove", String(cx), String(cy));
    await sleep(200);
    x("xdotool", "mousedown", "1");
    await sleep(150);
    x("xdotool", "mousemove", String(cx + 4), String(cy));
    // The page asks the shell for the window drag; keep the button down and
    // moving until the window manager has taken it, however loaded the machine.
    const movedFrom = () => {
      const g = geometry(top);
      return g.x !== start.x || g.y !== start.y ? g : null;
    };
    let moved = null;
    const end = Date.now() + 30_000;
    for (let i = 1; !moved && Date.now() < end; i++) {
      x("xdotool", "mousemove", String(cx + 4 + (i % 100) * 2), String(cy + (i % 100)));
      await sleep(30);
      if (i >= 80) moved = movedFrom();
    }
    x("xdotool", "mouseup", "1");
    moved = await until(movedFrom, "the pin to move", 10_000);
    assert.ok(moved.x > start.x, `moved right: ${start.x} → ${moved.x}`);
  });

  test("a drag on the grip resizes the pin's window", async () => {
    // Right after the move above, whose release the window manager kept: the
    // first press after it must still reach the page.
    const top = windowsNamed("blue.jpg")[0];
    const start = geometry(top);
    await onPinPage("blue.jpg", async () => {
      // The grip takes the pointer only once the pointer has come over the
      // pin: from outside it, then onto the grip.
      const gx = start.x + start.w - 6;
      const gy = start.y + start.h - 6;
      x("xdotool", "mousemove", String(start.x > 60 ? start.x - 40 : start.x + start.w + 40), String(gy));
      await sleep(100);
      x("xdotool", "mousemove", String(gx - 30), String(gy - 30));
      await sleep(100);
      x("xdotool", "mousemove", String(gx), String(gy));
      await app.waitFor(
        `document.querySelector(".pin-frame.is-hover") && document.elementFromPoint(innerWidth - 6, innerHeight - 6)?.dataset.testid === "pin-grip"`,
        { what: "the grip under the pointer", state: `[innerWidth, innerHeight, document.querySelector(".pin-frame").className]` },
      );
      const inner = await app.execute(`return [innerWidth, innerHeight];`);
      x("xdotool", "mousedown", "1");
      try {
        for (let i = 1; i <= 20; i++) {
          x("xdotool", "mousemove", String(gx + i * 4), String(gy + i * 3));
          await sleep(20);
        }
        // The last move's size, whatever frames a loaded machine dropped on the way.
        let last;
        const grown = await until(() => {
          last = geometry(top);
          return last.w === start.w + 80 && last.h === start.h + 60 ? last : null;
        }, `the window at ${start.w + 80} × ${start.h + 60} (was ${start.w} × ${start.h})`, 15_000).catch(async (e) => {
          assert.fail(`${e.message}: ${JSON.stringify(last)}, page ${JSON.stringify(await app.execute(`return [innerWidth, innerHeight];`))}`);
        });
        assert.deepEqual([grown.x, grown.y], [start.x, start.y], "its corner stays");
      } finally {
        x("xdotool", "mouseup", "1");
      }
      await app.waitFor(`innerWidth === ${inner[0] + 80} && innerHeight === ${inner[1] + 60}`, {
        what: "the page at its new size",
        state: `[innerWidth, innerHeight]`,
      });
    });
  });

  test("opacity 60 fades the pin's page; the window itself is left alone", async () => {
    const top = windowsNamed("blue.jpg")[0];
    await onPinPage("blue.jpg", async () => {
      const set = await app.execute(
        `const el = document.querySelector('[data-testid="pin-opacity"]');
         Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, "60");
         el.dispatchEvent(new Event("input", { bubbles: true }));
         el.dispatchEvent(new Event("change", { bubbles: true }));
         return el.value;`,
      );
      assert.equal(set, "60");
      // The back end answers null on this platform, so the page draws the pin see-through itself.
      await app.waitFor(`getComputedStyle(document.querySelector('[data-testid="pin-frame"]')).opacity === "0.6"`, {
        what: "the pin at 60 %",
        state: `getComputedStyle(document.querySelector('[data-testid="pin-frame"]')).opacity`,
      });
      assert.match(await app.execute(`return document.querySelector('[data-testid="pin-opacity"]').title;`), / 60%$/);
    });
    assert.match(x("xprop", "-id", top, "_NET_WM_WINDOW_OPACITY"), /not found/, "no window opacity set by the shell");
  });

  test("presentation: F5 full screen, arrows move, Esc leaves full screen", async () => {
    await app.execute(`document.activeElement?.blur(); return true;`);
    await press("F5", "F5");
    await app.waitFor(`!!document.querySelector('[data-testid="presentation"]')`, { what: "the presentation" });
    await until(async () => (await app.execute(`return window.__MARLUN__.window.isFullscreen();`)) === true, "full screen");
    const pos = () => app.execute(`return document.querySelector('[data-testid="pres-position"]').textContent;`);
    await press("ArrowLeft", "ArrowLeft");
    assert.match(await pos(), /^2 \/ 2$/);
    await press("ArrowRight", "ArrowRight");
    assert.match(await pos(), /^1 \/ 2$/);
    await press("Escape", "Escape");
    await until(async () => (await app.execute(`return window.__MARLUN__.window.isFullscreen();`)) === false, "full screen left");
  });

  test("presentation: started in full screen, the window stays full screen after Esc", async () => {
    const fullscreen = () => app.execute(`return window.__MARLUN__.window.isFullscreen();`);
    await app.execute(`window.__MARLUN__.window.setFullscreen(true); return true;`);
    await until(async () => (await fullscreen()) === true, "full screen before the presentation");
    await app.execute(`document.activeElement?.blur(); return true;`);
    await press("F5", "F5");
    await app.waitFor(`!!document.querySelector('[data-testid="presentation"]')`, { what: "the presentation" });
    await press("Escape", "Escape");
    await app.waitFor(`!document.querySelector('[data-testid="presentation"]')`, { what: "the presentation closed" });
    // A request to leave full screen made on closing travels before these questions.
    assert.equal(await fullscreen(), true);
    assert.equal(await fullscreen(), true);
    await app.execute(`window.__MARLUN__.window.setFullscreen(false); return true;`);
    await until(async () => (await fullscreen()) === false, "full screen left at the end");
  });

  test("on top keeps the main window above the others", async () => {
    await press("KeyT", "T", { shift: true });
    await until(() => windowsNamed("Marlun Studio").length > 0, "the main window");
    const above = () => windowsNamed("Marlun Studio").filter((id) => /ABOVE/.test(x("xprop", "-id", id, "_NET_WM_STATE")));
    await until(() => above().length === 1, "the main window above");
    await press("KeyT", "T", { shift: true });
    await until(() => above().length === 0, "the main window no longer above");
  });

  test("Ctrl+O opens the focused item in a window of its own; Esc closes it", async () => {
    const named = () => [...windowsNamed("red.jpg"), ...windowsNamed("blue.jpg")];
    const before = new Set(named());
    const main = await app.command("GET", "/window");
    const pages = new Set(await app.command("GET", "/window/handles"));
    await app.execute(`document.activeElement?.blur(); return true;`);
    await press("ArrowRight", "ArrowRight"); // no focus yet: the first item
    await press("KeyO", "o", { ctrl: true });
    const item = await until(() => named().find((id) => !before.has(id)) ?? null, "the item window");
    assert.doesNotMatch(x("xprop", "-id", item, "_NET_WM_STATE"), /ABOVE/, "an ordinary window, not a pin");
    const page = await until(
      async () => (await app.command("GET", "/window/handles")).find((h) => !pages.has(h)) ?? null,
      "the item window's page",
    );
    const closed = () => !named().includes(item);
    try {
      await app.command("POST", "/window", { handle: page });
      await app.waitFor(`!!document.querySelector('[data-testid="item-stage"]')`, { what: "the item window's stage" });
      // Keys must come through the X server's test extension to the focused
      // window: GTK drops the synthetic events of `xdotool key --window`. A
      // loaded window manager may hand the focus over late, so the key goes
      // only once the page holds it, and again until the window is gone.
      for (let i = 0; i < 10 && !closed(); i++) {
        x("xdotool", "windowactivate", "--sync", item);
        const focused = await until(
          async () => closed() || (await app.execute(`return document.hasFocus();`).catch(() => false)),
          "the item window's focus",
          10_000,
        ).catch(() => false);
        if (focused && !closed()) x("xdotool", "key", "Escape");
        const end = Date.now() + 3_000;
        while (Date.now() < end && !closed()) await sleep(100);
      }
      await until(closed, "the item window closed");
    } finally {
      await app.command("POST", "/window", { handle: main });
    }
    assert.equal(windowsNamed("red.jpg").length + windowsNamed("blue.jpg").length, 2, "both pins stay open");
  });

  test("deleting a pinned file closes its window", async () => {
    unlinkSync(join(photos, "red.jpg"));
    await until(() => windowsNamed("red.jpg").length === 0, "the red pin to close", 15_000);
    assert.equal(windowsNamed("blue.jpg").length, 1, "the other pin stays");
  });
});
