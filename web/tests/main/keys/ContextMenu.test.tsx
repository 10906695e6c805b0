import { act } from "react";
import { translate } from "../../../src/i18n";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import ContextMenu, { SEPARATOR, labelOf, placeMenu, placeSubMenu, searchItems, type MenuItem, type Props } from "../../../src/views/main/common/ContextMenu";
import { closeRoot, container, openRoot, root } from "../render";


beforeEach(openRoot);

afterEach(() => {
  closeRoot();
  vi.restoreAllMocks();
});

function mount(props: Partial<Props> & { items: MenuItem[] }) {
  const onClose = props.onClose ?? vi.fn();
  act(() => root.render(<ContextMenu x={10} y={10} {...props} onClose={onClose} />));
  return onClose;
}

function key(k: string): void {
  act(() => {
    window.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true }));
  });
}
const rows = () => [...container.querySelectorAll<HTMLButtonElement>("button.ctx-row")];
const labels = () => rows().map((r) => r.textContent);
const activeLabel = () => container.querySelector(".ctx-row.active")?.textContent ?? null;

describe("placement", () => {
  const cases: [string, [number, number, number, number, number, number], { left: number; top: number }][] = [
    ["fits", [100, 100, 200, 150, 1000, 800], { left: 100, top: 100 }],
    ["10 px from the right edge ends 4 px inside", [990, 100, 200, 150, 1000, 800], { left: 796, top: 100 }],
    ["past the bottom moves up", [100, 750, 200, 150, 1000, 800], { left: 100, top: 646 }],
    ["taller than the window stays 4 px from the top", [100, 300, 200, 900, 1000, 800], { left: 100, top: 4 }],
    ["left edge at least 4 px", [0, 0, 200, 150, 1000, 800], { left: 4, top: 4 }],
  ];
  test.each(cases)("%s", (_n, args, want) => {
    expect(placeMenu(...args)).toEqual(want);
  });

  test("the drawn menu is measured and moved inside the window", () => {
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue(
      DOMRect.fromRect({ x: 0, y: 0, width: 200, height: 100 }),
    );
    mount({ items: [{ type: "own", label: "One" }], x: window.innerWidth - 10, y: 20 });
    const menu = container.querySelector<HTMLElement>(".ctx-menu")!;
    expect(menu.style.left).toBe(`${window.innerWidth - 204}px`);
    expect(menu.style.top).toBe("20px");
  });
});

describe("rows and clicks", () => {
  test("a click closes the menu first, then runs the row", () => {
    const order: string[] = [];
    const onClose = vi.fn(() => order.push("close"));
    mount({ items: [{ type: "own", label: "Open", onClick: () => order.push("open") }], onClose });
    act(() => rows()[0].click());
    expect(order).toEqual(["close", "open"]);
  });

  test("a disabled row does nothing; a check column shows only with checked", () => {
    const onClick = vi.fn();
    const onClose = mount({ items: [{ type: "own", label: "Off", disabled: true, onClick }, { type: "own", label: "On", checked: true }, { type: "own", label: "Plain" }] });
    act(() => rows()[0].click());
    expect(onClick).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();
    expect(rows()[1].querySelector(".ctx-check svg")).not.toBeNull();
    expect(rows()[2].querySelector(".ctx-check")).toBeNull();
  });

  test("swatches: a pick closes and names the colour; without onPick the row is disabled", () => {
    const onPick = vi.fn();
    const onClose = mount({ items: [{ type: "swatches", onPick, swatchValue: "blue" }, { type: "swatches" }] });
    const [live, dead] = [...container.querySelectorAll(".ctx-swatches")];
    expect(live.querySelectorAll(".ctx-swatch")).toHaveLength(8);
    expect(live.querySelector(".ctx-swatch.sel")?.getAttribute("title")).toBe(translate("color.blue"));
    act(() => (live.querySelectorAll(".ctx-swatch")[2] as HTMLElement).click());
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(onPick).toHaveBeenCalledWith("yellow");
    expect(dead.classList.contains("on")).toBe(false);
  });

  test("pointing at a row opens its sub-menu and closes the other", () => {
    const sub = vi.fn();
    mount({
      items: [
        { type: "submenu", label: "A", items: [{ type: "own", label: "A1", onClick: sub }] },
        { type: "submenu", label: "B", items: [{ type: "own", label: "B1" }] },
        { type: "own", label: "C" },
      ],
    });
    const hover = (label: string) =>
      act(() => {
        const el = rows().find((r) => r.textContent === label)!;
        el.dispatchEvent(new MouseEvent("mouseover", { bubbles: true }));
      });
    hover("A");
    expect(labels()).toEqual(["A", "A1", "B", "C"]);
    hover("B");
    expect(labels()).toEqual(["A", "B", "B1", "C"]);
    hover("C");
    expect(labels()).toEqual(["A", "B", "C"]);
    hover("A");
    act(() => rows()[1].click());
    expect(sub).toHaveBeenCalled();
  });
});

describe("keyboard", () => {
  test("arrows skip separators and disabled rows and wrap; Enter runs the row", () => {
    const run = vi.fn();
    const onClose = mount({
      items: [{ type: "own", label: "One" }, SEPARATOR, { type: "own", label: "Two", disabled: true }, { type: "own", label: "Three", onClick: run }],
    });
    key("ArrowDown");
    expect(activeLabel()).toBe("One");
    key("ArrowDown");
    expect(activeLabel()).toBe("Three");
    key("ArrowDown");
    expect(activeLabel()).toBe("One");
    key("ArrowUp");
    expect(activeLabel()).toBe("Three");
    key("Enter");
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(run).toHaveBeenCalledTimes(1);
  });

  test("right opens a sub-menu on its first row, left leaves it, Enter inside runs", () => {
    const pick = vi.fn();
    mount({ items: [{ type: "submenu", label: "Group", items: [{ type: "own", label: "Off", disabled: true }, { type: "own", label: "G1", onClick: pick }] }, { type: "own", label: "X" }] });
    key("ArrowDown");
    key("ArrowRight");
    expect(labels()).toEqual(["Group", "Off", "G1", "X"]);
    expect(container.querySelector(".ctx-sub .ctx-row.active")?.textContent).toBe("G1");
    key("ArrowLeft");
    expect(labels()).toEqual(["Group", "X"]);
    expect(activeLabel()).toBe("Group");
    key("Enter");
    key("Enter");
    expect(pick).toHaveBeenCalledTimes(1);
  });

  test("a disabled row's sub-menu never opens", () => {
    mount({ items: [{ type: "submenu", label: "Move", disabled: true, items: [{ type: "own", label: "M1" }] }] });
    act(() => {
      rows()[0].dispatchEvent(new MouseEvent("mouseover", { bubbles: true }));
    });
    key("ArrowRight");
    expect(labels()).toEqual(["Move"]);
  });
});

describe("a menu taller than the window", () => {
  test("the arrows scroll the menu to keep the row they reach whole in view, both ways", () => {
    const items: MenuItem[] = Array.from({ length: 30 }, (_, i) => ({ type: "own", label: `Row ${i}` }));
    // The menu shows 200 px of its rows from y = 10; each row is 20 px high, placed by the scroll.
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      if (this.classList.contains("ctx-row")) {
        const i = rows().indexOf(this as HTMLButtonElement);
        const menu = this.closest<HTMLElement>(".ctx-menu")!;
        return DOMRect.fromRect({ x: 10, y: 10 + i * 20 - menu.scrollTop, width: 200, height: 20 });
      }
      return DOMRect.fromRect({ x: 10, y: 10, width: 220, height: 200 });
    });
    mount({ items });
    const menu = container.querySelector<HTMLElement>(".ctx-menu")!;
    Object.defineProperty(menu, "clientHeight", { configurable: true, value: 200 });
    Object.defineProperty(menu, "scrollHeight", { configurable: true, value: 600 });
    for (let i = 0; i < 12; i++) key("ArrowDown");
    expect(activeLabel()).toBe("Row 11");
    // Row 11 spans 220..240 of the content: the view ends at its bottom.
    expect(menu.scrollTop).toBe(40);
    key("ArrowUp");
    key("ArrowUp");
    expect(menu.scrollTop).toBe(40);
    // Up from the first row wraps to the last, at the very end.
    for (let i = 0; i < 10; i++) key("ArrowUp");
    expect(activeLabel()).toBe("Row 29");
    expect(menu.scrollTop).toBe(400);
    key("ArrowDown");
    expect([activeLabel(), menu.scrollTop]).toEqual(["Row 0", 0]);
  });
});

describe("closing", () => {
  test.each([
    ["Escape", () => key("Escape")],
    ["a press outside", () => act(() => {
      document.body.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    })],
    ["window blur", () => act(() => {
      window.dispatchEvent(new Event("blur"));
    })],
    ["resize", () => act(() => {
      window.dispatchEvent(new Event("resize"));
    })],
    ["wheel", () => act(() => {
      window.dispatchEvent(new Event("wheel"));
    })],
  ])("%s closes", (_n, fire) => {
    const onClose = mount({ items: [{ type: "own", label: "One" }] });
    fire();
    expect(onClose).toHaveBeenCalled();
  });

  test("a wheel over a menu that scrolls scrolls it and leaves it open; over one that does not, it closes", () => {
    const onClose = mount({ items: [{ type: "own", label: "One" }, { type: "own", label: "Two" }] });
    const menu = container.querySelector<HTMLElement>(".ctx-menu")!;
    const wheelOnRow = () =>
      act(() => {
        rows()[1].dispatchEvent(new WheelEvent("wheel", { bubbles: true, deltaY: 100 }));
      });
    Object.defineProperty(menu, "clientHeight", { configurable: true, value: 200 });
    Object.defineProperty(menu, "scrollHeight", { configurable: true, value: 900 });
    wheelOnRow();
    expect(onClose).not.toHaveBeenCalled();
    Object.defineProperty(menu, "scrollHeight", { configurable: true, value: 200 });
    wheelOnRow();
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  test("a press inside does not close, and a right-click on the menu is swallowed", () => {
    const onClose = mount({ items: [{ type: "own", label: "One" }] });
    act(() => {
      rows()[0].dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    });
    expect(onClose).not.toHaveBeenCalled();
    const ev = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    act(() => {
      rows()[0].dispatchEvent(ev);
    });
    expect(ev.defaultPrevented).toBe(true);
  });
});

describe("search", () => {
  const items: MenuItem[] = [{ type: "own", label: "Đà Lạt" }, SEPARATOR, { type: "own", label: "Huế" }, { type: "own", label: "Hội An" }];

  test("folds accents and đ, hides separators, ignores blanks around", () => {
    const found = (q: string) => searchItems(items, q, translate).map((i) => labelOf(i, translate));
    expect(found("  da lat ")).toEqual(["Đà Lạt"]);
    expect(found("H")).toEqual(["Huế", "Hội An"]);
    expect(searchItems(items, "   ", translate)).toEqual(items);
  });

  test("the field has the focus and filters the rows", () => {
    mount({ items, searchable: true });
    const field = container.querySelector<HTMLInputElement>("input.ctx-search")!;
    expect(document.activeElement).toBe(field);
    act(() => {
      Reflect.set(HTMLInputElement.prototype, "value", "hoi", field);
      field.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(labels()).toEqual(["Hội An"]);
    expect(container.querySelector(".ctx-sep")).toBeNull();
  });
});

test("a sub-menu that would pass the right edge opens to the left of its menu", () => {
  const wide = window.innerWidth;
  // The menu's box, its row's box and the sub-menu's own size.
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
    if (this.classList.contains("ctx-sub")) return DOMRect.fromRect({ x: 0, y: 0, width: 200, height: 50 });
    if (this.classList.contains("ctx-cell")) return DOMRect.fromRect({ x: wide - 150, y: 40, width: 140, height: 24 });
    return DOMRect.fromRect({ x: wide - 156, y: 30, width: 152, height: 100 });
  });
  mount({ items: [{ type: "submenu", label: "Group", items: [{ type: "own", label: "G1" }] }], x: wide - 156, y: 30 });
  act(() => {
    rows()[0].dispatchEvent(new MouseEvent("mouseover", { bubbles: true }));
  });
  const sub = container.querySelector<HTMLElement>(".ctx-sub")!;
  expect([sub.style.left, sub.style.top]).toEqual([`${wide - 356}px`, "34px"]);
});

describe("sub-menu placement", () => {
  const box = (x: number, y: number, w: number, h: number) => DOMRect.fromRect({ x, y, width: w, height: h });
  const cases: [string, [DOMRect, DOMRect, number, number, number, number], { left: number; top: number }][] = [
    ["beside its row, level with it", [box(100, 200, 220, 24), box(94, 100, 232, 400), 180, 120, 1000, 800], { left: 320, top: 194 }],
    ["left of the parent at the right edge", [box(800, 200, 180, 24), box(794, 100, 192, 400), 180, 120, 1000, 800], { left: 614, top: 194 }],
    ["moved up to end 4 px inside the bottom", [box(100, 700, 220, 24), box(94, 100, 232, 640), 180, 120, 1000, 800], { left: 320, top: 676 }],
    ["taller than the window: 4 px from the top (it scrolls)", [box(100, 300, 220, 24), box(94, 4, 232, 792), 180, 792, 1000, 800], { left: 320, top: 4 }],
  ];
  test.each(cases)("%s", (_n, args, want) => {
    expect(placeSubMenu(...args)).toEqual(want);
  });
});
