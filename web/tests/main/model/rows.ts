import type { ItemRow } from "../../../src/api/generated/commands";

/** A made-up row; fields vary with the id so that mix-ups show. */
export function row(id: number, over: Partial<ItemRow> = {}): ItemRow {
  return {
    id,
    folderId: 1 + (id % 3),
    path: `/photos/${id % 7}/img_${id}.jpg`,
    name: `img_${id}.jpg`,
    ext: id % 2 ? "jpg" : "png",
    size: 1000 + id,
    mtimeMs: 1_700_000_000_000 + id,
    width: 100 + id,
    height: null,
    rating: id % 6,
    label: id % 4 === 0 ? "red" : null,
    fileId: `f${id}`,
    missing: id % 5 === 0,
    title: id % 9 === 0 ? `Title ${id}` : null,
    addedAtMs: 1_600_000_000_000 + id,
    trashed: false,
    durationMs: id % 8 === 0 ? 1234 : null,
    companionOf: null,
    quickHash: id % 3 === 0 ? (id * 2654435761).toString(16).padStart(16, "0").slice(-16) : id % 3 === 1 ? null : `h${id}`,
    ...over,
  };
}

export const rows = (from: number, count: number) => Array.from({ length: count }, (_, i) => row(from + i));

/** A plain 4000×3000 JPEG row, the same for every id but its name. */
export function jpegRow(id: number, over: Partial<ItemRow> = {}): ItemRow {
  return {
    id,
    folderId: 1,
    path: `/p/IMG_${id}.jpg`,
    name: `IMG_${id}.jpg`,
    ext: "jpg",
    size: 1024,
    mtimeMs: 5,
    width: 4000,
    height: 3000,
    rating: 0,
    label: null,
    fileId: "",
    missing: false,
    title: null,
    addedAtMs: 0,
    trashed: false,
    ...over,
  };
}
