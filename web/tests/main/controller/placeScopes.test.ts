import { beforeEach, describe, expect, test, vi } from "vitest";
import type { ItemQuery } from "../../../src/api/generated/commands";
import { setLanguage, translate } from "../../../src/i18n";
import { duplicateScope } from "../../../src/views/main/controller/sidebarOps";
import { openDriveForScope, openForScope } from "../../../src/views/main/drive/driveScope";
import { proofScopeWords } from "../../../src/views/main/model/proofModel";

beforeEach(() => setLanguage("en"));

const query = { scope: { type: "vFolder", id: 4 }, sort: "dateAdded", asc: false } as unknown as ItemQuery;

describe("the duplicate finder's scope", () => {
  test.each([
    ["the whole library", "all", [], query, { restrict: null, label: "whole library" }],
    ["the selection", "selected", [5, 9, 2], query, { restrict: [5, 9, 2], label: "3 selected items" }],
    ["a large selection, with grouping commas", "selected", Array.from({ length: 1200 }, (_, i) => i), query, { label: "1,200 selected items" }],
    ["one selected item", "selected", [5], query, "Select at least 2 photos to scan"],
    ["nothing selected", "selected", [], query, "Select at least 2 photos to scan"],
    ["the current list, every id of its query", "list", [], query, { restrict: [1, 2, 3, 4], label: "current list: 4 items" }],
    ["a place without a list", "list", [], null, { restrict: [], label: "current list: 0 items" }],
  ] as const)("%s", async (_, scan, selected, q, want) => {
    const ids = vi.fn<(a: { query: ItemQuery }) => Promise<number[]>>(() => Promise.resolve([1, 2, 3, 4]));
    const got = await duplicateScope({ targets: () => [...selected], query: q }, scan, ids);
    if (typeof want === "string") expect(got).toBe(want);
    else expect(got).toMatchObject({ kind: "duplicates", ...want });
    expect(ids.mock.calls.map((c) => c[0])).toEqual(scan === "list" && q ? [{ query: q }] : []);
  });

  test("a failed look-up of the list is passed on, not turned into an empty scan", async () => {
    await expect(duplicateScope({ targets: () => [], query }, "list", () => Promise.reject("database is locked"))).rejects.toBe("database is locked");
  });

  test("the labels are the window's own texts in Vietnamese too", async () => {
    setLanguage("vi");
    expect(await duplicateScope({ targets: () => [1, 2], query }, "selected", () => Promise.resolve([]))).toMatchObject({ label: "2 mục đã chọn" });
    expect(await duplicateScope({ targets: () => [1], query }, "selected", () => Promise.resolve([]))).toBe("Chọn ít nhất 2 ảnh để quét");
  });
});

describe("a whole folder for the upload and link dialogs", () => {
  const t = (key: string, vars?: Record<string, string | number>) => translate(key, vars);
  test.each([
    ["upload: the ids", "drive", () => Promise.resolve([4, 2]), [{ ids: [4, 2], name: "Wedding" }], []],
    ["upload: none", "drive", () => Promise.resolve([]), [], ["No photos to upload"]],
    ["upload: a failed look-up", "drive", () => Promise.reject("database is locked"), [], ["Google Drive: database is locked"]],
    ["link: the ids", "proof", () => Promise.resolve([7]), [{ ids: [7], name: "Wedding" }], []],
    ["link: none, in the proofing texts", "proof", () => Promise.resolve([]), [], ["No photos to send"]],
    ["link: a failed look-up, in the proofing texts", "proof", () => Promise.reject("database is locked"), [], ["database is locked"]],
    ["link: a known proofing error", "proof", () => Promise.reject("proof-not-paired"), [], ["This computer is not paired with a proofing server."]],
  ] as const)("%s", async (_, dialog, answer, opened, notices) => {
    const open = vi.fn<(req: unknown) => void>();
    const notice = vi.fn<(text: string) => void>();
    const ids = vi.fn<(a: { query: ItemQuery }) => Promise<number[]>>(() => answer());
    const scope = { type: "folder", folderId: 3, subPath: "day 1" } as const;
    if (dialog === "drive") await openDriveForScope(scope, "Wedding", open, notice, t, ids);
    else await openForScope(scope, "Wedding", open, notice, proofScopeWords(t), ids);
    expect(ids.mock.calls[0][0].query).toMatchObject({ scope, sort: "title", asc: true });
    expect(open.mock.calls.map((c) => c[0])).toEqual(opened);
    expect(notice.mock.calls.map((c) => c[0])).toEqual(notices);
  });
});
