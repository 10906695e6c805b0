import { act, useRef } from "react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { usePressOutside } from "../../../src/views/main/common/usePressOutside";
import { closeRoot, container, openRoot, root } from "../render";

beforeEach(openRoot);
afterEach(closeRoot);

function Menu({ active, onOutside }: { active: boolean; onOutside: () => void }) {
  const box = useRef<HTMLDivElement>(null);
  const anchor = useRef<HTMLButtonElement>(null);
  usePressOutside(active, [box, anchor], onOutside);
  return (
    <>
      <button className="anchor" ref={anchor}>
        <span className="inner" />
      </button>
      <div className="box" ref={box}>
        <input />
      </div>
      <div className="elsewhere" />
    </>
  );
}

const press = (sel: string) =>
  act(() => {
    container.querySelector(sel)!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
  });

test.each([
  [".elsewhere", 1],
  [".box", 0],
  ["input", 0],
  [".anchor", 0],
  [".inner", 0],
])("a press on %s while open counts %i time(s)", (sel, times) => {
  const onOutside = vi.fn();
  act(() => root.render(<Menu active onOutside={onOutside} />));
  press(sel);
  expect(onOutside).toHaveBeenCalledTimes(times);
});

test("closed, nothing listens; the newest callback is the one called", () => {
  const first = vi.fn();
  const second = vi.fn();
  act(() => root.render(<Menu active={false} onOutside={first} />));
  press(".elsewhere");
  expect(first).not.toHaveBeenCalled();
  act(() => root.render(<Menu active onOutside={first} />));
  act(() => root.render(<Menu active onOutside={second} />));
  press(".elsewhere");
  expect(first).not.toHaveBeenCalled();
  expect(second).toHaveBeenCalledTimes(1);
  act(() => root.render(<></>));
  window.dispatchEvent(new MouseEvent("mousedown"));
  expect(second).toHaveBeenCalledTimes(1);
});
