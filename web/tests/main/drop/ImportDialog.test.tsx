import { act } from "react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import type { DropClassification } from "../../../src/api/generated/commands";
import { ImportDialog, type DropClient } from "../../../src/views/main/drop/DropImport";
import type { DropSettings } from "../../../src/views/main/drop/dropModel";
import { translate } from "../../../src/i18n";
import { settle } from "../../fakeBridge";
import { closeRoot, container, openRoot, root } from "../render";

const GB = 1024 ** 3;
const c = {
  newDirs: [],
  knownDirs: [],
  inSource: [],
  newFiles: ["/dl/a.jpg", "/dl/b.jpg"],
  newBytes: 2 * GB,
  ignored: 1,
  parent: "/home/u/Downloads",
  parentName: "Downloads",
  parentMedia: 2,
  parentCapped: false,
  volumeKind: "",
  downloadsOrDesktop: true,
  suggest: "copy",
} as unknown as DropClassification;

function client(free: number): DropClient {
  const c: Partial<DropClient> = {
    classifyDrop: vi.fn(),
    addFolder: vi.fn(),
    importDropped: vi.fn(),
    copyIntoLibrary: vi.fn(),
    diskFree: vi.fn(() => Promise.resolve(free)),
    pickFolder: vi.fn(() => Promise.resolve("/store/new")),
    onCopyProgress: vi.fn(),
    onNativeDrag: vi.fn(),
  };
  return c as DropClient;
}

async function show(settings: DropSettings, free: number) {
  const props = { updateSettings: vi.fn(), onClose: vi.fn(), onConfirm: vi.fn(), client: client(free) };
  await act(async () => {
    root.render(<ImportDialog c={c} settings={settings} {...props} />);
    await settle();
  });
  return props;
}

const importBtn = () => [...container.querySelectorAll("button")].find((b) => b.textContent === translate("drop.importBtn"))!;

beforeEach(openRoot);
afterEach(closeRoot);

test("copy chosen with 1 GB free for 2 GB warns and disables the import", async () => {
  await show({ dropMode: "ask", copyDest: "/store", notifyDuplicates: true }, GB);
  expect(container.querySelector('[data-testid="drop-nospace"]')).not.toBeNull();
  expect(importBtn().disabled).toBe(true);
  expect(container.textContent).toContain(translate("drop.suggestCopy", { why: "Downloads / Desktop" }));
});

test("copy without a storage folder cannot import; Choose stores the folder at once", async () => {
  const p = await show({ dropMode: "copy", copyDest: null, notifyDuplicates: true }, 0);
  expect(importBtn().disabled).toBe(true);
  expect(container.textContent).toContain(translate("drop.noDest"));
  await act(async () => {
    [...container.querySelectorAll("button")].find((b) => b.textContent === translate("drop.choose"))!.click();
    await settle();
  });
  expect(p.updateSettings).toHaveBeenCalledWith({ copyDest: "/store/new" });
});

test("in place with remember stores the mode and confirms", async () => {
  const p = await show({ dropMode: "ask", copyDest: "/store", notifyDuplicates: true }, GB);
  const radios = container.querySelectorAll<HTMLInputElement>("input[type=radio]");
  expect(radios[1].checked).toBe(true);
  act(() => radios[0].click());
  act(() => container.querySelector<HTMLInputElement>("input[type=checkbox]")!.click());
  act(() => importBtn().click());
  expect(p.updateSettings).toHaveBeenCalledWith({ dropMode: "inplace" });
  expect(p.onConfirm).toHaveBeenCalledWith("inplace", "/store");
});
