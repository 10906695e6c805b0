import { act } from "react";
import { afterEach, beforeEach, describe, expect, test } from "vitest";
import { tables } from "../../../src/i18n/texts";
import { createTranslator } from "../../../src/i18n/translator";
import NotificationCentre from "../../../src/views/main/notices/NotificationCentre";
import { NoticeStore, looksLikeFailure, noticeAge, noticeText } from "../../../src/views/main/model/notices";
import Toasts from "../../../src/views/main/notices/Toasts";
import { ToastQueue } from "../../../src/views/main/model/toasts";
import { closeRoot, container, openRoot, root } from "../render";

let clock = 1_000_000;
const origins = new Map<string, { key: string; params: Record<string, unknown> | undefined }>();
const newStore = () => new NoticeStore({ now: () => clock, originOf: (t) => origins.get(t) });

beforeEach(() => {
  localStorage.setItem("marlun-quarn.ui.v1", JSON.stringify({ lang: "en" }));
  clock = 1_000_000;
  origins.clear();
});
afterEach(() => localStorage.clear());

describe("notice store", () => {
  test("a 101st notice pushes out the oldest; blank texts are ignored", () => {
    const s = newStore();
    for (let i = 1; i <= 101; i++) s.add(`n${i}`);
    s.add("   ");
    const list = s.getSnapshot().notices;
    expect(list).toHaveLength(100);
    expect([list[0].text, list[99].text]).toEqual(["n101", "n2"]);
  });

  test("after a restart the notices are back, without their actions, ids counting on", () => {
    const s = newStore();
    origins.set("Path copied", { key: "app.pathCopied", params: undefined });
    s.add("Path copied", { label: "View", run: () => {} });
    const again = newStore();
    const [n] = again.getSnapshot().notices;
    expect(n).toEqual({ id: 1, text: "Path copied", at: 1_000_000, error: false, key: "app.pathCopied" });
    again.add("next");
    expect(again.getSnapshot().notices[0].id).toBe(2);
  });

  test("unread counts notices newer than seen; mark seen, remove and clear all", () => {
    const s = newStore();
    s.add("a");
    clock += 10;
    s.add("b");
    expect(s.getSnapshot().unread).toBe(2);
    s.markSeen();
    expect(s.getSnapshot().unread).toBe(0);
    clock += 10;
    s.add("c");
    expect(newStore().getSnapshot().unread).toBe(1);
    s.remove(s.getSnapshot().notices[0].id);
    expect(s.getSnapshot().notices.map((n) => n.text)).toEqual(["b", "a"]);
    clock += 5;
    s.clearAll();
    expect([s.getSnapshot().notices.length, s.getSnapshot().seen]).toEqual([0, clock]);
  });

  test.each([
    ["Could not save the note: disk full", true],
    ["Scan error: x", true],
    ["Upload FAILED", true],
    ["Can't reach it", true],
    ["Không thể mở file", true],
    ["Tải lên thất bại", true],
    ["Lỗi quét: x", true],
    ["Path copied", false],
    ["errorless words like terror stay quiet", false],
    ["Refreshing thumbnails", false],
  ])("%j reads as failure: %s", (text, err) => {
    expect(looksLikeFailure(text)).toBe(err);
  });

  test("a notice with a known key follows the language; others stay as stored", () => {
    const vi = createTranslator(tables, "vi").translate;
    const known = (k: string) => k in tables.en;
    expect(noticeText({ id: 1, text: "Path copied", at: 0, error: false, key: "app.pathCopied" }, vi, known)).toBe("Đã chép đường dẫn");
    expect(noticeText({ id: 2, text: "plugin says hi", at: 0, error: false }, vi, known)).toBe("plugin says hi");
    expect(noticeText({ id: 3, text: "old", at: 0, error: false, key: "gone.key" }, vi, known)).toBe("old");
  });

  test("ages", () => {
    const en = createTranslator(tables, "en").translate;
    const now = new Date(2026, 11, 17, 12, 0, 0).getTime();
    expect(noticeAge(now - 59_000, now, en)).toBe("Just now");
    expect(noticeAge(now - 61_000 * 5, now, en)).toBe("5 min ago");
    expect(noticeAge(now - 3_600_000 * 2 - 5, now, en)).toBe("2 h ago");
    expect(noticeAge(new Date(2026, 0, 5, 9).getTime(), now, en)).toBe("2026/01/05");
  });
});

describe("views", () => {
  beforeEach(openRoot);
  afterEach(closeRoot);

  test("each shown toast is recorded with its action; the action button dismisses and runs", () => {
    const s = newStore();
    const q = new ToastQueue({ set: () => 0, clear: () => {} }, s.add);
    const ran: string[] = [];
    q.show("Saved");
    q.show("Moved", { label: "View", run: () => ran.push("view") });
    expect(s.getSnapshot().notices.map((n) => [n.text, n.action?.label])).toEqual([["Moved", "View"], ["Saved", undefined]]);
    const dismissed: number[] = [];
    act(() => root.render(<Toasts toasts={q.getSnapshot()} onDismiss={(id) => dismissed.push(id)} />));
    expect(container.querySelectorAll(".toast")).toHaveLength(2);
    act(() => container.querySelector<HTMLButtonElement>(".toast-action")!.click());
    expect([dismissed, ran]).toEqual([[2], ["view"]]);
  });

  test("the centre lists, removes, clears, marks seen and closes on Escape", () => {
    const s = newStore();
    s.add("Could not sort: x");
    clock += 1;
    s.add("Path copied");
    let closed = 0;
    act(() => root.render(<NotificationCentre store={s} onClose={() => closed++} now={() => clock} />));
    expect(s.getSnapshot().unread).toBe(0);
    const rows = container.querySelectorAll(".nc-row");
    expect([...rows].map((r) => r.classList.contains("nc-error"))).toEqual([false, true]);
    act(() => container.querySelector<HTMLButtonElement>(".nc-remove")!.click());
    expect(container.querySelectorAll(".nc-row")).toHaveLength(1);
    const clear = container.querySelector<HTMLButtonElement>(".nc-head button")!;
    act(() => clear.click());
    expect(container.querySelector(".nc-empty")).not.toBeNull();
    expect(clear.disabled).toBe(true);
    act(() => {
      document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    });
    expect(closed).toBe(1);
  });

  test("a press outside closes the centre, a press on the bell or inside does not", () => {
    const s = newStore();
    const bell = document.createElement("button");
    document.body.appendChild(bell);
    let closed = 0;
    act(() => root.render(<NotificationCentre store={s} onClose={() => closed++} bellRef={{ current: bell }} />));
    const press = (el: Element) =>
      act(() => {
        el.dispatchEvent(new MouseEvent("pointerdown", { bubbles: true }));
      });
    press(bell);
    press(container.querySelector(".nc-head")!);
    expect(closed).toBe(0);
    press(document.body);
    expect(closed).toBe(1);
    bell.remove();
  });
});
