import { act } from "react";
import { translate } from "../../../src/i18n";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import ContextMenu, { placeMenu, searchItems, type MenuItem, type Props } from "../../../src/views/main/common/ContextMenu";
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
    mount({ items: [{ label: "One" }], x: window.innerWidth - 10, y: 20 });
    const menu = container.querySelector<HTMLElement>(".ctx-menu")!;
    expect(menu.style.left).toBe(`${window.innerWidth - 204}px`);
    expect(menu.style.top).toBe("20px");
  });
});

describe("rows and clicks", () => {
  test("a click closes the menu first, then runs the row", () => {
    const order: string[] = [];
    const onClose = vi.fn(() => order.push("close"));
    mount({ items: [{ label: "Open", onClick: () => order.push("open") }], onClose });
    act(() => rows()[0].click());
    expect(order).toEqual(["close", "open"]);
  });

  test("a disabled row does nothing; a check column shows only with checked", () => {
    const onClick = vi.fn();
    const onClose = mount({ items: [{ label: "Off", disabled: true, onClick }, { label: "On", checked: true }, { label: "Plain" }] });
    act(() => rows()[0].click());
    expect(onClick).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();
    expect(rows()[1].querySelector(".ctx-check svg")).not.toBeNull();
    expect(rows()[2].querySelector(".ctx-check")).toBeNull();
  });

  test("swatches: a pick closes and names the colour; without onPick the row is disabled", () => {
    const onPick = vi.fn();
    const onClose = mount({ items: [{ swatches: true, onPick, swatchValue: "blue" }, { swatches: true }] });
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
        { label: "A", items: [{ label: "A1", onClick: sub }] },
        { label: "B", items: [{ label: "B1" }] },
        { label: "C" },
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
      items: [{ label: "One" }, { sep: true }, { label: "Two", disabled: true }, { label: "Three", onClick: run }],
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
    mount({ items: [{ label: "Group", items: [{ label: "Off", disabled: true }, { label: "G1", onClick: pick }] }, { label: "X" }] });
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
    mount({ items: [{ label: "Move", disabled: true, items: [{ label: "M1" }] }] });
    act(() => {
      rows()[0].dispatchEvent(new MouseEvent("mouseover", { bubbles: true }));
    });
    key("ArrowRight");
    expect(labels()).toEqual(["Move"]);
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
    const onClose = mount({ items: [{ label: "One" }] });
    fire();
    expect(onClose).toHaveBeenCalled();
  });

  test("a press inside does not close, and a right-click on the menu is swallowed", () => {
    const onClose = mount({ items: [{ label: "One" }] });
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
  const items: MenuItem[] = [{ label: "Đà Lạt" }, { sep: true }, { label: "Huế" }, { label: "Hội An" }];

  test("folds accents and đ, hides separators, ignores blanks around", () => {
    expect(searchItems(items, "  da lat ").map((i) => i.label)).toEqual(["Đà Lạt"]);
    expect(searchItems(items, "H").map((i) => i.label)).toEqual(["Huế", "Hội An"]);
    expect(searchItems(items, "   ")).toEqual(items);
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

test("a sub-menu that would pass the right edge opens to the left", () => {
  const wide = window.innerWidth;
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
    const sub = this.classList.contains("ctx-sub");
    return DOMRect.fromRect({ x: sub ? wide - 100 : 10, y: 10, width: 200, height: 50 });
  });
  mount({ items: [{ label: "Group", items: [{ label: "G1" }] }] });
  act(() => {
    rows()[0].dispatchEvent(new MouseEvent("mouseover", { bubbles: true }));
  });
  expect(container.querySelector(".ctx-sub")?.classList.contains("flip")).toBe(true);
});
