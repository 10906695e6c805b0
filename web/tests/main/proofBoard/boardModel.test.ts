import { beforeAll, describe, expect, test } from "vitest";
import { setLanguage, translate as t } from "../../../src/i18n";
import type { ProofAlbumListEntry } from "../../../src/api/proofTypes";
import {
  ageText,
  boardRows,
  boardView,
  fullTime,
  isTestAlbum,
  messageKindOf,
  nextButton,
  pipeline,
  printLimitOf,
  readFilter,
  readHideOld,
  rowTexts,
  shortDate,
  statusLine,
  stepMarks,
  type FinalInfo,
  type PendingRound,
} from "../../../src/views/main/proofBoard/boardModel";
import { album } from "../proofLinks/fakeProof";
import { delivery, finalState, review as finalReview } from "./fakeFinals";

const DAY = 86_400_000;
const NOW = Date.UTC(2026, 11, 28, 12, 0, 0);

beforeAll(() => setLanguage("en"));

const delivered = finalState({ delivery: delivery({ url: "https://drive.example/x", at: NOW - DAY }), approvedAt: NOW - 2 * DAY });

describe("the pipeline of an album", () => {
  // One row per rule, first match wins; the later columns are what the board reads.
  test.each<[string, Partial<ProofAlbumListEntry>, PendingRound | undefined, ReturnType<typeof finalState> | undefined, number, string, string, string, string, boolean]>([
    ["an upload runs", { busy: true, status: "uploading", readyCount: 3 }, undefined, undefined, 0, "wait", "wait", "uploading", "none", false],
    ["upload failed", { status: "uploading", failedCount: 1 }, undefined, undefined, 0, "warn", "todo", "failed", "resume", false],
    ["draft, nothing failed", { status: "draft" }, undefined, undefined, 0, "warn", "todo", "paused", "resume", false],
    ["delivered", {}, undefined, delivered, 6, "done", "done", "delivered", "message", true],
    ["changes asked", {}, undefined, finalState({ counts: { total: 20, ok: 18, changes: 2, updated: 0, none: 0 }, unread: 3 }), 3, "warn", "todo", "changes", "review", false],
    ["unread messages", {}, undefined, finalState({ unread: 2 }), 3, "act", "todo", "unread", "review", false],
    ["reviewing", {}, undefined, finalState(), 3, "wait", "wait", "reviewing", "message", true],
    ["approved", {}, undefined, finalState({ approvedAt: NOW - DAY }), 4, "act", "todo", "approved", "drive", false],
    ["a new submission, also rounds applied", { lastSeq: 3 }, { picked: 12, submittedAt: NOW - DAY }, undefined, 1, "act", "todo", "fresh", "update", false],
    ["a round applied", { lastSeq: 3, live: { hearts: 30, prints: 0, unsent: false } }, undefined, undefined, 2, "act", "todo", "picked", "sendFinal", false],
    ["closed", { status: "closed" }, undefined, undefined, 1, "done", "done", "closed", "none", false],
    ["deadline passed", { settings: { album: { expiresAt: NOW - 1 } } }, undefined, undefined, 1, "warn", "done", "expired", "none", false],
    ["otherwise", {}, undefined, undefined, 1, "wait", "wait", "notYet", "message", true],
  ])("%s", (_name, patch, pending, final, step, tone, group, kind, next, quiet) => {
    const p = pipeline(album(patch), pending, final, NOW);
    expect([p.step, p.tone, p.group, p.status.kind, p.next, p.quiet]).toEqual([step, tone, group, kind, next, quiet]);
  });

  test("hearts so far make a choosing album; a deadline exactly now has passed", () => {
    expect(pipeline(album({ live: { hearts: 4, prints: 0, unsent: true } }), undefined, undefined, NOW).status).toEqual({ kind: "choosing", hearts: 4 });
    expect(pipeline(album({ settings: { album: { expiresAt: NOW } } }), undefined, undefined, NOW).status.kind).toBe("expired");
  });

  test("an album whose only photo failed reads step 1 of 6, warned, with the manager's action", () => {
    const p = pipeline(album({ status: "uploading", photoCount: 1, readyCount: 0, failedCount: 1 }), undefined, undefined, NOW);
    expect(stepMarks(p)).toEqual(["w", "todo", "todo", "todo", "todo", "todo"]);
    expect(statusLine(p, undefined, NOW, t).cls).toBe("warn");
    expect(nextButton(p, true, t)).toEqual({ label: "Open Manage albums…", primary: true });
  });
});

describe("the board's order, groups and filters", () => {
  const finals = (m: Record<number, FinalInfo>) => new Map(Object.entries(m).map(([k, v]) => [Number(k), v]));
  const rows = (albums: ProofAlbumListEntry[], pending = new Map<number, PendingRound>(), f = new Map<number, FinalInfo>(), search = "") =>
    boardRows({ albums, pending, finals: f, search, now: NOW });

  test("longest waiting first, those without a waiting time last, then warnings before actions, then list order", () => {
    const list = [
      album({ id: 1, title: "closed", status: "closed" }),
      album({ id: 2, title: "link 3 days", publishedMs: NOW - 3 * DAY }),
      album({ id: 3, title: "picked 5 days", lastSeq: 1, lastSyncMs: NOW - 5 * DAY }),
      album({ id: 4, title: "paused", status: "draft" }),
      album({ id: 5, title: "upload", busy: true }),
      album({ id: 6, title: "failed", status: "draft", failedCount: 2 }),
      album({ id: 7, title: "deleted", status: "deleted" }),
    ];
    expect(rows(list).map((r) => r.album.id)).toEqual([3, 2, 4, 6, 1, 5]);
  });

  test("waiting kinds and times follow the status", () => {
    const review = finalState({ counts: { total: 3, ok: 1, changes: 2, updated: 0, none: 0 }, photos: [{ photoId: "p", quarnItemId: 1, fileName: "a.jpg", relDir: "", version: 1, state: "changes", latestReview: finalReview({ at: NOW - 2 * DAY }), comments: 0 }] });
    const r = rows(
      [album({ id: 1, lastSyncMs: NOW - DAY }), album({ id: 2, remoteId: "r2" }), album({ id: 3, remoteId: "r3" }), album({ id: 4, publishedMs: null, createdMs: NOW - 4 * DAY })],
      new Map([[1, { picked: 3, submittedAt: NOW - 6 * DAY }]]),
      finals({ 2: { state: review, lastRoundAt: NOW - 9 * DAY }, 3: { state: finalState(), lastRoundAt: NOW - 3 * DAY } }),
    );
    const by = new Map(r.map((x) => [x.album.id, x.waiting]));
    expect(by.get(1)).toEqual({ kind: "sent", since: NOW - 6 * DAY });
    expect(by.get(2)).toEqual({ kind: "sent", since: NOW - 2 * DAY });
    expect(by.get(3)).toEqual({ kind: "final", since: NOW - 3 * DAY });
    expect(by.get(4)).toEqual({ kind: "link", since: NOW - 4 * DAY });
  });

  test("the search folds accents and đ, and also finds the link", () => {
    const list = [album({ id: 1, title: "Đám cưới Lan" }), album({ id: 2, title: "Studio", url: "https://proof.example/g/XYZ" })];
    expect(rows(list, undefined, undefined, "dam cuoi").map((r) => r.album.id)).toEqual([1]);
    expect(rows(list, undefined, undefined, "xyz").map((r) => r.album.id)).toEqual([2]);
  });

  test.each([
    ["Ảnh THỬ cưới", true],
    ["Thử nghiệm", true],
    ["Thủ Đức", false],
    ["Wedding", false],
  ])("%s is a test album: %s", (title, want) => {
    expect(isTestAlbum(title)).toBe(want);
  });

  test("a delivered album finished 61 days ago is old and hidden; 59 days is not", () => {
    const at = (d: number) => ({ state: finalState({ delivery: delivery({ url: "u", at: NOW - d * DAY }), approvedAt: 1 }), lastRoundAt: null });
    const r = rows([album({ id: 1 }), album({ id: 2 })], undefined, finals({ 1: at(61), 2: at(59) }));
    expect(r.map((x) => [x.album.id, x.old])).toEqual([[1, true], [2, false]]);
    expect(boardView(r, "all", true, NOW).shown.map((x) => x.album.id)).toEqual([2]);
    expect(boardView(r, "all", false, NOW).shown.map((x) => x.album.id)).toEqual([1, 2]);
  });

  test("a stored step filter without albums falls back to all", () => {
    const r = rows([album({ id: 1 }), album({ id: 2, status: "closed", createdMs: NOW - DAY, publishedMs: NOW - DAY })]);
    const v = boardView(r, "s2", true, NOW);
    expect(v.filter).toBe("all");
    expect(v.counts).toMatchObject({ all: 2, s1: 1, s2: 0, done: 1, todo: 0 });
    expect(v.groups.map((g) => g.group)).toEqual(["wait", "done"]);
    expect(boardView(r, "done", true, NOW).shown.map((x) => x.album.id)).toEqual([2]);
  });

  test("stored values read with their defaults", () => {
    expect(["s2", "x", null, "done"].map(readFilter)).toEqual(["s2", "all", "all", "done"]);
    expect(["0", "1", null, "no"].map(readHideOld)).toEqual([false, true, true, true]);
  });
});

describe("row texts", () => {
  test.each([
    [30_000, "just now"],
    [5 * 60_000, "5 min ago"],
    [3 * 3_600_000, "3 h ago"],
    [DAY + 3_600_000, "yesterday"],
    [3 * DAY, "3 days ago"],
  ])("an age of %i ms reads %s", (d, want) => {
    expect(ageText(NOW - d, NOW, t)).toBe(want);
  });

  test("full times read as toLocaleString writes them", () => {
    for (const at of [NOW, Date.UTC(2024, 1, 29, 23, 59, 59), 0]) expect(fullTime(at)).toBe(new Date(at).toLocaleString());
  });

  test("a row's texts keep their key while nothing it shows moves with the clock", () => {
    const row = (a: ProofAlbumListEntry) => boardRows({ albums: [a], pending: new Map(), finals: new Map(), search: "", now: NOW })[0];
    const recent = row(album({ publishedMs: NOW - 65 * 60_000 }));
    const old = row(album({ publishedMs: NOW - 3 * DAY }));
    expect(rowTexts(old, NOW + 60_000, t).key).toBe(rowTexts(old, NOW, t).key);
    expect(rowTexts(recent, NOW + 30 * 60_000, t).key).toBe(rowTexts(recent, NOW, t).key);
    expect(rowTexts(recent, NOW + 56 * 60_000, t).age).toBe("2 h ago");
    expect(rowTexts(recent, NOW + 56 * 60_000, t).key).not.toBe(rowTexts(recent, NOW, t).key);
  });

  test("short dates: the time today, else day and month", () => {
    const today = new Date(NOW);
    today.setHours(8, 5, 0, 0);
    expect(shortDate(today.getTime(), NOW)).toBe("08:05");
    const earlier = new Date(2026, 2, 4, 10, 0).getTime();
    expect(shortDate(earlier, NOW)).toBe("04/03");
  });

  test("unread messages join the tail of another status; updated photos come first", () => {
    const f = finalState({ counts: { total: 20, ok: 10, changes: 0, updated: 2, none: 8 }, unread: 0 });
    const p = pipeline(album(), undefined, f, NOW);
    expect(statusLine(p, f, NOW, t)).toEqual({ text: "The client is reviewing · 10/20 approved", tails: ["2 photos fixed and sent"], cls: "muted" });
    const g = finalState({ approvedAt: NOW, counts: { total: 20, ok: 20, changes: 0, updated: 0, none: 0 }, unread: 1 });
    const line = statusLine(pipeline(album(), undefined, g, NOW), g, NOW, t);
    expect(line.cls).toBe("done");
    expect(line.tails).toEqual(["Unread messages from the client: 1"]);
    expect(line.text).toMatch(/^Client approved all 20 photos \d\d:\d\d · not delivered yet$/);
  });

  test("the copy-message kind follows the final state", () => {
    expect(messageKindOf(undefined).kind).toBe("select");
    expect(messageKindOf(delivered)).toEqual({ kind: "delivery", n: 0, url: "https://drive.example/x" });
    expect(messageKindOf(finalState({ counts: { total: 9, ok: 0, changes: 0, updated: 3, none: 0 } }))).toEqual({ kind: "fixed", n: 3 });
    expect(messageKindOf(finalState()).kind).toBe("final");
    expect(messageKindOf(finalState({ approvedAt: 5 })).kind).toBe("approved");
  });

  test.each<[unknown, number]>([
    [12.9, 12],
    [-3, 0],
    ["7", 0],
    [undefined, 0],
  ])("a stored print limit of %s reads %i", (v, want) => {
    expect(printLimitOf({ settings: { album: { printLimit: v } } })).toBe(want);
  });
});
