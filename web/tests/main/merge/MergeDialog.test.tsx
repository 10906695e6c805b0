import { act } from "react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import MergeDialog, { type MergeClient } from "../../../src/views/main/merge/MergeDialog";
import type { MergeReport } from "../../../src/views/main/merge/mergeModel";
import { translate } from "../../../src/i18n";
import { settle } from "../../fakeBridge";
import { closeRoot, container, openRoot, root } from "../render";

let progress: ((p: { done: number; total: number }) => void) | null;
let done: ((r: MergeReport) => void) | null;

function client(over: Partial<MergeClient> = {}): MergeClient {
  return {
    pick: vi.fn(() => Promise.resolve<string | null>("/other/library.sqlite")),
    merge_library_preview: vi.fn(() => Promise.resolve({ folders: 2, vfolders: 0, items: 200 })),
    merge_library: vi.fn(() => Promise.resolve(null)),
    onProgress: vi.fn((fn: (p: { done: number; total: number }) => void) => {
      progress = fn;
      return Promise.resolve(() => (progress = null));
    }),
    onDone: vi.fn((fn: (r: MergeReport) => void) => {
      done = fn;
      return Promise.resolve(() => (done = null));
    }),
    ...over,
  };
}

async function show(c: MergeClient) {
  const onClose = vi.fn();
  const onReload = vi.fn();
  await act(async () => {
    root.render(<MergeDialog client={c} onClose={onClose} onReload={onReload} />);
    await settle(20);
  });
  return { onClose, onReload };
}

const button = (text: string) => [...container.querySelectorAll("button")].find((b) => b.textContent === text);

beforeEach(openRoot);
afterEach(closeRoot);

test("cancelling the file dialog closes", async () => {
  const { onClose } = await show(client({ pick: vi.fn(() => Promise.resolve(null)) }));
  expect(onClose).toHaveBeenCalled();
});

test("the open library's own file shows the translated refusal", async () => {
  await show(client({ merge_library_preview: vi.fn(() => Promise.reject("cannot merge the same library")) }));
  expect(container.querySelector('[data-testid="merge-error"]')?.textContent).toBe(translate("merge.same"));
});

test("progress before the start changes nothing; a run ends in the report with at most 40 errors and reloads on close", async () => {
  const c = client();
  const { onClose, onReload } = await show(c);
  await act(async () => {
    progress?.({ done: 150, total: 200 });
    await settle();
  });
  expect(container.querySelector('[data-testid="merge-bar"]')).toBeNull();
  await act(async () => {
    button(translate("merge.importBtn"))!.click();
    await settle();
  });
  expect(c.merge_library).toHaveBeenCalledWith({ path: "/other/library.sqlite" });
  expect(container.textContent).toContain(translate("merge.runningText", { done: "0", total: "200" }));
  await act(async () => {
    progress?.({ done: 50, total: 200 });
    await settle();
  });
  expect((container.querySelector(".merge-bar-fill") as HTMLElement).style.width).toBe("25%");
  const errors = Array.from({ length: 55 }, (_, i) => `err ${i}`);
  await act(async () => {
    done?.({ sourceFolders: 1, itemsAdded: 2, itemsMerged: 3, vfolders: 4, smartFolders: 5, tags: 6, errors });
    await settle();
  });
  expect(container.querySelector('[data-testid="merge-errors"]')?.children.length).toBe(40);
  await act(async () => {
    button(translate("merge.reload"))!.click();
    await settle();
  });
  expect(onClose).toHaveBeenCalled();
  expect(onReload).toHaveBeenCalled();
});

test("a refused start shows the back end's text", async () => {
  await show(client({ merge_library: vi.fn(() => Promise.reject("Kho ảnh vừa đổi, thao tác bị huỷ")) }));
  await act(async () => {
    button(translate("merge.importBtn"))!.click();
    await settle();
  });
  expect(container.querySelector('[data-testid="merge-error"]')?.textContent).toBe("Kho ảnh vừa đổi, thao tác bị huỷ");
});

test("a merge that stops part way shows why and what it wrote, and reloads on close", async () => {
  const { onClose, onReload } = await show(client());
  await act(async () => {
    button(translate("merge.importBtn"))!.click();
    await settle();
  });
  await act(async () => {
    done?.({ failed: "not found: a folder was removed during the merge", itemsAdded: 500, sourceFolders: 2, errors: [] });
    await settle();
  });
  expect(container.querySelector('[data-testid="merge-error"]')?.textContent).toBe("not found: a folder was removed during the merge");
  const rows = [...container.querySelectorAll('[data-testid="merge-report"] .merge-grid-row')].map((r) => r.textContent);
  expect(rows).toContain(`${translate("merge.itemsImported")}500`);
  expect(rows).toContain(`${translate("merge.foldersAdded")}2`);
  await act(async () => {
    button(translate("merge.reload"))!.click();
    await settle();
  });
  expect(onClose).toHaveBeenCalled();
  expect(onReload).toHaveBeenCalled();
});
