// The main window's background duties ask the back end nothing while its
// first pictures are on their way: each first question waits for them, a
// bounded while.
import { act } from "react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { STARTUP_WAIT_MS, markFirstThumbnail } from "../../src/entry/startupMarks";
import { AiEditHost } from "../../src/views/main/aiEdit/AiEditDialog";
import type { PluginApi } from "../../src/views/main/model/pluginController";
import { usePluginController } from "../../src/views/main/model/usePlugins";
import type { DutiesClient } from "../../src/views/main/proofBoard/backgroundDuties";
import { useProofBackground } from "../../src/views/main/proofBoard/useProofBackground";
import { FakeBridge, removeBridge } from "../fakeBridge";
import { PAIRED } from "./proofLinks/fakeProof";
import { closeRoot, openRoot, root } from "./render";

let asked: string[];

const plugins = {
  list_plugins: () => (asked.push("list_plugins"), Promise.resolve([])),
  onChanged: () => Promise.resolve(() => {}),
} as Partial<PluginApi> as PluginApi;

const proofing: DutiesClient = {
  proof_status: () => (asked.push("proof_status"), Promise.resolve(PAIRED)),
  albums: () => (asked.push("proof_albums"), Promise.resolve([])),
  proof_check_new: () => Promise.resolve([]),
  proof_final_news: () => Promise.resolve([]),
  proof_final_get: () => Promise.resolve(null),
  proof_update: () => new Promise(() => {}),
  proof_retry_failed: () => Promise.resolve(null),
  proof_migrate_hearts: () => (asked.push("proof_migrate_hearts"), Promise.resolve(0)),
  app_lock_status: () => Promise.resolve({ enabled: false, locked: false, hint: "", broken: false }),
  show_notification: () => Promise.resolve(null),
};
// Kept across renders: the duties are made again for new ones.
const timers = { setTimeout: (fn: () => void, ms: number) => setTimeout(fn, ms), clearTimeout: (h: unknown) => clearTimeout(h as ReturnType<typeof setTimeout>), now: () => Date.now() };
const store = { read: () => undefined, write: () => {} };

function Plugins() {
  usePluginController(() => {}, () => [], plugins);
  return null;
}
function Proofing() {
  useProofBackground({ client: proofing, timers, store, toast: () => {}, resumed: () => () => {}, showResult: () => {} });
  return null;
}
function AiConfirmations() {
  return <AiEditHost toast={() => {}} />;
}
const HOSTS = [
  ["the plugins", Plugins, ["list_plugins"]],
  ["the AI agent's confirmations", AiConfirmations, ["ai_confirm_pending"]],
  ["the proofing duties", Proofing, ["proof_albums", "proof_migrate_hearts", "proof_status"]],
] as const;

let stopWatch: () => void;
beforeEach(() => {
  vi.useFakeTimers();
  asked = [];
  const bridge = new FakeBridge().on("ai_confirm_pending", () => (asked.push("ai_confirm_pending"), null));
  bridge.install();
  // A start-up being watched whose pictures have not been painted.
  stopWatch = markFirstThumbnail(document.createElement("div"), { afterPaint: () => {}, mark: () => {} });
  openRoot();
});
afterEach(() => {
  closeRoot();
  stopWatch();
  removeBridge();
  vi.useRealTimers();
});

test.each(HOSTS)("%s ask nothing until the first pictures are in", async (_, Host, first) => {
  act(() => root.render(<Host />));
  await act(() => vi.advanceTimersByTimeAsync(STARTUP_WAIT_MS / 2));
  expect(asked).toEqual([]);
  stopWatch();
  await act(() => vi.advanceTimersByTimeAsync(0));
  expect([...asked].sort()).toEqual(first);
});

test.each(HOSTS)("%s wait only a bounded while on a grid with no pictures", async (_, Host, first) => {
  act(() => root.render(<Host />));
  await act(() => vi.advanceTimersByTimeAsync(STARTUP_WAIT_MS - 1));
  expect(asked).toEqual([]);
  await act(() => vi.advanceTimersByTimeAsync(1));
  expect([...asked].sort()).toEqual(first);
});

test.each(HOSTS)("%s of a window closed during the wait ask nothing", async (_, Host) => {
  act(() => root.render(<Host />));
  act(() => root.render(<></>));
  await act(() => vi.advanceTimersByTimeAsync(STARTUP_WAIT_MS * 2));
  expect(asked).toEqual([]);
});
