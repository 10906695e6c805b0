import { describe, expect, test, vi } from "vitest";
import { refreshSidebar, type SidebarData, type SidebarSources } from "../../../src/views/main/model/sidebarData";
import { subscribeAll } from "../../../src/views/main/common/subscribeAll";

function sources(over: Partial<SidebarSources> = {}): SidebarSources {
  return {
    list_folders: vi.fn(() => Promise.resolve([{ id: 1, path: "/p", name: "p", itemCount: 0, kind: "local", online: true, volumeKind: "local" }])),
    list_vfolders: vi.fn(() => Promise.resolve([])),
    sidebar_counts: vi.fn(() => Promise.resolve({ all: 1, uncategorized: 0, untagged: 0, recentlyUsed: 0, trash: 0, tags: 0 })),
    list_tag_infos: vi.fn(() => Promise.resolve([])),
    list_smart_folders: vi.fn(() => Promise.resolve([{ id: 4, name: "s", isGroup: false, sortOrder: 0, itemCount: 0 }])),
    list_tag_groups: vi.fn(() => Promise.reject(new Error("no groups"))),
    list_quick_access: vi.fn(() => Promise.resolve([])),
    ...over,
  };
}

describe("sidebar refresh", () => {
  test("the first four together, then the others each by itself; an error of those gives an empty list", async () => {
    const src = sources();
    const patches: Partial<SidebarData>[] = [];
    await refreshSidebar(src, (p) => patches.push(p), () => true);
    expect(Object.keys(patches[0]).sort()).toEqual(["counts", "folders", "tagInfos", "vfolders"]);
    const merged = Object.assign({}, ...patches) as SidebarData;
    expect(merged.smartFolders).toHaveLength(1);
    expect(merged.tagGroups).toEqual([]);
    expect(merged.quickAccess).toEqual([]);
  });

  test("a failure of the first four logs, changes nothing and reads no more", async () => {
    const src = sources({ sidebar_counts: vi.fn(() => Promise.reject(new Error("db busy"))) });
    const apply = vi.fn();
    const log = vi.fn();
    await refreshSidebar(src, apply, () => true, log);
    expect(apply).not.toHaveBeenCalled();
    expect(log).toHaveBeenCalledWith("[sidebar]", expect.any(Error));
    expect(src.list_smart_folders).not.toHaveBeenCalled();
    expect(src.list_quick_access).not.toHaveBeenCalled();
  });

  test("the answers wait for what the window shows first; a refresh overtaken meanwhile publishes nothing", async () => {
    let show!: () => void;
    const shown = new Promise<void>((r) => (show = r));
    const apply = vi.fn();
    let newest = true;
    const done = refreshSidebar(sources(), apply, () => newest, undefined, () => shown);
    await new Promise((r) => setTimeout(r, 0));
    expect(apply).not.toHaveBeenCalled();
    show();
    await done;
    expect(apply).toHaveBeenCalled();

    let showLate!: () => void;
    const late = new Promise<void>((r) => (showLate = r));
    const overtaken = vi.fn();
    const second = refreshSidebar(sources(), overtaken, () => newest, undefined, () => late);
    await new Promise((r) => setTimeout(r, 0));
    newest = false;
    showLate();
    await second;
    expect(overtaken).not.toHaveBeenCalled();
  });

  test("an overtaken refresh publishes nothing", async () => {
    const apply = vi.fn();
    await refreshSidebar(sources(), apply, () => false);
    expect(apply).not.toHaveBeenCalled();
  });
});

describe("subscriptions", () => {
  test("ending before the subscriptions answered still ends each of them", async () => {
    const ended: string[] = [];
    let answer!: (end: () => void) => void;
    const late = new Promise<() => void>((r) => (answer = r));
    const stop = subscribeAll([() => Promise.resolve(() => ended.push("a")), () => late, () => Promise.reject(new Error("x"))]);
    await Promise.resolve();
    stop();
    expect(ended).toEqual(["a"]);
    answer(() => ended.push("b"));
    await late;
    await Promise.resolve();
    expect(ended).toEqual(["a", "b"]);
  });
});
