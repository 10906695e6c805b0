// Every text the views name by a literal key exists in the tables: a key the
// tables lack shows on screen as the bare key, which no parity check sees.
import { describe, expect, test } from "vitest";
import { tables } from "../src/i18n/texts";
import { viewSources } from "./viewSources";

// The whole first argument: `t("ai.r." + reason)` builds its keys at run time.
const KEY_CALL = /\b(?:t|translate)\(\s*"([A-Za-z]+\.[A-Za-z0-9_.]+)"\s*[,)]/g;

function usedKeys(): Map<string, string> {
  const used = new Map<string, string>();
  for (const [f, text] of viewSources()) for (const m of text.matchAll(KEY_CALL)) if (!used.has(m[1])) used.set(m[1], f);
  return used;
}

describe("texts used by the views", () => {
  test("the scan finds the literal keys of a known view", () => {
    // Guards the scan itself: a pattern that matched nothing would pass below.
    const used = usedKeys();
    expect(used.get("m.openWith")).toMatch(/itemMenu\.ts$/);
    expect(used.get("ig.burstFound")).toMatch(/IngestPanel\.tsx$/);
  });

  test("every literal key is in both languages", () => {
    const missing = [...usedKeys()]
      .filter(([k]) => !(k in tables.en) || !(k in tables.vi))
      .map(([k, f]) => `${k} (${f})`);
    expect(missing).toEqual([]);
  });
});
