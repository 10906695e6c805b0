// Back-end events the main window answers with a toast, the status bar or
// the notification centre (screen captures, scans of new folders, sidecars
// that wait for a later try, a damaged library), and the pairing request it
// leaves to the box.
import { act } from "react";
import { beforeEach, expect, test, vi } from "vitest";
import type { FolderRow } from "../../../src/api/generated/commands";
import { notices } from "../../../src/views/main/model/notices";
import { FakeBridge, settle } from "../../fakeBridge";
import { answerMainStart, mainViewPage } from "../mainStart";
import { row } from "../model/rows";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let bridge: FakeBridge;
const page = mainViewPage();
const mount = page.mount;
let folders: Partial<FolderRow>[];


beforeEach(() => {
  localStorage.setItem("marlun-quarn.ui.v1", JSON.stringify({ lang: "en", menuIcon: false }));
  const items = [row(1), row(2)];
  folders = [{ id: 1, path: "/photos", name: "photos", itemCount: 2, kind: "dir", online: true, volumeKind: "local" }];
  bridge = new FakeBridge();
  bridge.install();
  answerMainStart(bridge, () => folders, 2)
    .on("app_folder_name", () => "Marlun Studio")
    .on("show_notification", () => null)
    .on("count_query", () => items.length)
    .on("query_items", () => items)
    .on("query_ids", () => items.map((r) => r.id));
});


async function emit(event: string, payload: unknown) {
  await act(async () => {
    bridge.emit(event, payload);
    await settle(30);
  });
}

const toastTexts = () => [...page.container().querySelectorAll(".toast-text")].map((e) => e.textContent ?? "");
const barText = () => page.container().querySelector('[data-testid="scan-bar"]')?.textContent ?? null;

test("a pairing request shows its code in one place, the box over the window: the page opens no dialog of its own", async () => {
  await mount();
  const before = page.container().innerHTML;
  await emit("collect-pairing", { client: "Firefox", code: "482913" });
  expect(page.container().textContent).not.toContain("482");
  expect(page.container().textContent).not.toContain("Firefox");
  expect(page.container().querySelector('[role="dialog"]')).toBeNull();
  await emit("collect-pairing-done", null);
  expect(page.container().innerHTML).toBe(before);
});

test("a failed capture is toasted in the system's words; a saved one offers to show it", async () => {
  await mount();
  await emit("screenshot-failed", "overlap:/photos");
  expect(toastTexts()).toContain("Cannot save screenshots: Pictures/Marlun Studio is inside or contains the source “/photos”.");
  await emit("screenshot-added", { id: 2, name: "Shot.png" });
  expect(toastTexts()).toContain("Screenshot added");
});

test("a folder that scans before the sidebar lists it is named once the sidebar has it", async () => {
  await mount();
  const asked = bridge.named("list_folders").length;
  folders = [...folders, { id: 7, path: "/new", name: "new", itemCount: 0, kind: "dir", online: true, volumeKind: "local" }];
  await emit("scan-progress", { folderId: 7, seen: 500 });
  expect(bridge.named("list_folders").length).toBe(asked + 1);
  expect(barText()).toBe("Scanning “new”: 500 files");
  // Further progress asks no more.
  await emit("scan-progress", { folderId: 7, seen: 1000 });
  expect(bridge.named("list_folders").length).toBe(asked + 1);
  expect(barText()).toBe("Scanning “new”: 1,000 files");
  await emit("scan-done", { folderId: 7 });
  expect(barText()).toBeNull();
});

test("the bar never names a folder it does not know", async () => {
  await mount();
  await emit("scan-progress", { folderId: 9, seen: 500 });
  expect(barText() ?? "").not.toContain("“”");
});

test("a folder whose sidecars cannot be written rings the bell until they are written", async () => {
  notices.clearAll();
  await mount();
  const bell = () => page.container().querySelector<HTMLButtonElement>(".main-bell");
  const text = "Could not write the XMP sidecars in “/photos”: Read-only file system (os error 30). They will be tried again.";
  await emit("xmp-write-waiting", { folderId: 1, folder: "/photos", reason: "Read-only file system (os error 30)", waiting: true });
  expect(bell()?.classList.contains("unread")).toBe(true);
  await act(async () => {
    bell()?.click();
    await settle(10);
  });
  expect([...page.container().querySelectorAll(".nc-text")].map((e) => e.textContent)).toEqual([text]);
  await emit("xmp-write-waiting", { folderId: 1, folder: "/photos", reason: "", waiting: false });
  expect(page.container().querySelectorAll(".nc-text")).toHaveLength(0);
  expect(page.container().querySelector(".nc-empty")?.textContent).toBe("No notifications");
});

test("a value changed both here and in another program is told in the notification centre", async () => {
  notices.clearAll();
  await mount();
  const bell = () => page.container().querySelector<HTMLButtonElement>(".main-bell");
  await emit("xmp-conflicts", { conflicts: [{ itemId: 3, name: "P0.NEF", field: "rating", kept: "5", other: "1" }], total: 1 });
  expect(bell()?.classList.contains("unread")).toBe(true);
  await act(async () => {
    bell()?.click();
    await settle(10);
  });
  expect([...page.container().querySelectorAll(".nc-text")].map((e) => e.textContent)).toEqual([
    "“P0.NEF”: its star rating was changed here and in another program. The library's 5 is kept; the other program's 1 was not taken.",
  ]);
});

// Each row: the "Ask where to save" setting, the batch the extension sent, whether the folder
// picker opens (in add mode: choosing a folder adds the batch's new items to it).
test.each([
  ["on, with new items", true, { added: [1, 2], duplicates: [], folderId: null }, true],
  ["on, with duplicates only", true, { added: [], duplicates: [2], folderId: null }, false],
  ["off", false, { added: [1], duplicates: [], folderId: null }, false],
])("Ask where to save %s: the folder picker opens for the new items or not", async (_what, collectAsk, batch, opens) => {
  localStorage.setItem("marlun-quarn.ui.v1", JSON.stringify({ lang: "en", menuIcon: false, collectAsk, notifyDuplicates: true }));
  bridge
    .on("list_vfolders", () => [{ id: 5, parentId: null, name: "Inbox", sortOrder: 0, itemCount: 0, showSubfolderContent: true, autoTags: [], icon: null, color: null }])
    .on("add_to_vfolder", () => 2);
  await mount();
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  try {
    await emit("collect-batch", batch);
    expect(page.container().querySelector(".picker-dialog")).toBeNull();
    await act(async () => {
      vi.advanceTimersByTime(2600);
      await settle(30);
    });
  } finally {
    vi.useRealTimers();
  }
  const picker = async () => {
    for (let i = 0; i < 100 && !page.container().querySelector(".picker-dialog"); i++)
      await act(async () => {
        await new Promise((r) => setTimeout(r, 10));
      });
    return page.container().querySelector(".picker-dialog");
  };
  if (!opens) {
    expect(await picker()).toBeNull();
    return;
  }
  expect(await picker()).not.toBeNull();
  const inbox = [...page.container().querySelectorAll<HTMLElement>(".picker-row")].find((r) => r.textContent?.includes("Inbox"))!;
  await act(async () => {
    inbox.click();
    await settle(30);
  });
  expect(bridge.named("add_to_vfolder").map((c) => [c.args.id, c.args.ids])).toEqual([[5, [1, 2]]]);
});

test("a damaged library found before the window listened is asked for once: the window shows its damage page, and the notice is kept once", async () => {
  notices.clearAll();
  const damage = {
    key: "00000000000000aa",
    name: "Marlun",
    path: "/data/library.sqlite",
    detail: "database disk image is malformed",
    backup: "/data/backup-v6-2026-05-01/library.sqlite",
  };
  bridge.on("library_damage", () => damage);
  bridge.on("open_library_backup", () => ({ key: "b", name: "Marlun (backup)", path: "/data/libraries/Marlun (backup).sqlite", current: true }));
  await mount();
  await act(async () => {
    await settle(30);
  });
  expect(bridge.named("library_damage")).toHaveLength(1);
  const shown = page.container().querySelector("[data-testid=library-not-opened]");
  expect(shown?.querySelector("h2")?.textContent).toBe("This library is damaged");
  expect(shown?.textContent).toContain("The library “Marlun” (/data/library.sqlite) is damaged: part of it cannot be read.");
  expect(shown?.textContent).toContain("What the check found: database disk image is malformed");
  expect(shown?.textContent).toContain("Its newest backup: /data/backup-v6-2026-05-01/library.sqlite");
  expect(page.container().querySelector("[data-testid=main-window]")).toBeNull();
  const text =
    "The library “Marlun” is damaged and cannot be read in full (database disk image is malformed). Its newest backup " +
    "is “/data/backup-v6-2026-05-01/library.sqlite”: the window offers to open it as a library of its own, and " +
    "“/data/library.sqlite” is kept untouched.";
  // The store of the page as mounted, which loaded its modules afresh.
  const { notices: kept } = await import("../../../src/views/main/model/notices");
  expect(kept.getSnapshot().notices.map((n) => n.text)).toEqual([text]);
  // The check's event, arriving as well, adds nothing.
  await emit("library-damaged", damage);
  expect(kept.getSnapshot().notices.map((n) => n.text)).toEqual([text]);
  // A switch to another library leaves the page for that library's view.
  await emit("library-switched", { key: "00000000000000bb", name: "Studio", path: "/data/libraries/Studio.sqlite" });
  expect(page.container().querySelector("[data-testid=library-not-opened]")).toBeNull();
  expect(page.container().querySelector("[data-testid=main-window]")).not.toBeNull();
});
