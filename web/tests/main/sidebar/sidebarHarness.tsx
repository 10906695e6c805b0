import { act } from "react";
import { afterEach, beforeEach, vi } from "vitest";
import type { FolderRow, QuickAccessEntry, SmartFolderRow } from "../../../src/api/generated/commands";
import type { SidebarProps } from "../../../src/views/main/sidebar/sidebarProps";
import { FakeBridge, removeBridge, settle } from "../../fakeBridge";
import { closeRoot, openRoot, root } from "../render";
import { vrow } from "./vfolders";

// The bridge and the sidebar of the test that runs: set again before each.
export let bridge: FakeBridge;
let Sidebar: (p: SidebarProps) => React.ReactNode;
export const source = (id: number, name: string, online = true): FolderRow => ({
  id,
  path: `/photos/${name}`,
  name,
  itemCount: 1234,
  kind: "local",
  online,
  volumeKind: "local",
  volumeName: null,
});

export const smart = (id: number, name: string, isGroup = false, parentId: number | null = null): SmartFolderRow => ({
  id,
  parentId,
  name,
  isGroup,
  rules: null,
  sortOrder: 0,
  itemCount: 3,
});

export function makeProps(over: Partial<SidebarProps> = {}): SidebarProps {
  return {
    width: 240,
    onWidthChange: vi.fn(),
    location: { kind: "all" },
    navigate: vi.fn(),
    counts: { all: 25000, uncategorized: 5, untagged: 6, recentlyUsed: 7, trash: 8, tags: 9 },
    showCounts: true,
    folders: [source(1, "Camera"), source(2, "Phone", false)],
    vfolders: [vrow(1, "Trips", null, 0), vrow(2, "Đà Lạt", 1, 0), vrow(3, "Beach", 1, 1), vrow(4, "Work", null, 1)],
    smartFolders: [smart(1, "Group", true), smart(2, "Five stars", false, 1), smart(3, "Videos")],
    quickAccess: [] as QuickAccessEntry[],
    hidden: ["untagged", "random"],
    onToggleHidden: vi.fn(),
    doubleClick: "rename",
    libraryName: "Studio",
    resetKey: 0,
    refreshKey: 0,
    libraryMenuSignal: 0,
    newFolderSignal: 0,
    onCreateVFolder: vi.fn(() => Promise.resolve(null)),
    onRenameVFolder: vi.fn(),
    onMoveVFolder: vi.fn(),
    onDeleteVFolder: vi.fn(),
    onSortVFolders: vi.fn(),
    onDuplicateVFolder: vi.fn(),
    onSetVFolderProps: vi.fn(),
    onDropItems: vi.fn(),
    onNewSmartFolder: vi.fn(),
    onNewSmartGroup: vi.fn(),
    onEditSmartRules: vi.fn(),
    onRenameSmartFolder: vi.fn(),
    onMoveSmartFolder: vi.fn(),
    onDeleteSmartFolder: vi.fn(),
    onDuplicateSmartFolder: vi.fn(),
    onSetQuickAccess: vi.fn(),
    onReorderQuickAccess: vi.fn(),
    onAddSource: vi.fn(),
    onRescanSource: vi.fn(),
    onSyncXmp: vi.fn(),
    onRevealPath: vi.fn(),
    onRemoveSource: vi.fn(),
    onDeleteLibrary: vi.fn(),
    onHideSidebar: vi.fn(),
    toast: vi.fn(),
    showError: vi.fn(),
    ...over,
  };
}

// Each test file of the sidebar calls this once, at its top: a fresh bridge
// and a freshly imported sidebar for every test.
export function setUpSidebar() {
  beforeEach(async () => {
    localStorage.setItem("marlun-quarn.ui.v1", JSON.stringify({ lang: "en" }));
    bridge = new FakeBridge();
    bridge
      .on("list_libraries", () => [{ key: "k1", name: "Studio", path: "/libs/studio.sqlite", current: true }])
      .on("transparency_get", () => ({ supported: false, on: false }))
      .on("dir_tree", (a) => ({
        relPath: "",
        name: "root",
        itemCount: 0,
        children:
          a.folderId === 1
            ? [{ relPath: "2024", name: "2024", itemCount: 4, children: [{ relPath: "2024/sea", name: "sea", itemCount: 2, children: [] }] }]
            : [],
      }));
    bridge.install();
    vi.resetModules();
    Sidebar = (await import("../../../src/views/main/sidebar/Sidebar")).Sidebar;
    openRoot();
  });

  afterEach(() => {
    closeRoot();
    document.body.innerHTML = "";
    removeBridge();
    localStorage.clear();
    sessionStorage.clear();
  });
}

export async function render(props: SidebarProps) {
  await act(async () => {
    root.render(<Sidebar {...props} />);
    await settle();
  });
}

export const q = <T extends Element = HTMLElement>(sel: string) => document.querySelector<T>(sel);
export const rowOf = (sel: string) => {
  const el = q<HTMLElement>(sel);
  if (!el) throw new Error(`no ${sel}`);
  return el;
};

export function typeInto(input: HTMLInputElement, text: string) {
  Reflect.set(HTMLInputElement.prototype, "value", text, input);
  input.dispatchEvent(new Event("input", { bubbles: true }));
}

export function key(el: Element, init: KeyboardEventInit) {
  el.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init }));
}

export function contextMenu(el: Element) {
  el.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 10, clientY: 10 }));
}

export function menuItem(label: string): HTMLElement {
  const found = [...document.querySelectorAll<HTMLElement>(".ctx-row")].find(
    (e) => e.querySelector(".ctx-label")?.textContent === label,
  );
  if (!found) throw new Error(`no menu item ${label}`);
  return found;
}

export const COLORS = ["red", "orange", "yellow", "green", "aqua", "blue", "purple", "pink"];
export const swatch = (name: string) => document.querySelectorAll<HTMLElement>(".ctx-swatch")[COLORS.indexOf(name)];

export function drop(el: Element, types: Record<string, string>, type = "drop") {
  const ev = new Event(type, { bubbles: true, cancelable: true });
  Object.defineProperty(ev, "dataTransfer", {
    value: { types: Object.keys(types), getData: (t: string) => types[t] ?? "", setData: () => {} },
  });
  Object.defineProperty(ev, "clientY", { value: 0 });
  el.dispatchEvent(ev);
}
