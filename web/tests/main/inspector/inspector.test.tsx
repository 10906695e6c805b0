import { act } from "react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import type { ItemDetail } from "../../../src/api/generated/commands";
import { setLanguage } from "../../../src/i18n";
import Inspector from "../../../src/views/main/inspector/Inspector";
import { toggleKeptOnTop } from "../../../src/shell/keepOnTop";
import { displayBinding, effectiveBindings, saveOverrides } from "../../../src/views/main/model/shortcuts";
import type { Props } from "../../../src/views/main/inspector/inspectorProps";
import { FakeBridge, removeBridge, settle } from "../../fakeBridge";
import { jpegRow as row } from "../model/rows";
import { closeRoot, container, openRoot, root } from "../render";

let bridge: FakeBridge;
let details: Map<number, Partial<ItemDetail>>;

function detailOf(id: number): ItemDetail {
  return { item: row(id), note: "", url: "", tags: [], vfolders: [], palette: [], exif: {}, ...details.get(id) };
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  setLanguage("en");
  details = new Map();
  bridge = new FakeBridge();
  bridge.install();
  bridge
    .on("list_libraries", () => [{ key: "abc", name: "L", path: "/l", current: true }])
    .on("item_detail", (a) => detailOf(a.id as number))
    .on("get_meta", () => ({ width: 10, height: 20, orientation: 1 }));
  openRoot();
});

afterEach(() => {
  closeRoot();
  removeBridge();
  vi.useRealTimers();
});

function props(over: Partial<Props> = {}): Props {
  return {
    items: [],
    detailKey: 0,
    renameSignal: 0,
    tagSignal: 0,
    tags: [
      { name: "beach", count: 4 },
      { name: "bridge", count: 2 },
      { name: "family", count: 9 },
    ],
    notedIds: new Set(),
    title: "All",
    totals: { ready: true, count: 1234, size: 2048 },
    width: 260,
    onResize: vi.fn(),
    onSetTitle: vi.fn(),
    onSetNote: vi.fn(),
    onSetUrl: vi.fn(),
    onOpenUrl: vi.fn(),
    onAddTags: vi.fn(),
    onRemoveTags: vi.fn(),
    onGoToTag: vi.fn(),
    onGoToVFolder: vi.fn(),
    onRemoveFromVFolder: vi.fn(),
    onOpenFolderPicker: vi.fn(),
    onRate: vi.fn(),
    onFindColor: vi.fn(),
    ...over,
  };
}

async function render(p: Props) {
  await act(async () => {
    root.render(<Inspector {...p} />);
    await settle();
  });
  // Past the delayed reads, and their answers.
  await act(async () => {
    vi.advanceTimersByTime(200);
    await settle(30);
  });
  return p;
}

const $ = <T extends Element = HTMLElement>(sel: string) => container.querySelector<T>(sel);

function type(el: HTMLInputElement | HTMLTextAreaElement, text: string) {
  const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  act(() => {
    el.focus();
    Reflect.set(proto, "value", text, el);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

function blur(el: HTMLElement) {
  act(() => {
    el.dispatchEvent(new FocusEvent("focusout", { bubbles: true }));
  });
}

function click(el: Element) {
  act(() => {
    el.dispatchEvent(new MouseEvent("click", { bubbles: true }));
  });
}

function key(el: Element, k: string) {
  act(() => {
    el.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true }));
  });
}

test("with nothing selected it shows the location's totals", async () => {
  await render(props());
  expect($(".ins-loc-title")!.textContent).toBe("All");
  expect(container.textContent).toContain("1,234");
  expect(container.textContent).toContain("2.00 KB");
  await render(props({ totals: { ready: false, count: 0, size: 0 } }));
  expect(container.querySelectorAll(".ins-row-value, .ins-row span:last-child")[0].textContent).toBe("—");
});

test("several items: leaving the note untouched changes nothing even when the notes differ", async () => {
  details.set(1, { note: "first" });
  details.set(2, { note: "second" });
  details.set(3, { note: "first" });
  const p = await render(props({ items: [row(1), row(2), row(3)] }));
  expect(bridge.named("item_detail")).toHaveLength(3);
  const note = $<HTMLTextAreaElement>(".ins-note")!;
  expect(note.value).toBe("");
  act(() => note.focus());
  blur(note);
  expect(p.onSetNote).not.toHaveBeenCalled();
  type(note, "shared note");
  blur(note);
  expect(p.onSetNote).toHaveBeenCalledTimes(1);
  expect(p.onSetNote).toHaveBeenCalledWith([1, 2, 3], "shared note");
});

test("several items with one note show it, and a changed link goes to all, trimmed", async () => {
  for (const id of [1, 2]) details.set(id, { note: "same", url: "a.com" });
  const p = await render(props({ items: [row(1), row(2)] }));
  expect($<HTMLTextAreaElement>(".ins-note")!.value).toBe("same");
  const link = $<HTMLInputElement>(".ins-link-field")!;
  expect(link.value).toBe("a.com");
  type(link, "  b.org  ");
  blur(link);
  expect(p.onSetUrl).toHaveBeenCalledWith([1, 2], "b.org");
});

test("with 31 items no details are read and the tag list is empty", async () => {
  for (let id = 1; id <= 31; id++) details.set(id, { tags: ["beach"] });
  const items = Array.from({ length: 31 }, (_, i) => row(i + 1));
  await render(props({ items }));
  expect(bridge.named("item_detail")).toHaveLength(0);
  expect(container.querySelectorAll(".ins-chip")).toHaveLength(0);
  expect($(".ins-loc-title")!.textContent).toBe("31 items selected");
});

test("several items: partial tags are dimmed, removal goes to all, the popover skips tags all carry", async () => {
  details.set(1, { tags: ["beach", "family"] });
  details.set(2, { tags: ["family"] });
  const p = await render(props({ items: [row(1), row(2)] }));
  const chips = [...container.querySelectorAll(".ins-chip")];
  expect(chips.map((c) => [c.textContent, c.classList.contains("partial")])).toEqual([
    ["beach", true],
    ["family", false],
  ]);
  click(chips[0].querySelector(".ins-chip-x")!);
  expect(p.onRemoveTags).toHaveBeenCalledWith([1, 2], ["beach"]);
  click($(".ins-newtag")!);
  const names = [...container.querySelectorAll(".ins-tagpop-row .ins-tagpop-name")].map((e) => e.textContent);
  expect(names).toEqual(["beach", "bridge"]);
});

test("tag popover: typing filters, Enter adds the highlighted tag and closes", async () => {
  const p = await render(props({ items: [row(7)] }));
  click($(".ins-newtag")!);
  const search = $<HTMLInputElement>(".ins-tagpop-search")!;
  expect(document.activeElement).toBe(search);
  type(search, "br");
  const rows = [...container.querySelectorAll(".ins-tagpop-row")].map((e) => e.textContent);
  // A create row for the typed text, then the one matching tag with its count.
  expect(rows).toHaveLength(2);
  expect(rows[1]).toBe("bridge2");
  key(search, "ArrowDown");
  key(search, "Enter");
  expect(p.onAddTags).toHaveBeenCalledWith([7], ["bridge"]);
  expect($(".ins-tagpop")).toBeNull();
});

test("tag popover: a new name is created; Escape closes without adding", async () => {
  const p = await render(props({ items: [row(7)] }));
  click($(".ins-newtag")!);
  type($<HTMLInputElement>(".ins-tagpop-search")!, "  sunset ");
  key($(".ins-tagpop-search")!, "Enter");
  expect(p.onAddTags).toHaveBeenCalledWith([7], ["sunset"]);
  click($(".ins-newtag")!);
  key($(".ins-tagpop-search")!, "Escape");
  expect($(".ins-tagpop")).toBeNull();
  expect(p.onAddTags).toHaveBeenCalledTimes(1);
});

test("a rise of the tag signal opens the popover; a press outside closes it", async () => {
  const p = props({ items: [row(7)] });
  await render(p);
  expect($(".ins-tagpop")).toBeNull();
  await render({ ...p, tagSignal: 1 });
  expect($(".ins-tagpop")).not.toBeNull();
  act(() => {
    document.body.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
  });
  expect($(".ins-tagpop")).toBeNull();
});

test("one item: its tags and folders act on it alone", async () => {
  details.set(7, { tags: ["beach"], vfolders: [{ id: 3, name: "Trips" }] });
  const p = await render(props({ items: [row(7)] }));
  const [tagChip, folderChip] = [...container.querySelectorAll(".ins-chip")];
  click(tagChip.querySelector(".ins-chip-name")!);
  expect(p.onGoToTag).toHaveBeenCalledWith("beach");
  click(tagChip.querySelector(".ins-chip-x")!);
  expect(p.onRemoveTags).toHaveBeenCalledWith([7], ["beach"]);
  click(folderChip.querySelector(".ins-chip-x")!);
  expect(p.onRemoveFromVFolder).toHaveBeenCalledWith(3, [7]);
  click(folderChip.querySelector(".ins-chip-name")!);
  expect(p.onGoToVFolder).toHaveBeenCalledWith(3);
});

test.each([
  [0, 3, 3],
  [3, 3, 0],
  [3, 5, 5],
])("rating %i: clicking star %i rates %i", async (rating, star, want) => {
  const p = await render(props({ items: [row(7, { rating })] }));
  const stars = container.querySelectorAll(".ins-star");
  expect([...stars].filter((s) => s.classList.contains("on"))).toHaveLength(rating);
  expect(stars[star - 1].getAttribute("title")).toBe(`${star} star(s) (key ${star})`);
  click(stars[star - 1]);
  expect(p.onRate).toHaveBeenCalledWith([7], want);
});

test("several items with different ratings show none; a star rates them all", async () => {
  const p = await render(props({ items: [row(1, { rating: 2 }), row(2, { rating: 4 })] }));
  expect(container.querySelectorAll(".ins-star.on")).toHaveLength(0);
  click(container.querySelectorAll(".ins-star")[1]);
  expect(p.onRate).toHaveBeenCalledWith([1, 2], 2);
});

test("clearing the title clears it and shows the file name without extension", async () => {
  const p = await render(props({ items: [row(7, { title: "Sunset" })] }));
  const title = $<HTMLInputElement>(".ins-title")!;
  expect(title.value).toBe("Sunset");
  type(title, "   ");
  blur(title);
  expect(p.onSetTitle).toHaveBeenCalledWith(7, null);
  expect(title.value).toBe("IMG_7");
});

test("Escape in the title restores it; Enter commits a new one", async () => {
  const p = await render(props({ items: [row(7)] }));
  const title = $<HTMLInputElement>(".ins-title")!;
  type(title, "Other");
  key(title, "Escape");
  blur(title);
  expect(title.value).toBe("IMG_7");
  expect(p.onSetTitle).not.toHaveBeenCalled();
  type(title, " Harbour ");
  blur(title);
  expect(p.onSetTitle).toHaveBeenCalledWith(7, "Harbour");
});

test("one item: the note is set only when it differs from the stored one", async () => {
  details.set(7, { note: "kept" });
  const p = await render(props({ items: [row(7)] }));
  const note = $<HTMLTextAreaElement>(".ins-note")!;
  expect(note.value).toBe("kept");
  blur(note);
  expect(p.onSetNote).not.toHaveBeenCalled();
  type(note, "changed");
  blur(note);
  expect(p.onSetNote).toHaveBeenCalledWith([7], "changed");
});

test("a link typed without a scheme opens with https in front", async () => {
  const p = await render(props({ items: [row(7)] }));
  const open = $<HTMLButtonElement>(".ins-link .ins-icon-btn")!;
  expect(open.disabled).toBe(true);
  type($<HTMLInputElement>(".ins-link-field")!, "example.com/page");
  click(open);
  expect(p.onOpenUrl).toHaveBeenCalledWith("https://example.com/page");
});

test("palette: the primary colour is marked and its menu clears it", async () => {
  details.set(7, {
    palette: [
      { rgb: [255, 0, 0], ratio: 0.4 },
      { rgb: [0, 0, 255], ratio: 0.25 },
    ],
    primary: [255, 0, 0],
  });
  bridge.on("set_primary_color", () => null);
  const p = await render(props({ items: [row(7)] }));
  const dots = container.querySelectorAll(".ins-dot");
  expect(dots).toHaveLength(9);
  expect(dots[0].getAttribute("title")).toBe("#FF0000 40.0% · Primary color");
  expect(dots[1].getAttribute("title")).toBe("#0000FF 25.0%");
  click(dots[0]);
  const entries = [...container.querySelectorAll(".ins-menu button")].map((b) => b.textContent);
  expect(entries).toEqual(["Copy", "Find Similar Color Items", "Clear Primary Color"]);
  click(container.querySelectorAll(".ins-menu button")[2]);
  await act(async () => {
    await settle(10);
  });
  expect(bridge.named("set_primary_color")[0].args).toMatchObject({ id: 7, rgb: null });
  click(dots[1]);
  click(container.querySelectorAll(".ins-menu button")[1]);
  expect(p.onFindColor).toHaveBeenCalledWith([0, 0, 255]);
});

test("details are read again when the detail key rises, and a missing size is asked for", async () => {
  const p = props({ items: [row(7, { width: null, height: null })] });
  await render(p);
  expect(bridge.named("item_detail")).toHaveLength(1);
  expect(bridge.named("get_meta")).toHaveLength(1);
  expect(container.textContent).toContain("10 × 20");
  await render({ ...p, detailKey: 1 });
  expect(bridge.named("item_detail")).toHaveLength(2);
});

test("the resizer keeps the width between 180 and 480", async () => {
  const p = await render(props());
  const r = $(".resizer")!;
  act(() => {
    r.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, button: 0, clientX: 500 }));
  });
  act(() => {
    r.dispatchEvent(new PointerEvent("pointermove", { bubbles: true, clientX: 100 }));
  });
  expect(p.onResize).toHaveBeenLastCalledWith(480);
  act(() => {
    r.dispatchEvent(new PointerEvent("pointermove", { bubbles: true, clientX: 450 }));
  });
  expect(p.onResize).toHaveBeenLastCalledWith(310);
  act(() => {
    r.dispatchEvent(new PointerEvent("pointermove", { bubbles: true, clientX: 900 }));
  });
  expect(p.onResize).toHaveBeenLastCalledWith(180);
});

test("a rise of the rename signal focuses the title and selects it", async () => {
  const p = props({ items: [row(7)] });
  await render(p);
  const title = $<HTMLInputElement>(".ins-title")!;
  expect(document.activeElement).not.toBe(title);
  await render({ ...p, renameSignal: 1 });
  expect(document.activeElement).toBe(title);
  expect(title.selectionStart).toBe(0);
  expect(title.selectionEnd).toBe("IMG_7".length);
});

test("the on-top button asks the window and shows the new state once it answered", async () => {
  bridge.on("plugin:window|set_always_on_top", () => null);
  await render(props());
  const btn = () => $<HTMLButtonElement>(".ins-hbtn")!;
  expect(btn().title).toBe("Keep window on top");
  await act(async () => {
    btn().click();
    await settle(10);
  });
  expect(bridge.named("plugin:window|set_always_on_top")[0].args).toEqual({ value: true });
  expect(btn().title).toBe("Stop keeping the window on top");
  await act(async () => {
    btn().click();
    await settle(10);
  });
  expect(btn().title).toBe("Keep window on top");
});

test("the pin and the window's key share one state: after the key the pin reads right and one click unpins", async () => {
  bridge.on("plugin:window|set_always_on_top", () => null);
  await render(props());
  const btn = () => $<HTMLButtonElement>(".ins-hbtn")!;
  expect(btn().title).toBe("Keep window on top");
  // What Shift+T runs.
  await act(async () => {
    await toggleKeptOnTop();
    await settle(10);
  });
  expect(btn().title).toBe("Stop keeping the window on top");
  await act(async () => {
    btn().click();
    await settle(10);
  });
  expect(btn().title).toBe("Keep window on top");
  expect(bridge.named("plugin:window|set_always_on_top").map((c) => c.args.value)).toEqual([true, false]);
});

test("a window that refuses to stay on top leaves the pin as it was", async () => {
  bridge.on("plugin:window|set_always_on_top", () => Promise.reject("no window manager"));
  const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
  await render(props());
  const btn = () => $<HTMLButtonElement>(".ins-hbtn")!;
  await act(async () => {
    btn().click();
    await settle(10);
  });
  expect(btn().title).toBe("Keep window on top");
  // The next press asks for the same state again, not the opposite of what was refused.
  await act(async () => {
    btn().click();
    await settle(10);
  });
  expect(bridge.named("plugin:window|set_always_on_top").map((c) => c.args.value)).toEqual([true, true]);
  warn.mockRestore();
});

test("help lists the keys with Linux captions and opens preferences; Escape closes it first", async () => {
  const onOpenPreferences = vi.fn();
  await render(props({ onOpenPreferences }));
  click($('.ins-help button[title="Quick help"]')!);
  const rows = [...container.querySelectorAll(".ins-help-row")].map((r) => r.textContent);
  expect(rows).toEqual(["Quick lookSpace", "Open⏎", "Rate1–5", "Add tagT", "SearchCtrl+F", "PresentationF5", "GrayscaleCtrl+Alt+G"]);
  // The two modes' captions are their commands' keys as the shortcut table gives them.
  for (const [id, caption] of [
    ["view.presentation", "F5"],
    ["view.grayscale", "Ctrl+Alt+G"],
  ] as const)
    expect(effectiveBindings(id, {}).map((b) => displayBinding(b, "win"))).toContain(caption);
  expect(container.textContent).toContain("Photos stay on this computer");
  expect(container.textContent).not.toContain("Guides");
  const later = vi.fn();
  window.addEventListener("keydown", later);
  key(document.body, "Escape");
  window.removeEventListener("keydown", later);
  expect(later).not.toHaveBeenCalled();
  expect($(".ins-help-pop")).toBeNull();
  click($('.ins-help button[title="Quick help"]')!);
  click([...container.querySelectorAll(".ins-help-link")].find((b) => b.textContent?.startsWith("Preferences"))!);
  expect(onOpenPreferences).toHaveBeenCalledWith("general");
});

test("help shows the keys the commands have now", async () => {
  saveOverrides({ search: ["Mod+KeyK"], "view.grayscale": [] });
  await render(props({ onOpenPreferences: vi.fn() }));
  click($('.ins-help button[title="Quick help"]')!);
  const rows = [...container.querySelectorAll(".ins-help-row")].map((r) => r.textContent);
  expect(rows).toEqual(["Quick lookSpace", "Open⏎", "Rate1–5", "Add tagT", "SearchCtrl+K", "PresentationF5", "Grayscale"]);
  expect([...container.querySelectorAll(".ins-help-link")].map((b) => b.textContent)).toContain("Preferences…Ctrl+,");
  saveOverrides({});
});

test.each([
  ["en", "CR3 file", "No picture can be made of this file"],
  ["vi", "Tệp CR3", "Không tạo được ảnh xem trước cho tệp này"],
] as const)("a preview that cannot be made shows the file's kind and name (%s)", async (lang, kind, note) => {
  setLanguage(lang);
  await render(props({ items: [row(1, { ext: "cr3", name: "IMG_0001.CR3" })] }));
  act(() => void $(".ins-preview img")!.dispatchEvent(new Event("error")));
  const shown = $(".ins-preview [data-testid=no-picture]");
  expect(["kind", "name", "note"].map((k) => shown?.querySelector(`.nopic-${k}`)?.textContent)).toEqual([kind, "IMG_0001.CR3", note]);
  // Another item is tried afresh.
  await render(props({ items: [row(2)] }));
  expect($(".ins-preview [data-testid=no-picture]")).toBeNull();
  expect($(".ins-preview img")).not.toBeNull();
});
