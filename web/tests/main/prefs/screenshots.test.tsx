import { act } from "react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { setLanguage, translate } from "../../../src/i18n";
import { PairingDialog, pairingCodeText, readPairingRequest } from "../../../src/views/main/prefs/PairingDialog";
import {
  onScreenshotAddedEvent,
  onScreenshotFailedEvent,
  screenshotErrorText,
  type ScreenshotHost,
  type ScreenshotSettings,
} from "../../../src/views/main/prefs/screenshots";
import { closeRoot, container, openRoot, root } from "../render";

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

describe("pairing codes", () => {
  test.each([
    ["123456", "123 456"],
    ["1234", "123 4"],
    ["123", "123"],
    [" 654321 ", "654 321"],
  ])("%j reads %j", (code, want) => expect(pairingCodeText(code)).toBe(want));

  test.each([
    [{ client: "Firefox", code: "123456" }, { client: "Firefox", code: "123456" }],
    [{ client: "Firefox", code: 654321 }, { client: "Firefox", code: "654321" }],
    [{ code: "1234" }, { client: "", code: "1234" }],
    [{ client: "Firefox" }, null],
    [{ client: "Firefox", code: "  " }, null],
    [{ client: "Firefox", code: "123456", othersAsked: true }, { client: "Firefox", code: "123456", othersAsked: true }],
    [{ client: "Firefox", code: "123456", othersAsked: "yes" }, { client: "Firefox", code: "123456" }],
    [
      { client: "Firefox", code: "123456", program: "/usr/lib/firefox/firefox" },
      { client: "Firefox", code: "123456", program: "/usr/lib/firefox/firefox" },
    ],
    [{ client: "Firefox", code: "123456", program: "" }, { client: "Firefox", code: "123456" }],
    [{ client: "Firefox", code: "123456", program: 7 }, { client: "Firefox", code: "123456" }],
    [null, null],
  ])("request %j", (raw, want) => expect(readPairingRequest(raw)).toEqual(want));

  describe("the dialog", () => {
    beforeEach(openRoot);
    afterEach(closeRoot);
    test("shows the client, the grouped code and closes", () => {
      const close = vi.fn();
      act(() => root.render(<PairingDialog request={{ client: "Chromium", code: "987654" }} onClose={close} />));
      const text = container.textContent ?? "";
      expect(text).toContain("“Chromium” wants to connect to Marlun Studio.");
      expect(container.querySelector(".pairing-code")!.textContent).toBe("987 654");
      expect(container.querySelector('[role="dialog"]')!.getAttribute("aria-label")).toBe("Browser extension");
      const button = [...container.querySelectorAll("button")].find((b) => b.textContent === "Close")!;
      act(() => button.click());
      expect(close).toHaveBeenCalledTimes(1);
      expect(container.querySelector(".pairing-others")).toBeNull();
    });

    test.each([
      ["en", "Another program also asked to connect. Type the code only into the extension where you pressed Connect."],
      ["vi", "Một chương trình khác cũng đã xin kết nối. Chỉ nhập mã vào tiện ích mà bạn đã bấm Kết nối."],
    ] as const)("warns in %s when another program asked too", (lang, warning) => {
      setLanguage(lang);
      act(() =>
        root.render(<PairingDialog request={{ client: "Chromium", code: "987654", othersAsked: true }} onClose={() => {}} />),
      );
      expect(container.querySelector(".pairing-others")!.textContent).toBe(warning);
      expect(container.querySelector(".pairing-code")!.textContent).toBe("987 654");
    });

    test.each([
      ["en", "/usr/bin/python3", "Program asking: /usr/bin/python3", "Close"],
      ["en", undefined, "Program asking: unknown", "Close"],
      ["vi", "/usr/bin/python3", "Chương trình xin kết nối: /usr/bin/python3", "Đóng"],
      ["vi", undefined, "Chương trình xin kết nối: không rõ", "Đóng"],
    ] as const)("names the asking program in %s (%s)", (lang, program, line, close) => {
      setLanguage(lang);
      const request = program ? { client: "Chromium", code: "987654", program } : { client: "Chromium", code: "987654" };
      act(() => root.render(<PairingDialog request={request} onClose={() => {}} />));
      expect(container.querySelector(".pairing-program")!.textContent).toBe(line);
      // One button, the Close of an information box.
      expect([...container.querySelectorAll("button")].map((b) => b.textContent)).toEqual([close]);
    });
  });
});
