import { describe, expect, test } from "vitest";
import { tables } from "../../../src/i18n/texts";

const KEYS =
  "menu title v.keep v.maybe v.reject v.none r.blurry r.motionBlur r.subjectOutOfFocus r.eyesClosed r.underexposed " +
  "r.overexposed r.tilted r.duplicate level lenient lenientHint balanced balancedHint strict strictHint criteria c.blur " +
  "c.motion c.subject c.eyes c.under c.over c.tilt c.similar c.exact c.artistic subfolders start close pack.need " +
  "pack.download pack.downloading pack.ready pack.remove pack.removed pack.unsupported pack.failed pack.damaged " +
  "pack.redownload pack.noneHere criteriaShared err.missing err.damaged err.offline err.notOnServer err.pack err.packBusy err.helper " +
  "err.other summary noneYet starting progress done failedN cancelled view busy error";

describe("culling texts", () => {
  test("the ai namespace holds exactly its keys, in both languages", () => {
    const want = KEYS.split(" ").map((k) => "ai." + k).sort();
    for (const lang of ["en", "vi"] as const) {
      expect(Object.keys(tables[lang]).filter((k) => k.startsWith("ai.")).sort(), lang).toEqual(want);
    }
  });

  test.each([
    ["ai.v.keep", "Pick", "Chọn"],
    ["ai.v.maybe", "Review", "Cần xem"],
    ["ai.v.reject", "Reject", "Loại"],
    ["ai.v.none", "Not analyzed", "Chưa phân tích"],
    [
      "ai.pack.need",
      "AI Cull needs a one-time download of its models ({size}). Photos never leave this computer.",
      "Lọc ảnh AI cần tải mô hình một lần ({size}). Ảnh không rời máy.",
    ],
    ["ai.pack.failed", "Could not download the models: {err}", "Không tải được mô hình: {err}"],
    [
      "ai.summary",
      "Analyzed {done} / {total} photos: Pick {keep} · Review {maybe} · Reject {reject}",
      "Đã phân tích {done} / {total} ảnh: Chọn {keep} · Cần xem {maybe} · Loại {reject}",
    ],
    ["ai.done", "Culled {n} photos: Pick {keep} · Review {maybe} · Reject {reject}", "Đã lọc {n} ảnh: Chọn {keep} · Cần xem {maybe} · Loại {reject}"],
    ["ai.cancelled", "AI Cull stopped ({n} photos analyzed)", "Đã dừng Lọc ảnh AI ({n} ảnh đã phân tích)"],
    ["ai.error", "AI Cull: {err}", "Lọc ảnh AI: {err}"],
    ["ai.err.offline", "cannot reach the download server (check the connection)", "không kết nối được máy chủ tải mô hình (kiểm tra mạng)"],
    ["ai.err.other", "something went wrong (details in the app log)", "có lỗi (chi tiết trong nhật ký của app)"],
    ["ai.c.artistic", "Keep intentional blur (bokeh)", "Giữ ảnh mờ có chủ ý (xoá phông)"],
    ["filter.ai", "AI Cull", "Lọc AI"],
  ])("%s keeps its exact texts", (key, en, vi) => {
    expect(tables.en[key]).toBe(en);
    expect(tables.vi[key]).toBe(vi);
  });
});
