import { act } from "react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import type { CopyReport, DropClassification } from "../../../src/api/generated/commands";
import DropImport, { type DropClient } from "../../../src/views/main/drop/DropImport";
import type { DropSettings } from "../../../src/views/main/drop/dropModel";
import type { NativeDrag } from "../../../src/shell/bridge";
import { translate } from "../../../src/i18n";
import { settle } from "../../fakeBridge";
import { closeRoot, container, openRoot, root } from "../render";

let native: ((e: NativeDrag) => void) | null;
let copyProgress: ((p: { done: number; total: number }) => void) | null;

const known = {
  newDirs: [],
  knownDirs: ["/lib"],
  inSource: [],
  newFiles: [],
  newBytes: 0,
  ignored: 0,
  parentMedia: 0,
  parentCapped: false,
  volumeKind: "",
  downloadsOrDesktop: false,
  suggest: "inplace",
} as unknown as DropClassification;

function client(over: Partial<DropClient> = {}): DropClient {
  return {
    classify_drop: vi.fn(() => Promise.resolve(known)),
    add_folder: vi.fn(),
    import_dropped: vi.fn(() => Promise.resolve([])),
    copy_into_library: vi.fn(),
    diskFree: vi.fn(() => Promise.resolve(0)),
    pickFolder: vi.fn(() => Promise.resolve(null)),
    onCopyProgress: vi.fn((fn: (p: { done: number; total: number }) => void) => {
      copyProgress = fn;
      return Promise.resolve(() => (copyProgress = null));
    }),
    onNativeDrag: vi.fn((fn: (e: NativeDrag) => void) => {
      native = fn;
      return Promise.resolve(() => (native = null));
    }),
    ...over,
  };
}

async function show(c: DropClient, settings: DropSettings = { dropMode: "ask", copyDest: null, notifyDuplicates: true }) {
  const toast = vi.fn();
  await act(async () => {
    root.render(
      <DropImport
        settings={settings}
        updateSettings={vi.fn()}
        openVFolder={null}
        addToVFolder={vi.fn()}
        onFoldersAdded={vi.fn()}
        onItemsImported={vi.fn()}
        toast={toast}
        client={c}
      />,
    );
    await settle();
  });
  return toast;
}

const fire = async (e: NativeDrag) => {
  await act(async () => {
    native?.(e);
    await settle();
  });
};

beforeEach(openRoot);
afterEach(closeRoot);

test("a folder already in the library: the overlay says so, the drop toasts it and the overlay goes", async () => {
  const c = client();
  const toast = await show(c);
  await fire({ type: "enter", paths: ["/lib"], position: { x: 1, y: 1 } });
  expect(c.classify_drop).toHaveBeenCalledWith({ paths: ["/lib"] });
  expect(container.querySelector('[data-testid="drop-overlay"]')?.textContent).toBe(translate("drop.known"));
  await fire({ type: "drop", paths: ["/lib"], position: { x: 1, y: 1 } });
  expect(container.querySelector('[data-testid="drop-overlay"]')).toBeNull();
  expect(toast).toHaveBeenCalledWith(translate("drop.known"));
});

test("a failed classification shows why; leaving hides it", async () => {
  await show(client({ classify_drop: vi.fn(() => Promise.reject(new Error("denied"))) }));
  await fire({ type: "enter", paths: ["/x"], position: { x: 0, y: 0 } });
  expect(container.textContent).toBe(translate("drop.readFail", { err: "denied" }));
  await fire({ type: "leave", paths: [], position: { x: 0, y: 0 } });
  expect(container.textContent).toBe("");
});

test("new files with the mode left to ask open the import dialog", async () => {
  const files: DropClassification = { ...known, knownDirs: [], newFiles: ["/dl/a.jpg"], newBytes: 5, parent: "/dl", parentName: "dl" };
  await show(client({ classify_drop: vi.fn(() => Promise.resolve(files)) }));
  await fire({ type: "enter", paths: ["/dl/a.jpg"], position: { x: 0, y: 0 } });
  await fire({ type: "drop", paths: [], position: { x: 0, y: 0 } });
  expect(container.querySelector('[role="dialog"]')?.getAttribute("aria-label")).toBe(translate("drop.dialogTitle"));
});

test("new files dropped to be copied go to the chosen folder as a plain copy; files inside a source are imported where they are", async () => {
  const files: DropClassification = { ...known, knownDirs: [], newFiles: ["/dl/a.jpg"], inSource: ["/lib/b.jpg"], newBytes: 5, parent: "/dl" };
  const report: CopyReport = { copied: ["/photos/2024/a.jpg"], duplicates: [], itemIds: [9], bytes: 5, errors: [] };
  const c = client({
    classify_drop: vi.fn(() => Promise.resolve(files)),
    import_dropped: vi.fn(() => Promise.resolve([4])),
    copy_into_library: vi.fn(() => Promise.resolve(report)),
  });
  await show(c, { dropMode: "copy", copyDest: "/photos/2024", notifyDuplicates: true });
  await fire({ type: "enter", paths: ["/dl/a.jpg", "/lib/b.jpg"], position: { x: 0, y: 0 } });
  await fire({ type: "drop", paths: [], position: { x: 0, y: 0 } });
  expect(c.import_dropped).toHaveBeenCalledWith({ paths: ["/lib/b.jpg"] });
  expect(c.copy_into_library).toHaveBeenCalledWith({ dest: "/photos/2024", paths: ["/dl/a.jpg"], copies: null, itemIds: null });
});

test("copy progress shows only while a copy runs", async () => {
  await show(client());
  await act(async () => {
    copyProgress?.({ done: 1, total: 4 });
    await settle();
  });
  expect(container.querySelector('[data-testid="drop-copybar"]')).toBeNull();
});
