import { act } from "react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import type { TagGroupRow, TagInfo } from "../../../src/api/generated/commands";
import type { Props } from "../../../src/views/main/tags/TagsPanel";
import { FakeBridge, removeBridge, settle } from "../../fakeBridge";
import { closeRoot, container, openRoot, root } from "../render";

const KEY = "00ff00ff00ff00ff";
let bridge: FakeBridge;

const tag = (name: string, count = 1, groupIds: number[] = [], starred = false): TagInfo => ({
  name,
  count,
  starred,
  groupIds,
});
const group = (id: number, name: string, color: string | null = null): TagGroupRow => ({
  id,
  name,
  color,
  sortOrder: id,
});

beforeEach(() => {
  localStorage.setItem("marlun-quarn.ui.v1", JSON.stringify({ lang: "en" }));
  bridge = new FakeBridge();
  bridge.install();
  bridge.on("list_libraries", () => [{ key: KEY, current: true }]);
  for (const c of [
    "rename_tag",
    "merge_tags",
    "rename_tags_bulk",
    "delete_tag",
    "set_tag_starred",
    "delete_tag_group",
    "rename_tag_group",
    "add_tags_to_group",
    "remove_tags_from_group",
    "set_tag_group_color",
  ]) {
    bridge.on(c, () => null);
  }
  bridge.on("create_tag_group", (a) => group(9, a.name as string));
  openRoot();
});

afterEach(() => {
  closeRoot();
  removeBridge();
  localStorage.clear();
});

async function mount(over: Partial<Props> = {}) {
  vi.resetModules();
  const TagsPanel = (await import("../../../src/views/main/tags/TagsPanel")).default;
  const props: Props = {
    tags: [tag("beach", 4), tag("city", 2, [1]), tag("dawn", 3, [1], true), tag("eve", 1)],
    groups: [group(1, "Places"), group(2, "People")],
    search: "",
    view: "grid",
    sort: "az",
    groupBy: "alphabet",
    onSort: vi.fn(),
    onGroupBy: vi.fn(),
    onOpenTag: vi.fn(),
    onFilterByTags: vi.fn(),
    onChanged: vi.fn(),
    toast: vi.fn(),
    ...over,
  };
  await act(async () => {
    root.render(<TagsPanel {...props} />);
    await settle();
  });
  return props;
}

const tagEl = (name: string) => container.querySelector<HTMLElement>(`[data-tag="${name}"]`)!;
const menuRow = (label: string) =>
  [...container.querySelectorAll<HTMLButtonElement>(".ctx-row")].find((r) => r.textContent === label);
const button = (label: string) =>
  [...container.querySelectorAll<HTMLButtonElement>(".modal button")].find((b) => b.textContent === label)!;
const field = (sel = ".modal input") => container.querySelector<HTMLInputElement>(sel)!;
const selectedNames = () => [...container.querySelectorAll("[data-tag].selected")].map((e) => e.getAttribute("data-tag"));

function click(el: Element, init: MouseEventInit = {}) {
  act(() => {
    el.dispatchEvent(new MouseEvent("click", { bubbles: true, ...init }));
  });
}

function rightClick(el: Element) {
  act(() => {
    el.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 50, clientY: 50 }));
  });
}

function type(input: HTMLInputElement, text: string) {
  act(() => {
    Reflect.set(HTMLInputElement.prototype, "value", text, input);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

async function flush() {
  await act(async () => {
    await settle(20);
  });
}

test("rename: the field starts with the name, Enter sends the trimmed new one", async () => {
  const p = await mount();
  rightClick(tagEl("beach"));
  click(menuRow("Rename Tag")!);
  expect(field().value).toBe("beach");
  type(field(), "  shore ");
  act(() => {
    field().dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
  });
  await flush();
  expect(bridge.named("rename_tag").map((c) => c.args)).toEqual([{ from: "beach", to: "shore", lib: KEY }]);
  expect(p.onChanged).toHaveBeenCalled();
  expect(container.querySelector(".modal")).toBeNull();
});

test("rename with an empty name cannot be sent", async () => {
  await mount();
  rightClick(tagEl("beach"));
  click(menuRow("Rename Tag")!);
  type(field(), "   ");
  expect(button("Rename").disabled).toBe(true);
  act(() => {
    field().dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
  });
  await flush();
  expect(bridge.named("rename_tag")).toHaveLength(0);
});

test("a refused rename shows the failure toast with the back end's text", async () => {
  bridge.on("rename_tag", () => Promise.reject("name taken"));
  const p = await mount();
  rightClick(tagEl("beach"));
  click(menuRow("Rename Tag")!);
  type(field(), "city2");
  click(button("Rename"));
  await flush();
  expect(p.toast).toHaveBeenCalledWith("Could not rename the tag", "name taken");
});

test("merge of two tags: both selected, target starts as the first, sent trimmed", async () => {
  await mount();
  click(tagEl("eve"), { ctrlKey: true });
  click(tagEl("beach"), { metaKey: true });
  expect(selectedNames()).toEqual(["beach", "eve"]);
  rightClick(tagEl("eve"));
  click(menuRow("Merge 2 Tags")!);
  expect(field().value).toBe("eve");
  type(field(), " evening ");
  click(button("Merge Tags"));
  await flush();
  expect(bridge.named("merge_tags").map((c) => c.args)).toEqual([
    { sources: ["eve", "beach"], target: "evening", lib: KEY },
  ]);
  expect(selectedNames()).toEqual([]);
});

test("six selected tags cannot be merged", async () => {
  const tags = ["a", "b", "c", "d", "e", "f"].map((n) => tag(n));
  await mount({ tags });
  for (const n of ["a", "b", "c", "d", "e"]) click(tagEl(n), { shiftKey: true });
  rightClick(tagEl("a"));
  expect(menuRow("Merge 5 Tags")!.getAttribute("aria-disabled")).toBeNull();
  act(() => {
    document.body.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
  });
  click(tagEl("f"), { shiftKey: true });
  rightClick(tagEl("a"));
  const row = menuRow("Merge 6 Tags")!;
  expect(row.getAttribute("aria-disabled")).toBe("true");
  expect(row.title).toBe("You can merge at most 5 tags at a time");
  click(row);
  expect(container.querySelector(".modal")).toBeNull();
});

test("bulk rename: preview, a confirmation, then only the changed pairs", async () => {
  await mount({ tags: [tag("trip 1", 3), tag("walk", 2), tag("day 22", 5)] });
  click(tagEl("trip 1"), { ctrlKey: true });
  click(tagEl("walk"), { ctrlKey: true });
  click(tagEl("day 22"), { ctrlKey: true });
  rightClick(tagEl("walk"));
  click(menuRow("Rename 3 Items")!);
  expect(container.querySelector(".modal h3")?.textContent).toBe("Rename 3 Items");
  const rename = () => container.querySelector<HTMLButtonElement>('.modal button[name="rename"]')!;
  expect(rename().disabled).toBe(true);
  type(field('input[name="find"]'), "/(\\d+)/");
  type(field('input[name="replace"]'), "#$1");
  const changed = [...container.querySelectorAll(".tags-bulk-row.changed .new")].map((e) => e.textContent);
  expect(changed).toEqual(["trip #1", "day #22"]);
  click(rename());
  expect(container.querySelector(".modal")?.textContent).toContain(
    "This will affect 2 items, are you sure you want to rename?",
  );
  expect(bridge.named("rename_tags_bulk")).toHaveLength(0);
  click(rename());
  await flush();
  expect(bridge.named("rename_tags_bulk").map((c) => c.args)).toEqual([
    {
      renames: [
        ["trip 1", "trip #1"],
        ["day 22", "day #22"],
      ],
      lib: KEY,
    },
  ]);
});

test("bulk rename numbering buttons and start", async () => {
  await mount({ tags: [tag("a"), tag("b")] });
  click(tagEl("a"), { ctrlKey: true });
  click(tagEl("b"), { ctrlKey: true });
  rightClick(tagEl("a"));
  click(menuRow("Rename 2 Items")!);
  click(button("Original Name"));
  type(field('input[name="format"]'), field('input[name="format"]').value + " ");
  click(button("Index"));
  type(field('input[name="start"]'), "9");
  const news = [...container.querySelectorAll(".tags-bulk-row .new")].map((e) => e.textContent);
  expect(news).toEqual(["a 09", "b 10"]);
});

test("plain click opens the tag; a click on empty space clears the selection", async () => {
  const p = await mount();
  click(tagEl("city"));
  expect(p.onOpenTag).toHaveBeenCalledWith("city");
  click(tagEl("dawn"), { ctrlKey: true });
  expect(selectedNames()).toEqual(["dawn"]);
  click(container.querySelector(".tags-main")!);
  expect(selectedNames()).toEqual([]);
});

test("Delete with one selected tag asks, with the quoted name and its count; confirming removes it", async () => {
  const p = await mount();
  click(tagEl("beach"), { ctrlKey: true });
  act(() => {
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Delete", bubbles: true }));
  });
  expect(container.querySelector(".modal")?.textContent).toContain(
    "Are you sure to remove the tag “beach”? It will be taken off 4 items.",
  );
  click(button("Remove"));
  await flush();
  expect(bridge.named("delete_tag").map((c) => c.args.name)).toEqual(["beach"]);
  expect(p.onChanged).toHaveBeenCalled();
});

test("removing several tags names their number and sums their counts; a failure stops and tells", async () => {
  bridge.on("delete_tag", (a) => (a.name === "dawn" ? Promise.reject("locked") : null));
  const p = await mount({ tags: [tag("beach", 1200), tag("dawn", 3), tag("eve", 1)] });
  for (const n of ["beach", "dawn", "eve"]) click(tagEl(n), { ctrlKey: true });
  rightClick(tagEl("dawn"));
  click(menuRow("Remove 3 Tags")!);
  expect(container.querySelector(".modal")?.textContent).toContain("remove the tag 3 tags? It will be taken off 1,204 items");
  click(button("Remove"));
  await flush();
  expect(bridge.named("delete_tag").map((c) => c.args.name)).toEqual(["beach", "dawn"]);
  expect(p.toast).toHaveBeenCalledTimes(1);
  expect(p.toast).toHaveBeenCalledWith("Could not delete the tag", "locked");
  expect(p.onChanged).toHaveBeenCalled();
});

test("removing tags of which one went meanwhile removes the others and tells no failure", async () => {
  bridge.on("delete_tag", (a) => (a.name === "dawn" ? Promise.reject("not found: tag dawn") : null));
  const p = await mount({ tags: [tag("beach", 2), tag("dawn", 3), tag("eve", 1)] });
  for (const n of ["beach", "dawn", "eve"]) click(tagEl(n), { ctrlKey: true });
  rightClick(tagEl("dawn"));
  click(menuRow("Remove 3 Tags")!);
  click(button("Remove"));
  await flush();
  expect(bridge.named("delete_tag").map((c) => c.args.name)).toEqual(["beach", "dawn", "eve"]);
  expect(p.toast).not.toHaveBeenCalled();
  expect(p.onChanged).toHaveBeenCalled();
});

test("Backspace does nothing with two tags selected", async () => {
  await mount();
  click(tagEl("beach"), { ctrlKey: true });
  click(tagEl("city"), { ctrlKey: true });
  act(() => {
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Backspace", bubbles: true }));
  });
  expect(container.querySelector(".modal")).toBeNull();
});

test("removing the shown group returns the view to All", async () => {
  await mount();
  const places = container.querySelector<HTMLElement>('[data-group="1"]')!;
  click(places);
  expect(container.querySelector(".tags-nav-row.active")?.getAttribute("data-group")).toBe("1");
  expect([...container.querySelectorAll("[data-tag]")].map((e) => e.getAttribute("data-tag"))).toEqual(["city", "dawn"]);
  rightClick(places);
  click(menuRow("Remove" + "Ctrl+Backspace")!);
  expect(container.querySelector(".modal")?.textContent).toContain("Tags are not deleted.");
  click(button("Remove"));
  await flush();
  expect(bridge.named("delete_tag_group").map((c) => c.args.id)).toEqual([1]);
  expect(container.querySelector(".tags-nav-row.active")?.getAttribute("data-nav")).toBe("all");
});

test("group context menu: its tags as a filter, colour picked and cleared", async () => {
  const p = await mount({ groups: [group(1, "Places", "red"), group(2, "People")] });
  rightClick(container.querySelector('[data-group="1"]')!);
  click(menuRow("Find items with tags in the group")!);
  expect(p.onFilterByTags).toHaveBeenCalledWith(["city", "dawn"]);
  rightClick(container.querySelector('[data-group="1"]')!);
  click(container.querySelector('.ctx-swatch[title="Red"]')!);
  rightClick(container.querySelector('[data-group="2"]')!);
  expect(menuRow("Find items with tags in the group")!.getAttribute("aria-disabled")).toBe("true");
  click(container.querySelector('.ctx-swatch[title="Blue"]')!);
  await flush();
  expect(bridge.named("set_tag_group_color").map((c) => [c.args.id, c.args.color])).toEqual([
    [1, null],
    [2, "blue"],
  ]);
});

test("group renamed in place: Enter sends the trimmed name, Escape and unchanged send nothing", async () => {
  await mount();
  const row = () => container.querySelector<HTMLElement>('[data-group="2"]')!;
  act(() => {
    row().dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
  });
  const input = () => row().querySelector<HTMLInputElement>("input")!;
  type(input(), "People");
  act(() => {
    input().dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
  });
  act(() => {
    row().dispatchEvent(new KeyboardEvent("keydown", { key: "r", code: "KeyR", ctrlKey: true, bubbles: true }));
  });
  type(input(), " Folks ");
  act(() => {
    input().dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
  });
  await flush();
  expect(bridge.named("rename_tag_group").map((c) => [c.args.id, c.args.name])).toEqual([[2, "Folks"]]);
});

test("Create a Group makes an Untitled group and starts renaming it", async () => {
  const p = await mount();
  act(() => {
    container.querySelector<HTMLButtonElement>(".tags-nav-add")!.click();
  });
  await flush();
  expect(bridge.named("create_tag_group").map((c) => c.args)).toEqual([{ name: "Untitled", color: null, lib: KEY }]);
  expect(p.onChanged).toHaveBeenCalled();
});

test("tag menu: star entries follow the selection; move to group needs a shown group", async () => {
  await mount();
  rightClick(tagEl("dawn"));
  expect(menuRow("Add to Starred")!.getAttribute("aria-disabled")).toBe("true");
  expect(menuRow("Remove from Starred")!.getAttribute("aria-disabled")).toBeNull();
  const move = menuRow("Move to Group...")!;
  expect(move.getAttribute("aria-disabled")).toBe("true");
  expect(move.title).toBe("Open a group in the left column, then move tags to another group");
  expect(menuRow("Remove from this Group")).toBeUndefined();
  click(menuRow("Remove from Starred")!);
  await flush();
  expect(bridge.named("set_tag_starred").map((c) => c.args)).toEqual([{ names: ["dawn"], starred: false, lib: KEY }]);
});

test("move to another group adds there, then removes from the shown one", async () => {
  await mount();
  click(container.querySelector('[data-group="1"]')!);
  rightClick(tagEl("city"));
  act(() => {
    menuRow("Move to Group...")!.dispatchEvent(new MouseEvent("mouseover", { bubbles: true }));
  });
  click(menuRow("People")!);
  await flush();
  const order = bridge.calls.filter((c) => c.name.endsWith("_group")).map((c) => [c.name, c.args.id, c.args.names]);
  expect(order).toEqual([
    ["add_tags_to_group", 2, ["city"]],
    ["remove_tags_from_group", 1, ["city"]],
  ]);
});

test("empty texts: no tags at all, and no uncategorized tags", async () => {
  await mount({ tags: [] });
  expect(container.querySelector(".tags-empty")?.textContent).toBe(
    "No Tags Yet. Add tags to your assets for a proper organization.",
  );
  await mount({ tags: [tag("x", 1, [1])] });
  click(container.querySelector('[data-nav="uncategorized"]')!);
  expect(container.querySelector(".tags-empty")?.textContent).toBe("Enjoy your day. You have no uncategorized tags.");
  expect(container.querySelector(".tags-header")?.textContent).toBe("0 tags");
});

test("drag carries the selection when the tag is selected, else the tag alone", async () => {
  await mount();
  click(tagEl("beach"), { ctrlKey: true });
  click(tagEl("eve"), { ctrlKey: true });
  const drag = (name: string) => {
    const data = new Map<string, string>();
    const ev = new Event("dragstart", { bubbles: true }) as Event & { dataTransfer: unknown };
    ev.dataTransfer = { setData: (k: string, v: string) => data.set(k, v), effectAllowed: "" };
    act(() => {
      tagEl(name).dispatchEvent(ev);
    });
    return data;
  };
  const sel = drag("eve");
  expect(JSON.parse(sel.get("application/x-marlun-tags")!)).toEqual(["beach", "eve"]);
  expect(sel.get("text/plain")).toBe("beach, eve");
  expect(JSON.parse(drag("city").get("application/x-marlun-tags")!)).toEqual(["city"]);
});

test.each([
  ["Escape", []],
  ["Enter", [[2, "Folks"]]],
])("leaving the group field right after %s sends no second edit", async (k, want) => {
  await mount();
  const row = () => container.querySelector<HTMLElement>('[data-group="2"]')!;
  act(() => {
    row().dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
  });
  const input = row().querySelector<HTMLInputElement>("input")!;
  type(input, "Folks");
  act(() => {
    input.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true }));
    input.dispatchEvent(new FocusEvent("focusout", { bubbles: true }));
  });
  await flush();
  expect(bridge.named("rename_tag_group").map((c) => [c.args.id, c.args.name])).toEqual(want);
});

test("two quick Enters in the rename field send one rename", async () => {
  let answer: () => void = () => {};
  bridge.on("rename_tag", () => new Promise<null>((res) => (answer = () => res(null))));
  await mount();
  rightClick(tagEl("beach"));
  click(menuRow("Rename Tag")!);
  type(field(), "shore");
  act(() => {
    field().dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    field().dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
  });
  await flush();
  expect(bridge.named("rename_tag")).toHaveLength(1);
  answer();
  await flush();
  expect(container.querySelector(".modal")).toBeNull();
});
