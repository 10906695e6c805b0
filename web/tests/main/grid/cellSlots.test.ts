import { expect, test } from "vitest";
import { CellSlots } from "../../../src/views/main/grid/cellSlots";

// Each case: the ids shown frame after frame, and the slots each frame must give them.
const cases: { name: string; frames: number[][]; slots: number[][] }[] = [
  { name: "the first frame numbers its cells", frames: [[7, 8, 9]], slots: [[0, 1, 2]] },
  { name: "rows still shown keep their slots", frames: [[1, 2, 3], [2, 3, 4]], slots: [[0, 1, 2], [1, 2, 0]] },
  { name: "a frame of new rows takes the old slots, not new ones", frames: [[1, 2, 3], [10, 11, 12]], slots: [[0, 1, 2], [0, 1, 2]] },
  { name: "more rows than slots make new slots after the free ones", frames: [[1, 2], [5, 2, 6, 7]], slots: [[0, 1], [0, 1, 2, 3]] },
  { name: "fewer rows leave slots free for later", frames: [[1, 2, 3, 4], [4], [4, 9, 8]], slots: [[0, 1, 2, 3], [3], [3, 0, 1]] },
  { name: "an id given twice gets two slots", frames: [[1, 2], [2, 2, 3]], slots: [[0, 1], [1, 0, 2]] },
  { name: "an empty frame forgets every row", frames: [[1, 2], [], [2, 1]], slots: [[0, 1], [], [0, 1]] },
];

test.each(cases)("$name", ({ frames, slots }) => {
  const s = new CellSlots();
  expect(frames.map((ids) => s.assign(ids))).toEqual(slots);
});

test("a long fast scroll keeps to as many slots as a frame shows", () => {
  const s = new CellSlots();
  const seen = new Set<number>();
  for (let f = 0; f < 500; f++) {
    const n = 30 + (f % 7);
    const ids = Array.from({ length: n }, (_, k) => f * 1000 + k);
    const got = s.assign(ids);
    expect(new Set(got).size).toBe(n);
    got.forEach((slot) => seen.add(slot));
  }
  expect(Math.max(...seen)).toBe(35);
});
