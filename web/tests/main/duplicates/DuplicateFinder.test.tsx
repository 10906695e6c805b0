import { act } from "react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import type { DuplicateGroup, ItemDetail } from "../../../src/api/generated/commands";
import DuplicateFinder, { keyedDupClient, type DupClient } from "../../../src/views/main/duplicates/DuplicateFinder";
import { UndoManager, commandClient } from "../../../src/views/main/model/undo";
import { translate } from "../../../src/i18n";
import { FakeBridge, removeBridge, settle } from "../../fakeBridge";
import { closeRoot, container, openRoot, root } from "../render";
import { deferred } from "../../deferred";

const trashed = new Set<number>();
const detail = (id: number, addedAtMs: number, size = 1000): ItemDetail =>
  ({
    item: { id, name: `img${id}.jpg`, path: `/p/img${id}.jpg`, size, width: 10, height: 10, ext: "jpg", addedAtMs, mtimeMs: 1, trashed: trashed.has(id) },
    vfolders: [],
    tags: [],
    note: "",
  }) as unknown as ItemDetail;

function fakeClient(over: Partial<DupClient> = {}) {
  const client: DupClient = {
    duplicate_groups: vi.fn(() => Promise.resolve<DuplicateGroup[]>([])),
    unhashed_count: vi.fn(() => Promise.resolve(0)),
    similar_groups: vi.fn(() => Promise.resolve<DuplicateGroup[]>([])),
    onSimilarProgress: vi.fn(() => Promise.resolve(() => {})),
    item_detail: vi.fn(({ id }: { id: number }) => Promise.resolve(detail(id, id === 2 ? 10 : 100 + id))),
    trash_items: vi.fn(({ ids }: { ids: number[] }) => {
      for (const id of ids) trashed.add(id);
      return Promise.resolve(ids.length);
    }),
    restore_items: vi.fn(({ ids }: { ids: number[] }) => {
      for (const id of ids) trashed.delete(id);
      return Promise.resolve(ids.length);
    }),
    ...over,
  };
  return client;
}

const button = (text: string) => [...container.querySelectorAll("button")].find((b) => b.textContent?.includes(text))!;
const click = async (el: Element) => {
  await act(async () => {
    (el as HTMLElement).click();
    await settle(20);
  });
};

beforeEach(() => {
  trashed.clear();
  openRoot();
});
afterEach(() => {
  closeRoot();
  removeBridge();
});

async function show(client: DupClient, undo = new UndoManager(commandClient), restrict: number[] | null = null) {
  const onTrashed = vi.fn();
  await act(async () => {
    root.render(
      <DuplicateFinder restrict={restrict} scopeLabel="all" client={client} undo={undo} onClose={() => {}} onTrashed={onTrashed} />,
    );
    await settle();
  });
  return { onTrashed, undo };
}

test("a new scan started while a similar scan runs drops the older answer", async () => {
  const similar = deferred<DuplicateGroup[]>();
  const client = fakeClient({
    similar_groups: vi.fn(() => similar.promise),
    duplicate_groups: vi.fn(() => Promise.resolve([{ hash: "same", itemIds: [1, 2] }])),
  });
  await show(client);
  await click(button(translate("dup.similar")));
  expect(container.querySelector('[data-testid="dup-scanning"]')).not.toBeNull();
  await click(button(translate("dup.same")));
  await act(async () => {
    similar.resolve([{ hash: "sim", itemIds: [7, 8, 9] }]);
    await settle(20);
  });
  const groups = container.querySelectorAll('[data-testid="dup-group"]');
  expect(groups.length).toBe(1);
  expect(groups[0].textContent).toContain("img1.jpg");
  expect(container.textContent).not.toContain("img7.jpg");
});

test("merge trashes all but the keepers in one undoable step, through the dialog's client", async () => {
  const client = fakeClient({ duplicate_groups: vi.fn(() => Promise.resolve([{ hash: "h", itemIds: [1, 2, 3] }])) });
  const { onTrashed, undo } = await show(client);
  await click(button(translate("dup.scanNow")));
  // Item 2 was added first.
  const checked = [...container.querySelectorAll<HTMLInputElement>("input[type=radio]")].map((r) => r.checked);
  expect(checked).toEqual([false, true, false]);
  expect(container.querySelector('[data-testid="dup-selected"]')?.textContent).toBe(translate("dup.selected", { n: "2", size: "1.95 KB" }));
  await click(button(translate("dup.merge")));
  expect(client.trash_items).toHaveBeenCalledWith({ ids: [1, 3] });
  expect(onTrashed).toHaveBeenCalledTimes(1);
  expect(container.textContent).toContain(translate("dup.done", { n: "2", size: "1.95 KB" }));
  await act(async () => {
    await undo.undo();
  });
  expect(client.restore_items).toHaveBeenCalledWith({ ids: [1, 3] });
});

test("choosing another keeper and removing a group change what is trashed", async () => {
  const client = fakeClient({
    duplicate_groups: vi.fn(() =>
      Promise.resolve([
      { hash: "a", itemIds: [1, 2] },
      { hash: "b", itemIds: [3, 4] },
      ]),
    ),
  });
  await show(client);
  await click(button(translate("dup.scanNow")));
  const radios = container.querySelectorAll<HTMLInputElement>("input[type=radio]");
  await click(radios[0]);
  const removers = [...container.querySelectorAll("button")].filter((b) => b.textContent === translate("dup.removeFromList"));
  await click(removers[1]);
  await click(button(translate("dup.merge")));
  // Group a lost item 2 to the new choice; group b left the list.
  expect(client.trash_items).toHaveBeenCalledWith({ ids: [2] });
});

test("a restricted scan keeps only groups with two restricted items and skips the unhashed count", async () => {
  const client = fakeClient({
    duplicate_groups: vi.fn(() =>
      Promise.resolve([
      { hash: "a", itemIds: [1, 2, 9] },
      { hash: "b", itemIds: [3, 8] },
      ]),
    ),
  });
  await show(client, undefined, [1, 2, 3, 4, 5]);
  await click(button(translate("dup.scanNow")));
  expect(container.querySelectorAll('[data-testid="dup-group"]').length).toBe(1);
  expect(client.unhashed_count).not.toHaveBeenCalled();
});

test("a failed scan returns to the method view with the error", async () => {
  const client = fakeClient({ duplicate_groups: vi.fn(() => Promise.reject(new Error("db busy"))) });
  await show(client);
  await click(button(translate("dup.scanNow")));
  expect(container.textContent).toContain("db busy");
  expect(button(translate("dup.scanNow")).disabled).toBe(false);
});

test("the keyed client sends the key the dialog was opened with to the trash, and none to the reads", async () => {
  const bridge = new FakeBridge();
  bridge.on("trash_items", () => null).on("similar_groups", () => []);
  bridge.install();
  const client = keyedDupClient("0123456789abcdef");
  await client.trash_items({ ids: [4] });
  await client.similar_groups({ restrict: null, similarity: 0.8 });
  expect(bridge.calls.map((c) => c.args.lib)).toEqual(["0123456789abcdef", undefined]);
});

test("a similar group of tiny pictures keeps the one with the most pixels, not the larger file", async () => {
  // The corpus's flat pictures, which hash alike: their item rows as item_detail gives them.
  const rows: [number, string, number, string, number][] = [
    [12, "BMP.bmp", 8, "bmp", 1142],
    [102, "PNG.png", 16, "png", 572],
    [104, "png_with_exif_and_gps.png", 1, "png", 9331],
    [114, "Photoshop.psd", 8, "psd", 17369],
    [149, "RIFF.webp", 1, "webp", 586],
  ];
  const client = fakeClient({
    similar_groups: vi.fn(() => Promise.resolve([{ hash: "similar-12", itemIds: rows.map((r) => r[0]) }])),
    item_detail: vi.fn(({ id }: { id: number }) => {
      const [, name, side, ext, size] = rows.find((r) => r[0] === id)!;
      const item = { id, name, path: `/c/${name}`, size, width: side, height: side, ext, addedAtMs: id, mtimeMs: 1 };
      return Promise.resolve({ item, vfolders: [], tags: [], note: "" } as unknown as ItemDetail);
    }),
  });
  await show(client);
  await click(button(translate("dup.similar")));
  const kept = [...container.querySelectorAll(".dup-row.keep .dup-name")].map((e) => e.textContent);
  expect(kept).toEqual(["PNG.png"]);
  await click(button(translate("dup.merge")));
  expect(client.trash_items).toHaveBeenCalledWith({ ids: [12, 104, 114, 149] });
});
