import { act } from "react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { useDialogClose } from "../../../src/views/main/common/useDialogClose";
import { closeRoot, container, openRoot, root } from "../render";

beforeEach(openRoot);
afterEach(closeRoot);

function Dialog({ onClose, busy }: { onClose: () => void; busy?: boolean }) {
  const onDown = useDialogClose(onClose, busy);
  return (
    <div className="back" onMouseDown={onDown}>
      <div className="box">
        <input />
      </div>
    </div>
  );
}

const press = (sel: string) =>
  act(() => {
    container.querySelector(sel)!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
  });

function escape(): KeyboardEvent {
  const e = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
  act(() => {
    container.querySelector("input")!.dispatchEvent(e);
  });
  return e;
}

test.each([
  ["a press on the backdrop", () => press(".back"), 1],
  ["a press inside the dialog", () => press(".box"), 0],
  ["Escape", () => void escape(), 1],
])("%s while idle closes %i time(s)", (_, act_, times) => {
  const onClose = vi.fn();
  act(() => root.render(<Dialog onClose={onClose} />));
  act_();
  expect(onClose).toHaveBeenCalledTimes(times);
});

test("while busy neither the backdrop nor Escape closes, and Escape still stays with the dialog", () => {
  const onClose = vi.fn();
  const below = vi.fn();
  window.addEventListener("keydown", below);
  try {
    act(() => root.render(<Dialog onClose={onClose} busy />));
    press(".back");
    escape();
    expect(onClose).not.toHaveBeenCalled();
    expect(below).not.toHaveBeenCalled();
    act(() => root.render(<Dialog onClose={onClose} busy={false} />));
    escape();
    expect(onClose).toHaveBeenCalledTimes(1);
  } finally {
    window.removeEventListener("keydown", below);
  }
});

test("the Escape listener goes with the dialog", () => {
  const onClose = vi.fn();
  act(() => root.render(<Dialog onClose={onClose} />));
  act(() => root.render(<></>));
  window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
  expect(onClose).not.toHaveBeenCalled();
});
