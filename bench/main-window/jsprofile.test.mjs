import { test } from "node:test";
import assert from "node:assert/strict";
import { byPhase, category, phaseTables, sampleMs } from "./jsprofile.mjs";

const place = (frame) => frame.file ?? null;
const js = (file) => ({ name: "f", file });
const builtIn = (name) => ({ name });

test("a sample's time is the median gap in a row, idle gaps left out", () => {
  // 0.3 ms apart, with a 40 ms pause where no script ran.
  const s = [0, 0.0003, 0.0006, 0.0009, 0.0409, 0.0412, 0.0415];
  assert.ok(Math.abs(sampleMs(s) - 0.3) < 1e-9);
  assert.equal(sampleMs([1]), 0);
  assert.equal(sampleMs([]), 0);
});

test("samples go to the module work, their own file or a built-in's caller", () => {
  const cases = [
    [[{ name: "parseModule" }, js("src/a.ts")], "module parse"],
    [[{ name: "moduleDeclarationInstantiation" }], "module link"],
    [[js("src/grid.tsx"), js("src/view.tsx")], "src/grid.tsx"],
    [[builtIn("appendChild"), builtIn("then"), js("node_modules/react-dom/x.js")], "appendChild (built-in) from node_modules/react-dom/x.js"],
    [[builtIn("")], "(anonymous) (built-in)"],
    [[], "(no frame)"],
  ];
  for (const [frames, want] of cases) assert.equal(category(frames, place), want, JSON.stringify(frames));
});

// A dump whose samples are 1 ms apart on the profiler's clock, each with the given frames.
const dump = (framesEach, startSec = 100) => ({
  traces: framesEach.map((frames, i) => ({ timestamp: startSec + i / 1000, frames })),
});

test("samples fall in the phase of their page time, the last sample at the dump's moment", () => {
  // Seven samples at page times 4..10 ms (the last one is at pageNow = 10).
  const d = dump([
    [js("src/a.ts")],
    [js("src/a.ts")],
    [{ name: "parseModule" }],
    [js("src/b.ts")],
    [js("src/b.ts")],
    [js("src/a.ts")],
    [js("src/late.ts")],
  ]);
  const phases = byPhase(d, 10, [["first", 5], ["second", 9]], place);
  assert.deepEqual(
    phases.map((p) => [p.name, p.wallMs, Math.round(p.scriptMs), p.byCategory.map(([c, ms]) => [c, Math.round(ms)])]),
    [
      ["first", 5, 2, [["src/a.ts", 2]]],
      ["second", 4, 4, [["src/b.ts", 2], ["module parse", 1], ["src/a.ts", 1]]],
    ],
  );
});

test("the tables average the runs' phases", () => {
  const run = (ms) => [{ name: "start", wallMs: 10 * ms, scriptMs: ms, byCategory: [["module parse", ms]] }];
  const text = phaseTables([run(2), run(4)]);
  assert.match(text, /^start: 30 ms, of which scripts 3 ms$/m);
  assert.match(text, /^\| 3\.0 \| module parse \|$/m);
});
