import { act, useEffect, useState } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { VFolderRow } from "../../../src/api/generated/commands";
import { setLanguage } from "../../../src/i18n";
import type { CountFacet, FacetCount } from "../../../src/views/main/filter/barLogic";
import FilterBar, { type OpenSignal, type Props } from "../../../src/views/main/filter/FilterBar";
import { emptyFilterState, patchFilter, type FilterState } from "../../../src/views/main/model/filterModel";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// A counts function whose answers the test hands out one request at a time.
class Counts {
  pending: { facet: CountFacet; resolve: (r: FacetCount[]) => void; reject: (e: unknown) => void }[] = [];
  fetch = (facet: CountFacet) =>
    new Promise<readonly FacetCount[]>((resolve, reject) => this.pending.push({ facet, resolve, reject }));
  of(facet: CountFacet) {
    return this.pending.filter((p) => p.facet === facet);
  }
  async answer(facet: CountFacet, rows: Record<string, number>, which: "last" | "first" = "last") {
    const list = this.of(facet);
    const p = which === "last" ? list[list.length - 1] : list[0];
    this.pending.splice(this.pending.indexOf(p), 1);
    await act(async () => {
      p.resolve(Object.entries(rows).map(([key, count]) => ({ key, count })));
      await Promise.resolve();
    });
  }
  async answerAll(rows: Partial<Record<CountFacet, Record<string, number>>>) {
    for (const p of [...this.pending]) await this.answer(p.facet, rows[p.facet] ?? {}, "first");
  }
}

let root: Root;
let container: HTMLElement;
let state: FilterState;
let counts: Counts;
let calls: { pinned: string[][]; clear: number; lock: number; applied: FilterState[] };
let setExternal: (p: Partial<Props>) => void;

beforeEach(() => {
  setLanguage("en");
  container = document.createElement("div");
  document.body.appendChild(container);
  counts = new Counts();
  calls = { pinned: [], clear: 0, lock: 0, applied: [] };
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  localStorage.clear();
  vi.useRealTimers();
});

function Harness({ initial, extra }: { initial: FilterState; extra: Partial<Props> }) {
  const [s, setS] = useState(initial);
  const [over, setOver] = useState<Partial<Props>>({});
  useEffect(() => {
    state = s;
    setExternal = (p) => setOver((o) => ({ ...o, ...p }));
  });
  return (
    <FilterBar
      state={s}
      onPatch={(p) => setS((old) => patchFilter(old, p))}
      pinned={["color", "tags", "folder", "shape", "rating", "types"]}
      onPinnedChange={(p) => calls.pinned.push(p)}
      counts={counts.fetch}
      countsKey="q1"
      vfolders={[]}
      openSignal={{ section: "tags", count: 0 }}
      locked={false}
      onToggleLock={() => calls.lock++}
      onClear={() => {
        calls.clear++;
        setS(emptyFilterState());
      }}
      onApplySaved={(x) => {
        calls.applied.push(x);
        setS(x);
      }}
      {...extra}
      {...over}
    />
  );
}

function mount(initial: Partial<FilterState> = {}, extra: Partial<Props> = {}) {
  root = createRoot(container);
  act(() => root.render(<Harness initial={patchFilter(emptyFilterState(), initial)} extra={extra} />));
}

const q = <E extends Element = HTMLElement>(sel: string) => container.querySelector<E>(sel);
const facetButton = (f: string) => q<HTMLButtonElement>(`.fb-pair[data-menu="${f}"] > .fb-btn`);
const clearButton = (f: string) => q<HTMLButtonElement>(`.fb-pair[data-menu="${f}"] > .fb-clear`);
const row = (key: string) => q<HTMLButtonElement>(`.fb-pop .fb-row[data-key="${key}"]`);
const click = (el: Element | null) => act(() => (el as HTMLElement).click());
const rightClick = (el: Element | null) =>
  act(() => {
    el!.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true }));
  });
const popText = () => q(".fb-pop")?.textContent ?? "";

function typeInto(input: HTMLInputElement, text: string) {
  act(() => {
    Reflect.set(HTMLInputElement.prototype, "value", text, input);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}
function pressEnter(input: HTMLInputElement) {
  act(() => {
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
  });
}

describe("facet buttons", () => {
  test("asks every facet's counts once on first show, and the menu's again when it opens", () => {
    mount();
    expect(counts.pending.map((p) => p.facet).sort()).toEqual(
      ["camera", "clientMark", "ext", "lens", "rating", "shape", "tag", "vFolder"].sort(),
    );
    click(facetButton("rating"));
    expect(counts.of("rating")).toHaveLength(2);
  });

  test("a rating row toggles the condition; the facet's clear button removes it", async () => {
    mount();
    click(facetButton("rating"));
    expect(popText()).toContain("Loading...");
    await counts.answer("rating", { "5": 1200, "3": 1 });
    expect([...container.querySelectorAll(".fb-pop .fb-row")].map((r) => r.getAttribute("data-key"))).toEqual(["5", "3"]);
    expect(row("5")!.textContent).toContain("1,200");
    click(row("5"));
    expect(state.ratingInc).toEqual([5]);
    expect(row("5")!.className).toContain("inc");
    click(row("3"));
    expect(state.ratingInc).toEqual([3, 5]);
    rightClick(row("3"));
    expect(state.ratingExc).toEqual([]);
    expect(facetButton("rating")!.title).toBe("Rating (right-click: clear)");
    click(clearButton("rating"));
    expect(state.ratingInc).toEqual([]);
    expect(clearButton("rating")).toBeNull();
  });

  test("right-click excludes a tag and shows it struck; right-click on the active button clears the facet", async () => {
    mount();
    click(facetButton("tags"));
    await counts.answer("tag", { sea: 3, sun: 1 });
    expect(row("sea")!.title).toBe("sea\nClick: include · Right-click: exclude");
    rightClick(row("sea"));
    expect(state.tagExc).toEqual(["sea"]);
    expect(row("sea")!.className).toContain("exc");
    click(q(".fb-rule button:last-child"));
    expect(state.tagsAny).toBe(false);
    rightClick(facetButton("tags"));
    expect(state.tagExc).toEqual([]);
  });

  test("right-clicking the active types button does not clear it; its clear button does", () => {
    mount({ extInc: ["jpg"] });
    expect(facetButton("types")!.title).toBe("Types");
    rightClick(facetButton("types"));
    expect(state.extInc).toEqual(["jpg"]);
    click(clearButton("types"));
    expect(state.extInc).toEqual([]);
  });

  test("only pinned, active or open facets get a button", () => {
    mount({ iso: { min: 100, max: null } }, { pinned: ["rating"] });
    const shown = () => [...container.querySelectorAll(".fb-pair")].map((p) => p.getAttribute("data-menu"));
    expect(shown()).toEqual(["rating", "iso", "plus", "saved"]);
  });

  test("a failed count answer gives empty counts", async () => {
    mount();
    click(facetButton("tags"));
    const p = counts.of("tag").at(-1)!;
    await act(async () => {
      p.reject("boom");
      await Promise.resolve();
    });
    expect(popText()).toContain("Nothing Found");
  });
});

describe("facet counts", () => {
  test("the open menu asks again for a new query, and an older answer arriving late is dropped", async () => {
    mount();
    click(facetButton("tags"));
    act(() => setExternal({ countsKey: "q2" }));
    expect(counts.of("tag")).toHaveLength(3);
    await counts.answer("tag", { fresh: 1 }, "last");
    await counts.answer("tag", { stale: 9 }, "first");
    await counts.answer("tag", { stale: 9 }, "first");
    expect(row("fresh")).not.toBeNull();
    expect(row("stale")).toBeNull();
  });

  test("a closed menu keeps the counts it has until it opens again", async () => {
    mount();
    await counts.answerAll({ tag: { a: 1 } });
    act(() => setExternal({ countsKey: "q2" }));
    expect(counts.pending).toHaveLength(0);
    click(facetButton("tags"));
    expect(row("a")).not.toBeNull();
    expect(counts.of("tag")).toHaveLength(1);
  });

  test("a folder with no matching items disappears once counts arrive, unless chosen", async () => {
    const vf = (id: number, name: string): VFolderRow => ({
      id,
      name,
      parentId: null,
      sortOrder: id,
      itemCount: 0,
      description: "",
      quickAccess: false,
      autoTags: [],
      showSubfolderContent: false,
    });
    mount({ vfExc: [3] }, { vfolders: [vf(1, "Trips"), vf(2, "Work"), vf(3, "Old")] });
    click(facetButton("folder"));
    expect(row("1")).not.toBeNull();
    expect(row("2")).not.toBeNull();
    await counts.answer("vFolder", { "1": 4 });
    expect(row("1")).not.toBeNull();
    expect(row("2")).toBeNull();
    expect(row("3")).not.toBeNull();
    click(row("2") ?? row("1"));
    expect(state.vfInc).toEqual([1]);
  });
});

describe("menus", () => {
  test("types: ticking Audio stores the counted audio kinds, unticking removes them", async () => {
    mount();
    click(facetButton("types"));
    await counts.answer("ext", { jpg: 5, mp3: 2, wav: 1 });
    expect(row("@audio")!.textContent).toContain("Audio");
    expect(row("@audio")!.textContent).toContain("3");
    click(row("@audio"));
    expect(state.extInc).toEqual(["mp3", "wav"]);
    expect(row("@audio")!.className).toContain("inc");
    click(row("@audio"));
    expect(state.extInc).toEqual([]);
  });

  test("duration units are translated; changing the unit only changes how the value shows", () => {
    mount({ duration: { min: 90000, max: null } }, { openSignal: { section: "duration", count: 1 } });
    const select = q<HTMLSelectElement>(".fb-pop select")!;
    expect([...select.options].map((o) => o.textContent)).toEqual(["sec", "min", "hour"]);
    const min = q<HTMLInputElement>(".fb-pop .fb-num")!;
    expect(min.value).toBe("90");
    act(() => {
      select.value = "1";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect(min.value).toBe("1.5");
    expect(state.duration).toEqual({ min: 90000, max: null });
    act(() => setLanguage("vi"));
    expect([...select.options].map((o) => o.textContent)).toEqual(["giây", "phút", "giờ"]);
  });

  test("a size minimum typed as 1.5 with MB selected stores 1572864", () => {
    mount({}, { openSignal: { section: "size", count: 1 } });
    const select = q<HTMLSelectElement>(".fb-pop select")!;
    act(() => {
      select.value = "1";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    const min = q<HTMLInputElement>(".fb-pop .fb-num")!;
    typeInto(min, "1.5");
    pressEnter(min);
    expect(state.size).toEqual({ min: 1572864, max: null });
    expect(min.value).toBe("1.5");
  });

  test("ISO: Enter applies at once; typing and waiting 400 ms applies too", () => {
    vi.useFakeTimers();
    mount({}, { openSignal: { section: "iso", count: 1 } });
    const [min, max] = [...container.querySelectorAll<HTMLInputElement>(".fb-pop .fb-num")];
    typeInto(min, "200");
    expect(state.iso.min).toBeNull();
    pressEnter(min);
    expect(state.iso).toEqual({ min: 200, max: null });
    typeInto(max, "80");
    typeInto(max, "800");
    act(() => {
      vi.advanceTimersByTime(399);
    });
    expect(state.iso.max).toBeNull();
    act(() => {
      vi.advanceTimersByTime(1);
    });
    expect(state.iso).toEqual({ min: 200, max: 800 });
    typeInto(max, "x");
    pressEnter(max);
    expect(state.iso).toEqual({ min: 200, max: null });
  });

  test("a value typed but not yet taken counts when the menu closes", () => {
    vi.useFakeTimers();
    mount({}, { openSignal: { section: "iso", count: 1 } });
    typeInto(q<HTMLInputElement>(".fb-pop .fb-num")!, "400");
    act(() => {
      document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    });
    expect(q(".fb-pop")).toBeNull();
    expect(state.iso.min).toBe(400);
  });

  test("clicking Yesterday twice leaves the date range open", () => {
    mount({}, { openSignal: { section: "dateAdded", count: 1 } });
    click(row("yesterday"));
    expect(state.dateAdded.min).not.toBeNull();
    expect(state.dateAdded.max).toBe(state.dateAdded.min! + 86400000 - 1);
    expect(row("yesterday")!.className).toContain("inc");
    click(row("yesterday"));
    expect(state.dateAdded).toEqual({ min: null, max: null });
  });

  test("text menu: Yes and No exclude each other; keywords with No give notContains", () => {
    mount({}, { openSignal: { section: "note", count: 1 } });
    click(row("yes"));
    expect(state.note).toEqual({ op: "isNotEmpty", value: "" });
    click(row("no"));
    expect(state.note).toEqual({ op: "isEmpty", value: "" });
    const field = q<HTMLInputElement>(".fb-pop .fb-search")!;
    typeInto(field, " draft ");
    pressEnter(field);
    expect(state.note).toEqual({ op: "notContains", value: "draft" });
    click(row("no"));
    expect(state.note).toEqual({ op: "contains", value: "draft" });
  });

  test("text menu reads the condition back when it opens", () => {
    mount({ url: { op: "notContains", value: "shop" } }, { openSignal: { section: "url", count: 1 } });
    expect(row("no")!.className).toContain("inc");
    expect(row("yes")!.className).not.toContain("inc");
    expect(q<HTMLInputElement>(".fb-pop .fb-search")!.value).toBe("shop");
  });

  test("colours: a swatch toggles, a typed colour is added once, accuracy sets every tolerance", () => {
    mount();
    click(facetButton("color"));
    click(q('.fb-swatch[data-color="#ff3b30"]'));
    expect(state.colors).toEqual([{ rgb: [255, 59, 48], tolerance: 20, minRatio: 0.05 }]);
    const hex = q<HTMLInputElement>(".fb-hex")!;
    typeInto(hex, "0A84FF");
    pressEnter(hex);
    expect(state.colors.map((c) => c.rgb)).toEqual([
      [255, 59, 48],
      [10, 132, 255],
    ]);
    expect(hex.value).toBe("");
    typeInto(hex, "#0a84ff");
    pressEnter(hex);
    expect(state.colors).toHaveLength(2);
    const slider = q<HTMLInputElement>('.fb-pop input[type="range"]')!;
    typeInto(slider, "60");
    expect(state.colors.map((c) => c.tolerance)).toEqual([60, 60]);
    expect(container.querySelectorAll(".fb-dot")).toHaveLength(2);
    click(q('.fb-swatch[data-color="#ff3b30"]'));
    expect(state.colors.map((c) => c.rgb)).toEqual([[10, 132, 255]]);
  });
});

describe("bar", () => {
  test("open signal: each new count opens its section; the add menu pins without opening", () => {
    mount();
    const signal = (s: OpenSignal) => act(() => setExternal({ openSignal: s }));
    signal({ section: "plus", count: 1 });
    expect(q(".fb-add-menu")).not.toBeNull();
    click(q('.fb-add-row[data-facet="lens"] .fb-pin'));
    expect(calls.pinned).toEqual([["color", "tags", "folder", "shape", "rating", "types", "lens"]]);
    expect(q(".fb-add-menu")).not.toBeNull();
    expect(q('.fb-add-row[data-facet="ai"]')).toBeNull();
    const search = q<HTMLInputElement>(".fb-add-menu .fb-search")!;
    expect(search.placeholder).toBe("Search...");
    expect(document.activeElement).toBe(search);
    typeInto(search, "ong kinh");
    expect(q('.fb-add-row[data-facet="lens"]')).toBeNull();
    act(() => setLanguage("vi"));
    expect(q('.fb-add-row[data-facet="lens"]')).not.toBeNull();
    act(() => setLanguage("en"));
    act(() => {
      document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    });
    expect(q(".fb-pop")).toBeNull();
    signal({ section: "dateAdded", count: 2 });
    expect(q(".fb-dates")).not.toBeNull();
    act(() => {
      row("today")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    });
    expect(q(".fb-dates")).not.toBeNull();
    act(() => {
      facetButton("rating")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    });
    expect(q(".fb-pop")).toBeNull();
    signal({ section: "dateAdded", count: 2 });
    expect(q(".fb-pop")).toBeNull();
    signal({ section: "dateAdded", count: 4 });
    act(() => {
      document.body.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    });
    expect(q(".fb-pop")).toBeNull();
    signal({ section: "ai", count: 3 });
    expect(q(".fb-pop")).toBeNull();
  });

  test("lock, clear-all and the separator appear only with a condition", () => {
    mount();
    expect(q(".fb-lock")).toBeNull();
    expect(q(".fb-clear-all")).toBeNull();
    expect(q(".fb-sep")).toBeNull();
    act(() => root.unmount());
    mount({ ratingInc: [4] });
    expect(q(".fb-lock")!.title).toBe("Lock");
    expect(q(".fb-clear-all")!.title).toBe("Clear (Ctrl+Alt+Shift+F)");
    click(q(".fb-lock"));
    expect(calls.lock).toBe(1);
    click(facetButton("rating"));
    click(q(".fb-clear-all"));
    expect(calls.clear).toBe(1);
    expect(q(".fb-pop")).toBeNull();
  });

  test("saved filters: save, apply over the defaults, remove", () => {
    mount({ tagInc: ["sea"], tagsAny: false });
    click(facetButton("saved"));
    click(q(".fb-save"));
    const stored = JSON.parse(localStorage.getItem("marlun-quarn.saved-filters.v1")!) as { name: string }[];
    expect(stored.map((s) => s.name)).toEqual(["Filter 1"]);
    click(q(".fb-clear-all"));
    expect(state).toEqual(emptyFilterState());
    click(facetButton("saved"));
    expect(q(".fb-save")).toBeNull();
    click(q(".fb-saved-row .fb-row"));
    expect(state.tagInc).toEqual(["sea"]);
    expect(state.tagsAny).toBe(false);
    expect(q(".fb-pop")).toBeNull();
    click(facetButton("saved"));
    click(q(".fb-saved-row .fb-clear"));
    expect(localStorage.getItem("marlun-quarn.saved-filters.v1")).toBe("[]");
  });

  test("a saved filter stored before a field existed gives that field its default", () => {
    localStorage.setItem("marlun-quarn.saved-filters.v1", JSON.stringify([{ name: "Old", state: { ratingInc: [5] } }]));
    mount();
    click(facetButton("saved"));
    click(q(".fb-saved-row .fb-row"));
    expect(calls.applied[0]).toEqual(patchFilter(emptyFilterState(), { ratingInc: [5] }));
  });

  test("unreadable saved filters give an empty list", () => {
    localStorage.setItem("marlun-quarn.saved-filters.v1", "{not json");
    mount();
    expect(facetButton("saved")).toBeNull();
  });
});

describe("AI facet", () => {
  // AI counts the test answers one request at a time.
  class AiCounts {
    pending: ((rows: { key: string; count: number }[]) => void)[] = [];
    fetch = () => new Promise<readonly { key: string; count: number }[]>((resolve) => this.pending.push(resolve));
    async answer(rows: Record<string, number>, which = this.pending.length - 1) {
      const [resolve] = this.pending.splice(which, 1);
      await act(async () => {
        resolve(Object.entries(rows).map(([key, count]) => ({ key, count })));
        await Promise.resolve();
      });
    }
  }

  const rowKeys = () => [...container.querySelectorAll(".fb-pop .fb-row")].map((r) => r.getAttribute("data-key"));

  test("offered with an AI counts function: Alt+A's signal opens it, rows in their fixed order with counts", async () => {
    const ai = new AiCounts();
    mount({}, { aiCounts: ai.fetch, aiKey: "a1" });
    // Asked once when the bar is first shown.
    expect(ai.pending).toHaveLength(1);
    await ai.answer({ keep: 1200, reject: 3, none: 40, "r:blurry": 2 });
    act(() => setExternal({ openSignal: { section: "ai", count: 1 } }));
    expect(q('.fb-pop .fb-list[data-facet="ai"]')).not.toBeNull();
    expect(ai.pending).toHaveLength(1);
    expect(rowKeys()).toEqual([
      "keep",
      "maybe",
      "reject",
      "none",
      "r:blurry",
      "r:motionBlur",
      "r:subjectOutOfFocus",
      "r:eyesClosed",
      "r:underexposed",
      "r:overexposed",
      "r:tilted",
      "r:duplicate",
    ]);
    // Counts of the open menu stay until the new answer comes.
    expect(row("keep")!.textContent).toBe("Pick1,200");
    await ai.answer({ keep: 7 });
    expect(row("keep")!.textContent).toBe("Pick7");
    expect(row("maybe")!.textContent).toBe("Review0");
    expect(row("none")!.textContent).toContain("Not analyzed");
    expect(row("r:duplicate")!.textContent).toContain("Duplicate");
    expect(row("keep")!.querySelector(".fb-verdict-keep")).not.toBeNull();
    expect(row("r:blurry")!.style.paddingLeft).toBe("20px");
    expect(row("reject")!.style.paddingLeft).toBe("");
  });

  test("click includes, right-click excludes; the facet counts and clears like the others", () => {
    const ai = new AiCounts();
    mount({}, { aiCounts: ai.fetch, aiKey: "a1" });
    act(() => setExternal({ openSignal: { section: "ai", count: 1 } }));
    click(row("keep"));
    click(row("none"));
    rightClick(row("r:eyesClosed"));
    expect(state.aiInc).toEqual(["keep", "none"]);
    expect(state.aiExc).toEqual(["r:eyesClosed"]);
    rightClick(row("keep"));
    expect(state.aiInc).toEqual(["none"]);
    expect(state.aiExc).toEqual(["r:eyesClosed", "keep"]);
    click(clearButton("ai"));
    expect(state.aiInc).toEqual([]);
    expect(state.aiExc).toEqual([]);
  });

  test("the open menu asks again when the query or the AI key changes, not when it is closed", async () => {
    const ai = new AiCounts();
    mount({}, { aiCounts: ai.fetch, aiKey: "a1" });
    expect(ai.pending).toHaveLength(1);
    act(() => setExternal({ aiKey: "a2" }));
    expect(ai.pending).toHaveLength(1);
    click(facetButton("plus"));
    click(q('.fb-add-row[data-facet="ai"] .fb-row'));
    expect(ai.pending).toHaveLength(2);
    act(() => setExternal({ aiKey: "a3" }));
    expect(ai.pending).toHaveLength(3);
    act(() => setExternal({ countsKey: "q2" }));
    expect(ai.pending).toHaveLength(4);
    // An older answer arriving last is dropped.
    await ai.answer({ keep: 9 }, 3);
    await ai.answer({ keep: 1 }, 0);
    expect(row("keep")!.textContent).toBe("Pick9");
  });

  test("a failed AI count answer gives zero counts", async () => {
    mount({}, { aiCounts: () => Promise.reject(new Error("no")), aiKey: "a1" });
    act(() => setExternal({ openSignal: { section: "ai", count: 1 } }));
    await act(async () => {
      await Promise.resolve();
    });
    expect(row("keep")!.textContent).toBe("Pick0");
    expect(popText()).not.toContain("Loading...");
  });
});
