import { act, useState } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ItemRow } from "../../src/api/generated/commands";
import { setLanguage } from "../../src/i18n";
import Compare from "../../src/views/review/Compare";
import Cull from "../../src/views/review/Cull";
import {
  COMPARE_START,
  applyCullFilter,
  compareBucket,
  compareKey,
  compareLayout,
  compareZoom,
  cullKey,
  cullProgress,
  moveCull,
} from "../../src/views/review/reviewModel";
import { FakeBridge, removeBridge } from "../fakeBridge";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const k = (key: string, mods: { ctrlKey?: boolean; metaKey?: boolean } = {}) => ({
  key,
  ctrlKey: !!mods.ctrlKey,
  metaKey: !!mods.metaKey,
});

describe("compare model", () => {
  it.each([
    [2, { cols: 2, rows: 1 }],
    [3, { cols: 3, rows: 1 }],
    [4, { cols: 2, rows: 2 }],
  ])("%s photos lay out as %o", (n, want) => {
    expect(compareLayout(n)).toEqual(want);
  });

  it("zooms about a point, and below 1 stays at 1 recentred", () => {
    const v = compareZoom(COMPARE_START, 2, 100, 40);
    expect(v).toEqual({ z: 2, ox: 100 - 100 * 2, oy: 40 - 40 * 2 });
    const w = compareZoom(v, 3, 0, 0);
    expect(w).toEqual({ z: 3, ox: v.ox * 1.5, oy: v.oy * 1.5 });
    expect(compareZoom(w, 0.5, 10, 10)).toEqual(COMPARE_START);
    expect(compareZoom(w, 100, 0, 0).z).toBe(8);
  });

  it("'+' twice from 100 % is 225 %", () => {
    let v = COMPARE_START;
    for (let i = 0; i < 2; i++) {
      const a = compareKey(k("+"));
      if (a.kind === "zoom") v = compareZoom(v, v.z * a.factor, 0, 0);
    }
    expect(Math.round(v.z * 100)).toBe(225);
  });

  it.each([
    [{ width: 6000, height: 4000 }, 1, 1, 2560],
    [{ width: 6000, height: 4000 }, 2, 1, 4096],
    [{ width: 6000, height: 4000 }, 8, 2, 8192],
    [{ width: 2000, height: 1000 }, 8, 2, 2560], // never above the photo's own side
    [{ width: null, height: null }, 3, 1, 4096], // 3000 assumed
  ])("%o at zoom %s and ratio %s asks for %s", (item, z, dpr, want) => {
    expect(compareBucket(item, z, dpr)).toBe(want);
  });

  it.each([
    ["+", { kind: "zoom", factor: 1.5 }],
    ["=", { kind: "zoom", factor: 1.5 }],
    ["-", { kind: "zoom", factor: 1 / 1.5 }],
    ["ArrowLeft", { kind: "move", by: -1 }],
    ["ArrowRight", { kind: "move", by: 1 }],
    ["0", { kind: "rate", rating: 0 }],
    ["5", { kind: "rate", rating: 5 }],
    ["6", { kind: "label", color: "red" }],
    ["9", { kind: "label", color: "blue" }],
    ["Escape", { kind: "close" }],
    ["x", { kind: "swallow" }],
    [" ", { kind: "swallow" }],
    ["Enter", { kind: "swallow" }],
    ["Backspace", { kind: "swallow" }],
    ["F5", { kind: "pass" }],
    ["u", { kind: "swallow" }],
  ])("compare key %j is %o", (key, want) => {
    expect(compareKey(k(key))).toEqual(want);
  });

  it("keys with Ctrl or Cmd pass through", () => {
    expect(compareKey(k("5", { ctrlKey: true }))).toEqual({ kind: "pass" });
    expect(cullKey(k("z", { metaKey: true }))).toEqual({ kind: "pass" });
  });
});

const row = (id: number, rating = 0, extra: Partial<ItemRow> = {}): ItemRow =>
  ({ id, name: `p${id}.jpg`, ext: "jpg", rating, label: null, title: null, width: 600, height: 400, mtimeMs: 1, ...extra }) as ItemRow;

describe("cull model", () => {
  const rows = [row(1, 0), row(2, 3), row(3, 0), row(4, 5)];

  it.each([
    ["all", 3, [1, 2, 3, 4], 2],
    ["unrated", 3, [1, 3], 1],
    ["unrated", 2, [1, 3], 0], // the current item did not pass: the first
    [4, null, [4], 0],
    [3, 4, [2, 4], 1],
  ] as const)("filter %s from item %s lists %o at %s", (filter, current, ids, pos) => {
    expect(applyCullFilter(rows, filter, current)).toEqual({ ids, pos });
  });

  it("counts progress from 1, and 0 for an empty list", () => {
    const ratings = new Map(rows.map((r) => [r.id, r.rating]));
    expect(cullProgress({ ids: [1, 2, 3, 4], pos: 1 }, (id) => ratings.get(id) ?? 0)).toEqual({ pos: 2, total: 4, done: 2, left: 2 });
    expect(cullProgress({ ids: [], pos: 0 }, () => 0)).toEqual({ pos: 0, total: 0, done: 0, left: 0 });
  });

  it("moves are clamped at both ends", () => {
    expect(moveCull({ ids: [1, 2], pos: 1 }, 1).pos).toBe(1);
    expect(moveCull({ ids: [1, 2], pos: 0 }, -1).pos).toBe(0);
    expect(moveCull({ ids: [], pos: 0 }, 1).pos).toBe(0);
  });

  it.each([
    ["u", { kind: "toggleUnrated" }],
    ["U", { kind: "toggleUnrated" }],
    ["+", { kind: "swallow" }],
    ["7", { kind: "label", color: "yellow" }],
  ])("cull key %j is %o", (key, want) => {
    expect(cullKey(k(key))).toEqual(want);
  });
});

// The main window's part: ratings change the rows the views read.
function CullHost({ initial, startId, onRate }: { initial: ItemRow[]; startId: number | null; onRate: (id: number, n: number) => void }) {
  const [rows, setRows] = useState(initial);
  return (
    <Cull
      rows={() => rows}
      startId={startId}
      rowOf={(id) => rows.find((r) => r.id === id) ?? null}
      onRate={(id, n) => {
        onRate(id, n);
        setRows((rs) => rs.map((r) => (r.id === id ? { ...r, rating: n } : r)));
      }}
      onLabel={() => {}}
      onClose={() => {}}
    />
  );
}

describe("review views", () => {
  let root: Root;
  let container: HTMLElement;
  beforeEach(() => {
    setLanguage("en");
    new FakeBridge().install();
    container = document.createElement("div");
    document.body.appendChild(container);
    root = createRoot(container);
  });
  afterEach(() => {
    act(() => root.unmount());
    container.remove();
    removeBridge();
  });
  const press = (key: string) =>
    act(() => {
      window.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
    });
  const shownId = () => Number(container.querySelector<HTMLElement>('[data-testid="cull-stage"]')!.dataset.id);
  const progress = () => container.querySelector('[data-testid="cull-progress"]')!.textContent;
  const chooseFilter = (value: string) =>
    act(() => {
      const select = container.querySelector<HTMLSelectElement>('[data-testid="cull-filter"]')!;
      Reflect.set(HTMLSelectElement.prototype, "value", value, select);
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });

  it("under Unrated a rated photo stays listed and the view moves on; 5 on the last stays", () => {
    const onRate = vi.fn();
    act(() => root.render(<CullHost initial={[row(1), row(2, 4), row(3), row(4)]} startId={3} onRate={onRate} />));
    expect(shownId()).toBe(3);
    press("u");
    expect(progress()).toBe("2 / 3 · rated 0/3 · 3 left");
    press("2");
    expect(onRate).toHaveBeenLastCalledWith(3, 2);
    expect(shownId()).toBe(4);
    expect(progress()).toBe("3 / 3 · rated 1/3 · 2 left");
    press("5");
    expect(onRate).toHaveBeenLastCalledWith(4, 5);
    expect(shownId()).toBe(4);
    expect(progress()).toBe("3 / 3 · rated 2/3 · 1 left");
  });

  it("over an empty list shows the empty text and ignores digits", () => {
    const onRate = vi.fn();
    act(() => root.render(<CullHost initial={[row(1, 3)]} startId={null} onRate={onRate} />));
    chooseFilter("unrated");
    expect(container.textContent).toContain("No photos match the filter");
    expect(progress()).toBe("0 / 0 · rated 0/0 · 0 left");
    press("4");
    expect(onRate).not.toHaveBeenCalled();
  });

  it("compare lays four photos two by two, rates the active one and zooms by keys", () => {
    const onRate = vi.fn();
    const onLabel = vi.fn();
    const items = [row(1), row(2), row(3), row(4)];
    act(() => root.render(<Compare items={items} onRate={onRate} onLabel={onLabel} onClose={() => {}} />));
    const grid = container.querySelector<HTMLElement>('[data-testid="compare-grid"]')!;
    expect([grid.dataset.cols, grid.dataset.rows]).toEqual(["2", "2"]);
    press("ArrowRight");
    press("4");
    expect(onRate).toHaveBeenLastCalledWith(2, 4);
    press("8");
    expect(onLabel).toHaveBeenLastCalledWith(2, "green");
    press("+");
    press("+");
    expect(container.querySelector('[data-testid="compare-title"]')!.textContent).toBe("Comparing 4 photos · 225%");
    press("-");
    press("-");
    press("-");
    expect(container.querySelector('[data-testid="compare-title"]')!.textContent).toBe("Comparing 4 photos · 100%");
  });

  it("a cell shows its thumbnail until the preview has loaded, then that same preview element alone", () => {
    act(() => root.render(<Compare items={[row(1, 0, { width: 6000, height: 4000 }), row(2)]} onRate={() => {}} onLabel={() => {}} onClose={() => {}} />));
    const cell = () => container.querySelector<HTMLElement>('.cmp-cell[data-id="1"]')!;
    const pictures = () => [...cell().querySelectorAll<HTMLImageElement>("img.cmp-img")];
    const kind = (i: HTMLImageElement) => `${new URL(i.src).hostname.split(".")[0]} ${/[?&]s=(\d+)/.exec(i.src)?.[1]}`;
    expect(pictures().map((i) => [kind(i), i.style.visibility])).toEqual([
      ["thumb 512", ""],
      ["preview 2560", "hidden"],
    ]);
    const preview = pictures()[1];
    act(() => {
      preview.dispatchEvent(new Event("load"));
    });
    expect(pictures()).toEqual([preview]);
    expect(preview.style.visibility).toBe("");
  });

  it("a key the view takes never reaches the window's own handler", () => {
    const behind = vi.fn();
    window.addEventListener("keydown", behind);
    act(() => root.render(<Compare items={[row(1), row(2)]} onRate={() => {}} onLabel={() => {}} onClose={() => {}} />));
    press("3");
    press("t");
    expect(behind).not.toHaveBeenCalled();
    window.removeEventListener("keydown", behind);
  });
});
