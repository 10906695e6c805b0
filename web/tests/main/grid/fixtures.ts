// What the grid's tests share: a scroller of a real window's size, rows and the grid's props.
import { vi } from "vitest";
import type { ItemRow } from "../../../src/api/generated/commands";
import type { Props } from "../../../src/views/main/grid/ItemGrid";
import type { ItemList } from "../../../src/views/main/grid/itemList";
import { FakeBridge, removeBridge } from "../../fakeBridge";
import { closeRoot, openRoot } from "../render";

// jsdom has no layout: the scroller reports the size a real window would give it, until `restore` runs.
export function fakeBox(prop: "clientWidth" | "clientHeight", value: number, restore: (() => void)[]) {
  Object.defineProperty(HTMLElement.prototype, prop, {
    configurable: true,
    get(this: HTMLElement) {
      return this.classList.contains("ig-scroller") ? value : 0;
    },
  });
  restore.push(() => Reflect.deleteProperty(HTMLElement.prototype, prop));
}

/** A back end that answers the cells' questions, a scroller of `width` × `height` and a fresh root. */
export function setUpGrid(width: number, height: number, restore: (() => void)[]): FakeBridge {
  const bridge = new FakeBridge();
  bridge.install();
  bridge.on("item_detail", () => null).on("font_info", () => null);
  fakeBox("clientWidth", width, restore);
  fakeBox("clientHeight", height, restore);
  openRoot();
  return bridge;
}

/** Ends what setUpGrid began. */
export function tearDownGrid(restore: (() => void)[]): void {
  closeRoot();
  while (restore.length) restore.pop()!();
  removeBridge();
}

export function row(id: number, extra: Partial<ItemRow> = {}): ItemRow {
  return {
    id,
    folderId: 1,
    path: `/p/${id}.jpg`,
    name: `photo${id}.jpg`,
    ext: "jpg",
    size: 1000,
    mtimeMs: 5000 + id,
    width: 300,
    height: 200,
    rating: 0,
    fileId: String(id),
    missing: false,
    addedAtMs: 0,
    trashed: false,
    ...extra,
  };
}

export function rows(n: number): ItemRow[] {
  return Array.from({ length: n }, (_, i) => row(i + 1));
}

export function props(items: ItemList, over: Partial<Props> = {}): Props {
  return {
    items,
    notedIds: new Set(),
    mode: "grid",
    zoom: 170,
    showName: false,
    showInfo: false,
    infoField: "dimensions",
    showExt: false,
    showExtLabel: false,
    gridFill: false,
    listCols: ["dimensions", "size"],
    sort: "dateAdded",
    asc: false,
    selected: new Set(),
    detailKey: 0,
    emptyText: null,
    onItemClick: vi.fn(),
    onItemDoubleClick: vi.fn(),
    onBackgroundClick: vi.fn(),
    onBoxSelect: vi.fn(),
    onItemContextMenu: vi.fn(),
    onItemDragStart: vi.fn(),
    onSortColumn: vi.fn(),
    onListCols: vi.fn(),
    onZoomStep: vi.fn(),
    ...over,
  };
}
