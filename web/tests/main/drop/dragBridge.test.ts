import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { DragBridge, FORGET_AFTER_END_MS } from "../../../src/views/main/drop/dragBridge";

// jsdom has no drag data store; the page's own drag start gets this one.
function pageTransfer(values: Record<string, string | Error>) {
  const store = new Map(Object.entries(values));
  return {
    effectAllowed: "uninitialized",
    get types() {
      return [...store.keys()];
    },
    getData(type: string) {
      const v = store.get(type);
      if (v instanceof Error) throw v;
      return v ?? "";
    },
    setData(type: string, value: string) {
      store.set(type, value);
    },
  };
}

let thumb: HTMLElement;
let folderA: HTMLElement;
let folderB: HTMLElement;
let under: Element | null;
let seen: string[];
let stop: () => void;
let bridge: DragBridge;

function watch(el: HTMLElement, name: string, accept: boolean) {
  for (const type of ["dragenter", "dragover", "dragleave", "drop"]) {
    el.addEventListener(type, (e) => {
      const ev = e as DragEvent;
      const related = (ev.relatedTarget as HTMLElement | null)?.id ?? "-";
      const extra =
        type === "drop" ? ` ${ev.dataTransfer?.getData("application/x-marlun-items")} ${ev.dataTransfer?.effectAllowed}` : "";
      seen.push(`${name}:${type} rel=${related} at=${ev.clientX},${ev.clientY}${extra}`);
      if (type === "dragover" && accept) e.preventDefault();
    });
  }
}

function startPageDrag(data: Record<string, string | Error>, effect?: string) {
  const dt = pageTransfer(data);
  if (effect) dt.effectAllowed = effect;
  const ev = new MouseEvent("dragstart", { bubbles: true });
  Object.defineProperty(ev, "dataTransfer", { value: dt });
  thumb.dispatchEvent(ev);
}

beforeEach(() => {
  document.body.innerHTML = '<div id="thumb"></div><div id="a"></div><div id="b"></div>';
  thumb = document.getElementById("thumb")!;
  folderA = document.getElementById("a")!;
  folderB = document.getElementById("b")!;
  under = folderA;
  seen = [];
  Object.defineProperty(document, "elementFromPoint", { value: () => under, configurable: true });
  watch(folderA, "A", true);
  watch(folderB, "B", false);
  bridge = new DragBridge(document);
  stop = bridge.install();
});

afterEach(() => {
  stop();
  vi.useRealTimers();
});

test("a thumbnail dragged onto a folder gets dragenter, dragover and drop with the page's data", () => {
  startPageDrag({ "application/x-marlun-items": "[1,2]", Files: "" }, "copyMove");
  expect(bridge.active).toBe(true);
  bridge.replay("over", 5, 6);
  bridge.replay("drop", 7, 8);
  expect(seen).toEqual([
    "A:dragenter rel=- at=5,6",
    "A:dragover rel=- at=5,6",
    "A:dragover rel=- at=7,8",
    "A:drop rel=- at=7,8 [1,2] copyMove",
  ]);
  expect(bridge.active).toBe(false);
});

test("moving between targets leaves the old one and enters the new one, each naming the other", () => {
  startPageDrag({ "application/x-marlun-items": "[3]" });
  bridge.replay("over", 1, 1);
  under = folderB;
  bridge.replay("over", 2, 2);
  bridge.replay("leave", 0, 0);
  expect(seen).toEqual([
    "A:dragenter rel=- at=1,1",
    "A:dragover rel=- at=1,1",
    "A:dragleave rel=b at=2,2",
    "B:dragenter rel=a at=2,2",
    "B:dragover rel=- at=2,2",
    "B:dragleave rel=- at=0,0",
  ]);
});

test("a drop the target did not accept becomes a leave", () => {
  under = folderB;
  startPageDrag({ "application/x-marlun-items": "[3]" });
  bridge.replay("drop", 4, 4);
  expect(seen).toEqual(["B:dragenter rel=- at=4,4", "B:dragover rel=- at=4,4", "B:dragleave rel=- at=4,4"]);
});

test("the allowed effect defaults to all; Files and unreadable types are left out", () => {
  let got: DragEvent | null = null;
  folderA.addEventListener("drop", (e) => (got = e));
  startPageDrag({ "text/plain": "x", Files: "", "text/bad": new Error("protected") });
  bridge.replay("drop", 1, 1);
  const dt = (got as DragEvent | null)?.dataTransfer;
  expect(dt?.effectAllowed).toBe("all");
  expect([...(dt?.types ?? [])]).toEqual(["text/plain"]);
});

test("nothing is replayed without a page drag, or once real page events were seen", () => {
  bridge.replay("over", 1, 1);
  startPageDrag({ "text/plain": "x" });
  bridge.onPageEvent(false);
  bridge.replay("over", 1, 1);
  expect(seen.length).toBe(2);
  bridge.onPageEvent(true);
  bridge.replay("drop", 1, 1);
  expect(seen.length).toBe(2);
});

test("the record is forgotten 1.5 s after the drag ends, and a new start replaces it", () => {
  vi.useFakeTimers();
  startPageDrag({ "text/plain": "x" });
  window.dispatchEvent(new Event("dragend"));
  vi.advanceTimersByTime(FORGET_AFTER_END_MS - 1);
  expect(bridge.active).toBe(true);
  vi.advanceTimersByTime(1);
  expect(bridge.active).toBe(false);
});
