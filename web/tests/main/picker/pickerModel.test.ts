import { describe, expect, test } from "vitest";
import {
  moveHighlight,
  pickerRows,
  rowIndent,
  scanBarState,
  scanOfBar,
  type PickerVFolder,
  type ScanBarInputs,
} from "../../../src/views/main/picker/pickerModel";

const vf = (id: number, name: string, parentId: number | null, sortOrder: number, itemCount = id): PickerVFolder => ({
  id,
  name,
  parentId,
  sortOrder,
  itemCount,
});

const folders = [
  vf(1, "Ngày 1", null, 2),
  vf(2, "Đà Lạt", null, 1),
  vf(3, "Sáng", 1, 0),
  vf(4, "Chiều", 1, 0),
  vf(5, "Orphan", 99, 0),
];
const sources = [
  { id: 7, name: "Ổ ngoài", itemCount: 10, online: false },
  { id: 8, name: "Photos", itemCount: 20, online: true },
];

const labels = (rows: ReturnType<typeof pickerRows>) =>
  rows.map((r) => (r.kind === "create" ? `+${r.name}` : r.kind === "source" ? `src:${r.label}` : `${r.depth}:${r.label}`));

describe("folder picker rows", () => {
  test("tree order: siblings by sort order then id, children under their parent, orphans at the top level", () => {
    expect(labels(pickerRows("add", "", folders, sources))).toEqual(["0:Orphan", "0:Đà Lạt", "0:Ngày 1", "1:Sáng", "1:Chiều"]);
  });

  test.each([
    ["ngay", ["0:Ngày 1", "0:Ngày 1 / Sáng", "0:Ngày 1 / Chiều"]],
    ["da lat", ["0:Đà Lạt"]],
    ["CHIEU", ["0:Ngày 1 / Chiều"]],
    ["1 / sa", ["0:Ngày 1 / Sáng"]],
  ])("goto search %s folds accents and case over the whole path", (q, want) => {
    expect(labels(pickerRows("goto", q, folders, [])).filter((l) => !l.startsWith("src:"))).toEqual(want);
  });

  test("goto lists the matching source folders after the virtual ones; add mode never does", () => {
    expect(labels(pickerRows("goto", "o ngoai", folders, sources))).toEqual(["src:Ổ ngoài"]);
    expect(labels(pickerRows("goto", "", [], sources))).toEqual(["src:Ổ ngoài", "src:Photos"]);
    expect(labels(pickerRows("add", "", [], sources))).toEqual([]);
  });

  test.each([
    ["  New one ", ["+New one"]],
    ["đà lạt", ["0:Đà Lạt"]],
    ["ĐÀ LẠT", ["0:Đà Lạt"]],
    ["   ", labels(pickerRows("add", "", folders, []))],
    ["Ngày", ["0:Ngày 1", "0:Ngày 1 / Sáng", "0:Ngày 1 / Chiều", "+Ngày"]],
  ])("add mode with %j offers a create row only for a new name", (q, want) => {
    expect(labels(pickerRows("add", q, folders, []))).toEqual(want);
  });

  test("goto mode never offers to create", () => {
    expect(pickerRows("goto", "brand new", folders, sources)).toEqual([]);
  });

  test("indent and highlight moves stay inside the list", () => {
    expect([rowIndent(0), rowIndent(1), rowIndent(3)]).toEqual([6, 14, 42]);
    expect(moveHighlight(0, -1, 3)).toBe(0);
    expect(moveHighlight(2, 1, 3)).toBe(2);
    expect(moveHighlight(1, 1, 3)).toBe(2);
    expect(moveHighlight(0, 1, 0)).toBe(0);
  });
});

describe("scan status bar", () => {
  const none: ScanBarInputs = { error: null, importing: null, scan: null, warm: null, loading: null };
  const count = (n: number) => n.toLocaleString("en-US");
  const cases: { name: string; input: Partial<ScanBarInputs>; want: unknown }[] = [
    {
      name: "an error wins over everything",
      input: { error: "disk gone", importing: { done: 1, total: 2 }, scan: { name: "A", seen: 3 } },
      want: { key: "", params: {}, fraction: null, error: true, text: "disk gone" },
    },
    {
      name: "an import wins over a scan",
      input: { importing: { done: 1, total: 4 }, scan: { name: "A", seen: 3 } },
      want: { key: "scan.importing", params: { done: "1", total: "4" }, fraction: 0.25, error: false },
    },
    {
      name: "an import of 0 total is indeterminate",
      input: { importing: { done: 0, total: 0 } },
      want: { key: "scan.importing", params: { done: "0", total: "0" }, fraction: null, error: false },
    },
    {
      name: "a scan wins over warming, with grouped numbers",
      input: { scan: { name: "Cards", seen: 12345 }, warm: { done: 1, total: 9 } },
      want: { key: "scan.scanning", params: { name: "Cards", seen: "12,345" }, fraction: null, error: false },
    },
    {
      name: "warming under way",
      input: { warm: { done: 150, total: 300 }, loading: { loaded: 1, total: 2 } },
      want: { key: "scan.thumbs", params: { done: "150", total: "300" }, fraction: 0.5, error: false },
    },
    { name: "warming finished draws nothing", input: { warm: { done: 300, total: 300 } }, want: null },
    {
      name: "finished warming gives way to loading",
      input: { warm: { done: 300, total: 300 }, loading: { loaded: 2000, total: 8000 } },
      want: { key: "scan.loading", params: { loaded: "2,000", total: "8,000" }, fraction: 0.25, error: false },
    },
    { name: "loading done draws nothing", input: { loading: { loaded: 5, total: 5 } }, want: null },
    { name: "nothing draws nothing", input: {}, want: null },
  ];
  test.each(cases)("$name", ({ input, want }) => {
    expect(scanBarState({ ...none, ...input }, count)).toEqual(want);
  });
});

describe("the scan the bar reports", () => {
  // A folder scans before the sidebar lists it when it was added a moment ago.
  test.each([
    ["a listed folder", { folderId: 3, seen: 500 }, { name: "bulk" }, { name: "bulk", seen: 500 }],
    ["a folder not listed yet", { folderId: 3, seen: 500 }, undefined, null],
    ["no scan", null, { name: "bulk" }, null],
  ] as const)("%s", (_, scanning, folder, want) => {
    expect(scanOfBar(scanning, folder)).toEqual(want);
  });

  test("an unlisted folder's scan gives way to the thumbnails", () => {
    const none: ScanBarInputs = { error: null, importing: null, scan: null, warm: null, loading: null };
    const s = scanBarState({ ...none, scan: scanOfBar({ folderId: 9, seen: 1 }, undefined), warm: { done: 1, total: 4 } }, String);
    expect(s?.key).toBe("scan.thumbs");
  });
});
