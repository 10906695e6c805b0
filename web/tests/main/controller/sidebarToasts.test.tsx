// What the main window says when a sidebar operation on a folder fails or
// ends, in both languages: the texts come from the window, the sidebar only
// asks.
import { act } from "react";
import { beforeEach, describe, expect, test, vi } from "vitest";
import type { VFolderRow } from "../../../src/api/generated/commands";
import { tables } from "../../../src/i18n/texts";
import { deferred } from "../../deferred";
import { FakeBridge, settle } from "../../fakeBridge";
import { answerMainStart, mainViewPage } from "../mainStart";
import { row } from "../model/rows";
import { vrow } from "../sidebar/vfolders";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

type Lang = "en" | "vi";

let bridge: FakeBridge;
let vfolders: VFolderRow[];
const page = mainViewPage();

function start(lang: Lang) {
  localStorage.setItem("marlun-quarn.ui.v1", JSON.stringify({ lang, menuIcon: false }));
  const items = [row(1), row(2)];
  // "Trips" is locked; "Work" is open.
  vfolders = [vrow(1, "Trips"), vrow(4, "Work", null, 1)];
  bridge = new FakeBridge();
  bridge.install();
  answerMainStart(bridge, () => [{ id: 1, path: "/photos", name: "photos", itemCount: 2, kind: "dir", online: true, volumeKind: "local" }], 2)
    .on("list_vfolders", () => vfolders)
    .on("vfolder_locks", () => [{ vfolderId: 1, hint: "", unlocked: false }])
    .on("count_query", () => items.length)
    .on("query_items", () => items)
    .on("query_ids", () => items.map((r) => r.id))
    .on("item_detail", (a) => ({ item: items.find((r) => r.id === a.id), note: "", url: "", tags: [], vfolders: [], palette: [], exif: {} }));
}

beforeEach(() => {
  vi.useRealTimers();
});

const toastTexts = () => [...page.container().querySelectorAll(".toast-text")].map((e) => e.textContent ?? "");

async function menuEntry(selector: string, label: string) {
  await act(async () => {
    page
      .container()
      .querySelector(selector)!
      .dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 10, clientY: 10 }));
    await settle(30);
  });
  const entry = [...document.querySelectorAll<HTMLElement>(".ctx-row")].find((r) => r.querySelector(".ctx-label")?.textContent === label);
  expect(entry, label).toBeDefined();
  await act(async () => {
    entry!.click();
    await settle(30);
  });
}

describe.each<[Lang, Record<string, string>]>([
  ["en", { rescan: "Could not rescan the folder: folder is offline", locked: "This folder is locked. Unlock it with its password first.", full: "Could not create the folder: disk is full", added: "Added 2 photos to “folder”" }],
  ["vi", { rescan: "Không quét lại được thư mục: folder is offline", locked: "Thư viện đang khoá. Mở khoá bằng mật khẩu trước đã.", full: "Không tạo được thư mục: disk is full", added: "Đã thêm 2 ảnh vào “thư mục”" }],
])("in %s", (lang, said) => {
  const t = (key: string) => tables[lang][key];

  test("a refused rescan of a source folder names the folder's rescan", async () => {
    start(lang);
    bridge.on("rescan_folder", () => Promise.reject("folder is offline"));
    await page.mount();
    await menuEntry('[data-source="1"]', t("m.rescan"));
    expect(bridge.named("rescan_folder").map((c) => c.args.folderId)).toEqual([1]);
    expect(toastTexts()).toEqual([said.rescan]);
  });

  test.each([
    ["inside a locked folder is said as the lock, not as the refusal's words", '[data-vfolder="1"]', "invalid argument: folderLocked", 1, "locked"],
    ["that fails otherwise says so with the error", '[data-vfolder="4"]', "disk is full", 4, "full"],
  ])("a new subfolder %s", async (_what, folderRow, refusal, parentId, text) => {
    start(lang);
    bridge.on("create_vfolder", () => Promise.reject(refusal));
    await page.mount();
    await menuEntry(folderRow, t("m.newSubfolder"));
    expect(bridge.named("create_vfolder").map((c) => c.args.parentId)).toEqual([parentId]);
    expect(toastTexts()).toEqual([said[text]]);
  });

  test("items added to a folder the sidebar no longer lists name it by the window's word for a folder", async () => {
    start(lang);
    const added = deferred<null>();
    bridge.on("add_to_vfolder", () => added.promise);
    await page.mount();
    await act(async () => {
      const ev = new Event("drop", { bubbles: true, cancelable: true });
      const types: Record<string, string> = { "application/x-marlun-items": "[1,2]" };
      Object.defineProperty(ev, "dataTransfer", { value: { types: Object.keys(types), getData: (k: string) => types[k] ?? "", setData: () => {} } });
      Object.defineProperty(ev, "clientY", { value: 0 });
      page.container().querySelector('[data-vfolder="4"]')!.dispatchEvent(ev);
      await settle(30);
    });
    expect(bridge.named("add_to_vfolder").map((c) => c.args)).toMatchObject([{ id: 4, ids: [1, 2] }]);
    // Another window removes the folder while the add is answered; the sidebar learns of it first.
    vfolders = [vrow(1, "Trips")];
    await act(async () => {
      bridge.emit("library-changed", null);
      await new Promise((r) => setTimeout(r, 400));
      await settle(30);
    });
    expect(page.container().querySelector('[data-vfolder="4"]')).toBeNull();
    await act(async () => {
      added.resolve(null);
      await settle(30);
    });
    expect(toastTexts()).toContain(said.added);
  });
});
