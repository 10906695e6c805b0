import { describe, expect, test, vi } from "vitest";
import { announceCollectBatch, CollectGatherer, type CollectNoticeHost } from "../../../src/views/main/model/collectBatch";
import { FakeClock } from "./fakeClock";

function host(over: Partial<CollectNoticeHost["settings"]> = {}, focused = true) {
  const h = {
    settings: { notifyExtension: true, soundExtension: true, notifyDuplicates: true, collectAsk: false, ...over },
    t: (key: string, p?: Readonly<Record<string, unknown>>) => (p ? `${key}:${String(p.n)}` : key),
    toast: vi.fn(),
    show: vi.fn(),
    askSave: vi.fn(),
    playSound: vi.fn(),
    notify: vi.fn(),
    focused: () => focused,
  };
  return h;
}

describe("items collected from the extension", () => {
  test("three batches a second apart make one toast 2.5 s after the last, whose View shows them all", () => {
    const clock = new FakeClock();
    const h = host();
    const g = new CollectGatherer((b) => announceCollectBatch(b, h), clock);
    g.push({ added: [1], duplicates: [], folderId: 4 });
    clock.advance(1000);
    g.push({ added: [2, 3], duplicates: [9], folderId: 4 });
    clock.advance(1000);
    g.push({ added: [5], duplicates: [], folderId: null });
    clock.advance(2499);
    expect(h.toast).not.toHaveBeenCalled();
    clock.advance(1);
    expect(h.toast).toHaveBeenCalledTimes(1);
    expect(h.toast.mock.calls[0][0]).toBe("notify.extAdded:4. notify.extDuplicates:1");
    expect(h.playSound).toHaveBeenCalledTimes(1);
    expect(h.notify).not.toHaveBeenCalled();
    (h.toast.mock.calls[0][1] as { run: () => void }).run();
    expect(h.show).toHaveBeenCalledWith([1, 2, 3, 5], 4);
    clock.advance(10_000);
    expect(h.toast).toHaveBeenCalledTimes(1);
  });

  test("duplicates alone, with their notice off, say nothing at all", () => {
    const clock = new FakeClock();
    const h = host({ notifyDuplicates: false });
    const g = new CollectGatherer((b) => announceCollectBatch(b, h), clock);
    g.push({ added: [], duplicates: [7, 8], folderId: 2 });
    clock.advance(5000);
    expect(h.toast).not.toHaveBeenCalled();
    expect(h.playSound).not.toHaveBeenCalled();
    expect(h.notify).not.toHaveBeenCalled();
  });

  test.each([
    // [what, settings, batch, toast, sound, system notice when away]
    ["duplicates alone, the added-items notice off: told, silently", { notifyExtension: false }, [[], [7, 8]], "notify.extDuplicates:2", false, true],
    ["duplicates alone, both notices on: told, still silently", {}, [[], [7]], "notify.extDuplicates:1", false, true],
    ["added alone, the added-items notice off: only the sound", { notifyExtension: false }, [[1, 2], []], null, true, false],
    ["added and duplicates, the added-items notice off: told for the duplicates", { notifyExtension: false }, [[1], [7]], "notify.extAdded:1. notify.extDuplicates:1", true, true],
    ["added alone, the sound off: the toast only", { soundExtension: false }, [[1], []], "notify.extAdded:1", false, true],
  ] as const)("%s", (_, over, [added, duplicates], toast, sound, notified) => {
    const h = host(over, false);
    announceCollectBatch({ added: [...added], duplicates: [...duplicates], folderId: 3 }, h);
    expect((h.toast.mock.calls as unknown[][]).map((c) => c[0])).toEqual(toast === null ? [] : [toast]);
    expect(h.playSound).toHaveBeenCalledTimes(sound ? 1 : 0);
    expect(h.notify).toHaveBeenCalledTimes(notified ? 1 : 0);
    if (toast !== null) {
      (h.toast.mock.calls[0][1] as { run: () => void }).run();
      expect(h.show).toHaveBeenCalledWith(added.length > 0 ? added : duplicates, 3);
    }
  });

  test("away from the window a system notice goes too; the picker is asked for the added items only", () => {
    const h = host({ collectAsk: true, soundExtension: false }, false);
    announceCollectBatch({ added: [3], duplicates: [4], folderId: null }, h);
    expect(h.notify).toHaveBeenCalledWith("notify.extAddedTitle", "notify.extAdded:1. notify.extDuplicates:1");
    expect(h.playSound).not.toHaveBeenCalled();
    expect(h.askSave).toHaveBeenCalledWith([3]);
  });
});
