import { act } from "react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { CommentRow, ItemRow } from "../../../src/api/generated/commands";
import { setLanguage } from "../../../src/i18n";
import { defaultUiSettings } from "../../../src/settings/uiSettings";
import { annotationSave, drawnRect } from "../../../src/views/main/viewer/AnnotationLayer";
import Viewer from "../../../src/views/main/viewer/Viewer";
import { FakeBridge, removeBridge, settle } from "../../fakeBridge";
import { closeRoot, container, openRoot, root } from "../render";

describe("annotation rules", () => {
  test.each([
    [null, "  ", { kind: "none" }],
    [null, " look here ", { kind: "add", text: "look here" }],
    [{ id: 3, text: "old" }, "old", { kind: "none" }],
    [{ id: 3, text: "old" }, "new", { kind: "update", id: 3, text: "new" }],
    [{ id: 3, text: "old" }, "   ", { kind: "delete", id: 3 }],
  ])("existing %j with text %j", (existing, text, want) => {
    expect(annotationSave(existing, text)).toEqual(want);
  });

  test("a drag smaller than 6 screen pixels on a side draws nothing", () => {
    const box = { w: 1000, h: 1000 };
    expect(drawnRect(0.1, 0.1, 0.104, 0.104, box)).toBeNull();
    expect(drawnRect(0.1, 0.1, 0.2, 0.104, box)).toBeNull();
    const r = drawnRect(0.3, 0.4, 0.1, 0.1, box)!;
    [0.1, 0.1, 0.2, 0.3].forEach((v, i) => expect(r[i]).toBeCloseTo(v));
    expect(drawnRect(-0.5, 0.5, 0.5, 2, box)).toEqual([0, 0.5, 0.5, 0.5]);
  });
});

describe("annotate mode", () => {
  let bridge: FakeBridge;
  let comments: CommentRow[];
  const item: ItemRow = {
    id: 9,
    folderId: 1,
    path: "/p/9.jpg",
    name: "9.jpg",
    ext: "jpg",
    size: 1,
    mtimeMs: 1,
    width: 4000,
    height: 3000,
    rating: 0,
    fileId: "",
    missing: false,
    addedAtMs: 0,
    trashed: false,
  };

  beforeEach(async () => {
    setLanguage("en");
    comments = [{ id: 5, text: "old note", rect: [0.5, 0.5, 0.2, 0.2], createdMs: 0 }];
    bridge = new FakeBridge();
    bridge.install();
    bridge
      .on("list_libraries", () => [])
      .on("list_comments", () => comments)
      .on("add_comment", () => 6)
      .on("update_comment", () => null)
      .on("delete_comment", () => null);
    openRoot();
    await act(async () => {
      root.render(
        <Viewer
          item={item}
          index={0}
          count={1}
          prev={null}
          next={null}
          onPrev={vi.fn()}
          onNext={vi.fn()}
          onClose={vi.fn()}
          notedIds={new Set()}
          settings={defaultUiSettings()}
          toast={vi.fn()}
        />,
      );
      await settle(20);
    });
  });

  afterEach(() => {
    closeRoot();
    removeBridge();
  });

  const annotateButton = () => container.querySelector<HTMLButtonElement>('button[title^="Annotate"]')!;
  const layer = () => container.querySelector<HTMLElement>(".anno-layer")!;
  const pointer = (el: Element, type: string, x: number, y: number) =>
    act(() => {
      el.dispatchEvent(new PointerEvent(type, { bubbles: true, button: 0, clientX: x, clientY: y }));
    });

  // With no stage size the picture is drawn at the smallest scale: 200 × 150.
  test("the badge counts the comments; a 4 × 4 drag creates nothing; a larger one opens the editor and saves", async () => {
    expect(annotateButton().textContent).toBe("1");
    act(() => annotateButton().click());
    pointer(layer(), "pointerdown", 10, 10);
    pointer(layer(), "pointermove", 14, 14);
    pointer(layer(), "pointerup", 14, 14);
    expect(container.querySelector(".anno-editor")).toBeNull();
    pointer(layer(), "pointerdown", 20, 30);
    pointer(layer(), "pointermove", 60, 60);
    pointer(layer(), "pointerup", 60, 60);
    const text = container.querySelector<HTMLTextAreaElement>(".anno-text")!;
    act(() => {
      Reflect.set(HTMLTextAreaElement.prototype, "value", "a bird", text);
      text.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(async () => {
      text.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
      await settle(20);
    });
    const args = bridge.named("add_comment")[0].args;
    expect(args.itemId).toBe(9);
    expect(args.text).toBe("a bird");
    const rect = args.rect as number[];
    [0.1, 0.2, 0.2, 0.2].forEach((v, i) => expect(rect[i]).toBeCloseTo(v));
    // Reread after the change.
    expect(bridge.named("list_comments").length).toBeGreaterThanOrEqual(2);
  });

  test("emptying an existing note and saving deletes it; a move saves the new place", async () => {
    act(() => annotateButton().click());
    const region = container.querySelector(".anno-region")!;
    pointer(region, "pointerdown", 120, 80);
    pointer(layer(), "pointerup", 121, 80);
    const text = container.querySelector<HTMLTextAreaElement>(".anno-text")!;
    expect(text.value).toBe("old note");
    act(() => {
      Reflect.set(HTMLTextAreaElement.prototype, "value", "", text);
      text.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(async () => {
      container.querySelector<HTMLButtonElement>(".anno-editor .btn.primary")!.click();
      await settle(20);
    });
    expect(bridge.named("delete_comment")[0].args).toMatchObject({ id: 5 });

    pointer(container.querySelector(".anno-region")!, "pointerdown", 120, 80);
    pointer(layer(), "pointermove", 140, 80);
    await act(async () => {
      layer().dispatchEvent(new PointerEvent("pointerup", { bubbles: true, clientX: 140, clientY: 80 }));
      await settle(20);
    });
    const moved = bridge.named("update_comment")[0].args;
    expect(moved.text).toBe("old note");
    expect((moved.rect as number[])[0]).toBeCloseTo(0.6);
  });
});
