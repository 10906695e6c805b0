import { describe, expect, test } from "vitest";
import type { CardCopyState, IngestDoneSummary, IngestProgress, IngestThumb } from "../../../src/api/ingest";
import { createTranslator } from "../../../src/i18n/translator";
import { tables } from "../../../src/i18n/texts";
import {
  DEFAULT_FOLDER_TEMPLATE,
  MAX_ERRORS,
  MAX_THUMBS,
  MERGE_FOLDER_TEMPLATE,
  applyPreset,
  buildRequest,
  canCopyAgain,
  cardChosen,
  cardDoneLine,
  cardInserted,
  cardName,
  cardNotes,
  cardRemoved,
  chipText,
  clockNote,
  closeDialog,
  copyAgain,
  copyStarted,
  defaultSettings,
  durationText,
  emptyHost,
  emptyPanel,
  emptyView,
  errorLine,
  errorsToggle,
  formProblem,
  insertToken,
  lightOf,
  linkSpeed,
  mergeSegments,
  offsetFromTyped,
  openRequested,
  overlaySettings,
  panelEvent,
  parseGap,
  prefillOf,
  progressFraction,
  readerLine,
  reportOf,
  resultLines,
  routeEvent,
  runningFound,
  setDest,
  slowLine,
  speedLine,
  startFailure,
  startLabelKey,
  titleText,
  toggleSplit,
  withHost,
  type HostState,
  type PanelState,
} from "../../../src/views/main/ingest/ingestModel";

const t = createTranslator(tables, "en").translate;

const at = (h: number, m: number, s = 0) => new Date(2026, 4, 9, h, m, s).getTime();

const status = (over: Partial<CardCopyState> = {}): CardCopyState => ({
  state: "new",
  total: 10,
  copied: 0,
  safe: 0,
  twoCopies: 0,
  missingBytes: 0,
  destOffline: 0,
  unreadable: 0,
  lastIngestMs: null,
  lastShow: null,
  ...over,
});

const progress = (over: Partial<IngestProgress> = {}): IngestProgress => ({
  root: "/media/u/CARD",
  bytesDone: 0,
  bytesTotal: 0,
  filesDone: 0,
  filesTotal: 0,
  skipped: 0,
  errors: 0,
  mbps: null,
  etaS: null,
  current: null,
  slow: null,
  verifyPending: 0,
  phase: "card",
  ...over,
});

const done = (over: Partial<IngestDoneSummary> = {}): IngestDoneSummary => ({
  root: "/media/u/CARD",
  cancelled: false,
  cardRemoved: false,
  fatal: null,
  copied: 10,
  skipped: 0,
  errors: [],
  bytesCopied: 1e9,
  elapsedMs: 125_000,
  mbps: 8.4,
  status: status({ state: "oneCopy", copied: 10 }),
  showDirs: ["/photos/2026_show"],
  reports: [],
  startedMs: 1_000_000,
  finishedMs: 1_125_000,
  cardDoneMs: null,
  backedUp: 0,
  label: "CARD",
  show: "Show",
  ejected: null,
  ejectError: null,
  starred: 0,
  bursts: 0,
  burstPhotos: 0,
  media: 10,
  ...over,
});

const thumb = (i: number): IngestThumb => ({
  root: "/media/u/CARD",
  rel: `DCIM/${i}.CR3`,
  name: `${i}.CR3`,
  url: `data:${i}`,
  path: `/p/${i}`,
  stars: 0,
  timeMs: i,
});

describe("camera clock", () => {
  test.each([
    ["23:59:00", at(0, 1), -120],
    ["0:01:00", at(23, 59), 120],
    ["10:30", at(10, 0), 1800],
    ["10:00:05", at(10, 0), 5],
    ["9:00", at(21, 0), -43200],
    ["21:00:01", at(9, 0), -43199],
    ["12:00", at(12, 0), 0],
  ])("typing %s against a first shot (%#)", (typed, first, want) => {
    expect(offsetFromTyped(typed, first)).toBe(want);
  });

  test.each(["", "10", "24:00", "10:60", "10:00:60", "1:2", "a:bc", "10:00:00:00"])("%j is not a time", (typed) => {
    expect(offsetFromTyped(typed, at(10, 0))).toBeNull();
  });

  test.each([
    [0, "Canon R5", "Camera clock matches."],
    [120, undefined, "Camera clock is 2 min slow; file times are shifted forward."],
    [-3725, undefined, "Camera clock is 1 h 2 min 5 s fast; file times are shifted back."],
    [3600, "Canon R5", "Camera clock is 1 h slow; file times are shifted forward. · remembered for Canon R5"],
  ])("the note for %i s", (off, camera, want) => {
    expect(clockNote(off, camera, t)).toBe(want);
  });
});

describe("splitting and presets", () => {
  const base = defaultSettings();

  test("on appends the segment folder once; off takes it away", () => {
    const on = toggleSplit(base, true);
    expect(on.folderTemplate).toBe(`${DEFAULT_FOLDER_TEMPLATE}/{segno}_{segment}`);
    expect(toggleSplit(on, true).folderTemplate).toBe(on.folderTemplate);
    const off = toggleSplit(on, false);
    expect(off.folderTemplate).toBe(DEFAULT_FOLDER_TEMPLATE);
    expect(off.splitSegments).toBe(false);
  });

  test.each(["{show}/{Segment}", "{show}/{SEGNO}-x", "{segment}"])("a template naming a segment (%s) gets nothing appended", (tpl) => {
    expect(toggleSplit({ ...base, folderTemplate: tpl }, true).folderTemplate).toBe(tpl);
  });

  test("off after the merge preset removes nothing", () => {
    const merged = applyPreset(base, "merge");
    expect(merged.splitSegments).toBe(true);
    expect(merged.folderTemplate).toBe(MERGE_FOLDER_TEMPLATE);
    expect(toggleSplit(merged, false).folderTemplate).toBe(MERGE_FOLDER_TEMPLATE);
  });

  test("the default preset turns splitting off", () => {
    const d = applyPreset({ ...base, splitSegments: true, folderTemplate: "x", fileTemplate: "y" }, "default");
    expect([d.folderTemplate, d.fileTemplate, d.splitSegments]).toEqual([DEFAULT_FOLDER_TEMPLATE, "{original}", false]);
  });

  test.each([
    ["45", 45],
    ["1", 1],
    ["240", 240],
    ["0", 20],
    ["241", 20],
    ["", 20],
    ["abc", 20],
    ["2.5", 20],
  ])("break %j gives %i min", (text, want) => {
    expect(parseGap(text)).toBe(want);
  });

  test("changing the break throws the typed names away; a new answer of the same shape keeps them", () => {
    const typed = [{ startMs: 1, endMs: 2, count: 3, name: "Ceremony" }];
    const incoming = [{ startMs: 1, endMs: 2, count: 3, name: "Segment 1" }];
    expect(mergeSegments(typed, incoming, true)[0].name).toBe("Ceremony");
    expect(mergeSegments([], incoming, true)[0].name).toBe("Segment 1");
    expect(mergeSegments(typed, incoming, false)[0].name).toBe("Segment 1");
    expect(mergeSegments(typed, [...incoming, ...incoming], true).map((s) => s.name)).toEqual(["Segment 1", "Segment 1"]);
  });
});

describe("form", () => {
  test.each([
    ["abcd", 1, 3, "show", "a{show}d", 7],
    ["abc", 3, 3, "seq", "abc{seq}", 8],
    ["", 0, 0, "date", "{date}", 6],
    ["abc", 9, 12, "dd", "abc{dd}", 7],
  ])("inserting into %j at %i-%i", (text, a, b, tok, want, caret) => {
    expect(insertToken(text, a, b, tok)).toEqual({ text: want, caret });
  });

  test.each([
    [[], 0, "/a", ["/a"]],
    [["/a"], 1, "/b", ["/a", "/b"]],
    [["/a", "/b"], 0, "/c", ["/c", "/b"]],
    [[], 1, "/b", ["/b"]],
  ])("choosing a folder in %j at %i", (dests, i, path, want) => {
    expect(setDest(dests, i, path)).toEqual(want);
  });

  test.each([
    [" ", ["/a"], "ig.needShow"],
    ["Show", [], "ig.needDest"],
    ["Show", ["/a", "/a"], "ig.sameDest"],
    ["Show", ["/a", "/b"], null],
    ["Show", ["/a"], null],
  ])("show %j with %j", (show, dests, want) => {
    expect(formProblem({ show, dests })).toBe(want);
  });

  test.each([
    ["partial", "Continue Copying"],
    ["safe", "Copy Again"],
    ["oneCopy", "Copy Again"],
    ["new", "Copy"],
  ] as const)("a %s card starts with %s", (state, label) => {
    expect(t(startLabelKey(state))).toBe(label);
  });

  test("the request: trimmed names, xmp, backup later only with two folders, segments only when splitting", () => {
    const segs = [{ startMs: 5, endMs: 9, count: 2, name: "Party" }];
    const s = { ...defaultSettings(), dests: ["/a"], studio: "St", copyright: "C" };
    const one = buildRequest({ root: "/r", show: " Show ", client: " Cli ", settings: s, clockOffsetS: -120, segments: segs });
    expect(one).toMatchObject({
      root: "/r",
      show: "Show",
      client: "Cli",
      xmp: { studio: "St", copyright: "C", client: "Cli", show: "Show" },
      backupLater: false,
      clockOffsetS: -120,
      segments: [],
      lockStars: 5,
    });
    const two = buildRequest({
      root: "/r",
      show: "S",
      client: "",
      settings: { ...s, dests: ["/a", "/b"], writeXmp: false, splitSegments: true },
      clockOffsetS: 0,
      segments: segs,
    });
    expect(two.backupLater).toBe(true);
    expect(two.xmp).toBeNull();
    expect(two.segments).toEqual([{ startMs: 5, name: "Party" }]);
  });

  test.each([
    ["busy", "This card is already being copied."],
    ["Error: busy", "This card is already being copied."],
    [new Error("not a folder"), "Could not start: not a folder"],
    ["no scan", "Could not start: no scan"],
  ])("a start refused with %j", (err, want) => {
    expect(startFailure(err, t)).toBe(want);
  });

  test.each([
    [status({ state: "partial", lastShow: "Lan" }), { show: "Lan", client: "Minh" }],
    [status({ state: "safe", lastShow: "Other" }), { show: "Other", client: "" }],
    [status({ state: "oneCopy", lastShow: "" }), { show: "", client: "" }],
    [status({ state: "new", lastShow: "Lan" }), { show: "", client: "" }],
  ])("prefill %#", (st, want) => {
    expect(prefillOf({ status: st }, { recent: [{ show: "Lan", client: "Minh", atMs: 1 }] })).toEqual(want);
  });

  test("stored settings lie over the defaults; wrong types keep the default", () => {
    const s = overlaySettings({ dests: ["/a", ""], verify: false, gapMin: "x", recent: {}, lockStars: 3 });
    expect(s.dests).toEqual(["/a"]);
    expect(s.verify).toBe(false);
    expect(s.gapMin).toBe(20);
    expect(s.recent).toEqual([]);
    expect(s.lockStars).toBe(3);
    expect(overlaySettings(null)).toEqual(defaultSettings());
  });
});

describe("card box", () => {
  test.each([
    [null, ""],
    [480, "480 Mb/s"],
    [5000, "5 Gb/s"],
    [1000, "1 Gb/s"],
  ])("link speed %j", (mbps, want) => {
    expect(linkSpeed(mbps)).toBe(want);
  });

  test.each([
    ["sd", null, "SD card slot"],
    ["usb", 5000, "USB reader 5 Gb/s"],
    ["usb", null, "USB reader"],
    ["cfExpress", null, "CFexpress reader"],
    ["internal", null, "Folder on this computer"],
    ["thunderbolt", null, "Card reader"],
  ])("bus %s", (bus, usbLinkMbps, want) => {
    expect(readerLine({ bus, usbLinkMbps }, t)).toBe(want);
  });

  test.each([
    ["/media/u/EOS_DIGITAL", "", "EOS_DIGITAL"],
    ["/media/u/EOS_DIGITAL/", "", "EOS_DIGITAL"],
    ["/media/u/X", "Card A", "Card A"],
  ])("the card %s labelled %j shows as %s", (root, label, want) => {
    expect(cardName(root, label)).toBe(want);
  });

  test("notes: usb 2, a partly copied card with its show, offline copies", () => {
    const notes = cardNotes(
      { usbLinkMbps: 480, status: status({ state: "partial", total: 10, copied: 4, missingBytes: 2048, lastShow: "Lan", destOffline: 2 }) },
      t,
    );
    expect(notes.map((n) => n.kind)).toEqual(["warn", "warn", "warn"]);
    expect(notes[1].text).toBe(
      "This card was partly copied before (show “Lan”): 6 files (2.0 KB) are not copied yet. Copying again skips the files already copied.",
    );
    const safe = cardNotes({ usbLinkMbps: 5000, status: status({ state: "safe" }) }, t);
    expect(safe).toEqual([{ kind: "good", text: "Already copied to 2 places and verified. Safe to format." }]);
  });

  test.each([
    [status({ state: "oneCopy", copied: 10, twoCopies: 3, lastShow: "Lan" }), "Already copied before (show “Lan”), but to one place only. Don't format the card yet."],
    [status({ state: "oneCopy", copied: 10, twoCopies: 10, lastShow: "Lan" }), "Already copied before (show “Lan”) to 2 places, but not read back to verify. Don't format the card yet."],
    [status({ state: "oneCopy", copied: 10, twoCopies: 10, safe: 10, unreadable: 2 }), "Already copied before, but 2 items on the card could not be read. Don't format the card yet."],
  ])("notes: a card copied before that is not safe says why %#", (st, want) => {
    expect(cardNotes({ usbLinkMbps: null, status: st }, t)).toEqual([{ kind: "warn", text: want }]);
  });

  test("notes: copies not read back and a folder not read are both said", () => {
    const st = status({ state: "oneCopy", copied: 10, twoCopies: 10, unreadable: 1 });
    expect(cardNotes({ usbLinkMbps: null, status: st }, t).map((n) => n.text)).toEqual([
      "Already copied before to 2 places, but not read back to verify. Don't format the card yet.",
      "1 item on the card could not be read: some files may not be copied.",
    ]);
  });

  test("the new texts are in both languages", () => {
    const vi = createTranslator(tables, "vi").translate;
    const unverified = status({ state: "oneCopy", copied: 10, twoCopies: 10 });
    expect(cardNotes({ usbLinkMbps: null, status: unverified }, vi)[0].text).toBe(
      "Đã chép lần trước ra 2 nơi nhưng chưa đọc lại để kiểm. Chưa nên định dạng lại thẻ.",
    );
    expect(lightOf(done({ status: unverified }), vi)).toEqual({
      safe: false,
      title: "Chưa an toàn để định dạng",
      sub: "File đã có ở 2 nơi nhưng chưa đọc lại để kiểm.",
    });
    const unread = status({ state: "oneCopy", copied: 10, twoCopies: 10, safe: 10, unreadable: 1 });
    expect(lightOf(done({ status: unread }), vi).sub).toBe("Có 1 mục trên thẻ không đọc được: có thể còn file chưa chép.");
    expect(cardNotes({ usbLinkMbps: null, status: unread }, vi)[0].text).toBe(
      "Đã chép lần trước nhưng có 1 mục trên thẻ không đọc được. Chưa nên định dạng lại thẻ.",
    );
  });
});

describe("host", () => {
  const A = "/media/u/A";
  const B = "/media/u/B";
  const C = "/media/u/C";

  test("a second card waits while the dialog shows the first; removing it drops it from the queue", () => {
    let h = cardInserted(emptyHost, A);
    h = cardInserted(h, B);
    h = cardInserted(h, B);
    h = cardInserted(h, A);
    expect(h.dialog?.root).toBe(A);
    expect(h.queue).toEqual([B]);
    h = cardRemoved(h, B);
    expect(h.queue).toEqual([]);
    expect(closeDialog(h).dialog).toBeNull();
  });

  test("removing the shown card shows the next queued one, in a fresh dialog", () => {
    let h = cardInserted(cardInserted(cardInserted(emptyHost, A), B), C);
    const key = h.dialog?.key;
    h = cardRemoved(h, A);
    expect(h.dialog?.root).toBe(B);
    expect(h.dialog?.key).not.toBe(key);
    expect(h.queue).toEqual([C]);
  });

  test("the menu opens card-choosing mode only when no dialog is open", () => {
    const h = openRequested(emptyHost);
    expect(h.dialog).toMatchObject({ root: null });
    expect(openRequested(cardInserted(emptyHost, A)).dialog?.root).toBe(A);
    const chosen = cardChosen(cardInserted(h, B), B);
    expect(chosen.dialog?.root).toBe(B);
    expect(chosen.queue).toEqual([]);
  });

  test("starting again for the same card replaces its panel", () => {
    let h = copyStarted(cardInserted(emptyHost, A), A, "A", "Show 1");
    const first = h.panels[0].seq;
    h = copyStarted(cardInserted(h, A), A, "A", "Show 2");
    expect(h.panels).toHaveLength(1);
    expect(h.panels[0]).toMatchObject({ root: A, show: "Show 2" });
    expect(h.panels[0].seq).not.toBe(first);
    expect(h.dialog).toBeNull();
  });

  test("a start moves the dialog on to the next queued card", () => {
    const h = copyStarted(cardInserted(cardInserted(emptyHost, A), B), A, "A", "S");
    expect(h.dialog?.root).toBe(B);
    expect(h.panels.map((p) => p.root)).toEqual([A]);
  });

  test("running copies found at start get a panel each, once", () => {
    let h: HostState = copyStarted(emptyHost, A, "A", "S");
    h = runningFound(h, [
      { root: A, label: "A", show: "S" },
      { root: B, label: "B", show: "T" },
    ]);
    expect(h.panels.map((p) => p.root)).toEqual([A, B]);
    expect(runningFound(emptyHost, []).panels).toEqual([]);
  });

  test("Copy Again closes the panel and opens the dialog unless one is open", () => {
    const h = copyStarted(emptyHost, A, "A", "S");
    const again = copyAgain(h, h.panels[0].seq, A);
    expect(again.panels).toEqual([]);
    expect(again.dialog?.root).toBe(A);
    const busy = copyAgain(cardInserted(h, B), h.panels[0].seq, A);
    expect(busy.dialog?.root).toBe(B);
    expect(busy.panels).toEqual([]);
  });

  test("events reach only their own card's panel; a replaced panel starts empty", () => {
    let v = withHost(emptyView, copyStarted(copyStarted(emptyHost, A, "A", "S"), B, "B", "S"));
    v = routeEvent(v, A, { kind: "progress", p: progress({ root: A, filesDone: 3 }) });
    v = routeEvent(v, C, { kind: "progress", p: progress({ root: C }) });
    const [pa, pb] = v.host.panels;
    expect(v.states[pa.seq].progress?.filesDone).toBe(3);
    expect(v.states[pb.seq].progress).toBeNull();
    v = withHost(v, copyStarted(v.host, A, "A", "S2"));
    const fresh = v.host.panels.find((p) => p.root === A)!;
    expect(v.states[fresh.seq]).toEqual(emptyPanel);
    expect(v.states[pa.seq]).toBeUndefined();
  });
});

describe("panel", () => {
  test("thumbnails and errors stop at their limits", () => {
    let s: PanelState = emptyPanel;
    for (let i = 0; i < MAX_THUMBS + 5; i++) s = panelEvent(s, { kind: "thumb", p: thumb(i) });
    expect(s.thumbs).toHaveLength(MAX_THUMBS);
    expect(s.thumbs[MAX_THUMBS - 1].rel).toBe(`DCIM/${MAX_THUMBS - 1}.CR3`);
    for (let i = 0; i < MAX_ERRORS + 5; i++)
      s = panelEvent(s, { kind: "error", p: { root: "r", rel: `f${i}`, code: "readCard", detail: "", os: null, osText: null } });
    expect(s.errors).toHaveLength(MAX_ERRORS);
  });

  test("a hidden panel shows again when the copy is done", () => {
    const s = panelEvent({ ...emptyPanel, hidden: true }, { kind: "done", p: done() });
    expect(s.hidden).toBe(false);
    expect(s.result).not.toBeNull();
  });

  test.each([
    [59.9, "59 s"],
    [0, "0 s"],
    [60, "1 min 0 s"],
    [3599, "59 min 59 s"],
    [3600, "1 h 0 min"],
    [7384, "2 h 3 min"],
  ])("%f seconds read %s", (s, want) => {
    expect(durationText(s, t)).toBe(want);
  });

  test.each([
    [progress({ bytesDone: 50, bytesTotal: 200, filesDone: 9, filesTotal: 10 }), 0.25],
    [progress({ filesDone: 3, filesTotal: 4 }), 0.75],
    [progress({ bytesDone: 300, bytesTotal: 200 }), 1],
    [null, 0],
  ])("progress fraction %#", (p, want) => {
    expect(progressFraction(p)).toBe(want);
  });

  test("the chip: label, backup phase, percentage and speed", () => {
    expect(chipText("CARD", progress({ bytesDone: 1, bytesTotal: 3, mbps: 87.6 }), t)).toBe("CARD · 33 % · 88 MB/s");
    expect(chipText("CARD", progress({ phase: "backup" }), t)).toBe("CARD · backing up · 0 %");
  });

  test("time left only while bytes remain and an estimate is known", () => {
    expect(speedLine(progress({ mbps: 90, etaS: 75, bytesDone: 1, bytesTotal: 2 }), t)).toBe("90 MB/s · 1 min 15 s left");
    expect(speedLine(progress({ mbps: 90, etaS: 75, bytesDone: 2, bytesTotal: 2 }), t)).toBe("90 MB/s");
    expect(speedLine(progress({ mbps: 90, etaS: null, bytesDone: 1, bytesTotal: 2 }), t)).toBe("90 MB/s");
  });

  test.each([
    [{ kind: "usb2", link_mbps: 480 }, "warn", "Slow: the reader is on USB 2.0"],
    [{ kind: "card", mbps: 41.2 }, "info", "At the card's real read speed (41 MB/s)"],
    [{ kind: "dest", index: 1, mbps: 30 }, "warn", "Folder 2 writes slower than the card reads (30 MB/s)"],
  ] as const)("slow %j", (slow, kind, text) => {
    expect(slowLine(progress({ slow }), t)).toEqual({ kind, text });
  });

  test.each([
    [{}, null, "Copying CARD → Show"],
    [{ progress: progress({ phase: "backup" }) }, null, "Backing up CARD → drive 2"],
    [{}, done(), "Copied CARD → Show"],
    [{}, done({ cancelled: true }), "Cancelled CARD → Show"],
    [{}, done({ cardRemoved: true, cancelled: true }), "Stopped CARD → Show"],
  ])("title %#", (over, result, want) => {
    expect(titleText("CARD", "Show", { ...emptyPanel, ...over, result }, t)).toBe(want);
  });

  test.each([
    [{ errors: 2, ejected: null, ejectError: null }, "Card read, but 2 files failed: keep the card in to copy them again. Backing up the rest to drive 2."],
    [{ errors: 0, ejected: true, ejectError: null }, "Card read and ejected: you can take it out. Don't format it until the light turns green."],
    [{ errors: 0, ejected: false, ejectError: "busy" }, "Card read: you can take it out. Don't format it until the light turns green. Could not eject the card: busy"],
  ])("card done %#", (over, want) => {
    expect(cardDoneLine({ root: "r", label: "L", status: status(), backupFiles: 3, ...over }, t)).toBe(want);
  });

  test.each([
    [done({ status: status({ state: "safe" }) }), true, "Every file is in 2 places and verified."],
    [done({ fatal: { rel: "", code: "destSame", detail: "/a", os: null, osText: null }, status: status() }), false, "The two destination folders must be different: /a"],
    [done({ status: status({ state: "partial", total: 10, copied: 7 }) }), false, "3 files are not copied."],
    [done({ status: status({ state: "new", total: 5, copied: 0 }) }), false, "5 files are not copied."],
    [done({ errors: [{ rel: "a", code: "write", detail: "", os: null, osText: null }] }), false, "Some files failed. Copy again to retry them."],
    [done(), false, "Files are in one place only."],
    [done({ status: status({ state: "oneCopy", copied: 10, twoCopies: 6, safe: 6 }) }), false, "Files are in one place only."],
    // Two destinations, Verify off.
    [done({ status: status({ state: "oneCopy", copied: 10, twoCopies: 10 }) }), false, "Files are in 2 places, but not read back to verify."],
    [done({ status: status({ state: "oneCopy", copied: 10, twoCopies: 10, safe: 4, unreadable: 1 }) }), false, "Files are in 2 places, but not read back to verify. 1 item on the card could not be read: some files may not be copied."],
    [done({ status: status({ state: "oneCopy", copied: 10, twoCopies: 3, unreadable: 2 }) }), false, "Files are in one place only. 2 items on the card could not be read: some files may not be copied."],
    // Verify on, one folder of the card not read.
    [done({ status: status({ state: "oneCopy", copied: 10, twoCopies: 10, safe: 10, unreadable: 1 }) }), false, "1 item on the card could not be read: some files may not be copied."],
    [done({ errors: [{ rel: "a", code: "write", detail: "", os: null, osText: null }], status: status({ state: "oneCopy", copied: 10, twoCopies: 10 }) }), false, "Some files failed. Copy again to retry them."],
  ])("light %#", (r, safe, sub) => {
    const l = lightOf(r, t);
    expect(l.safe).toBe(safe);
    expect(l.sub).toBe(sub);
  });

  test("result lines: summary, card free time, stars; none of them after a fatal error", () => {
    const r = done({ copied: 8, skipped: 2, cardDoneMs: 1_065_000, backedUp: 8, starred: 1 });
    expect(resultLines(r, t)).toEqual([
      "Copied 8 · already there 2 · 8 MB/s · 2 min 5 s",
      "The card was free after 1 min 5 s; 8 files backed up from drive 1 to drive 2.",
      "1 photo got stars from the camera.",
    ]);
    expect(resultLines(done({ fatal: { rel: "", code: "destCount", detail: "", os: null, osText: null } }), t)).toEqual([]);
  });

  test.each([
    [{ rel: "DCIM/a.CR3", code: "readCard", detail: "at 4096", os: "io", osText: "Input/output error" }, "DCIM/a.CR3: Could not read the file on the card: input/output error (damaged card or poor contact)", "DCIM/a.CR3: Could not read the file on the card: at 4096: Input/output error"],
    [{ rel: "b", code: "write", detail: "", os: null, osText: "Stale handle" }, "b: Could not write the copy: Stale handle", "b: Could not write the copy: Stale handle"],
    [{ rel: "c", code: "sizeChanged", detail: "10 → 12", os: null, osText: null }, "c: The file changed size while it was copied: 10 → 12", "c: The file changed size while it was copied: 10 → 12"],
    [{ rel: "d", code: "xmp", detail: "", os: null, osText: null }, "d: Could not write the XMP file", "d: Could not write the XMP file"],
  ] as const)("error line %#", (e, text, title) => {
    expect(errorLine(e, t)).toEqual({ text, title });
  });

  test("the errors toggle", () => {
    expect(errorsToggle(1, t)).toBe("1 error");
    expect(errorsToggle(3, t)).toBe("3 errors");
  });

  test.each([
    [done(), true],
    [done({ status: status({ state: "safe" }) }), false],
    [done({ cardRemoved: true }), false],
    [done({ ejected: true }), false],
    [done({ ejected: false }), true],
  ])("Copy Again %#", (r, want) => {
    expect(canCopyAgain(r)).toBe(want);
  });

  test("only a text report can be opened", () => {
    expect(reportOf(done({ reports: ["/a/report.json", "/a/report.txt"] }))).toBe("/a/report.txt");
    expect(reportOf(done({ reports: ["/a/report.json"] }))).toBeUndefined();
  });
});
