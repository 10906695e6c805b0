// node --test bench/main-window/harness.test.mjs — which build a benchmark runs.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";
import { binFolder } from "./harness.mjs";

test("binFolder: a named folder is the one measured, never the release tree in its place", () => {
  const root = mkdtempSync(join(tmpdir(), "bin-folder-"));
  try {
    const folder = (name, files) => {
      const dir = join(root, name);
      mkdirSync(dir);
      for (const f of files) writeFileSync(join(dir, f), "");
      return dir;
    };
    const release = folder("release", ["marlun-studio", "marlun-genlib"]);
    const full = folder("full", ["marlun-studio", "marlun-genlib"]);
    // A copy of the program without its tools: the release tree has them, and
    // running it there would measure another build under this one's name.
    const partial = folder("partial", ["marlun-studio"]);
    const needs = ["marlun-studio", "marlun-genlib"];
    for (const [given, want] of [
      [full, { dir: full }],
      [partial, { dir: partial, missing: ["marlun-genlib"] }],
      [undefined, { dir: release }],
      [join(root, "absent"), { dir: join(root, "absent"), missing: needs }],
    ]) {
      assert.deepEqual(binFolder(given, needs, release), want, `given ${given}`);
    }
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});
