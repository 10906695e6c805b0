import { act } from "react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import type { DropClassification } from "../../../src/api/generated/commands";
import { ImportDialog, freeBytesOf, type DropClient } from "../../../src/views/main/drop/DropImport";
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

function client(free: number | null): Pick<DropClient, "diskFree" | "pickFolder"> {
  return {
    diskFree: vi.fn(() => Promise.resolve(free)),
    pickFolder: vi.fn(() => Promise.resolve("/store/new")),
  };
}

async function show(settings: DropSettings, free: number | null) {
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

// The back end may answer null: free space unknown, so nothing is shown and the copy may go.
test.each([[null], [undefined], ["12"], [Number.NaN], [-1]])("a free-space answer of %j is unknown, not zero", async (reply) => {
  const p = await show({ dropMode: "ask", copyDest: "/store", notifyDuplicates: true }, reply as number | null);
  expect(container.querySelector('[data-testid="drop-nospace"]')).toBeNull();
  expect(container.textContent).not.toContain("free on the drive");
  expect(importBtn().disabled).toBe(false);
  act(() => importBtn().click());
  expect(p.onConfirm).toHaveBeenCalledWith("copy", "/store");
});

test.each([
  [0, 0],
  [5 * GB, 5 * GB],
  [null, null],
  [undefined, null],
  ["5", null],
  [Number.POSITIVE_INFINITY, null],
  [-3, null],
])("free bytes of the reply %j: %j", (reply, want) => expect(freeBytesOf(reply)).toBe(want));
