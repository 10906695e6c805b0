import { beforeEach, describe, expect, test, vi } from "vitest";
import { setLanguage, translate } from "../../../src/i18n";
import {
  onScreenshotAddedEvent,
  onScreenshotFailedEvent,
  screenshotErrorText,
  type ScreenshotHost,
  type ScreenshotSettings,
} from "../../../src/views/main/prefs/screenshots";

beforeEach(() => setLanguage("en"));

function host(settings: Partial<ScreenshotSettings>, focused: boolean, withAsk = true) {
  const h = {
    settings: { soundScreenshot: false, notifyScreenshot: false, collectAskScreenshot: false, ...settings },
    t: translate,
    toast: vi.fn(),
    show: vi.fn(),
    askSave: withAsk ? vi.fn() : undefined,
    playSound: vi.fn(),
    notify: vi.fn(),
    focused: () => focused,
    appName: () => "Marlun Studio",
  } satisfies ScreenshotHost;
  return h;
}

describe("a saved capture", () => {
  const cases: [string, Partial<ScreenshotSettings>, boolean, { sound: number; toast: number; notify: number; ask: number }][] = [
    ["everything off", {}, true, { sound: 0, toast: 0, notify: 0, ask: 0 }],
    ["sound only", { soundScreenshot: true }, false, { sound: 1, toast: 0, notify: 0, ask: 0 }],
    ["notify while focused: only the toast", { notifyScreenshot: true }, true, { sound: 0, toast: 1, notify: 0, ask: 0 }],
    ["notify while away: toast and system notice", { notifyScreenshot: true }, false, { sound: 0, toast: 1, notify: 1, ask: 0 }],
    ["ask where to save", { collectAskScreenshot: true }, true, { sound: 0, toast: 0, notify: 0, ask: 1 }],
    [
      "all on, away",
      { soundScreenshot: true, notifyScreenshot: true, collectAskScreenshot: true },
      false,
      { sound: 1, toast: 1, notify: 1, ask: 1 },
    ],
  ];
  test.each(cases)("%s", (_, settings, focused, want) => {
    const h = host(settings, focused);
    onScreenshotAddedEvent({ id: 42, name: "Shot 1.png" }, h);
    expect({
      sound: h.playSound.mock.calls.length,
      toast: h.toast.mock.calls.length,
      notify: h.notify.mock.calls.length,
      ask: h.askSave!.mock.calls.length,
    }).toEqual(want);
    if (want.notify) expect(h.notify).toHaveBeenCalledWith("Screenshot added", "Shot 1.png");
    if (want.ask) expect(h.askSave).toHaveBeenCalledWith([42]);
  });

  test("the toast's action shows the new item", () => {
    const h = host({ notifyScreenshot: true }, true);
    onScreenshotAddedEvent({ id: 7, name: "a.png" }, h);
    const [text, action] = h.toast.mock.calls[0] as [string, { label: string; run: () => void }];
    expect(text).toBe("Screenshot added");
    expect(action.label).toBe("View");
    expect(h.show).not.toHaveBeenCalled();
    action.run();
    expect(h.show).toHaveBeenCalledWith([7]);
  });

  test.each([[null], ["7"], [{ name: "x.png" }], [{ id: 1.5 }]])("a payload without an item id does nothing: %j", (payload) => {
    const h = host({ soundScreenshot: true, notifyScreenshot: true, collectAskScreenshot: true }, false);
    onScreenshotAddedEvent(payload, h);
    expect(h.playSound).not.toHaveBeenCalled();
    expect(h.toast).not.toHaveBeenCalled();
  });

  test("asking is left out while the window has no save dialog", () => {
    const h = host({ collectAskScreenshot: true, notifyScreenshot: true }, true, false);
    expect(() => onScreenshotAddedEvent({ id: 3, name: "" }, h)).not.toThrow();
    expect(h.toast).toHaveBeenCalledTimes(1);
  });
});

describe("capture error texts", () => {
  const cases: [string, unknown, string, string][] = [
    [
      "overlap",
      "overlap:/home/a/Pictures",
      "Cannot save screenshots: Pictures/Marlun Studio is inside or contains the source “/home/a/Pictures”.",
      "Không lưu được ảnh chụp: Ảnh › Marlun Studio nằm trong hoặc chứa thư mục “/home/a/Pictures” của Thư viện gốc.",
    ],
    ["locked", "locked", "Marlun Studio is locked", "Marlun Studio đang khoá"],
    ["unsupported", "unsupported", "Screen capture is not available on this system.", "Không chụp được màn hình trên hệ thống này."],
    ["other", new Error("disk full"), "Screenshot failed: disk full", "Chụp màn hình không thành công: disk full"],
    // Only the exact word means the lock; a longer text is an ordinary error.
    ["locked as part of a text", "locked out", "Screenshot failed: locked out", "Chụp màn hình không thành công: locked out"],
  ];
  test.each(cases)("%s", (_, err, en, vi) => {
    setLanguage("en");
    expect(screenshotErrorText(err, "Marlun Studio", translate)).toBe(en);
    setLanguage("vi");
    expect(screenshotErrorText(err, "Marlun Studio", translate)).toBe(vi);
  });

  test("a failure event is toasted with its text", () => {
    const h = host({}, true);
    onScreenshotFailedEvent("unsupported", h);
    expect(h.toast).toHaveBeenCalledWith("Screen capture is not available on this system.");
  });
});
