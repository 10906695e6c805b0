// Every text the views name by a literal key exists in the tables: a key the
// tables lack shows on screen as the bare key, which no parity check sees.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, test } from "vitest";
import { tables } from "../src/i18n/texts";

const SRC = join(__dirname, "..", "src");
const KEY_CALL = /\b(?:t|translate)\(\s*"([A-Za-z]+\.[A-Za-z0-9_.]+)"/g;

function usedKeys(): Map<string, string> {
  const used = new Map<string, string>();
  const files = readdirSync(SRC, { recursive: true, encoding: "utf8" }).filter(
    (f) => /\.tsx?$/.test(f) && !f.split(/[\\/]/).includes("texts"),
  );
  for (const f of files)
    for (const m of readFileSync(join(SRC, f), "utf8").matchAll(KEY_CALL)) if (!used.has(m[1])) used.set(m[1], f);
  return used;
}

describe("texts used by the views", () => {
  test("the scan finds the literal keys of a known view", () => {
    // Guards the scan itself: a pattern that matched nothing would pass below.
    const used = usedKeys();
    expect(used.get("m.reveal")).toMatch(/itemMenu\.ts$/);
    expect(used.get("ig.burstFound")).toMatch(/IngestPanel\.tsx$/);
  });

  test("every literal key is in both languages", () => {
    const missing = [...usedKeys()]
      .filter(([k]) => !(k in tables.en) || !(k in tables.vi))
      .map(([k, f]) => `${k} (${f})`);
    expect(missing).toEqual([]);
  });
});
