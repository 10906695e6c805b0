import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { beforeEach, describe, expect, test } from "vitest";
import { setLanguage, translate } from "../../../src/i18n";
import type { ProofAlbumListEntry, ProofDone } from "../../../src/api/proofTypes";
import {
  CODE_ALPHABET,
  barView,
  brandPatch,
  brandProblem,
  buildRequest,
  catalogValid,
  clientMessage,
  clientTags,
  collapsePairs,
  existingAlbum,
  extraAfterTier,
  formatEta,
  formatMoney,
  formProblem,
  generateAccessCode,
  isNoAnswerInTime,
  messageLine,
  nextTier,
  openableLink,
  printLimitOf,
  proofErrorText,
  proofReadErrorText,
  proofUpdateErrorText,
  resultActions,
  resultTitleKey,
  rowButtons,
  splitClientTags,
  statusLabelKey,
  trimCount,
  type ProofForm,
} from "../../../src/views/main/model/proofModel";
import type { PackageTier, RuleKind, SelectionRule } from "../../../src/api/proofTypes";

const t = translate;
beforeEach(() => setLanguage("en"));

const form = (patch: Partial<ProofForm> = {}): ProofForm => ({
  title: "Wedding",
  tierId: null,
  included: "",
  extraPrice: "0",
  ruleKind: "none",
  ruleMin: "",
  ruleMax: "",
  allowRating: true,
  allowRegions: true,
  allowNotes: true,
  tagsText: "",
  codeOn: true,
  code: "abcd2345",
  watermark: false,
  download: "off",
  expiryDays: 30,
  printLimit: "0",
  pickedTag: "Khách thả tim",
  printTag: "Ảnh phóng",
  showNames: true,
  ...patch,
});

describe("pair collapse", () => {
  const row = (id: number, path: string) => ({ id, path, ext: path.slice(path.lastIndexOf(".") + 1) });
  test.each([
    ["RAW, its JPEG and its HEIC keep the RAW", [row(1, "/s/a/IMG_1.jpg"), row(2, "/s/a/IMG_1.CR3"), row(3, "/s/a/img_1.heic")], [2]],
    ["a JPEG and a PNG of one stem stay two", [row(1, "/s/a/x.jpg"), row(2, "/s/a/x.png")], [1, 2]],
    ["a DNG and a RAW collapse to the RAW", [row(1, "/s/a/x.dng"), row(2, "/s/a/x.nef")], [2]],
    ["a DNG keeps its JPEG", [row(1, "/s/a/x.jpg"), row(2, "/s/a/x.dng")], [2]],
    ["a JPEG keeps its HEIC", [row(1, "/s/a/x.heic"), row(2, "/s/a/x.jpeg")], [2]],
    ["the same stem in two folders stays two", [row(1, "/s/a/x.cr2"), row(2, "/s/b/x.jpg")], [1, 2]],
    ["two RAWs of one stem stay two", [row(1, "/s/a/x.cr2"), row(2, "/s/a/x.nef")], [1, 2]],
    ["a video is never grouped", [row(1, "/s/a/x.mov"), row(2, "/s/a/x.jpg")], [1, 2]],
  ])("%s", (_name, rows, want) => {
    expect(collapsePairs(rows.map((r) => r.id), rows)).toEqual(want);
  });

  test("ids the query missed stay as given, in order, once", () => {
    const rows = [row(5, "/s/x.jpg"), row(6, "/s/x.arw")];
    expect(collapsePairs([9, 5, 6, 9], rows)).toEqual([9, 6]);
  });
});

describe("validation order", () => {
  test.each<[string, Partial<ProofForm>, number, string | null]>([
    ["a sound form", {}, 10, null],
    ["an empty name", { title: "  " }, 10, "proof.err.title"],
    ["a name of 121 characters", { title: "x".repeat(121) }, 10, "proof.err.title"],
    ["5,001 photos", {}, 5001, "proof.err.tooMany"],
    ["5,000 photos", {}, 5000, null],
    ["a code of 3 characters", { code: "abc" }, 10, "proof.err.code"],
    ["a code with a blank inside", { code: "abcd efg" }, 10, "proof.err.code"],
    ["a code of 33 characters", { code: "a".repeat(33) }, 10, "proof.err.code"],
    ["no code asked, a bad one typed", { codeOn: false, code: "a" }, 10, null],
    ["a negative extra price", { extraPrice: "-1" }, 10, "proof.err.package"],
    ["a blank extra price", { extraPrice: "" }, 10, "proof.err.package"],
    ["an included count that is no number", { included: "abc" }, 10, "proof.err.package"],
    ["range 10 to 5", { ruleKind: "range", ruleMin: "10", ruleMax: "5" }, 10, "proof.err.rule"],
    ["min without a minimum", { ruleKind: "min" }, 10, "proof.err.rule"],
    ["max 0", { ruleKind: "max", ruleMax: "0" }, 10, "proof.err.rule"],
    ["a tier ignores the rule", { tierId: "p1", ruleKind: "range", ruleMin: "10", ruleMax: "5" }, 10, null],
    ["21 client tags", { tagsText: Array.from({ length: 21 }, (_, i) => `t${i}`).join(",") }, 10, "proof.err.tags"],
    ["a tag of 41 characters", { tagsText: "y".repeat(41) }, 10, "proof.err.tags"],
    ["code before rule before tags", { code: "a", ruleKind: "min", tagsText: "z".repeat(41) }, 10, "proof.err.code"],
    ["rule before tags", { ruleKind: "min", tagsText: "z".repeat(41) }, 10, "proof.err.rule"],
  ])("%s", (_name, patch, count, key) => {
    expect(formProblem(form(patch), count)).toBe(key);
  });

  test("the message line: silent on an empty name, but too many photos still shows", () => {
    expect(messageLine(null, form({ title: "" }), 10, t)).toBeNull();
    expect(messageLine(null, form({ title: "" }), 5001, t)).toBe(t("proof.err.tooMany"));
    expect(messageLine(null, form({ code: "ab" }), 10, t)).toBe("Access code: 4–32 characters, no spaces");
    expect(messageLine("server said no", form({ code: "ab" }), 10, t)).toBe("server said no");
  });
});

// The rows the back end's check of the album request reads too: the dialog
// sends what it shows, and lets a form through exactly when that is accepted.
const ruleCases = JSON.parse(readFileSync(resolve(process.cwd(), "../tests/shared/proof-rule-cases.json"), "utf8")) as {
  tiers: PackageTier[];
  rules: { what: string; tier: string | null; kind: RuleKind; min: string; max: string; sent: SelectionRule; reply: string | null }[];
};

describe("the selection rule against the back end's check", () => {
  const ctx = { ids: [1, 2], catalog: { tiers: ruleCases.tiers, extraPrice: 0 }, watermark: null, source: null, coverItemId: null, now: 0 };
  test.each(ruleCases.rules)("$what", (c) => {
    const f = form({ tierId: c.tier, ruleKind: c.kind, ruleMin: c.min, ruleMax: c.max });
    expect(buildRequest(f, ctx).album.selectionRule).toEqual(c.sent);
    const problem = formProblem(f, 2);
    expect(problem === null ? null : t(problem)).toBe(c.reply === null ? null : proofErrorText(c.reply, t));
  });
});

describe("client tags", () => {
  test("split at commas, semicolons and line breaks; repeats in any case dropped", () => {
    expect(splitClientTags("Album, album; Print")).toEqual(["Album", "Print"]);
    expect(splitClientTags(" a ,,\nb\r\n;A;")).toEqual(["a", "b"]);
  });
  test("ids in order and colours from the palette, the ninth back to red", () => {
    const tags = clientTags(["Album", "Print"]);
    expect(tags).toEqual([
      { id: "t1", name: "Album", color: "red" },
      { id: "t2", name: "Print", color: "green" },
    ]);
    const nine = clientTags(Array.from({ length: 9 }, (_, i) => `n${i}`)).map((x) => x.color);
    expect(nine).toEqual(["red", "green", "orange", "blue", "purple", "aqua", "yellow", "pink", "red"]);
  });
});

describe("the request", () => {
  const ctx = { ids: [1, 2, 3], catalog: null, watermark: null, source: { key: "f:1", name: "Show", at: "f:1" }, coverItemId: 2, now: 1_000 };
  test("exact 12 sends min and max 12; code off sends null; the deadline is days ahead", () => {
    const r = buildRequest(form({ ruleKind: "exact", ruleMin: "12", ruleMax: "99", codeOn: false, tagsText: "Album, album; Print" }), ctx);
    expect(r.album.selectionRule).toEqual({ kind: "exact", min: 12, max: 12 });
    expect(r.album.accessCode).toBeNull();
    expect(r.album.expiresAt).toBe(1_000 + 30 * 86_400_000);
    expect(r.album.permissions.tags.map((x) => x.name)).toEqual(["Album", "Print"]);
    expect(r.album.package).toEqual({ includedCount: null, extraPrice: 0, currency: "VND" });
    expect(r.coverItemId).toBe(2);
    expect(r.source).toEqual(ctx.source);
    expect(r.quarn).toEqual({ pickedTag: "Khách thả tim", pickedLabel: null, printTag: "Ảnh phóng" });
  });
  test("a tier sends the catalogue's tiers, the tier's count and no rule", () => {
    const catalog = { tiers: [{ id: "p1", name: "Basic", price: 8_000_000, includedCount: 30 }], extraPrice: 50_000 };
    const r = buildRequest(form({ tierId: "p1", ruleKind: "range", ruleMin: "1", ruleMax: "2", extraPrice: "50000" }), { ...ctx, catalog });
    expect(r.album.package).toEqual({ includedCount: 30, extraPrice: 50_000, currency: "VND", tiers: catalog.tiers, tierId: "p1" });
    expect(r.album.selectionRule).toEqual({ kind: "none", min: null, max: null });
  });
  test("a cover outside the album, no watermark preset and no deadline", () => {
    const r = buildRequest(form({ watermark: true, expiryDays: null }), { ...ctx, coverItemId: 42 });
    expect(r.coverItemId).toBeNull();
    expect(r.album.watermarked).toBe(false);
    expect(r.watermark).toBeNull();
    expect(r.album.expiresAt).toBeNull();
  });
  test.each([
    ["", 0],
    ["12.9", 12],
    ["-4", 0],
    ["9000", 5000],
    ["x", 0],
  ])("print limit %j reads %d", (text, want) => expect(printLimitOf(text)).toBe(want));

  test("choosing a tier fills a zero or blank extra price, keeps a typed one", () => {
    const catalog = { tiers: [], extraPrice: 50_000 };
    expect(extraAfterTier("0", catalog)).toBe("50000");
    expect(extraAfterTier("", catalog)).toBe("50000");
    expect(extraAfterTier("20000", catalog)).toBe("20000");
    expect(extraAfterTier("0", { tiers: [], extraPrice: 0 })).toBe("0");
  });
});

describe("shared formats", () => {
  test.each([
    [8_000_000, "8.000.000 đ"],
    [0, "0 đ"],
    [999, "999 đ"],
    [1000.6, "1.001 đ"],
    [12_345_678, "12.345.678 đ"],
  ])("money %d → %s", (n, want) => expect(formatMoney(n)).toBe(want));

  test.each<[number | null, string]>([
    [null, ""],
    [45, "45 s"],
    [65, "1 min 05 s"],
    [600, "10 min 00 s"],
  ])("eta %j → %j", (sec, want) => expect(formatEta(sec, t)).toBe(want));

  test("messages with and without a code", () => {
    expect(clientMessage("https://p.example/g/x", "abcd", t)).toBe("Your photos are ready to choose: https://p.example/g/x · Access code: abcd");
    expect(clientMessage("https://p.example/g/x", "", t)).toBe("Your photos are ready to choose: https://p.example/g/x");
    expect(clientMessage("u", null, t, "delivery")).toBe("Your photos are ready to download: u");
  });

  test("error codes translate; other texts stay", () => {
    expect(proofErrorText("proof-bad-code", t)).toBe("Access code: 4–32 characters, no spaces");
    expect(proofErrorText(new Error("proof-busy"), t)).toBe(t("proof.err.busy"));
    expect(proofErrorText("<b>disk full</b>", t)).toBe("<b>disk full</b>");
  });

  test("an update's failure: no answer in time, silent or refusing, says the update stopped; others read as any error", () => {
    const stopped = t("proof.err.updateNoAnswer", { s: 10 });
    const cases: [string, string][] = [
      ["lỗi mạng: Couldn't connect to server", stopped],
      ["lỗi mạng: Operation timed out after 10000 milliseconds with 0 bytes received", stopped],
      ["máy chủ Marlun Proof báo lỗi 503: Service Unavailable", stopped],
      ["máy chủ Marlun Proof báo lỗi 429: Too Many Requests", stopped],
      ["máy chủ Marlun Proof báo lỗi 500: boom", stopped],
      ["máy chủ Marlun Proof báo lỗi 404: không có album", "máy chủ Marlun Proof báo lỗi 404: không có album"],
      ["proof-busy", t("proof.err.busy")],
      ["lần gửi không đúng hợp đồng: x", "lần gửi không đúng hợp đồng: x"],
    ];
    for (const [error, want] of cases) expect(proofUpdateErrorText(new Error(error), t)).toBe(want);
    expect(stopped).toContain("10");
    // A final review's read and the album's messages stop at the same deadline, and say so in the same words.
    const unanswered = t("proof.err.readNoAnswer", { s: 10 });
    for (const [error, want] of cases) {
      expect(isNoAnswerInTime(error)).toBe(want === stopped);
      expect(proofReadErrorText(new Error(error), t)).toBe(want === stopped ? unanswered : want);
    }
    expect(unanswered).toBe("The proofing server gave no answer within 10 seconds. Check the connection and try again in a moment.");
    setLanguage("vi");
    expect(proofReadErrorText("máy chủ Marlun Proof báo lỗi 503: bận", t)).toBe(
      "Máy chủ duyệt ảnh không trả lời trong 10 giây. Hãy kiểm tra kết nối rồi thử lại sau ít phút.",
    );
  });

  test.each(["proof-quota-albums", "proof-quota-bytes", "proof-quota-studio"])("the service's quota refusal %s reads as a sentence in both languages", (code) => {
    const read = (lang: "en" | "vi") => (setLanguage(lang), proofErrorText(code, t));
    const [en, vi] = [read("en"), read("vi")];
    expect(en).not.toBe(vi);
    for (const text of [en, vi]) expect(text).not.toMatch(/proof[-.]/);
  });
});

describe("access codes", () => {
  test("bytes of 248 and above are dropped; the rest pick byte mod 31", () => {
    // The first fill holds only refused bytes, then 0, 30, 31, 247, 248, 255, 1, 2, 3, 4.
    const fills = [Array.from({ length: 32 }, () => 250), [0, 30, 31, 247, 248, 255, 1, 2, 3, 4, ...Array.from({ length: 22 }, () => 0)]];
    let call = 0;
    const code = generateAccessCode((b) => {
      b.set(fills[Math.min(call++, fills.length - 1)]);
    });
    expect(call).toBe(2);
    const want = [0, 30, 31 % 31, 247 % 31, 1, 2, 3, 4].map((i) => CODE_ALPHABET[i]).join("");
    expect(code).toBe(want);
  });
  test("eight characters of the alphabet only, from the platform's generator", () => {
    for (let i = 0; i < 50; i++) {
      const c = generateAccessCode();
      expect(c).toMatch(/^[abcdefghjkmnpqrstuvwxyz23456789]{8}$/);
    }
    expect(CODE_ALPHABET).toHaveLength(31);
  });
});

describe("the Open rule", () => {
  const id22 = "A".repeat(20) + "_-";
  test.each<[string | null, boolean]>([
    [`https://proof.example/g/${id22}`, true],
    [`http://127.0.0.1:8787/g/${id22}`, true],
    [`https://proof.example/g/${"a".repeat(21)}`, false],
    [`https://proof.example/g/${"a".repeat(23)}`, false],
    [`javascript://x/g/${id22}`, false],
    [`https://proof.example/g/${id22}?x=1`, false],
    [`https:///g/${id22}`, false],
    [`https://proof.example/x/g/${id22}`, false],
    [null, false],
  ])("%s → %s", (url, want) => expect(openableLink(url)).toBe(want));
});

const album = (patch: Partial<ProofAlbumListEntry> = {}): ProofAlbumListEntry => ({
  id: 1,
  remoteId: "r1",
  serverUrl: "https://p.example",
  title: "A",
  slug: null,
  url: "https://p.example/g/x",
  settings: null,
  status: "published",
  lastSeq: 0,
  lastSyncMs: null,
  createdMs: 1,
  publishedMs: 2,
  photoCount: 40,
  readyCount: 40,
  failedCount: 0,
  zoomDoneCount: 40,
  zoomFailedCount: 0,
  coverIds: [],
  accessCode: null,
  busy: false,
  pairedServer: true,
  ...patch,
});

describe("the album manager's rules", () => {
  test.each<[string, Partial<ProofAlbumListEntry>, string]>([
    ["busy wins", { busy: true, status: "published" }, "proof.st.busy"],
    ["published", {}, "proof.st.published"],
    ["closed", { status: "closed", failedCount: 3 }, "proof.st.closed"],
    ["a draft with failures", { status: "draft", failedCount: 2 }, "proof.st.failed"],
    ["a paused upload", { status: "uploading" }, "proof.st.paused"],
  ])("status: %s", (_n, patch, key) => expect(statusLabelKey(album(patch))).toBe(key));

  test("Continue: 40 of 40 zoom copies none, 39 of 40 shows it", () => {
    expect(rowButtons(album()).resume).toBe(false);
    expect(rowButtons(album({ zoomDoneCount: 39 })).resume).toBe(true);
    expect(rowButtons(album({ zoomDoneCount: 39, busy: true })).resume).toBe(false);
  });
  test("a busy draft has neither Continue nor Delete", () => {
    const b = rowButtons(album({ status: "draft", busy: true, url: null }));
    expect(b).toMatchObject({ resume: false, remove: false, update: false, copy: false });
  });
  test("rounds bring Trim and Last result", () => {
    expect(rowButtons(album({ lastSeq: 2 }))).toMatchObject({ trim: true, lastResult: true, update: true });
    expect(rowButtons(album())).toMatchObject({ trim: false, lastResult: false });
  });
  test("the trim count line: 35 hearted, target 30, 3 ticked → 32 and over", () => {
    expect(trimCount(35, 3, 30)).toEqual({ left: 32, over: true });
    expect(trimCount(35, 5, 30)).toEqual({ left: 30, over: false });
    expect(trimCount(35, 0, null)).toEqual({ left: 35, over: false });
  });
  test("the existing link: same key, live, newest", () => {
    const src = { key: "f:1", name: "Show" };
    const list = [
      album({ id: 1, createdMs: 5, settings: { source: { key: "f:1", name: "Show" } } }),
      album({ id: 2, createdMs: 9, status: "uploading", settings: { source: { key: "f:1", name: "Other" } } }),
      album({ id: 3, createdMs: 12, status: "closed", settings: { source: { key: "f:1", name: "Show" } } }),
      album({ id: 4, createdMs: 20, settings: { source: { key: "f:2", name: "Show" } } }),
    ];
    expect(existingAlbum(list, src)?.id).toBe(2);
    expect(existingAlbum(list, { name: "Show" })?.id).toBe(4);
    expect(existingAlbum(list, null)).toBeNull();
  });
});

describe("bar and result", () => {
  const prog = (p: Partial<Parameters<typeof barView>[0] & object>) => ({ albumLocalId: 1, phase: "upload", done: 0, failed: 0, total: 0, bytesSent: 0, bytesTotal: 0, etaSec: null, ...p });
  test("no payload: starting, indeterminate", () => expect(barView(null, 20, t)).toEqual({ text: t("proof.starting"), fraction: null }));
  test("zoom counts done over total", () => expect(barView(prog({ phase: "zoom", done: 5, total: 20 }), 20, t)).toEqual({ text: "Zoom copies 5/20", fraction: 0.25 }));
  test("zoom copies that failed still move the bar to its end", () =>
    expect(barView(prog({ phase: "zoom", done: 18, failed: 2, total: 20 }), 20, t)).toEqual({ text: "Zoom copies 18/20", fraction: 1 }));
  test("encoding before bytes counts done and failed", () => expect(barView(prog({ phase: "encoding", done: 3, failed: 1 }), 20, t).text).toBe("Making web copies: 4 photos"));
  test("upload with a remaining time; the expected total stands in", () => {
    const v = barView(prog({ done: 9, failed: 1, bytesSent: 2048, etaSec: 65 }), 20, t);
    expect(v.text).toMatch(/^Proof 10\/20 photos · .+ · about 1 min 05 s left$/);
    expect(v.fraction).toBe(0.5);
  });
  test("a total of 0 is indeterminate", () => expect(barView(prog({ done: 1 }), 0, t).fraction).toBeNull());

  const done = (p: Partial<ProofDone>): ProofDone => ({ albumLocalId: 1, title: "A", url: null, accessCode: null, published: false, ready: 0, total: 10, failed: [], failedMore: 0, cancelled: false, error: null, ...p });
  test.each<[string, Partial<ProofDone>, string, string | null, boolean]>([
    ["published", { published: true, ready: 10 }, "proof.doneTitle", null, false],
    ["cancelled", { cancelled: true, ready: 4, failed: [{ name: "a", error: "e" }] }, "proof.cancelledTitle", "proof.resume", false],
    ["failures with some ready", { ready: 7, failed: [{ name: "a", error: "e" }], failedMore: 2 }, "proof.failedTitle", "proof.retryFailed", true],
    ["failures, none ready", { failedMore: 3 }, "proof.failedTitle", "proof.retryFailed", false],
    ["a failed job", { error: "proof-busy" }, "proof.errorTitle", "proof.resume", false],
    ["nothing at all", {}, "proof.errorTitle", null, false],
  ])("%s", (_n, patch, title, retry, publish) => {
    const d = done(patch);
    expect(resultTitleKey(d)).toBe(title);
    expect(resultActions(d)).toEqual({ retry, publishAnyway: publish });
  });
});

describe("brand and packages", () => {
  test.each<[string, string, string, string | null]>([
    ["", "", "", null],
    ["#c8a26b", "", "", null],
    ["c8a26b", "", "", "proof.brand.err.accent"],
    ["#c8a26", "", "", "proof.brand.err.accent"],
    ["", "090 123 4567", "", null],
    ["", "+84 90.123.45-6", "", null],
    ["", "12345", "", "proof.brand.err.zalo"],
    ["", "", "1900 1234", null],
    ["", "", "12a456", "proof.brand.err.hotline"],
    ["zz", "1", "x", "proof.brand.err.accent"],
    ["", "1", "x", "proof.brand.err.zalo"],
  ])("accent %j, Zalo %j, phone %j → %s", (a, z, h, want) => expect(brandProblem(a, z, h)).toBe(want));

  test("an empty accent saves null; the others are trimmed", () => {
    expect(brandPatch("", " 0901234567 ", "  ")).toEqual({ accent: null, zalo: "0901234567", hotline: null });
  });

  test("a new package after 10,000,000 for 45 proposes 12,000,000 for 60", () => {
    const tier = nextTier([{ id: "p1", name: "A", price: 10_000_000, includedCount: 45 }], t);
    expect(tier).toEqual({ id: "p2", name: "Package 2", price: 12_000_000, includedCount: 60 });
  });
  test("with p1 and p3 the new id is p2; none gives 8,000,000 for 30", () => {
    const tiers = [
      { id: "p1", name: "A", price: 1, includedCount: 1 },
      { id: "p3", name: "B", price: 1, includedCount: 1 },
    ];
    expect(nextTier(tiers, t)?.id).toBe("p2");
    expect(nextTier([], t)).toEqual({ id: "p1", name: "Package 1", price: 8_000_000, includedCount: 30 });
  });
  test("no ninth package", () => {
    const eight = Array.from({ length: 8 }, (_, i) => ({ id: `p${i + 1}`, name: "x", price: 0, includedCount: 1 }));
    expect(nextTier(eight, t)).toBeNull();
  });
  test.each([
    ["sound", { name: "Basic", price: 0, includedCount: 1 }, 0, true],
    ["a name of blanks", { name: "   ", price: 0, includedCount: 1 }, 0, false],
    ["a name of 41", { name: "n".repeat(41), price: 0, includedCount: 1 }, 0, false],
    ["a negative price", { name: "a", price: -1, includedCount: 1 }, 0, false],
    ["5,001 photos", { name: "a", price: 0, includedCount: 5001 }, 0, false],
    ["a fractional extra", { name: "a", price: 0, includedCount: 1 }, 0.5, false],
  ])("catalogue: %s", (_n, tier, extra, ok) => {
    expect(catalogValid({ tiers: [{ id: "p1", ...tier }], extraPrice: extra })).toBe(ok);
  });
});
