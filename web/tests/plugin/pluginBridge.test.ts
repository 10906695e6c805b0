// The bridge a plugin's page gets (src/plugin/pluginBridge.js), run as the
// shell runs it in a page whose fetch answers as the command channel does.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { runInThisContext } from "node:vm";
import { beforeEach, describe, expect, test, vi } from "vitest";
import { PLUGIN_METHODS } from "../../src/api/generated/pluginMethods";

// With the method list the host writes in from the plugin API's rows.
const RAW = readFileSync(join(import.meta.dirname, "../../src/plugin/pluginBridge.js"), "utf8");
const SCRIPT = RAW.replace("var METHODS = [];", `var METHODS = ${JSON.stringify(PLUGIN_METHODS)};`);

type Method = (...args: unknown[]) => Promise<unknown>;
type Group = Record<string, Method>;
interface Quarn {
  [group: string]: Group | ((name: string, fn: unknown) => void);
  on: (name: string, fn: unknown) => void;
  off: (name: string, fn: unknown) => void;
}
interface Page {
  top?: Page;
  fetch?: (url: string, init: RequestInit) => Promise<Response>;
  quarn?: Quarn;
  __quarnEvent?: (message: unknown) => void;
}

let posted: { url: string; body: string }[] = [];
let answer: () => Promise<Response>;

function page(withFetch = true): Page {
  const p: Page = {};
  p.top = p;
  if (withFetch)
    p.fetch = (url, init) => {
      posted.push({ url, body: init.body as string });
      return answer();
    };
  return p;
}

function install(p: Page, inspector = false): Page {
  const text = inspector ? SCRIPT.replace("var INSPECTOR = false;", "var INSPECTOR = true;") : SCRIPT;
  expect(text).not.toBe(inspector ? SCRIPT : "");
  const run = runInThisContext(`(function (window) {\n${text}\n})`) as (window: unknown) => void;
  run(p);
  return p;
}

function api(p: Page): Quarn {
  if (!p.quarn) throw new Error("no bridge installed");
  return p.quarn;
}
function group(p: Page, name: string): Group {
  return api(p)[name] as Group;
}

beforeEach(() => {
  posted = [];
  answer = () => Promise.resolve(new Response('{"ok":null}'));
});

describe("the plugin page's bridge", () => {
  test("lists its groups in order, the window group only outside the inspector", () => {
    const keys = ["app", "items", "comments", "folders", "tags", "files", "ui", "storage", "on", "off"];
    expect(Object.keys(api(install(page())))).toEqual([...keys, "window"]);
    expect(Object.keys(api(install(page(), true)))).toEqual(keys);
    expect(Object.keys(group(install(page()), "window"))).toEqual(["show", "hide", "close", "setTitle"]);
    expect(Object.keys(group(install(page()), "storage"))).toEqual(["get", "set", "remove"]);
  });

  test("is frozen and cannot be replaced", () => {
    const p = install(page());
    const q = api(p);
    expect(Object.isFrozen(q)).toBe(true);
    for (const name of ["app", "items", "files", "ui", "storage", "window"]) expect(Object.isFrozen(q[name])).toBe(true);
    const info = group(p, "app").info;
    expect(Reflect.set(group(p, "app"), "info", () => 1)).toBe(false);
    expect(group(p, "app").info).toBe(info);
    expect(Reflect.set(q, "items", {})).toBe(false);
    expect(Reflect.set(p, "quarn", {})).toBe(false);
    expect(Reflect.deleteProperty(p, "quarn")).toBe(false);
    expect(Reflect.set(p, "__quarnEvent", () => {})).toBe(false);
    expect(p.quarn).toBe(q);
    expect(Object.keys(p)).not.toContain("quarn");
  });

  test("sends each method as plugin_call with every argument in order", async () => {
    const p = install(page());
    answer = () => Promise.resolve(new Response('{"ok":{"version":"1"}}'));
    await expect(group(p, "app").info()).resolves.toEqual({ version: "1" });
    await group(p, "items").get(1, 2);
    await group(p, "window").setTitle("t");
    expect(posted.map((c) => c.url)).toEqual(Array(3).fill("ipc://localhost/plugin_call"));
    expect(posted.map((c) => JSON.parse(c.body) as unknown)).toEqual([
      { method: "app.info", args: [] },
      { method: "items.get", args: [1, 2] },
      { method: "window.setTitle", args: ["t"] },
    ]);
  });

  test("rejects with the host's error object, and answers bytes as an ArrayBuffer", async () => {
    const p = install(page());
    answer = () => Promise.resolve(new Response('{"err":{"code":"permissionDenied","message":"files.read"}}'));
    await expect(group(p, "files").read(1, 0, 4)).rejects.toEqual({ code: "permissionDenied", message: "files.read" });
    answer = () =>
      Promise.resolve(
        new Response(new Uint8Array([1, 2, 3]), { headers: { "Content-Type": "application/octet-stream" } }),
      );
    const bytes = await group(p, "files").read(1, 0, 3);
    expect(bytes).toBeInstanceOf(ArrayBuffer);
    expect([...new Uint8Array(bytes as ArrayBuffer)]).toEqual([1, 2, 3]);
    answer = () => Promise.reject(new Error("load failed"));
    await expect(group(p, "app").info()).rejects.toEqual({ code: "core", message: "load failed" });
  });

  test("without the command channel every method rejects and nothing is sent", async () => {
    const p = install(page(false));
    await expect(group(p, "app").info()).rejects.toEqual({ code: "core", message: "IPC unavailable" });
    await expect(group(p, "storage").set("k", "v")).rejects.toEqual({ code: "core", message: "IPC unavailable" });
    expect(posted).toEqual([]);
  });

  test("is not installed in a frame, nor twice", () => {
    const framed = page();
    framed.top = page();
    expect(install(framed).quarn).toBeUndefined();
    const p = install(page());
    const first = p.quarn;
    expect(() => install(p)).not.toThrow();
    expect(p.quarn).toBe(first);
  });

  test("delivers events to the handlers of that name, in order, with on and off", () => {
    const p = install(page());
    const q = api(p);
    const seen: string[] = [];
    const a = (x: unknown) => seen.push(`a:${JSON.stringify(x)}`);
    const b = () => seen.push("b");
    q.on("selectionChanged", a);
    q.on("selectionChanged", a);
    q.on("selectionChanged", b);
    q.on("selectionChanged", "not a function");
    p.__quarnEvent?.({ name: "selectionChanged", payload: [1, 2] });
    expect(seen).toEqual(["a:[1,2]", "a:[1,2]", "b"]);
    seen.length = 0;
    q.off("selectionChanged", a);
    p.__quarnEvent?.({ name: "selectionChanged", payload: null });
    expect(seen).toEqual(["b"]);
    p.__quarnEvent?.(undefined);
    p.__quarnEvent?.({ name: "other", payload: 1 });
    expect(seen).toEqual(["b"]);
  });

  test("a handler's own off counts from the next event, and a throwing handler stops no other", () => {
    const p = install(page());
    const q = api(p);
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    let runs = 0;
    const once = () => {
      runs += 1;
      q.off("pluginShow", once);
    };
    const late = vi.fn();
    q.on("pluginShow", () => {
      throw new Error("boom");
    });
    q.on("pluginShow", once);
    q.on("pluginShow", late);
    p.__quarnEvent?.({ name: "pluginShow", payload: null });
    p.__quarnEvent?.({ name: "pluginShow", payload: null });
    expect(runs).toBe(1);
    expect(late).toHaveBeenCalledTimes(2);
    expect(error).toHaveBeenCalledTimes(2);
    error.mockRestore();
  });

  test("an event named after an object member reaches only its own handlers", () => {
    const p = install(page());
    const q = api(p);
    for (const name of ["toString", "constructor", "__proto__", "hasOwnProperty"])
      expect(() => p.__quarnEvent?.({ name, payload: null })).not.toThrow();
    const fn = vi.fn();
    q.on("toString", fn);
    p.__quarnEvent?.({ name: "toString", payload: 7 });
    expect(fn).toHaveBeenCalledWith(7);
  });
});
