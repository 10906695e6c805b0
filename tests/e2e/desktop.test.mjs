// The main window as the desktop sees it: the program's own icon at every
// size of its theme, and the window class its desktop entry names.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { readFileSync } from "node:fs";
import { promisify } from "node:util";
import { after, before, describe, test } from "node:test";
import { App } from "./lib/app.mjs";
import { until } from "./lib/page.mjs";
import { windowsNamed } from "./lib/x11.mjs";

const run = promisify(execFile);
const ENTRY = new URL("../../app/context/icon/com.marlun.quarn.desktop.in", import.meta.url);

async function xprop(id, ...args) {
  const { stdout } = await run("xprop", ["-id", id, ...args], { timeout: 30_000, maxBuffer: 64 * 1024 * 1024 });
  return stdout;
}

// _NET_WM_ICON is width, height and that many pixels (ARGB), image after
// image: the sides of each, and whether any pixel of each is opaque.
function icons(text) {
  const numbers = text.slice(text.indexOf("=") + 1).split(",").map((n) => Number(n.trim()));
  const out = [];
  for (let at = 0; at + 2 <= numbers.length; ) {
    const [width, height] = numbers.slice(at, at + 2);
    const pixels = numbers.slice(at + 2, at + 2 + width * height);
    out.push({ width, height, opaque: pixels.some((p) => p >>> 24 === 0xff) });
    at += 2 + width * height;
  }
  return out;
}

describe("the main window on the desktop", () => {
  let app;
  before(async () => {
    app = await App.start();
  });
  after(async () => {
    await app?.close();
  });

  test("carries the program's icon and the window class of its desktop entry", async () => {
    const [id] = await until(async () => {
      const found = await windowsNamed("Marlun Studio");
      return found.length > 0 ? found : null;
    }, "the main window");
    const shown = icons(await xprop(id, "-notype", "32c", "_NET_WM_ICON"));
    assert.deepEqual(
      shown.map((i) => `${i.width}x${i.height}`),
      ["16x16", "24x24", "32x32", "48x48", "64x64", "128x128", "256x256"],
    );
    assert.ok(shown.every((i) => i.opaque), "every size has its picture");
    // WM_CLASS is the instance, then the class; the desktop matches the entry's
    // StartupWMClass against the instance.
    const wmClass = /WM_CLASS = "([^"]*)", "([^"]*)"/.exec(await xprop(id, "-notype", "WM_CLASS"));
    assert.ok(wmClass, "the window has a class");
    const startup = /^StartupWMClass=(.*)$/m.exec(readFileSync(ENTRY, "utf8"))?.[1];
    assert.equal(wmClass[1], startup);
  });
});
