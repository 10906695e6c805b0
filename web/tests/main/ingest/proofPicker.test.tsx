import { act } from "react";
import { afterEach, beforeEach, describe, expect, test } from "vitest";
import { setLanguage } from "../../../src/i18n";
import ProofPicker, { pickAdvice } from "../../../src/views/main/ingest/ProofPicker";
import { closeRoot, container, openRoot, root } from "../render";

beforeEach(() => {
  setLanguage("en");
  openRoot();
});
afterEach(closeRoot);
const flush = () => act(async () => await new Promise((r) => setTimeout(r, 0)));

describe("the proof picker", () => {
  test.each([
    [0, "ig.pickAdvice", false],
    [19, "ig.pickFew", true],
    [20, "ig.pickGood", false],
    [30, "ig.pickGood", false],
    [31, "ig.pickMany", true],
  ])("%d picked: %s, highlighted %s", (n, key, warn) => {
    expect(pickAdvice(n)).toMatchObject({ key, warn });
  });

  test("click, shift-click a range, pick rated adds to the picks; the picked paths become ids for the link dialog", async () => {
    const thumbs = Array.from({ length: 6 }, (_, i) => ({ root: "/media/c", rel: `r${i}`, name: `n${i}.jpg`, url: `u${i}`, path: `/p/n${i}.jpg`, stars: i === 5 ? 3 : 0, timeMs: i }));
    const asked: string[][] = [];
    const picked: [number[], string][] = [];
    act(() =>
      root.render(
        <ProofPicker
          show="Lan & Minh"
          thumbs={thumbs}
          copying
          libraryIds={(paths) => {
            asked.push(paths);
            return Promise.resolve([11, 12]);
          }}
          notice={() => {}}
          onPicked={(ids, show) => picked.push([ids, show])}
          onClose={() => {}}
        />,
      ),
    );
    const cells = [...container.querySelectorAll<HTMLButtonElement>(".ig-pick")];
    act(() => cells[1].click());
    act(() => {
      cells[3].dispatchEvent(new MouseEvent("click", { bubbles: true, shiftKey: true }));
    });
    expect(container.querySelector("[data-testid=ig-pick-count]")?.textContent).toBe("3 of 6 picked");
    expect(container.textContent).toContain("Still copying: new photos keep appearing here.");
    const make = [...container.querySelectorAll("button")].find((b) => b.textContent === "Create Proof link…")!;
    act(() => make.click());
    await flush();
    expect(asked).toEqual([["/p/n1.jpg", "/p/n2.jpg", "/p/n3.jpg"]]);
    expect(picked).toEqual([[[11, 12], "Lan & Minh"]]);
    const rated = [...container.querySelectorAll("button")].find((b) => b.textContent === "Pick rated (1)")!;
    // The rated photos join the picks made by hand; none of those is dropped.
    act(() => rated.click());
    expect(container.querySelector("[data-testid=ig-pick-count]")?.textContent).toBe("4 of 6 picked");
    expect(cells.map((c) => c.getAttribute("aria-pressed"))).toEqual(["false", "true", "true", "true", "false", "true"]);
    act(() => rated.click());
    expect(container.querySelector("[data-testid=ig-pick-count]")?.textContent).toBe("4 of 6 picked");
  });
});
