import { act, createRef } from "react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { setLanguage, translate } from "../../../src/i18n";
import { defaultUiSettings, type UiSettings } from "../../../src/settings/uiSettings";
import type { UiPatch } from "../../../src/settings/uiStore";
import Toolbar, { type Props } from "../../../src/views/main/toolbar/Toolbar";
import { toggleScope, zoomFill } from "../../../src/views/main/toolbar/options";
import { closeRoot, container, openRoot, root } from "../render";
import { PluginController } from "../../../src/views/main/model/pluginController";
import { fakeApi, plugin, settle } from "../plugins/fixtures";


// The settings as the store would hold them after each update.
function harness(over: Partial<Props> = {}, settings: Partial<UiSettings> = {}) {
  let current: UiSettings = { ...defaultUiSettings(), ...settings };
  const patches: Partial<UiSettings>[] = [];
  const p: Props = {
    title: "All",
    canGoBack: false,
    canGoForward: true,
    onBack: vi.fn(),
    onForward: vi.fn(),
    settings: current,
    updateSettings: (patch: UiPatch) => {
      const part = typeof patch === "function" ? patch(current) : patch;
      patches.push(part);
      current = { ...current, ...part };
      draw();
    },
    onZoomSet: vi.fn(),
    onZoomStep: vi.fn(),
    filterBadge: 0,
    subfolder: null,
    tagPage: false,
    proofingPage: false,
    onRefresh: vi.fn(),
    search: "",
    onSearch: vi.fn(),
    searchScope: ["name", "tags"],
    onSearchScope: vi.fn(),
    ...over,
  };
  const draw = () => act(() => root.render(<Toolbar {...p} settings={current} />));
  draw();
  return { p, patches, get settings() { return current; }, draw };
}

const q = <T extends Element = HTMLElement>(sel: string) => container.querySelector<T>(sel);
const qa = (sel: string) => [...container.querySelectorAll<HTMLElement>(sel)];

function click(el: Element | null) {
  if (!el) throw new Error("nothing to click");
  act(() => {
    el.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    el.dispatchEvent(new MouseEvent("click", { bubbles: true }));
  });
}

beforeEach(() => {
  setLanguage("en");
  openRoot();
});

afterEach(closeRoot);

test("history buttons are disabled at the ends and move through the callbacks", () => {
  const { p } = harness();
  const [back, fwd] = qa(".tb-nav button");
  expect((back as HTMLButtonElement).disabled).toBe(true);
  expect((fwd as HTMLButtonElement).disabled).toBe(false);
  click(fwd);
  expect(p.onForward).toHaveBeenCalledTimes(1);
  expect(q(".tb-title")!.textContent).toBe("All");
});

test("the content starts 8 pixels from the left with the sidebar and 80 without", () => {
  harness();
  expect(q<HTMLElement>(".tb")!.style.paddingLeft).toBe("8px");
  harness({}, { showSidebar: false });
  expect(q<HTMLElement>(".tb")!.style.paddingLeft).toBe("80px");
});

test("zoom: steps, the slider's range and its fill", () => {
  const { p } = harness({}, { zoom: 487 });
  click(q(".tb-smaller"));
  click(q(".tb-larger"));
  expect(vi.mocked(p.onZoomStep).mock.calls).toEqual([[-1], [1]]);
  const slider = q<HTMLInputElement>(".tb-slider")!;
  expect([slider.min, slider.max, slider.step, slider.value]).toEqual(["75", "900", "5", "487"]);
  expect(slider.style.getPropertyValue("--pct")).toBe("49.93939393939394%");
  expect(zoomFill(75)).toBe(0);
  expect(zoomFill(900)).toBe(1);
});

test("filter toggle flips the setting and shows the count only above 0", () => {
  const h = harness({ filterBadge: 0 }, { filterOpen: false });
  expect(q(".tb-badge")).toBeNull();
  click(q(".tb-filter"));
  expect(h.settings.filterOpen).toBe(true);
  harness({ filterBadge: 3 });
  expect(q(".tb-badge")!.textContent).toBe("3");
});

test("tag page: zoom, layout and filter are gone; tag view and tag sort appear", () => {
  const h = harness({ tagPage: true });
  expect(q(".tb-slider")).toBeNull();
  expect(q(".tb-layout")).toBeNull();
  expect(q(".tb-filter")).toBeNull();
  expect(q(".tb-search-input")).not.toBeNull();
  click(q(".tb-tags-list"));
  expect(h.settings.tagsView).toBe("list");
  click(q(".tb-tag-sort"));
  const rows = qa(".tb-menu .menu-item");
  expect(rows.map((r) => r.textContent)).toEqual(["A > Z", "Z > A", "Count (High→Low)", "Count (Low→High)"]);
  expect(rows[0].querySelector("svg")).not.toBeNull();
  click(rows[2]);
  expect(h.settings.tagSort).toBe("countDesc");
  expect(q(".tb-menu")).toBeNull();
});

test("the plugin controls sit before the actions outside the tag pages and are gone on them", async () => {
  const c = new PluginController(fakeApi([plugin("geo", { pinned: true })]), () => {}, translate);
  c.start();
  await act(async () => {
    await settle();
  });
  const h = harness({ plugins: c, actions: <button type="button" className="ic-btn tb-actions" /> });
  expect(qa(".tb-view > button, .tb-view > .tb-anchor > button").map((b) => b.className.split(" ")[1])).toEqual([
    "plg-pinned",
    "tb-plugin",
    "tb-actions",
    "tb-layout",
    "tb-filter",
  ]);
  h.p.tagPage = true;
  h.draw();
  expect(q(".tb-plugin")).toBeNull();
  expect(q(".plg-pinned")).toBeNull();
  c.dispose();
});

test("the proofing page shows neither the tag controls nor the view controls", () => {
  harness({ tagPage: true, proofingPage: true });
  expect(q(".tb-tags")).toBeNull();
  expect(q(".tb-slider")).toBeNull();
});

describe("search", () => {
  test("typing sets the text; Escape empties it and leaves the field", () => {
    const ref = createRef<HTMLInputElement>();
    const { p } = harness({ search: "cat", searchRef: ref });
    const input = ref.current!;
    expect(input.placeholder).toBe("Search");
    act(() => {
      Reflect.set(HTMLInputElement.prototype, "value", "cats", input);
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(p.onSearch).toHaveBeenLastCalledWith("cats");
    input.focus();
    act(() => void input.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    expect(p.onSearch).toHaveBeenLastCalledWith("");
    expect(document.activeElement).not.toBe(input);
  });

  test("scope rows: four can be chosen, four are not there yet", () => {
    const { p } = harness({ searchScope: ["name", "tags"] });
    click(q(".tb-scope-btn"));
    expect(q(".tb-caption")!.textContent).toBe("Search Scope:");
    const rows = qa(".tb-scope-pop .menu-item");
    expect(rows.map((r) => r.textContent)).toEqual(["Name", "Folder Name", "Folder Description", "Extension", "Tags", "URL", "Comment", "Note"]);
    const disabled = rows.filter((r) => (r as HTMLButtonElement).disabled);
    expect(disabled.map((r) => r.title)).toEqual(Array(4).fill("Coming soon (Phase 2)"));
    expect(rows.filter((r) => r.querySelector("svg")).map((r) => r.dataset.field)).toEqual(["name", "tags"]);
    click(rows[7]);
    expect(p.onSearchScope).toHaveBeenLastCalledWith(["name", "tags", "note"]);
    click(rows[0]);
    expect(p.onSearchScope).toHaveBeenLastCalledWith(["tags"]);
  });

  test.each([
    [["name"], "name", ["name"]],
    [["name", "url"], "name", ["url"]],
    [["name"], "url", ["name", "url"]],
  ])("scope %j toggling %s gives %j", (scope, field, want) => {
    expect(toggleScope(scope, field)).toEqual(want);
  });
});

describe("layout popover", () => {
  const open = () => click(q(".tb-layout"));
  const sw = (name: string) => q<HTMLButtonElement>(`[data-switch="${name}"]`)!;

  test("layouts, and the fill mode only for the grid", () => {
    const h = harness();
    open();
    expect(qa('[data-choice="layout"] button').map((b) => b.textContent)).toEqual(["Waterfall", "Justified", "Grid", "List"]);
    expect(q('[data-choice="fill"]')).toBeNull();
    click(q('[data-choice="layout"] [data-value="grid"]'));
    expect(h.settings.layout).toBe("grid");
    click(q('[data-choice="fill"] [data-value="fill"]'));
    expect(h.settings.gridFill).toBe(true);
  });

  test.each([
    ["title", true],
    ["extension", true],
    ["size", false],
    ["dateAdded", false],
    ["random", false],
  ])("choosing %s sets the direction ascending = %s", (sort, asc) => {
    const h = harness({}, { sort: "dateModified", asc: !asc });
    open();
    const select = q<HTMLSelectElement>(".lp-sort")!;
    act(() => {
      select.value = sort;
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect([h.settings.sort, h.settings.asc]).toEqual([sort, asc]);
  });

  test("ten sorts in menu order and the two direction buttons", () => {
    const h = harness({}, { asc: false });
    open();
    expect([...q<HTMLSelectElement>(".lp-sort")!.options].map((o) => o.value)).toEqual([
      "dateAdded", "dateModified", "dateCreated", "title", "extension", "size", "dimensions", "rating", "duration", "random",
    ]);
    click(q('[data-choice="direction"] [data-value="asc"]'));
    expect(h.settings.asc).toBe(true);
  });

  test("switches flip their settings; the info field choice shows while info is on", () => {
    const h = harness({}, { showName: false, showInfo: false });
    open();
    click(sw("showName"));
    expect(h.settings.showName).toBe(true);
    expect(q(".lp-info")).toBeNull();
    click(sw("showInfo"));
    expect([...q<HTMLSelectElement>(".lp-info")!.options].map((o) => o.textContent)).toEqual([
      "Dimensions", "File Size", "Tags", "Rating", "Date Modified", "Date Created",
    ]);
    click(sw("showInspector"));
    expect(h.settings.showInspector).toBe(false);
    expect(sw("showAnno").disabled).toBe(true);
  });

  test("subfolder contents: disabled outside a virtual folder, a toggle inside one", () => {
    harness({ subfolder: null });
    open();
    expect(sw("showSub").disabled).toBe(true);
    expect(sw("showSub").title).toBe("Only applies to folders (Folders)");
    const toggle = vi.fn();
    // The open popover follows the new location.
    harness({ subfolder: { on: true, toggle } });
    expect(sw("showSub").disabled).toBe(false);
    expect(sw("showSub").getAttribute("aria-pressed")).toBe("true");
    click(sw("showSub"));
    expect(toggle).toHaveBeenCalledTimes(1);
  });

  test("always hide: a switch per kind adds and removes it", () => {
    const h = harness({}, { hideKinds: ["raw"] });
    open();
    expect(sw("hide-raw").getAttribute("aria-pressed")).toBe("true");
    click(sw("hide-video"));
    expect(h.settings.hideKinds).toEqual(["raw", "video"]);
    click(sw("hide-raw"));
    expect(h.settings.hideKinds).toEqual(["video"]);
  });

  test("Refresh closes the popover and asks for the rescan", () => {
    const { p } = harness();
    open();
    click(q(".lp-refresh"));
    expect(p.onRefresh).toHaveBeenCalledTimes(1);
    expect(q(".layout-popover")).toBeNull();
  });

  test("a press outside or Escape closes it; a press inside does not", () => {
    harness();
    open();
    click(q(".lp-head"));
    expect(q(".layout-popover")).not.toBeNull();
    act(() => void document.body.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
    expect(q(".layout-popover")).toBeNull();
    open();
    act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    expect(q(".layout-popover")).toBeNull();
  });
});
