// The bridge the shell installs (src/shell/bridgeScript.js), run as the shell
// runs it: its placeholders filled in, in a page whose fetch answers as the
// command channel does.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { runInThisContext } from "node:vm";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { MarlunBridge, ShellEvent } from "../src/shell/bridge";

const SCRIPT = readFileSync(join(import.meta.dirname, "../src/shell/bridgeScript.js"), "utf8");

interface Posted {
  url: string;
  method: string;
  body: string;
}

let posted: Posted[] = [];
let answer: (url: string) => Promise<Response>;
// The page the script is installed in: its fetch answers as the channel does.
let page: { fetch: (url: string, init: RequestInit) => Promise<Response>; __MARLUN__?: MarlunBridge };

const KEY = "0123456789abcdef0123456789abcdef";

function install(relay: string): MarlunBridge {
  const text = SCRIPT.replaceAll("__WEBVIEW_LABEL__", JSON.stringify("side-1"))
    .replaceAll("__WINDOW_LABEL__", JSON.stringify("win-1"))
    .replaceAll("__MEDIA_RELAY__", JSON.stringify(relay))
    .replaceAll("__SCHEME_KEY__", JSON.stringify(KEY));
  page = {
    fetch: (url, init) => {
      posted.push({ url, method: String(init.method), body: init.body as string });
      return answer(url);
    },
  };
  // The shell runs it as a plain script; here `window` is the page above.
  const run = runInThisContext(`(function (window) {\n${text}\n})`) as (window: unknown) => void;
  run(page);
  if (!page.__MARLUN__) throw new Error("no bridge installed");
  return page.__MARLUN__;
}

beforeEach(() => {
  posted = [];
  answer = () => Promise.resolve(new Response('{"ok":null}'));
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe("the shell's bridge script", () => {
  test("carries the labels it was given and cannot be replaced by the page", () => {
    const b = install("");
    expect(b.webviewLabel).toBe("side-1");
    expect(b.windowLabel).toBe("win-1");
    expect(Object.isFrozen(b)).toBe(true);
    expect(() => {
      (page as { __MARLUN__?: unknown }).__MARLUN__ = {};
    }).toThrow();
    expect(page.__MARLUN__).toBe(b);
  });

  test("a call is a POST of the arguments to the command channel; ok resolves, err rejects with its value", async () => {
    const b = install("");
    answer = (url) =>
      Promise.resolve(new Response(url.endsWith("item_detail") ? '{"ok":{"id":7}}' : '{"err":"Command x not found"}'));
    await expect(b.invoke("item_detail", { id: 7, lib: "k" })).resolves.toEqual({ id: 7 });
    await expect(b.invoke("plugin:window|close")).rejects.toBe("Command x not found");
    expect(posted).toEqual([
      { url: "ipc://localhost/item_detail", method: "POST", body: '{"id":7,"lib":"k"}' },
      { url: "ipc://localhost/plugin%3Awindow%7Cclose", method: "POST", body: "{}" },
    ]);
  });

  test("an answer that is not JSON, and arguments that cannot be written, reject", async () => {
    const b = install("");
    answer = () => Promise.resolve(new Response("", { status: 403 }));
    await expect(b.invoke("item_detail", {})).rejects.toBe("HTTP 403");
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    await expect(b.invoke("item_detail", cyclic)).rejects.toBe("malformed command call");
  });

  test("events reach their listeners until each ends its subscription; a throwing listener stops no other", () => {
    const b = install("");
    const seen: ShellEvent[] = [];
    vi.spyOn(console, "error").mockImplementation(() => {});
    const stopThrow = b.listen("scan-done", () => {
      throw new Error("listener");
    });
    const stop = b.listen("scan-done", (e) => seen.push(e));
    const emit = (b as unknown as { __emit: (name: string, payload: unknown) => void }).__emit;
    emit("scan-done", { folderId: 7 });
    emit("scan-progress", { folderId: 7, seen: 1 });
    stop();
    stopThrow();
    emit("scan-done", { folderId: 8 });
    expect(seen).toEqual([{ event: "scan-done", payload: { folderId: 7 } }]);
  });

  test("players get the media relay's address; pictures their own scheme with the view's key", () => {
    expect(install("http://127.0.0.1:4000/tok/").convertFileSrc?.("a b", "stream")).toBe(
      "http://127.0.0.1:4000/tok/a%20b",
    );
    const bare = install("");
    expect(bare.convertFileSrc?.("42", "stream")).toBe("media://localhost/42");
    expect(bare.convertFileSrc?.("42", "thumb")).toBe(`thumb://localhost/${KEY}/42`);
    expect(bare.convertFileSrc?.("/a b/é#1.jpg", "preview")).toBe(`preview://localhost/${KEY}/%2Fa%20b%2F%C3%A9%231.jpg`);
  });

  test("offers exactly the window and dialog operations the page's side declares", async () => {
    // Every member of MarlunBridge's window and dialog, once: a member added
    // to either side alone fails here or in the type check.
    const windowOps: Record<keyof NonNullable<MarlunBridge["window"]>, string> = {
      close: "plugin:window|close",
      startDragging: "plugin:window|start_dragging",
      setSize: "plugin:window|set_size",
      setZoom: "plugin:webview|set_webview_zoom",
      isFullscreen: "plugin:window|is_fullscreen",
      setFullscreen: "plugin:window|set_fullscreen",
      setAlwaysOnTop: "plugin:window|set_always_on_top",
      toggleMaximize: "plugin:window|internal_toggle_maximize",
    };
    const dialogOps: Record<keyof NonNullable<MarlunBridge["dialog"]>, string> = {
      open: "plugin:dialog|open",
      save: "plugin:dialog|save",
    };
    const b = install("");
    expect(Object.keys(b.window ?? {}).sort()).toEqual(Object.keys(windowOps).sort());
    expect(Object.keys(b.dialog ?? {}).sort()).toEqual(Object.keys(dialogOps).sort());
    const ops = { ...b.window, ...b.dialog } as Record<string, (...args: unknown[]) => Promise<unknown>>;
    for (const name of Object.keys({ ...windowOps, ...dialogOps })) await ops[name]();
    expect(posted.map((p) => p.url)).toEqual(
      Object.values({ ...windowOps, ...dialogOps }).map((c) => "ipc://localhost/" + encodeURIComponent(c)),
    );
  });
});
