// @vitest-environment node
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { pathToFileURL } from "node:url";
import { afterAll, describe, expect, test } from "vitest";
import { ICON_WEIGHTS, trimIconDefs } from "../tools/iconWeights";

const require = createRequire(import.meta.url);
const defsDir = join(dirname(require.resolve("@phosphor-icons/react")), "defs");
const defs = (name: string) => readFileSync(join(defsDir, `${name}.es.js`), "utf8");

const scratch = mkdtempSync(join(tmpdir(), "icon-weights-"));
afterAll(() => rmSync(scratch, { recursive: true, force: true }));
let modules = 0;

/** Loads a defs module with a stand-in for React and gives back its Map. */
async function evaluate(code: string): Promise<Map<string, unknown>> {
  const body = code.replace(/^import \* as (\w+) from "react";$/m, 'const $1 = { createElement: (...a) => a, Fragment: "Fragment" };');
  const file = join(scratch, `defs-${++modules}.mjs`);
  writeFileSync(file, body);
  const mod = (await import(/* @vite-ignore */ pathToFileURL(file).href)) as { default: Map<string, unknown> };
  return mod.default;
}

describe("icon weights left in the bundle", () => {
  // A few real icons of the package: one path, two paths (duotone), and long ones.
  test.each(["Tag", "Star", "PushPin", "FolderSimple", "MagnifyingGlass", "X"])("%s keeps the drawn weights, the same drawings", async (name) => {
    const code = defs(name);
    const trimmed = trimIconDefs(code);
    expect(trimmed).not.toBeNull();
    const before = await evaluate(code);
    const after = await evaluate(trimmed!);
    expect([...after.keys()].sort()).toEqual([...ICON_WEIGHTS].sort());
    for (const w of ICON_WEIGHTS) expect(after.get(w)).toEqual(before.get(w));
    expect(trimmed!.length).toBeLessThan(code.length);
  });

  test.each([
    ["the last weight alone", ["thin"]],
    ["the first weight alone", ["bold"]],
    ["every weight", ["bold", "duotone", "fill", "light", "regular", "thin"]],
  ])("%s", async (_, keep) => {
    const after = await evaluate(trimIconDefs(defs("Tag"), keep)!);
    expect([...after.keys()].sort()).toEqual([...keep].sort());
  });

  test("every defs module of the package has the expected form", () => {
    const files = readdirSync(defsDir).filter((f) => f.endsWith(".es.js"));
    expect(files.length).toBeGreaterThan(100);
    const odd = files.filter((f) => trimIconDefs(readFileSync(join(defsDir, f), "utf8")) === null);
    expect(odd).toEqual([]);
  });

  test.each([
    ["another module", 'export default function f() { return 1; }\n'],
    ["a kept weight missing", defs("Tag").replace('"regular"', '"regularish"')],
  ])("%s is left as it is", (_, code) => {
    expect(trimIconDefs(code)).toBeNull();
  });

  test("the page asks only for weights that are kept", () => {
    const src = join(import.meta.dirname, "..", "src");
    const asked = new Set<string>();
    const walk = (dir: string) => {
      for (const e of readdirSync(dir, { withFileTypes: true })) {
        const p = join(dir, e.name);
        if (e.isDirectory()) walk(p);
        else if (/\.tsx?$/.test(e.name)) {
          const text = readFileSync(p, "utf8");
          // weight="x" and weight={c ? "x" : "y"}
          for (const m of text.matchAll(/weight=(?:"([a-z]+)"|\{([^}]*)\})/g)) {
            if (m[1]) asked.add(m[1]);
            else for (const q of m[2].matchAll(/"([a-z]+)"/g)) asked.add(q[1]);
          }
        }
      }
    };
    walk(src);
    expect(asked.size).toBeGreaterThan(0);
    expect([...asked].filter((w) => !ICON_WEIGHTS.includes(w))).toEqual([]);
  });
});
