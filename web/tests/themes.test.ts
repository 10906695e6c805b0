import { expect, test } from "vitest";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";

// Tests run from the web folder.
const css = readFileSync(resolve(process.cwd(), "src/styles/base.css"), "utf8");

function block(selector: string): Record<string, string> {
  const start = css.indexOf(selector + " {");
  expect(start, selector).toBeGreaterThanOrEqual(0);
  const body = css.slice(css.indexOf("{", start) + 1, css.indexOf("}", start));
  const out: Record<string, string> = {};
  for (const decl of body.split(";")) {
    const i = decl.indexOf(":");
    if (i > 0) out[decl.slice(0, i).trim()] = decl.slice(i + 1).trim();
  }
  return out;
}

test("gray is the root's own theme, so a missing or unknown theme shows gray", () => {
  expect(css).toContain(':root,\n:root[data-theme="gray"] {');
  expect(block(':root[data-theme="gray"]')["--bg"]).toBe("#37383c");
});

test("dark changes only the three backgrounds", () => {
  expect(block(':root[data-theme="dark"]')).toEqual({
    "--bg": "#18191c",
    "--bg-sidebar": "#1f2023",
    "--bg-box": "#26272a",
    "color-scheme": "dark",
  });
});

test("light overrides every theme token that gray defines", () => {
  const gray = Object.keys(block(':root[data-theme="gray"]')).filter((k) => k !== "--icon-invert");
  expect(Object.keys(block(':root[data-theme="light"]')).sort()).toEqual(gray.sort());
  expect(block(':root[data-theme="light"]')["color-scheme"]).toBe("light");
});
