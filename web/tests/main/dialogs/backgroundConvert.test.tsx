import { act, useEffect } from "react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { setLanguage } from "../../../src/i18n";
import { useMainDialogs, type DialogsApi } from "../../../src/views/main/controller/dialogs";
import type { ToastsApi } from "../../../src/views/main/model/toasts";
import { FakeBridge, removeBridge, settle } from "../../fakeBridge";
import { closeRoot, openRoot, root } from "../render";

let bridge: FakeBridge;
let api: DialogsApi;
const show = vi.fn();
const toasts = { toasts: [], show, showError: vi.fn(), dismiss: vi.fn() } as unknown as ToastsApi;

function Host({ onApi }: { onApi: (a: DialogsApi) => void }) {
  const a = useMainDialogs(toasts);
  useEffect(() => onApi(a));
  return null;
}

beforeEach(async () => {
  setLanguage("en");
  show.mockClear();
  bridge = new FakeBridge();
  bridge.install();
  bridge.on("convert_info", () => ({ dir: "/d", video: false, running: false })).on("reveal_path", () => null);
  const client = await import("../../../src/api/client");
  await client.onLibrarySwitched(() => {});
  bridge.emit("library-switched", { key: "abc" });
  openRoot();
  await act(async () => {
    root.render(
      <Host
        onApi={(a) => {
          api = a;
        }}
      />,
    );
    await settle();
  });
});

afterEach(() => {
  closeRoot();
  removeBridge();
});

const result = { ids: [], failed: [], skipped: 0, cancelled: false, bytesBefore: 10, bytesAfter: 5, error: null };

test("a run sent to the background ends with a notice whose View reveals the folder", async () => {
  act(() => api.openConvert("pngToWebp", []));
  expect(api.open).toMatchObject({ kind: "convert", convert: "pngToWebp", ids: [], others: 0 });
  act(() => api.hideConvert());
  expect(api.open).toBeNull();
  await act(async () => {
    bridge.emit("convert-done", { ...result, made: 3, dir: "/out" });
    await settle();
  });
  expect(show).toHaveBeenCalledTimes(1);
  const [text, action] = show.mock.calls[0] as [string, { label: string; run: () => void }];
  expect(text).toBe("Converted: 3");
  expect(action.label).toBe("View");
  action.run();
  await settle();
  expect(bridge.named("reveal_path")[0].args).toEqual({ path: "/out" });
  // Only the run that was sent away is announced.
  await act(async () => {
    bridge.emit("convert-done", { ...result, made: 1, dir: "/out" });
    await settle();
  });
  expect(show).toHaveBeenCalledTimes(1);
});

test("a background run that made nothing has no View", async () => {
  act(() => api.hideConvert());
  await act(async () => {
    bridge.emit("convert-done", { ...result, made: 0, failed: [{ name: "a.png", error: "bad" }], dir: "/out" });
    await settle();
  });
  expect(show).toHaveBeenCalledWith("Converted: 0, failed: 1", undefined);
});
