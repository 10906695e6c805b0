import { act } from "react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { PendingAiRequest } from "../../../src/api";
import { setLanguage, translate } from "../../../src/i18n";
import { AiEditHost, aiEditActionText, secondsLeft } from "../../../src/views/main/aiEdit/AiEditDialog";
import { FakeBridge, removeBridge, settle } from "../../fakeBridge";
import { closeRoot, container, openRoot, root } from "../render";

const NOW = 1_700_000_000_000;

function request(id: number, over: Partial<PendingAiRequest["preview"]> = {}, expiresInMs = 30_000): PendingAiRequest {
  return {
    id,
    expiresAtMs: NOW + expiresInMs,
    preview: {
      op: "addTags",
      library: "Holiday",
      count: 12,
      names: ["a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"],
      tags: ["Sky", "Sea"],
      rating: null,
      label: null,
      folder: null,
      ...over,
    },
  };
}

let bridge: FakeBridge;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
  vi.setSystemTime(NOW);
  setLanguage("en");
  bridge = new FakeBridge();
  bridge.on("ai_confirm_pending", () => null).on("ai_confirm_answer", () => null);
  bridge.install();
  openRoot();
});
afterEach(() => {
  closeRoot();
  removeBridge();
  vi.useRealTimers();
});

let toasts: string[] = [];
async function mount() {
  toasts = [];
  await act(async () => {
    root.render(<AiEditHost toast={(text) => toasts.push(text)} />);
    await settle();
  });
}
const dialog = () => container.querySelector(".ai-edit-dialog");
const allow = () => container.querySelector<HTMLButtonElement>(".ai-edit-allow")!;
const decline = () => container.querySelector<HTMLButtonElement>(".ai-edit-decline")!;
const timer = () => container.querySelector(".ai-edit-timer")!.textContent;
const answers = () => bridge.named("ai_confirm_answer").map((c) => c.args);
async function emit(event: string, payload: unknown) {
  await act(async () => {
    bridge.emit(event, payload);
    await settle();
  });
}
function advance(ms: number) {
  act(() => {
    vi.advanceTimersByTime(ms);
  });
}

describe("the action line", () => {
  const cases: [string, Partial<PendingAiRequest["preview"]>, string][] = [
    ["add tags", {}, "Add tag “Sky”, “Sea” to 12 items"],
    ["remove tags", { op: "removeTags", tags: ["Sky"] }, "Remove tag “Sky” from 12 items"],
    ["stars", { op: "setRating", rating: 4 }, "Set 4 stars on 12 items"],
    ["rating 0 clears", { op: "setRating", rating: 0 }, "Remove the stars of 12 items"],
    ["a label", { op: "setColorLabel", label: "aqua" }, "Set color label Aqua on 12 items"],
    ["label null clears", { op: "setColorLabel", label: null }, "Remove the color label of 12 items"],
    ["into a folder", { op: "addToFolder", folder: "Picks" }, "Add 12 items to folder “Picks”"],
    ["folder missing", { op: "addToFolder", folder: null }, "Add 12 items to folder “”"],
    ["out of a folder", { op: "removeFromFolder", folder: "Picks" }, "Remove 12 items from folder “Picks”"],
  ];
  test.each(cases)("%s", (_, over, text) => {
    expect(aiEditActionText(request(1, over).preview, translate)).toBe(text);
  });

  test("seconds left round up and stop at 0", () => {
    expect([secondsLeft(NOW + 1, NOW), secondsLeft(NOW + 1000, NOW), secondsLeft(NOW - 5000, NOW)]).toEqual([1, 1, 0]);
  });
});

describe("the dialog", () => {
  test("shows what waits at mount, the names and how many more", async () => {
    bridge.on("ai_confirm_pending", () => request(3));
    await mount();
    expect(dialog()).not.toBeNull();
    const items = [...container.querySelectorAll(".ai-edit-names li")].map((li) => li.textContent);
    expect(items).toEqual(["a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "and 7 more"]);
    expect(container.textContent).toContain("Library: Holiday");
    expect(container.textContent).toContain("Only the library’s data changes. Original files are not touched.");
    expect(timer()).toBe("Declines automatically in 30 s");
  });

  test.each([
    ["no names at all", 12, [], ["and 12 more"]],
    ["every name given", 2, ["a.jpg", "b.jpg"], ["a.jpg", "b.jpg"]],
    ["one item, no name", 1, [], ["and 1 more"]],
  ])("the list with %s", async (_, count, names, shown) => {
    bridge.on("ai_confirm_pending", () => request(4, { count, names }));
    await mount();
    expect([...container.querySelectorAll(".ai-edit-names li")].map((li) => li.textContent)).toEqual(shown);
  });

  test("Enter right after it opens approves nothing: Decline has the focus and Allow waits a second", async () => {
    await mount();
    await emit("ai-confirm", request(1));
    expect(document.activeElement).toBe(decline());
    expect(allow().disabled).toBe(true);
    act(() => allow().click());
    expect(answers()).toEqual([]);
    advance(999);
    expect(allow().disabled).toBe(true);
    advance(1);
    expect(allow().disabled).toBe(false);
    await act(async () => {
      allow().click();
      await settle();
    });
    expect(dialog()).toBeNull();
    expect(answers()).toEqual([{ id: 1, approve: true }]);
  });

  test("an allowed edit is toasted once it is in the library, with how many items changed", async () => {
    await mount();
    await emit("ai-confirm", request(1));
    advance(1000);
    await act(async () => {
      allow().click();
      await settle();
    });
    expect(toasts).toEqual([]);
    await emit("ai-edit-done", { id: 1, changed: 12 });
    await emit("ai-edit-done", { id: 2, changed: 1 });
    expect(toasts).toEqual(["The edit you allowed is made: 12 items changed.", "The edit you allowed is made: 1 item changed."]);
  });

  test("Decline, Escape and the backdrop answer no", async () => {
    await mount();
    const ways: [string, () => void][] = [
      ["Decline", () => decline().click()],
      ["Escape", () => window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }))],
      [
        "backdrop",
        () => container.querySelector(".sb-backdrop")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })),
      ],
    ];
    let id = 1;
    for (const [, how] of ways) {
      await emit("ai-confirm", request(id));
      await act(async () => {
        how();
        await settle();
      });
      expect(dialog()).toBeNull();
      id++;
    }
    expect(answers()).toEqual([
      { id: 1, approve: false },
      { id: 2, approve: false },
      { id: 3, approve: false },
    ]);
  });

  test("a closed event for another id leaves it; for its own id it goes", async () => {
    await mount();
    await emit("ai-confirm", request(5));
    await emit("ai-confirm-closed", 4);
    expect(dialog()).not.toBeNull();
    await emit("ai-confirm-closed", 5);
    expect(dialog()).toBeNull();
    expect(answers()).toEqual([]);
  });

  test("the countdown stops at 0 and the dialog stays until told", async () => {
    await mount();
    await emit("ai-confirm", request(1, {}, 2500));
    expect(timer()).toBe("Declines automatically in 3 s");
    advance(1000);
    expect(timer()).toBe("Declines automatically in 2 s");
    advance(5000);
    expect(timer()).toBe("Declines automatically in 0 s");
    expect(dialog()).not.toBeNull();
    expect(answers()).toEqual([]);
  });

  test("a new request starts the second before Allow again", async () => {
    await mount();
    await emit("ai-confirm", request(1));
    advance(1000);
    expect(allow().disabled).toBe(false);
    await emit("ai-confirm", request(2, { op: "setRating", rating: 0, count: 1, names: ["x.jpg"] }));
    expect(container.textContent).toContain("Remove the stars of 1 item");
    expect(allow().disabled).toBe(true);
    advance(999);
    expect(allow().disabled).toBe(true);
    advance(1);
    expect(allow().disabled).toBe(false);
  });

  test("outside the application shell nothing is asked or shown", async () => {
    removeBridge();
    await mount();
    expect(dialog()).toBeNull();
    expect(bridge.calls).toEqual([]);
  });
});
