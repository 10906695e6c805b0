// The upload bar with the window's background duties, as the main window wires
// them: an automatic resume through its upload and zoom copies, and the toasts
// at the zoom copies' end. Events come through the shell's bridge.
import { act, useEffect } from "react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { ProofAlbumListEntry, ProofDone, ProofProgress } from "../../../src/api/proofTypes";
import { setLanguage } from "../../../src/i18n";
import type { DutiesClient } from "../../../src/views/main/proofBoard/backgroundDuties";
import { useProofBackground } from "../../../src/views/main/proofBoard/useProofBackground";
import { useProofControl, type ProofControl } from "../../../src/views/main/proofLinks/useProofControl";
import { FakeBridge, removeBridge } from "../../fakeBridge";
import { FakeProof, PAIRED, album, done } from "../proofLinks/fakeProof";
import { closeRoot, container, openRoot, root } from "../render";

let bridge: FakeBridge;
let albums: ProofAlbumListEntry[];
let retried: number[];
let refuse: boolean;
let toasts: string[];
let control: ProofControl;

const duties: DutiesClient = {
  proof_status: () => Promise.resolve(PAIRED),
  albums: () => Promise.resolve(albums),
  proof_check_new: () => Promise.resolve([]),
  proof_final_news: () => Promise.resolve([]),
  proof_final_get: () => Promise.resolve(null),
  proof_update: () => new Promise(() => {}),
  proof_retry_failed: ({ albumId }) => (retried.push(albumId), refuse ? Promise.reject(new Error("proof-busy")) : Promise.resolve(null)),
  proof_migrate_hearts: () => Promise.resolve(0),
  app_lock_status: () => Promise.resolve({ enabled: false, locked: false, hint: "", broken: false }),
  show_notification: () => Promise.resolve(null),
};
const timers = { setTimeout: (fn: () => void, ms: number) => setTimeout(fn, ms), clearTimeout: (h: unknown) => clearTimeout(h as ReturnType<typeof setTimeout>), now: () => Date.now() };
const store = { read: () => undefined, write: () => {} };

function Host() {
  const fake = new FakeProof();
  const c = useProofControl({
    notice: () => {},
    openPrefs: () => {},
    watermark: () => null,
    clientFor: () => fake.client(),
    libraryKey: () => "k1",
    onJobDone: (d) => bg.jobDone(d),
  });
  const bg = useProofBackground({
    client: duties,
    timers,
    store,
    focused: () => true,
    toast: (text) => toasts.push(text),
    resumed: c.watch,
    showResult: () => {},
  });
  useEffect(() => {
    control = c;
  });
  return <div>{c.elements}</div>;
}

const bar = () => container.querySelector("[data-testid=proof-bar]")?.textContent ?? null;
const result = () => container.querySelector(".proof-result");
const progress = (p: Partial<ProofProgress>): ProofProgress => ({ albumLocalId: 3, phase: "uploading", done: 0, failed: 0, total: 9, bytesSent: 10, bytesTotal: 90, etaSec: null, ...p });
const send = (event: string, payload: unknown) => act(() => bridge.emit(event, payload));
const ended = (p: Partial<ProofDone> = {}) => done({ albumLocalId: 3, title: "Huế", ...p });

async function start() {
  openRoot();
  act(() => root.render(<Host />));
  await act(() => vi.advanceTimersByTimeAsync(4_000));
}

beforeEach(() => {
  vi.useFakeTimers();
  setLanguage("en");
  bridge = new FakeBridge();
  bridge.install();
  albums = [album({ id: 3, title: "Huế", status: "uploading", readyCount: 3, photoCount: 9, zoomDoneCount: 0 })];
  retried = [];
  refuse = false;
  toasts = [];
});
afterEach(() => {
  closeRoot();
  removeBridge();
  vi.useRealTimers();
});

describe("an automatic resume", () => {
  beforeEach(start);

  test("its bar runs through the upload and the zoom copies without a result, then says the rest finished", async () => {
    expect(retried).toEqual([3]);
    expect(toasts).toEqual(['Resuming album "Huế" (last upload was not finished)']);
    send("proof://progress", progress({ done: 6 }));
    expect(bar()).toContain("Proof 6/9 photos");
    send("proof://done", ended());
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(result()).toBeNull();
    expect(bar()).toContain("Proof 6/9 photos");
    send("proof://progress", progress({ phase: "zoom", done: 4, total: 9 }));
    expect(bar()).toContain("Zoom copies 4/9");
    send("proof://progress", progress({ phase: "done", done: 9, total: 9 }));
    expect(bar()).toBeNull();
    expect(toasts.at(-1)).toBe('Album "Huế" finished uploading the rest');
  });

  test("zoom copies that failed are told instead", async () => {
    send("proof://done", ended());
    await act(() => vi.advanceTimersByTimeAsync(0));
    send("proof://progress", progress({ phase: "done", done: 7, failed: 2, total: 9 }));
    expect(bar()).toBeNull();
    expect(toasts.at(-1)).toBe('Album "Huế": 2 photos could not upload their zoom version');
    expect(toasts.filter((t) => t.includes("finished uploading"))).toEqual([]);
  });

  test.each<[string, Partial<ProofDone>, boolean]>([
    ["with an error", { published: false, error: "proof-network" }, false],
    ["cancelled", { published: false, cancelled: true }, false],
    ["with failed photos", { published: false, failed: [{ name: "a.jpg", error: "decode" }] }, false],
  ])("one that ended %s opens the result", async (_name, patch, stays) => {
    send("proof://done", ended(patch));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(result()).not.toBeNull();
    expect(bar() !== null).toBe(stays);
    // Nothing is remembered for a zoom phase: its end says nothing.
    send("proof://progress", progress({ phase: "done", done: 9, total: 9 }));
    expect(toasts.filter((t) => t.includes("finished uploading"))).toEqual([]);
  });
});

test("a refused resume leaves no bar behind, even for an album whose earlier job ended unseen", async () => {
  refuse = true;
  openRoot();
  act(() => root.render(<Host />));
  // A job of album 3 that no bar followed ended before.
  send("proof://done", ended({ published: false, cancelled: true }));
  await act(() => vi.advanceTimersByTimeAsync(4_000));
  expect(retried).toEqual([3]);
  expect(bar()).toBeNull();
});

test("an earlier unseen end of the album does not keep the resume's bar away", async () => {
  openRoot();
  act(() => root.render(<Host />));
  send("proof://done", ended({ published: false, cancelled: true }));
  await act(() => vi.advanceTimersByTimeAsync(4_000));
  expect(bar()).toContain("Preparing the client album…");
});

test("a link the user made: the result opens, the bar follows the zoom copies, and their end says nothing", async () => {
  await start();
  albums = [];
  act(() => {
    control.watch(8, 20);
  });
  send("proof://done", done({ albumLocalId: 8 }));
  await act(() => vi.advanceTimersByTimeAsync(0));
  expect(result()).not.toBeNull();
  send("proof://progress", progress({ albumLocalId: 8, phase: "zoom", done: 1, total: 20 }));
  expect(bar()).toContain("Zoom copies 1/20");
  send("proof://progress", progress({ albumLocalId: 8, phase: "done", done: 20, total: 20 }));
  expect(bar()).toBeNull();
  expect(toasts).toEqual(['Resuming album "Huế" (last upload was not finished)']);
});
