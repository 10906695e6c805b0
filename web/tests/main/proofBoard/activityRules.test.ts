import { beforeAll, describe, expect, test } from "vitest";
import { setLanguage, translate as t } from "../../../src/i18n";
import {
  deviceLine,
  finalsSignature,
  freshRounds,
  nameList,
  newRounds,
  newsAlerts,
  nextToApply,
  parseSourceKey,
  resolveSource,
  roundKey,
  roundParts,
  updateBlocked,
  watchKey,
} from "../../../src/views/main/proofBoard/activityRules";
import { album } from "../proofLinks/fakeProof";
import { news, round } from "./activity";

beforeAll(() => setLanguage("en"));

describe("watching and new rounds", () => {
  test("the watch key: empty unpaired or with nothing published, else the generation and the watched ids", () => {
    const paired = { paired: true, generation: 3 };
    expect(watchKey([album()], { paired: false, generation: 3 })).toBe("");
    expect(watchKey([album({ status: "uploading" }), album({ id: 8, remoteId: null })], paired)).toBe("");
    expect(watchKey([album({ id: 1 }), album({ id: 2, status: "closed" }), album({ id: 3 })], paired)).toBe("3:1,3");
  });

  test("a round is fresh only above the album's applied seq, and only for watched albums", () => {
    const albums = [album({ lastSeq: 4 }), album({ id: 8, remoteId: null })];
    expect(freshRounds([round({ seq: 4 }), round({ seq: 5 }), round({ albumId: 8, seq: 9 }), round({ albumId: 99 })], albums).map((r) => r.seq)).toEqual([5]);
  });

  test("round keys and the announced list", () => {
    expect(roundKey(album(), round({ seq: 2 }))).toBe("r7:2");
    expect(roundKey(undefined, round({ albumId: 3, seq: 2 }))).toBe("local-3:2");
    const r = newRounds([round({ seq: 1 }), round({ seq: 2 })], [album()], ["r7:1"]);
    expect(r.fresh.map((x) => x.seq)).toEqual([2]);
    expect(r.seen).toEqual(["r7:1", "r7:2"]);
    expect(newRounds([round()], [album()], ["r7:1"]).seen).toEqual(["r7:1"]);
  });

  test("round parts, next to apply, update blocked", () => {
    expect(roundParts(round({ notes: 2, regions: 1, generalNote: true }), t)).toEqual(["hearted 12 photos", "2 notes", "1 marked region", "with a message"]);
    expect(roundParts(round(), t)).toEqual(["hearted 12 photos"]);
    const rounds = [round({ seq: 2 }), round({ albumId: 8, seq: 1 })];
    expect(nextToApply(rounds, new Map([[7, 2]]))?.albumId).toBe(8);
    expect(nextToApply(rounds, new Map([[7, 2], [8, 1]]))).toBeNull();
    expect([updateBlocked(true, null, false), updateBlocked(false, 3, false), updateBlocked(false, null, true), updateBlocked(false, null, false)]).toEqual([true, true, true, false]);
  });

  test("name lists and device lines leave blanks out", () => {
    expect(nameList(["a", "b", "c"], 2, (n) => `+${n}`)).toBe("a, b +1");
    expect(nameList(["a"], 2, (n) => `+${n}`)).toBe("a");
    const labels = { mobile: "Phone", tablet: "Tablet", desktop: "Computer" };
    expect(deviceLine({ kind: "tablet", os: " ", browser: "Chrome", city: "", country: "VN" }, labels)).toBe("Tablet · Chrome · VN");
    expect(deviceLine({ kind: "tv", os: "webOS" }, labels)).toBe("webOS");
    expect(deviceLine(null, labels)).toBe("");
  });
});

describe("finals news", () => {
  test("the first sighting only records; later a newer message with unread alerts, a newer review alerts first", () => {
    const first = newsAlerts([news({ unread: 3 })], {});
    expect(first).toEqual({ alerts: [], seen: { r7: { m: 100, r: 50 } }, changed: true });
    const same = newsAlerts([news({ unread: 3 })], first.seen);
    expect(same.changed).toBe(false);
    const msg = newsAlerts([news({ unread: 3, lastMessageAt: 200 })], first.seen);
    expect(msg.alerts.map((a) => a.kind)).toEqual(["message"]);
    const read = newsAlerts([news({ unread: 0, lastMessageAt: 200 })], first.seen);
    expect(read.alerts).toEqual([]);
    const both = newsAlerts([news({ unread: 3, lastMessageAt: 200, lastReviewAt: 60 })], first.seen);
    expect(both.alerts.map((a) => a.kind)).toEqual(["review"]);
    expect(both.seen.r7).toEqual({ m: 200, r: 60 });
  });

  test("the finals signature names albums whose changes, approval or review moved", () => {
    const a = finalsSignature([news(), news({ albumId: 8, remoteId: "r8" })], new Map());
    expect(a.albumIds).toEqual([7, 8]);
    const b = finalsSignature([news({ unread: 5, lastMessageAt: 900 }), news({ albumId: 8, remoteId: "r8", changes: 2 })], a.next);
    expect(b.albumIds).toEqual([8]);
  });
});

describe("album sources", () => {
  const lib = {
    folders: [{ id: 12, path: "/photos/show/", online: false }],
    vfolders: [{ id: 4 }],
    smart: [{ id: 9 }],
    tags: [{ name: "Wedding" }],
  };

  test.each<[string | null, unknown]>([
    [null, { missing: "none" }],
    ["all", { loc: { kind: "all" }, path: null }],
    ["f:12/Day 2/Ceremony", { loc: { kind: "folder", id: 12, subPath: "Day 2/Ceremony" }, path: "/photos/show/Day 2/Ceremony", offline: true }],
    ["f:12/", { loc: { kind: "folder", id: 12 }, path: "/photos/show" }],
    ["f:13", { missing: "gone" }],
    ["v:4", { loc: { kind: "vfolder", id: 4 } }],
    ["v:5", { missing: "gone" }],
    ["sf:9", { loc: { kind: "smart", id: 9 } }],
    ["t:wedding", { loc: { kind: "tag", name: "Wedding" } }],
    ["t:Wedding", { missing: "gone" }],
    ["x:1", { missing: "none" }],
    ["f:abc", { missing: "none" }],
  ])("%s", (key, want) => {
    expect(resolveSource(key, lib)).toMatchObject(want as object);
  });

  test("keys parse into their places", () => {
    expect(parseSourceKey("f:3")).toEqual({ kind: "folder", id: 3 });
    expect(parseSourceKey("s:proofing")).toBeNull();
  });
});
