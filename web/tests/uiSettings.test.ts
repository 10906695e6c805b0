import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import {
  clampZoom,
  defaultAscending,
  defaultUiSettings,
  effectiveUiZoom,
  loadUiSettings,
  migrateUiSettings,
  saveZoomForLocation,
  stepZoom,
  toggleSidebarHidden,
  zoomForLocation,
} from "../src/settings/uiSettings";
import { FakeBridge, removeBridge, settle } from "./fakeBridge";

const KEY = "marlun-quarn.ui.v1";

afterEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("loading", () => {
  test.each([
    ["missing", null],
    ["broken JSON", "{"],
    ["a list", "[1,2]"],
    ["a number", "42"],
    ["null", "null"],
  ])("%s record gives the defaults", (_n, stored) => {
    if (stored !== null) localStorage.setItem(KEY, stored);
    expect(loadUiSettings()).toEqual(defaultUiSettings());
  });

  test("storage that throws gives the defaults", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(loadUiSettings()).toEqual(defaultUiSettings());
  });

  test("stored fields overlay the defaults", () => {
    const s = migrateUiSettings({ theme: "light", lang: "en", layout: "grid", sortV: 1, futureField: 3 });
    expect(s.theme).toBe("light");
    expect(s.lang).toBe("en");
    expect(s.layout).toBe("grid");
    expect(s.showSidebar).toBe(true);
    expect((s as unknown as Record<string, unknown>).futureField).toBe(3);
  });

  test.each([
    [{ sort: "title", asc: true }, "dateAdded", false],
    [{ sort: "name", asc: true }, "dateAdded", false],
    [{ sort: "dateAdded", asc: true }, "dateAdded", false],
    [{ sort: "size", asc: true }, "size", true],
    [{ sort: "title", asc: true, sortV: 1 }, "title", true],
    [{ sort: "name", asc: false, sortV: 1 }, "title", false],
  ])("sort migration of %j", (stored, sort, asc) => {
    const s = migrateUiSettings(stored);
    expect([s.sort, s.asc, s.sortV]).toEqual([sort, asc, 1]);
  });

  test.each([
    [903, 900],
    [72, 75],
    [172, 170],
    [0, 170],
    ["300", 170],
    [null, 170],
    [-20, 75],
  ])("stored zoom %j loads as %i", (zoom, want) => {
    expect(migrateUiSettings({ zoom }).zoom).toBe(want);
  });

  test("viewer and video fields outside their values take the defaults", () => {
    const s = migrateUiSettings({
      viewerWheel: "spin",
      viewerDefaultSize: 100,
      viewerRender: "pixelated",
      videoAutoplay: "yes",
      videoStretch: true,
      viewerHoverZoom: 0,
    });
    expect(s.viewerWheel).toBe("scroll");
    expect(s.viewerDefaultSize).toBe("auto");
    expect(s.viewerRender).toBe("pixelated");
    expect(s.videoAutoplay).toBe(true);
    expect(s.videoStretch).toBe(true);
    expect(s.viewerHoverZoom).toBe(true);
  });

  test.each([
    [{ sidebarHidden: [] }, ["untagged", "random"]],
    [{ sidebarHidden: [], sidebarV: 1 }, []],
    [{ sidebarHidden: ["marlun", "proofing", 3, "trash"], sidebarV: 1 }, ["proofing", "trash"]],
    [{ sidebarHidden: "trash" }, ["untagged", "random"]],
    [{ sidebarHidden: ["recent"] }, ["recent"]],
  ])("sidebarHidden of %j", (stored, want) => {
    const s = migrateUiSettings(stored);
    expect(s.sidebarHidden).toEqual(want);
    expect(s.sidebarV).toBe(1);
  });

  test("hideKinds keeps only strings", () => {
    expect(migrateUiSettings({ hideKinds: ["raw", 1, null, "video"] }).hideKinds).toEqual(["raw", "video"]);
    expect(migrateUiSettings({ hideKinds: { raw: true } }).hideKinds).toEqual([]);
  });

  test("fields of the wrong kind do not reach the views", () => {
    const s = migrateUiSettings({ listCols: "tags", showSidebar: "no", sidebarW: "wide", copyDest: "/pics", exportForm: { quality: 70 } });
    const d = defaultUiSettings();
    expect(s.listCols).toEqual(d.listCols);
    expect(s.showSidebar).toBe(true);
    expect(s.sidebarW).toBe(240);
    expect(s.copyDest).toBe("/pics");
    expect(s.exportForm).toEqual({ ...d.exportForm, quality: 70 });
  });
});

describe("zoom", () => {
  test("clamp rounds to 5 inside 75..900", () => {
    expect([903, 72, 172, 173, 75, 900].map(clampZoom)).toEqual([900, 75, 170, 175, 75, 900]);
  });

  test("steps", () => {
    expect(stepZoom(190, 1)).toBe(215);
    expect(stepZoom(480, 1)).toBe(530);
    expect(stepZoom(500, -1)).toBe(450);
    expect(stepZoom(900, 1)).toBe(900);
    expect(stepZoom(75, -1)).toBe(75);
    const up: number[] = [];
    for (let z = 170; up.length === 0 || up[up.length - 1] < 900; ) up.push((z = stepZoom(z, 1)));
    expect(up).toEqual([195, 220, 270, 320, 370, 420, 470, 520, 620, 720, 820, 900]);
  });

  test("per-location zoom pushes out the oldest after 500 locations", () => {
    for (let i = 0; i < 500; i++) saveZoomForLocation(`f:${i}`, 200);
    expect(zoomForLocation("f:0")).toBe(200);
    saveZoomForLocation("f:500", 300);
    expect(zoomForLocation("f:0")).toBeUndefined();
    expect(zoomForLocation("f:1")).toBe(200);
    expect(zoomForLocation("f:500")).toBe(300);
  });

  test("per-location zoom reads clamped, and tolerates bad storage", () => {
    localStorage.setItem("marlun-quarn.zoom-by-location.v1", JSON.stringify({ all: 1000, t: "x" }));
    expect(zoomForLocation("all")).toBe(900);
    expect(zoomForLocation("t")).toBeUndefined();
    localStorage.setItem("marlun-quarn.zoom-by-location.v1", "oops");
    expect(zoomForLocation("all")).toBeUndefined();
    saveZoomForLocation("all", 250);
    expect(zoomForLocation("all")).toBe(250);
  });

  test("a failing write is ignored", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    expect(() => saveZoomForLocation("all", 250)).not.toThrow();
  });
});

describe("small rules", () => {
  test("sidebar toggles never hide all or allTags", () => {
    expect(toggleSidebarHidden(["untagged"], "allTags")).toEqual(["untagged"]);
    expect(toggleSidebarHidden(["untagged", "all"], "recent")).toEqual(["untagged", "recent"]);
    expect(toggleSidebarHidden(["untagged", "recent"], "recent")).toEqual(["untagged"]);
  });

  test("default ascending and UI zoom", () => {
    expect(["title", "name", "extension", "size", "dateAdded"].map(defaultAscending)).toEqual([
      true,
      true,
      true,
      false,
      false,
    ]);
    expect(effectiveUiZoom(120)).toBe(100);
    expect(effectiveUiZoom(125)).toBe(125);
    expect(effectiveUiZoom("150")).toBe(100);
  });
});

describe("settings store", () => {
  let bridge: FakeBridge;

  beforeEach(() => {
    bridge = new FakeBridge();
    bridge.install();
  });

  afterEach(() => removeBridge());

  async function freshStore() {
    vi.resetModules();
    const effects = await import("../src/settings/effects");
    const store = await import("../src/settings/uiStore");
    return { effects, store };
  }

  test("writes 200 ms after the last change", async () => {
    vi.useFakeTimers();
    bridge.on("set_menu_lang", () => null).on("set_menu_icon", () => null);
    const { store } = await freshStore();
    const s = store.createUiSettingsStore(defaultUiSettings());
    s.update({ zoom: 300 });
    vi.advanceTimersByTime(150);
    s.update((old) => ({ zoom: old.zoom + 5 }));
    vi.advanceTimersByTime(150);
    expect(localStorage.getItem(KEY)).toBeNull();
    vi.advanceTimersByTime(50);
    expect(JSON.parse(localStorage.getItem(KEY)!)).toMatchObject({ zoom: 305 });
    expect(loadUiSettings().zoom).toBe(305);
  });

  test("theme goes to the root at once; menu commands only on a new value, again after a failure", async () => {
    vi.useFakeTimers();
    let failLang = true;
    bridge.on("set_menu_lang", () => (failLang ? Promise.reject("no") : null)).on("set_menu_icon", () => null);
    const { store } = await freshStore();
    const s = store.createUiSettingsStore(defaultUiSettings());
    s.update({ theme: "dark" });
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");

    s.update({ lang: "en" });
    await settle();
    expect(document.documentElement.lang).toBe("en");
    expect(bridge.named("set_menu_lang")).toHaveLength(1);
    failLang = false;
    s.update({ lang: "vi" });
    s.update({ lang: "en" });
    await settle();
    expect(bridge.named("set_menu_lang").map((c) => c.args.lang)).toEqual(["en", "vi", "en"]);

    s.update({ menuIcon: false });
    s.update({ menuIcon: false });
    await settle();
    expect(bridge.named("set_menu_icon").map((c) => c.args.show)).toEqual([false]);
  });

  test("applying the same value twice sends once", async () => {
    bridge.on("set_menu_lang", () => null);
    const { effects } = await freshStore();
    effects.applyMenuLang("vi");
    effects.applyMenuLang("vi");
    await settle();
    expect(bridge.named("set_menu_lang")).toHaveLength(1);
  });
});
