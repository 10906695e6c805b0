import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { FakeBridge, removeBridge } from "../../fakeBridge";

let bridge: FakeBridge;
const realClipboard = Object.getOwnPropertyDescriptor(navigator, "clipboard");

beforeEach(() => {
  bridge = new FakeBridge();
  bridge.install();
  bridge.on("list_libraries", () => [{ key: "0123456789abcdef", current: true }]);
});
afterEach(() => {
  removeBridge();
  if (realClipboard) Object.defineProperty(navigator, "clipboard", realClipboard);
  else Reflect.deleteProperty(navigator, "clipboard");
  vi.restoreAllMocks();
});

async function load() {
  vi.resetModules();
  return (await import("../../../src/views/main/common/clipboard")).copyText;
}

function pageClipboard(writeText: ((text: string) => Promise<void>) | null) {
  Object.defineProperty(navigator, "clipboard", { configurable: true, value: writeText ? { writeText } : undefined });
}

function execCommand(result: boolean | "throws") {
  const fn = vi.fn((command: string) => {
    if (result === "throws") throw new Error(`no ${command}`);
    return result;
  });
  Object.defineProperty(document, "execCommand", { configurable: true, value: fn });
  return fn;
}

describe("copying a text", () => {
  test("the shell's clipboard first", async () => {
    bridge.on("copy_to_clipboard", () => null);
    const write = vi.fn(() => Promise.resolve());
    pageClipboard(write);
    const copyText = await load();
    await expect(copyText("https://x/1")).resolves.toBe(true);
    expect(bridge.named("copy_to_clipboard")[0].args).toEqual({ text: "https://x/1" });
    expect(write).not.toHaveBeenCalled();
  });

  test.each([
    ["the page's clipboard when the shell fails", () => Promise.resolve(), false, true, false],
    ["the hidden field when the page's clipboard fails", () => Promise.reject(new Error("denied")), true, true, true],
    ["the hidden field when the page has no clipboard", null, true, true, true],
    ["nothing worked: the caller is told", () => Promise.reject(new Error("denied")), false, false, true],
    ["the copy command throwing counts as not copied", null, "throws" as const, false, true],
  ])("%s", async (_, write, exec, copied, usedField) => {
    bridge.on("copy_to_clipboard", () => Promise.reject("clipboard: no display"));
    pageClipboard(write);
    const command = execCommand(exec);
    const copyText = await load();
    await expect(copyText("https://x/2")).resolves.toBe(copied);
    expect(command.mock.calls.length > 0).toBe(usedField);
    // The field leaves with the copy.
    expect(document.querySelector(".clipboard-field")).toBeNull();
  });
});
