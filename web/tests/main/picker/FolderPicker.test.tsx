import { act } from "react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import FolderPicker, { type FolderPickerProps } from "../../../src/views/main/picker/FolderPicker";
import ScanBar from "../../../src/views/main/picker/ScanBar";
import { translate } from "../../../src/i18n";
import { FakeBridge, removeBridge, settle } from "../../fakeBridge";
import { closeRoot, container, openRoot, root } from "../render";

beforeEach(openRoot);
afterEach(closeRoot);

const vfolders = [
  { id: 1, name: "Ngày 1", parentId: null, sortOrder: 0, itemCount: 3 },
  { id: 2, name: "Album", parentId: null, sortOrder: 1, itemCount: 5 },
];
const sources = [{ id: 9, name: "Photos", itemCount: 100, online: true }];

function show(over: Partial<FolderPickerProps>) {
  const props: FolderPickerProps = {
    mode: "add",
    count: 2,
    vfolders,
    sources,
    onPickVFolder: vi.fn(),
    onPickSource: vi.fn(),
    onCreate: vi.fn(),
    onClose: vi.fn(),
    ...over,
  };
  act(() => root.render(<FolderPicker {...props} />));
  return props;
}

const input = () => container.querySelector("input")!;
function type(text: string) {
  const el = input();
  act(() => {
    Reflect.set(HTMLInputElement.prototype, "value", text, el);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });
}
const key = (k: string) => act(() => void input().dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true })));

test("arrows move the highlight inside the list and Enter picks it", () => {
  const p = show({ mode: "goto" });
  key("ArrowDown");
  key("ArrowDown");
  key("ArrowDown");
  key("Enter");
  expect(p.onPickSource).toHaveBeenCalledWith(9);
  key("ArrowUp");
  key("ArrowUp");
  key("ArrowUp");
  key("Enter");
  expect(p.onPickVFolder).toHaveBeenCalledWith(1);
});

test("typing resets the highlight; a search without diacritics finds the folder; a new name can be created", () => {
  const p = show({});
  expect(container.textContent).toContain(translate("picker.addTitle", { n: "2" }));
  key("ArrowDown");
  type("ngay");
  key("Enter");
  expect(p.onPickVFolder).toHaveBeenCalledWith(1);
  type("  Trip ");
  expect(container.textContent).toContain(translate("picker.create", { name: "Trip" }));
  key("Enter");
  expect(p.onCreate).toHaveBeenCalledWith("Trip");
  type("ALBUM");
  expect(container.textContent).not.toContain(translate("picker.create", { name: "ALBUM" }));
});

test.each(["add", "goto"] as const)("in %s mode a locked folder shows as locked and cannot be picked, by click or Enter", async (mode) => {
  new FakeBridge()
    .on("vfolder_locks", () => [
      { vfolderId: 2, hint: "", unlocked: false },
      { vfolderId: 1, hint: "", unlocked: true },
    ])
    .install();
  try {
    const p = show({ mode });
    await act(() => settle());
    const rows = [...container.querySelectorAll<HTMLElement>(".picker-row")];
    const album = rows.find((r) => r.textContent?.startsWith("Album"))!;
    expect(album.getAttribute("aria-disabled")).toBe("true");
    expect(album.classList.contains("locked")).toBe(true);
    expect(album.title).toBe(translate("app.folderLockedFirst"));
    expect(album.querySelector(".picker-count")).toBeNull();
    act(() => album.click());
    key("ArrowDown");
    key("Enter");
    expect(p.onPickVFolder).not.toHaveBeenCalled();
    expect(rows[0].getAttribute("aria-disabled")).toBeNull();
    act(() => rows[0].click());
    expect(p.onPickVFolder).toHaveBeenCalledWith(1);
  } finally {
    removeBridge();
  }
});

test("no rows says so", () => {
  show({ mode: "goto" });
  type("zzz");
  expect(container.textContent).toContain(translate("picker.none"));
});

test("the scan bar draws nothing when nothing applies and an indeterminate bar for a scan", () => {
  const none = { error: null, importing: null, scan: null, warm: { done: 300, total: 300 }, loading: null };
  act(() => root.render(<ScanBar {...none} />));
  expect(container.querySelector('[data-testid="scan-bar"]')).toBeNull();
  act(() => root.render(<ScanBar {...none} scan={{ name: "Cards", seen: 1200 }} />));
  expect(container.textContent).toBe(translate("scan.scanning", { name: "Cards", seen: "1,200" }));
  expect(container.querySelector(".scan-bar-track.indeterminate")).not.toBeNull();
});
