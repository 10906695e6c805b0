// The main window's background duties ask the back end nothing while its
// first pictures are on their way: each first question waits for them, a
// bounded while.
import { act } from "react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { STARTUP_WAIT_MS, markFirstThumbnail } from "../../src/entry/startupMarks";
import type { PluginApi } from "../../src/views/main/plugins/pluginController";
import { usePluginController } from "../../src/views/main/plugins/usePlugins";
import { AiEditHost } from "../../src/views/main/aiEdit/AiEditDialog";
import { FakeBridge, removeBridge } from "../fakeBridge";
import { closeRoot, openRoot, root } from "./render";

let asked: string[];

const plugins = {
  list: () => (asked.push("list_plugins"), Promise.resolve([])),
  onChanged: () => Promise.resolve(() => {}),
} as Partial<PluginApi> as PluginApi;

function Plugins() {
  usePluginController(() => {}, plugins);
  return null;
}
const HOSTS = [
  ["the plugins", Plugins, ["list_plugins"]],
  ["the AI agent's confirmations", AiEditHost, ["ai_confirm_pending"]],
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
