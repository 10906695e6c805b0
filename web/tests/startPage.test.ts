import { afterEach, expect, test, vi } from "vitest";
import { FIRST_SCREEN_WAIT_MS, KEY_WAIT_MS, loadAfterStartPage, preloadModules, START_PAGE_WAIT_MS, startMainView } from "../src/entry/startPage";

type PageCode = { askStartQuery(): Promise<void>; firstScreenAhead(): boolean };
import { deferred } from "./deferred";

afterEach(() => vi.useRealTimers());

/** Runs the start with hand-held key, page and code; records when the code was asked and handed over. */
function start() {
  const key = deferred();
  const page = deferred();
  const code = deferred<string>();
  const events: string[] = [];
  const out = loadAfterStartPage(key.promise, page.promise, () => {
    events.push("code asked");
    return code.promise;
  });
  out.then(
    (m) => events.push(`handed ${m}`),
    (e: unknown) => events.push(`failed ${String(e)}`),
  );
  return { key, page, code, events, out };
}

const tick = () => vi.advanceTimersByTimeAsync(0);

test("the code is asked once the key is in, and handed over once the page is in", async () => {
  vi.useFakeTimers();
  const s = start();
  await tick();
  expect(s.events).toEqual([]);
  s.key.resolve();
  await tick();
  expect(s.events).toEqual(["code asked"]);
  s.code.resolve("view");
  await tick();
  expect(s.events).toEqual(["code asked"]);
  s.page.resolve();
  await tick();
  expect(s.events).toEqual(["code asked", "handed view"]);
});

test("a page in before the code does not hold the code back", async () => {
  vi.useFakeTimers();
  const s = start();
  s.key.resolve();
  s.page.resolve();
  await tick();
  s.code.resolve("view");
  await tick();
  expect(s.events).toEqual(["code asked", "handed view"]);
});

test.each([
  ["never answer", () => {}],
  ["fail", (s: ReturnType<typeof start>) => s.key.reject(new Error("no key"))],
])("a key that does %s delays the code by at most the key wait", async (name, act) => {
  vi.useFakeTimers();
  const s = start();
  act(s);
  await vi.advanceTimersByTimeAsync(KEY_WAIT_MS - 1);
  const failed = s.events.length > 0;
  await vi.advanceTimersByTimeAsync(1);
  expect(s.events).toEqual(["code asked"]);
  // A failed key is no reason to wait at all.
  expect(failed).toBe(name === "fail");
});

test.each([
  ["never comes", () => {}, START_PAGE_WAIT_MS],
  ["fails", (s: ReturnType<typeof start>) => s.page.reject(new Error("refused")), 0],
])("a page that %s holds the view back by at most its wait, and no failure comes of it", async (_name, act, waited) => {
  vi.useFakeTimers();
  const s = start();
  act(s);
  s.key.resolve();
  await tick();
  s.code.resolve("view");
  await tick();
  if (waited > 0) {
    await vi.advanceTimersByTimeAsync(waited - 1);
    expect(s.events).toEqual(["code asked"]);
    await vi.advanceTimersByTimeAsync(1);
  }
  expect(s.events).toEqual(["code asked", "handed view"]);
});

test("the code's failure is the start's failure, so the gate can try again", async () => {
  vi.useFakeTimers();
  const s = start();
  s.key.resolve();
  await tick();
  s.code.reject("offline");
  await tick();
  expect(s.events).toEqual(["code asked", "failed offline"]);
});

// The first page's question goes out as the client sends a keyed call: at once with the key
// known, else once it comes. Either way before the main view's code is asked, whose parsing
// would otherwise hold the question back.
test.each([
  ["the key before the asking code", ["key", "pageCode"]],
  ["the asking code before the key", ["pageCode", "key"]],
])("with %s, the question goes out before the main view's code is asked", async (_name, order) => {
  vi.useFakeTimers();
  const key = deferred();
  const pageCode = deferred<PageCode>();
  const events: string[] = [];
  let learned = false;
  void key.promise.then(() => (learned = true));
  const askStartQuery = () => {
    const send = () => {
      events.push("question sent");
      return new Promise<void>(() => {});
    };
    return learned ? send() : key.promise.then(send);
  };
  void startMainView(key.promise, pageCode.promise, () => {
    events.push("code asked");
    return new Promise(() => {});
  });
  for (const what of order) {
    if (what === "key") key.resolve();
    else pageCode.resolve({ askStartQuery, firstScreenAhead: () => false });
    await tick();
  }
  expect(events).toEqual(["question sent", "code asked"]);
});

test("asking code that fails to load lets the main view's code load at once", async () => {
  vi.useFakeTimers();
  const key = deferred();
  const pageCode = deferred<PageCode>();
  const events: string[] = [];
  void startMainView(key.promise, pageCode.promise, () => {
    events.push("code asked");
    return new Promise(() => {});
  });
  key.resolve();
  pageCode.reject(new Error("offline"));
  await tick();
  expect(events).toEqual(["code asked"]);
});

// A first screen paints the first page's pictures with the main thread free: the code, whose
// evaluation would hold that paint back, is asked once it is painted, or after a bounded wait.
test.each([
  ["once the first screen is painted", true],
  ["after a bounded wait, when its paint never comes", false],
])("with a first screen ahead, the main view's code is asked %s", async (_name, paints) => {
  vi.useFakeTimers();
  const painted = deferred();
  const events: string[] = [];
  void startMainView(Promise.resolve(), Promise.resolve({ askStartQuery: () => painted.promise, firstScreenAhead: () => true }), () => {
    events.push("code asked");
    return new Promise(() => {});
  });
  // Past the key's wait: the key alone no longer starts the code.
  await vi.advanceTimersByTimeAsync(KEY_WAIT_MS + 50);
  expect(events).toEqual([]);
  if (paints) painted.resolve();
  else await vi.advanceTimersByTimeAsync(FIRST_SCREEN_WAIT_MS - KEY_WAIT_MS - 51);
  await tick();
  expect(events).toEqual(paints ? ["code asked"] : []);
  await vi.advanceTimersByTimeAsync(1);
  expect(events).toEqual(["code asked"]);
});

test.each([
  ["a list of files", '["/assets/MainView-1.js", "/assets/i18n-2.js"]', ["/assets/MainView-1.js", "/assets/i18n-2.js"]],
  ["no list (a development server)", null, []],
  ["a list that is not one", "{", []],
  ["names that are not files", "[1, null]", []],
])("with %s, the modules fetched ahead are the listed ones", (_name, text, fetched) => {
  const doc = document.implementation.createHTMLDocument();
  if (text !== null) {
    const list = doc.createElement("script");
    list.type = "application/json";
    list.id = "modules";
    list.textContent = text;
    doc.head.appendChild(list);
  }
  preloadModules("modules", doc);
  const links = [...doc.head.querySelectorAll("link")];
  expect(links.map((l) => [l.rel, l.getAttribute("href")])).toEqual(fetched.map((f) => ["modulepreload", f]));
});

// The code is fetched ahead only where its run waits for a first screen; else it is asked at once.
test.each([
  ["a first screen ahead", true, 1],
  ["none", false, 0],
])("with %s, the main view's code is fetched ahead %i time(s)", async (_name, ahead, times) => {
  vi.useFakeTimers();
  const preload = vi.fn();
  void startMainView(Promise.resolve(), Promise.resolve({ askStartQuery: () => new Promise<void>(() => {}), firstScreenAhead: () => ahead }), () => new Promise(() => {}), preload);
  await tick();
  expect(preload).toHaveBeenCalledTimes(times);
});
