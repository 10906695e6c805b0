import { act } from "react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import type { CardInfo, IngestDoneSummary, IngestSettings } from "../../../src/api/ingest";
import { setLanguage } from "../../../src/i18n";
import IngestHost from "../../../src/views/main/ingest/IngestHost";
import { FakeBridge, removeBridge, settle } from "../../fakeBridge";
import { closeRoot, container, openRoot, root } from "../render";

const A = "/media/u/CARD_A";
const B = "/media/u/CARD_B";

let bridge: FakeBridge;
let settings: Partial<IngestSettings>;
let cards: Record<string, Partial<CardInfo>>;

function cardInfo(rootPath: string, over: Partial<CardInfo> = {}): CardInfo {
  return {
    root: rootPath,
    label: "",
    fingerprint: "f",
    bus: "sd",
    protocol: "",
    usbLinkMbps: null,
    capacity: null,
    photos: 3,
    videos: 0,
    skippedOther: 0,
    files: 3,
    bytes: 3000,
    firstMs: new Date(2026, 4, 9, 10, 0).getTime(),
    lastMs: new Date(2026, 4, 9, 12, 0).getTime(),
    cameras: ["Canon R5"],
    workers: 2,
    status: { state: "new", total: 3, copied: 0, safe: 0, twoCopies: 0, missingBytes: 3000, destOffline: 0, unreadable: 0, lastIngestMs: null, lastShow: null },
    sampleName: "a.CR3",
    sampleMs: 0,
    ...over,
  };
}

function done(over: Partial<IngestDoneSummary> = {}): IngestDoneSummary {
  return {
    root: A,
    cancelled: false,
    cardRemoved: false,
    fatal: null,
    copied: 3,
    skipped: 0,
    errors: [],
    bytesCopied: 3000,
    elapsedMs: 1000,
    mbps: 3,
    status: { state: "oneCopy", total: 3, copied: 3, safe: 0, twoCopies: 0, missingBytes: 0, destOffline: 0, unreadable: 0, lastIngestMs: 1, lastShow: "S" },
    showDirs: ["/photos/S"],
    reports: ["/photos/S/report.txt"],
    startedMs: 0,
    finishedMs: 1000,
    cardDoneMs: null,
    backedUp: 0,
    label: "CARD_A",
    show: "S",
    ejected: null,
    ejectError: null,
    starred: 0,
    bursts: 0,
    burstPhotos: 0,
    media: 3,
    ...over,
  };
}

beforeEach(() => {
  setLanguage("en");
  vi.useFakeTimers();
  settings = { dests: ["/photos"] };
  cards = {};
  bridge = new FakeBridge();
  bridge.install();
  bridge
    .on("ingest_state", () => ({ running: [], lastDone: [] }))
    .on("ingest_get_settings", () => settings)
    .on("ingest_set_settings", () => null)
    .on("ingest_list_cards", () => [{ root: A, label: "" }])
    .on("ingest_scan_card", (a) => cardInfo(a.root as string, cards[a.root as string]))
    .on("ingest_analyze", () => ({ rated: 1, locked: 2, segments: [], fromShow: false, savedOffset: null }))
    .on("ingest_preview_name", () => ({ path: "2026_S/Canon R5/a.CR3", unknown: [] }))
    .on("ingest_start", () => null)
    .on("ingest_cancel", () => null)
    .on("ingest_reveal", () => null);
  openRoot();
});

afterEach(() => {
  closeRoot();
  vi.useRealTimers();
  removeBridge();
});

async function mount(notice: (text: string) => void = () => {}, onDrive?: (ids: number[], show: string) => void) {
  await act(async () => {
    root.render(<IngestHost notice={notice} onDrive={onDrive} />);
    await settle();
  });
}

async function emit(event: string, payload: unknown) {
  await act(async () => {
    bridge.emit(event, payload);
    await settle();
  });
}

async function tick(ms = 300) {
  await act(async () => {
    vi.advanceTimersByTime(ms);
    await settle();
  });
}

const dialog = () => container.querySelector<HTMLElement>('[role="dialog"]');
const buttons = () => [...container.querySelectorAll("button")];
const button = (text: string) => buttons().find((b) => b.textContent?.trim() === text);
const panels = () => [...container.querySelectorAll(".ig-panel")];

async function click(el: Element | undefined | null) {
  expect(el).toBeTruthy();
  await act(async () => {
    (el as HTMLElement).click();
    await settle();
  });
}

async function type(input: HTMLInputElement, value: string) {
  await act(async () => {
    // React tracks the value itself; set it the way a user's typing does.
    const proto = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value");
    proto?.set?.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
    await settle();
  });
}

const showField = () => container.querySelector<HTMLInputElement>('input[list="ig-recent-shows"]')!;

async function startCopy(show: string) {
  await type(showField(), show);
  await click(button("Copy"));
}

test("a second card waits for the first; removing it before the dialog closes drops it", async () => {
  await mount();
  await emit("ingest-card", { root: A, label: "" });
  await emit("ingest-card", { root: B, label: "" });
  expect(bridge.named("ingest_scan_card").map((c) => c.args.root)).toEqual([A]);
  expect(dialog()?.textContent).toContain("CARD_A");
  await emit("ingest-card-removed", { root: B, label: "" });
  await click(button("Cancel"));
  expect(dialog()).toBeNull();
  expect(bridge.named("ingest_scan_card")).toHaveLength(1);
});

test("closing the dialog shows the queued card; removing the shown card shows the next", async () => {
  await mount();
  await emit("ingest-card", { root: A, label: "" });
  await emit("ingest-card", { root: B, label: "" });
  await emit("ingest-card-removed", { root: A, label: "" });
  expect(dialog()?.textContent).toContain("CARD_B");
  await emit("ingest-card-removed", { root: B, label: "" });
  expect(dialog()).toBeNull();
});

test("the menu opens card-choosing mode; picking a card reads it", async () => {
  await mount();
  await emit("ingest-open", null);
  expect(dialog()?.getAttribute("aria-label")).toBe("Choose a Card");
  await click(button("CARD_A"));
  expect(bridge.named("ingest_scan_card").map((c) => c.args.root)).toEqual([A]);
  expect(dialog()?.getAttribute("aria-label")).toBe("Import from Card");
});

test("starting stores the settings first, then sends the request and opens a panel; again replaces it", async () => {
  await mount();
  await emit("ingest-card", { root: A, label: "" });
  await startCopy("  Lan & Minh ");
  const order = bridge.calls.map((c) => c.name).filter((n) => n === "ingest_set_settings" || n === "ingest_start");
  expect(order).toEqual(["ingest_set_settings", "ingest_start"]);
  expect(bridge.named("ingest_start")[0].args.req).toMatchObject({ root: A, show: "Lan & Minh", dests: ["/photos"] });
  expect(dialog()).toBeNull();
  expect(panels()).toHaveLength(1);
  expect(panels()[0].textContent).toContain("Copying CARD_A → Lan & Minh");

  await emit("ingest-card", { root: A, label: "" });
  await startCopy("Second");
  expect(panels()).toHaveLength(1);
  expect(panels()[0].textContent).toContain("Copying CARD_A → Second");
});

test("a busy card says so and the dialog stays", async () => {
  bridge.on("ingest_start", () => Promise.reject("Error: busy"));
  await mount();
  await emit("ingest-card", { root: A, label: "" });
  await startCopy("S");
  expect(dialog()?.textContent).toContain("This card is already being copied.");
  expect(panels()).toHaveLength(0);
});

test.each([
  [{ status: { state: "safe", total: 3, copied: 3, safe: 3, twoCopies: 3, missingBytes: 0, destOffline: 0, unreadable: 0, lastIngestMs: 1, lastShow: "" } }, "Copy Again", false],
  [{ files: 0, photos: 0 }, "Copy", true],
] as const)("card %# offers %s (disabled: %s)", async (over, label, disabled) => {
  cards[A] = over;
  await mount();
  await emit("ingest-card", { root: A, label: "" });
  await type(showField(), "S");
  expect(button(label)?.disabled).toBe(disabled);
});

test("the same folder twice is a problem the footer names", async () => {
  settings = { dests: ["/photos", "/photos"] };
  await mount();
  await emit("ingest-card", { root: A, label: "" });
  await type(showField(), "S");
  expect(container.querySelector(".ig-problem")?.textContent).toBe("The two folders must be different.");
  expect(button("Copy")?.disabled).toBe(true);
});

test.each([
  { how: "one folder", dests: ["/photos"], backupLater: false, note: "so it is not ejected either" },
  { how: "the second copy later", dests: ["/photos", "/backup"], backupLater: true, note: "never called safe to format." },
])("with Verify off the dialog says no copy counts as safe ($how)", async ({ dests, backupLater, note }) => {
  settings = { dests, backupLater, verify: false };
  await mount();
  await emit("ingest-card", { root: A, label: "" });
  const verifyOff = () => container.querySelector('[data-testid="ig-verify-off"]');
  expect(verifyOff()?.textContent).toContain("Without verification no copy counts as safe");
  expect(verifyOff()?.textContent).toContain(note);
  const verify = [...container.querySelectorAll("label")]
    .find((l) => l.textContent?.includes("Verify copies after copying"))
    ?.querySelector("input");
  await click(verify);
  expect(verifyOff()).toBeNull();
});

test("a failed settings read shows no form", async () => {
  bridge.on("ingest_get_settings", () => Promise.reject("disk"));
  await mount();
  await emit("ingest-card", { root: A, label: "" });
  expect(showField()).toBeNull();
  expect(button("Copy")).toBeUndefined();
});

test("the name preview waits for a pause and asks with the translated word for an empty show", async () => {
  await mount();
  await emit("ingest-card", { root: A, label: "" });
  await tick(50);
  expect(bridge.named("ingest_preview_name")).toHaveLength(0);
  await tick(100);
  expect(bridge.named("ingest_preview_name").at(-1)?.args).toMatchObject({ show: "Show", segments: null, clockOffsetS: 0 });
  expect(container.textContent).toContain("Example: 2026_S/Canon R5/a.CR3");
});

test("a remembered clock correction is applied once, when the clock is untouched", async () => {
  bridge.on("ingest_analyze", () => ({ rated: 0, locked: 0, segments: [], fromShow: false, savedOffset: -120 }));
  await mount();
  await emit("ingest-card", { root: A, label: "" });
  await tick();
  expect(container.textContent).toContain("Camera clock is 2 min fast");
  await tick();
  expect(bridge.named("ingest_analyze").at(-1)?.args.clockOffsetS).toBe(-120);
});

test("a card copied before fills in its show and that show's client", async () => {
  settings = { dests: ["/photos"], recent: [{ show: "Lan", client: "Minh", atMs: 1 }] };
  cards[A] = {
    status: { state: "partial", total: 3, copied: 1, safe: 0, twoCopies: 0, missingBytes: 2000, destOffline: 0, unreadable: 0, lastIngestMs: 1, lastShow: "Lan" },
  };
  await mount();
  await emit("ingest-card", { root: A, label: "" });
  expect(showField().value).toBe("Lan");
  const client = container.querySelectorAll<HTMLInputElement>(".ig-form input.sb-dialog-field")[1];
  expect(client.value).toBe("Minh");
  expect(button("Continue Copying")).toBeTruthy();
});

test("panels: running copies at start; lastDone alone shows none", async () => {
  bridge.on("ingest_state", () => ({ running: [], lastDone: [done()] }));
  await mount();
  expect(panels()).toHaveLength(0);
  closeRoot();
  openRoot();
  bridge.on("ingest_state", () => ({ running: [{ root: A, label: "", show: "S", dests: ["/p"] }], lastDone: [] }));
  await mount();
  expect(panels()).toHaveLength(1);
  expect(panels()[0].textContent).toContain("Copying CARD_A → S");
  expect(panels()[0].textContent).toContain("Preparing…");
});

test("a hidden panel is a chip until the copy finishes, then comes back with its result", async () => {
  bridge.on("ingest_state", () => ({ running: [{ root: A, label: "", show: "S", dests: ["/p"] }], lastDone: [] }));
  await mount();
  await emit("ingest-progress", {
    root: A,
    bytesDone: 500,
    bytesTotal: 1000,
    filesDone: 1,
    filesTotal: 3,
    skipped: 0,
    errors: 0,
    mbps: 42.4,
    etaS: 12,
    current: "DCIM/a.CR3",
    slow: { kind: "usb2", link_mbps: 480 },
    verifyPending: 0,
    phase: "card",
  });
  expect(panels()[0].textContent).toContain("Slow: the reader is on USB 2.0");
  await click(button("Hide"));
  expect(panels()).toHaveLength(0);
  expect(container.querySelector(".ig-chip")?.textContent).toBe("CARD_A · 50 % · 42 MB/s");
  await emit("ingest-done", done({ root: B }));
  expect(container.querySelector(".ig-chip")).not.toBeNull();
  await emit("ingest-done", done());
  expect(container.querySelector(".ig-chip")).toBeNull();
  expect(panels()[0].textContent).toContain("Not safe to format yet");
  expect(panels()[0].textContent).toContain("Copied CARD_A → S");
});

test("cancel shows Stopping… and stays disabled; the report and folder go to the file manager", async () => {
  bridge.on("ingest_state", () => ({ running: [{ root: A, label: "", show: "S", dests: ["/p"] }], lastDone: [] }));
  await mount();
  await click(button("Cancel"));
  expect(bridge.named("ingest_cancel")[0].args).toEqual({ root: A });
  expect(button("Stopping…")?.disabled).toBe(true);
  await emit("ingest-done", done({ cancelled: true }));
  expect(panels()[0].textContent).toContain("Copying was cancelled.");
  await click(button("Open Report"));
  await click(button("Show in File Manager"));
  expect(bridge.named("ingest_reveal").map((c) => c.args)).toEqual([
    { path: "/photos/S/report.txt", open: true },
    { path: "/photos/S", open: false },
  ]);
  await click(button("Copy Again"));
  expect(panels()).toHaveLength(0);
  expect(bridge.named("ingest_scan_card").at(-1)?.args.root).toBe(A);
});

test("grouping bursts sends the unfilled patterns and reports the groups", async () => {
  const notice = vi.fn();
  bridge.on("ingest_state", () => ({ running: [{ root: A, label: "", show: "S", dests: ["/p"] }], lastDone: [] }));
  bridge.on("ingest_group_bursts", () => 4);
  await mount(notice);
  await emit("ingest-done", done({ bursts: 4, burstPhotos: 30 }));
  expect(panels()[0].textContent).toContain("4 bursts (30 photos).");
  await click(button("Group into folders"));
  expect(bridge.named("ingest_group_bursts")[0].args).toEqual({
    root: A,
    parent: "Bursts – {show}",
    child: "{i} · {time} · {n} photos",
  });
  expect(notice).toHaveBeenCalledWith("Grouped 4 bursts into folders.");
  expect(button("Grouped")?.disabled).toBe(true);
});

test("errors from the events open as a list with the system's kind", async () => {
  bridge.on("ingest_state", () => ({ running: [{ root: A, label: "", show: "S", dests: ["/p"] }], lastDone: [] }));
  await mount();
  await emit("ingest-error", { root: A, rel: "DCIM/a.CR3", code: "readCard", detail: "", os: "io", osText: "EIO" });
  await click(button("1 error"));
  expect(container.querySelector(".ig-errors li")?.textContent).toBe(
    "DCIM/a.CR3: Could not read the file on the card: input/output error (damaged card or poor contact)",
  );
});

test("segments: names typed stay across answers; a new break throws them away and asks to split again", async () => {
  const t0 = new Date(2026, 4, 9, 10, 0).getTime();
  bridge.on("ingest_analyze", () => ({
    rated: 0,
    locked: 0,
    segments: [
      { startMs: t0, endMs: t0 + 600_000, count: 2, name: "Segment 1" },
      { startMs: t0 + 3_600_000, endMs: t0 + 4_200_000, count: 1, name: "Segment 2" },
    ],
    fromShow: false,
    savedOffset: null,
  }));
  await mount();
  await emit("ingest-card", { root: A, label: "" });
  await tick();
  const split = [...container.querySelectorAll("label")].find((l) => l.textContent === "Split into folders when a break is longer than");
  await click(split?.querySelector("input"));
  const names = () => [...container.querySelectorAll<HTMLInputElement>('input[aria-label="Segment name"]')];
  expect(names().map((n) => n.value)).toEqual(["Segment 1", "Segment 2"]);
  expect(container.querySelector(".ig-segment")?.textContent).toContain("10:00–10:10 · 2 files");
  await type(names()[0], "Ceremony");
  // A new answer for the same show and number of segments keeps the typed name.
  const analyses = bridge.named("ingest_analyze").length;
  await type(container.querySelector<HTMLInputElement>('input[aria-label="Real time of the first shot"]')!, "10:01:00");
  await tick();
  expect(bridge.named("ingest_analyze")).toHaveLength(analyses + 1);
  expect(bridge.named("ingest_analyze").at(-1)?.args.clockOffsetS).toBe(60);
  expect(names().map((n) => n.value)).toEqual(["Ceremony", "Segment 2"]);
  expect(bridge.named("ingest_preview_name").at(-1)?.args.segments).toEqual([
    { startMs: t0, name: "Ceremony" },
    { startMs: t0 + 3_600_000, name: "Segment 2" },
  ]);
  expect(bridge.named("ingest_preview_name").at(-1)?.args.folderTemplate).toBe("{showdate}_{show}/{camera}/{segno}_{segment}");
  await type(container.querySelector<HTMLInputElement>('input[aria-label="Break in minutes"]')!, "45");
  await tick();
  expect(bridge.named("ingest_analyze").at(-1)?.args).toMatchObject({ gapMin: 45, resplit: true });
  expect(names().map((n) => n.value)).toEqual(["Segment 1", "Segment 2"]);
});

test("inserting a variable replaces the selected text and keeps the caret after it", async () => {
  await mount();
  await emit("ingest-card", { root: A, label: "" });
  const file = [...container.querySelectorAll<HTMLInputElement>("input.sb-dialog-field")].find((i) => i.value === "{original}")!;
  file.setSelectionRange(1, 9);
  const picker = file.parentElement!.querySelector("select")!;
  await act(async () => {
    picker.value = "seq";
    picker.dispatchEvent(new Event("change", { bubbles: true }));
    await settle();
  });
  expect(file.value).toBe("{{seq}}");
  expect(picker.value).toBe("");
});

test.each([
  ["the copied photos go to the upload, named after the show", [7, 8], [[[7, 8], "S"]], []],
  ["none in the library yet says so", [], [], ["No copied photos found in the library yet."]],
])("Google Drive…: %s", async (_, ids, opened, notices) => {
  const notice = vi.fn<(text: string) => void>();
  const onDrive = vi.fn();
  bridge.on("ingest_state", () => ({ running: [{ root: A, label: "", show: "S", dests: ["/p"] }], lastDone: [] }));
  bridge.on("ingest_library_ids", () => ids);
  await mount(notice, onDrive);
  await emit("ingest-done", done());
  expect(button("Google Drive…")?.title).toBe("Upload the copied photos to Google Drive and share the link with the client");
  await click(button("Google Drive…"));
  expect(bridge.named("ingest_library_ids")[0].args).toEqual({ root: A, paths: null });
  expect(onDrive.mock.calls).toEqual(opened);
  expect(notice.mock.calls.map((c) => c[0])).toEqual(notices);
});

test("Google Drive… is offered only when media were copied", async () => {
  bridge.on("ingest_state", () => ({ running: [{ root: A, label: "", show: "S", dests: ["/p"] }], lastDone: [] }));
  await mount(() => {}, vi.fn());
  await emit("ingest-done", done({ media: 0 }));
  expect(button("Google Drive…")).toBeUndefined();
});
