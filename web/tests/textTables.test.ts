// @vitest-environment node
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { afterAll, describe, expect, test } from "vitest";
import { textsAsJson } from "../tools/textTables";
import { textGroups } from "../src/i18n/texts";

const textsDir = join(import.meta.dirname, "../src/i18n/texts");
const namespaces = readdirSync(textsDir).filter((f) => f.endsWith(".ts") && f !== "define.ts" && f !== "index.ts");

const scratch = mkdtempSync(join(tmpdir(), "text-tables-"));
afterAll(() => rmSync(scratch, { recursive: true, force: true }));
let modules = 0;

async function evaluate(code: string): Promise<unknown> {
  const file = join(scratch, `texts-${++modules}.mjs`);
  writeFileSync(file, code);
  return ((await import(/* @vite-ignore */ pathToFileURL(file).href)) as { default: unknown }).default;
}

describe("text tables bundled as JSON", () => {
  test("every namespace module has the form, and its bundled tables are its own", async () => {
    const sources = await Promise.all(namespaces.map((f) => import(/* @vite-ignore */ pathToFileURL(join(textsDir, f)).href)));
    expect(namespaces.length).toBe(textGroups.length);
    for (const [i, f] of namespaces.entries()) {
      const out = textsAsJson(readFileSync(join(textsDir, f), "utf8"));
      expect(out, f).not.toBeNull();
      expect(await evaluate(out!), f).toEqual((sources[i] as { default: unknown }).default);
    }
  });

  const head = 'import { defineTexts } from "./define";\n\nexport default defineTexts(';
  test.each([
    ["quotes, backslashes, line breaks and placeholders", `${head}{ "a.b": "say \\"hi\\" \\\\ {n}\\nnext", "a.c": \`tick\` }, { "a.b": "chào \\u00e0", "a.c": "x" + "y" });`, { en: { "a.b": 'say "hi" \\ {n}\nnext', "a.c": "tick" }, vi: { "a.b": "chào à", "a.c": "xy" } }],
    ["empty tables", `${head}{}, {});`, { en: {}, vi: {} }],
  ])("%s come through as they were", async (_, code, want) => {
    const out = textsAsJson(code);
    expect(out).not.toBeNull();
    expect(await evaluate(out!)).toEqual(want);
  });

  test.each([
    ["another import", `import { x } from "./other";\n${head}{}, {});`],
    ["no defineTexts call", 'import { defineTexts } from "./define";\nexport default { en: {}, vi: {} };'],
    ["a value that is not text", `${head}{ "a": 1 }, { "a": "x" });`],
    ["a call that reads another name", `${head}{ "a": missing }, { "a": "x" });`],
    ["type syntax", `${head}{ "a": "x" as string }, { "a": "x" });`],
    ["code after the call", `${head}{ "a": "x" }, { "a": "x" });\nexport const more = 1;`],
  ])("%s is left for the bundler as it is", (_, code) => {
    expect(textsAsJson(code)).toBeNull();
  });
});
