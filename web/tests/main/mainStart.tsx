// The main window in a test: the answers its start reads from the back end,
// and a render from fresh modules.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeAll, beforeEach, vi } from "vitest";
import type { FolderRow } from "../../src/api/generated/commands";
import { removeBridge, settle, type FakeBridge } from "../fakeBridge";

export const LIBRARY_KEY = "aaaaaaaaaaaaaaaa";

/**
 * Answers what the main window reads as it starts: one library, the folders
 * (asked anew at each call), sidebar counts of `count` untagged items, and no
 * virtual folders, tags, smart folders, tag groups, quick access, filter
 * counts or plugins. The item list is the test's own.
 */
export function answerMainStart(bridge: FakeBridge, folders: () => Partial<FolderRow>[], count: number): FakeBridge {
  return bridge
    .on("set_menu_lang", () => null)
    .on("set_menu_icon", () => null)
    .on("list_libraries", () => [{ key: LIBRARY_KEY, name: "Home", path: "/l/home.sqlite", current: true }])
    .on("list_folders", folders)
    .on("list_vfolders", () => [])
    .on("sidebar_counts", () => ({ all: count, uncategorized: 0, untagged: count, recentlyUsed: 0, trash: 0, tags: 0 }))
    .on("list_tag_infos", () => [])
    .on("list_smart_folders", () => [])
    .on("list_tag_groups", () => [])
    .on("list_quick_access", () => [])
    .on("filter_counts", () => [])
    .on("list_plugins", () => []);
}

/** Renders the main window, imported afresh, into the root and lets its start settle. */
export async function renderMainView(root: Root): Promise<void> {
  vi.resetModules();
  const MainView = (await import("../../src/views/main/MainView")).default;
  await act(async () => {
    root.render(<MainView />);
    await settle(30);
  });
}

/**
 * A page for the main window, made before each test and cleared after it
 * (unmounted, bridge and stored settings gone); `mount` renders the window.
 */
export function mainViewPage(): { container: () => HTMLElement; mount: () => Promise<void> } {
  let root: Root | null = null;
  let container: HTMLElement;
  // The first import of the whole window takes a while to transform.
  beforeAll(async () => {
    await import("../../src/views/main/MainView");
  }, 60_000);
  beforeEach(() => {
    container = document.createElement("div");
    document.body.appendChild(container);
    root = null;
  });
  afterEach(() => {
    if (root) act(() => root?.unmount());
    container.remove();
    removeBridge();
    localStorage.clear();
  });
  return {
    container: () => container,
    async mount() {
      root = createRoot(container);
      await renderMainView(root);
    },
  };
}
