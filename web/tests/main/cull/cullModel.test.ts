import { describe, expect, test, vi } from "vitest";
import type { CullPhoto, CullResults, CullRunSummary, CullScope, CullSettings } from "../../../src/api/cull";
import type { ItemQuery } from "../../../src/api/generated/commands";
import { translate, setLanguage } from "../../../src/i18n";
import {
  aiCounts,
  cullErrorCode,
  cullErrorReason,
  cullFixKey,
  noPackToInstall,
  cullErrorMessage,
  cullTargets,
  formatPackBytes,
  loadVerdictIndex,
  previewText,
  runNoticeText,
  verdictIndexKey,
  reasonInLog,
} from "../../../src/views/main/cull/cullModel";
import { SETTINGS } from "./fakeCull";
import { AI_KEYS, buildItemFilter, emptyFilterState, type VerdictEntry } from "../../../src/views/main/model/filterModel";

setLanguage("en");
const t = translate;

const photo = (itemId: number, verdict: CullPhoto["verdict"], reasons: CullPhoto["reasons"] = [], companionIds: number[] = []): CullPhoto => ({
  itemId,
  companionIds,
  score: 5,
  verdict,
  reasons,
  groupId: null,
  groupRank: 0,
  breakdown: { focus: 0.5, exposure: 0.5, eyes: null, aesthetic: null, uniqueness: 1 },
});

const results = (photos: CullPhoto[], notMeasured = 0): CullResults => ({ settings: SETTINGS, photos, groups: [], notMeasured });

const summary = (s: Partial<CullRunSummary> = {}): CullRunSummary => ({
  photos: 0,
  measured: 0,
  upToDate: 0,
  failed: 0,
  cancelled: false,
  seconds: 1.5,
  ...s,
});

describe("error messages", () => {
  test.each([
    ["cull-pack-failed", true],
    ["cull-helper-failed", true],
    // With the reason given, the dialog says it instead.
    ["cull-helper-failed: cannot start /x: No such file", false],
    ["cull-pack-offline", false],
    ["cull-pack-missing", false],
    ["Kho ảnh vừa đổi, thao tác bị huỷ", false],
  ])("%s points to the log for its reason: %s", (err, inLog) => {
    expect(reasonInLog(err)).toBe(inLog);
  });

  test.each([
    ["cull-pack-failed: manifest entry faces.onnx incomplete", "manifest entry faces.onnx incomplete", "errs.cullFixInstall"],
    [
      "cull-pack-failed: onnx runtime error: ONNX Runtime library not found: /opt/lib/libonnxruntime.so.1",
      "onnx runtime error: ONNX Runtime library not found: /opt/lib/libonnxruntime.so.1",
      "errs.cullFixInstall",
    ],
    ["cull-pack-failed: cannot write /data/cull/x.part: No space left on device", "cannot write /data/cull/x.part: No space left on device", "errs.cullFixFiles"],
    ["cull-helper-failed: the helper stopped", "the helper stopped", "errs.cullFixHelper"],
    ["cull-pack-failed", null, null],
    ["cull-pack-failed:  ", null, null],
    // The page words these codes itself; a detail after them is not shown.
    ["cull-pack-offline: timeout", null, null],
    ["Kho ảnh vừa đổi, thao tác bị huỷ", null, null],
  ])("%s gives its reason and what to do", (err, reason, fix) => {
    expect(cullErrorReason(err)).toBe(reason);
    expect(cullFixKey(err)).toBe(fix);
    expect(cullFixKey(new Error(err))).toBe(fix);
  });

  test.each([
    ["cull-pack-missing", "the models are not installed"],
    ["cull-pack-damaged", "a model file is damaged"],
    ["cull-pack-offline", "cannot reach the download server (check the connection)"],
    ["cull-pack-not-on-server", "the download server does not have these models"],
    ["cull-pack-failed", "the models could not be installed"],
    ["cull-pack-busy", "the models are already being downloaded"],
    ["cull-helper-failed", "the analysis process stopped unexpectedly"],
    ["cull-unsupported", "AI Cull is not available on this computer."],
    ["cull-busy", "AI Cull is already running"],
    // A detail after the code does not hide it; the page's "Error: " neither.
    ["cull-helper-failed: did not answer in 180 seconds", "the analysis process stopped unexpectedly"],
    [new Error("cull-pack-offline"), "cannot reach the download server (check the connection)"],
    ["Error: cull-busy", "AI Cull is already running"],
    // Everything else points at the log.
    ["cull-failed", "something went wrong (details in the app log)"],
    ["task: panicked", "something went wrong (details in the app log)"],
    // A library switch is said as the back end says it.
    ["Kho ảnh vừa đổi, thao tác bị huỷ", "Kho ảnh vừa đổi, thao tác bị huỷ"],
    ["cull-busy-later", "something went wrong (details in the app log)"],
    [null, "something went wrong (details in the app log)"],
  ])("%s", (err, want) => {
    expect(cullErrorMessage(err, t)).toBe(want);
  });

  test.each([
    ["cull-pack-failed: manifest entry face_detection_yunet_2023mar.onnx incomplete (run scripts/cull-pack.py)", true],
    [new Error("cull-pack-failed: manifest entry a.onnx incomplete"), true],
    // Other faults of the model list, of the disk or of another code are not.
    ["cull-pack-failed: invalid embedded models-manifest.json: bad sha256 zz", false],
    ["cull-pack-failed: cannot write /data/cull/x.part: No space left on device", false],
    ["cull-pack-damaged: manifest entry a.onnx incomplete", false],
    ["cull-pack-failed", false],
  ] as const)("%s: no pack can be installed here: %s", (err, none) => {
    expect(noPackToInstall(err)).toBe(none);
  });

  test("the code of a cancelled download is recognised", () => {
    expect(cullErrorCode("cancelled")).toBe("cancelled");
    expect(cullErrorCode(new Error("cancelled"))).toBe("cancelled");
  });
});

describe("pack sizes: units of 1000, one decimal", () => {
  test.each([
    [0, "0 B"],
    [-5, "0 B"],
    [Number.NaN, "0 B"],
    [999, "999 B"],
    [1000, "1.0 KB"],
    [1500, "1.5 KB"],
    [999_949, "999.9 KB"],
    [1_000_000, "1.0 MB"],
    [187_400_000, "187.4 MB"],
    [2_500_000_000, "2.5 GB"],
  ])("%d bytes", (n, want) => {
    expect(formatPackBytes(n)).toBe(want);
  });
});

describe("texts of results", () => {
  test("preview: photos with a verdict of those plus the unmeasured ones", () => {
    const r = results([photo(1, "keep"), photo(2, "keep"), photo(3, "maybe"), photo(4, "reject")], 1234);
    expect(previewText(r, t)).toBe("Analyzed 4 / 1,238 photos: Pick 2 · Review 1 · Reject 1");
    expect(previewText(results([], 50), t)).toBe("No photo analyzed yet.");
  });

  test.each([
    ["done", summary({ photos: 3, measured: 3 }), "Culled 3 photos: Pick 1 · Review 1 · Reject 1"],
    [
      "some unreadable",
      summary({ photos: 5, measured: 3, failed: 2 }),
      "Culled 3 photos: Pick 1 · Review 1 · Reject 1 · 2 photos could not be read",
    ],
    ["cancelled: the measured count", summary({ photos: 3, measured: 2, failed: 1, cancelled: true }), "AI Cull stopped (2 photos analyzed)"],
  ])("end notice, %s", (_n, s, want) => {
    expect(runNoticeText(s, results([photo(1, "keep"), photo(2, "maybe"), photo(3, "reject")]), t)).toBe(want);
  });

  test("Vietnamese texts", () => {
    setLanguage("vi");
    try {
      expect(runNoticeText(summary(), results([photo(1, "keep")]), t)).toBe("Đã lọc 1 ảnh: Chọn 1 · Cần xem 0 · Loại 0");
      expect(previewText(results([photo(1, "reject")], 1), t)).toBe("Đã phân tích 1 / 2 ảnh: Chọn 0 · Cần xem 0 · Loại 1");
    } finally {
      setLanguage("en");
    }
  });
});

describe("cull targets", () => {
  const folders = [{ id: 4 }, { id: 9 }];
  test.each<[string, Parameters<typeof cullTargets>[0], { folderId: number; subDir: string }[]]>([
    ["a source folder", { type: "folder", folderId: 9, subPath: null }, [{ folderId: 9, subDir: "" }]],
    ["a sub-folder", { type: "folder", folderId: 9, subPath: "2024/day 1" }, [{ folderId: 9, subDir: "2024/day 1" }]],
    ["all items", { type: "all" }, [{ folderId: 4, subDir: "" }, { folderId: 9, subDir: "" }]],
    ["a tag", { type: "tag", name: "x" }, [{ folderId: 4, subDir: "" }, { folderId: 9, subDir: "" }]],
    ["no scope", null, [{ folderId: 4, subDir: "" }, { folderId: 9, subDir: "" }]],
  ])("%s", (_n, scope, want) => {
    expect(cullTargets(scope, folders)).toEqual(want);
  });

  test("the index key changes with the targets and with the run revision", () => {
    const a = [{ folderId: 1, subDir: "" }];
    expect(verdictIndexKey(a, 0)).toBe(verdictIndexKey([{ folderId: 1, subDir: "" }], 0));
    expect(verdictIndexKey(a, 1)).not.toBe(verdictIndexKey(a, 0));
    expect(verdictIndexKey([{ folderId: 1, subDir: "a" }], 0)).not.toBe(verdictIndexKey(a, 0));
  });
});

describe("verdict index", () => {
  test("each target in turn, recursive, stored settings; companions share the entry; later targets win", async () => {
    const asked: [CullScope, CullSettings | null][] = [];
    const answers: Record<number, CullResults> = {
      1: results([photo(10, "keep", [], [11, 12]), photo(20, "reject", ["blurry"])]),
      2: results([photo(20, "maybe", ["tilted"])]),
    };
    const client = {
      results: vi.fn((s: CullScope, settings: CullSettings | null) => {
        asked.push([s, settings]);
        return Promise.resolve(answers[s.folderId]);
      }),
    };
    const index = await loadVerdictIndex(client, [
      { folderId: 1, subDir: "" },
      { folderId: 2, subDir: "a/b" },
    ]);
    expect(asked).toEqual([
      [{ folderId: 1, subDir: "", recursive: true }, null],
      [{ folderId: 2, subDir: "a/b", recursive: true }, null],
    ]);
    expect(Object.fromEntries(index)).toEqual({
      10: { verdict: "keep", reasons: [] },
      11: { verdict: "keep", reasons: [] },
      12: { verdict: "keep", reasons: [] },
      20: { verdict: "maybe", reasons: ["tilted"] },
    });
  });
});

describe("AI counts", () => {
  const index = new Map<number, VerdictEntry>([
    [1, { verdict: "keep", reasons: [] }],
    [2, { verdict: "reject", reasons: ["blurry", "exactDuplicate"] }],
    [3, { verdict: "reject", reasons: ["eyesClosed"] }],
  ]);
  // A small item table: what count_query would answer for ids 1..5 (4 and 5 never measured).
  const items = [1, 2, 3, 4, 5];
  const countOf = (q: ItemQuery) => {
    const f = q.filter!;
    return items.filter((id) => (f.onlyIds == null || f.onlyIds.includes(id)) && !(f.notIds ?? []).includes(id)).length;
  };

  test("twelve queries at once, one key each; zero counts dropped", async () => {
    const pending: { q: ItemQuery; resolve: (n: number) => void }[] = [];
    const count = vi.fn((q: ItemQuery) => new Promise<number>((resolve) => pending.push({ q, resolve })));
    // The current query carries the AI facet's own lists and another facet's condition.
    const filter = { ...buildItemFilter({ ...emptyFilterState(), ratingInc: [3] }, "", null), onlyIds: [1], notIds: [2] };
    const answer = aiCounts({ scope: { type: "all" }, filter, sort: "name", asc: true }, index, count);
    // All twelve are out before any answer.
    expect(count).toHaveBeenCalledTimes(AI_KEYS.length);
    expect(AI_KEYS).toHaveLength(12);
    for (const p of pending) {
      expect(p.q.filter?.ratings).toEqual([3]);
      p.resolve(countOf(p.q));
    }
    expect(await answer).toEqual([
      { key: "keep", count: 1 },
      { key: "reject", count: 2 },
      { key: "none", count: 2 },
      { key: "r:blurry", count: 1 },
      { key: "r:eyesClosed", count: 1 },
      { key: "r:duplicate", count: 1 },
    ]);
  });
});
