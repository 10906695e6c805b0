// The shared look the sheets promise each other: the stacking layers, the
// motion and the rules that follow the width of the window or of a container.
// Read from the sheets themselves, with their custom properties resolved
// against the page-wide tokens.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, test } from "vitest";

interface Rule {
  /** The at-rule preludes around the rule, outermost first ("@container (max-width: 600px)"). */
  at: string[];
  selectors: string[];
  decls: Record<string, string>;
}

const read = (rel: string) => readFileSync(resolve(process.cwd(), "src", rel), "utf8");

/** The style rules of a sheet, nested at-rules kept as their preludes. Enough for this project's sheets. */
function rules(text: string): Rule[] {
  const src = text.replace(/\/\*[\s\S]*?\*\//g, "");
  const out: Rule[] = [];
  const walk = (from: number, at: string[]): number => {
    let i = from;
    let head = "";
    while (i < src.length) {
      const c = src[i];
      if (c === "}") return i + 1;
      if (c === "{") {
        const prelude = head.trim();
        head = "";
        if (prelude.startsWith("@")) {
          i = walk(i + 1, [...at, prelude.replace(/\s+/g, " ")]);
          continue;
        }
        const end = src.indexOf("}", i);
        const decls: Record<string, string> = {};
        for (const d of src.slice(i + 1, end).split(";")) {
          const k = d.indexOf(":");
          if (k > 0) decls[d.slice(0, k).trim()] = d.slice(k + 1).trim().replace(/\s+/g, " ");
        }
        out.push({ at, selectors: prelude.split(",").map((s) => s.trim().replace(/\s+/g, " ")), decls });
        i = end + 1;
        continue;
      }
      head += c;
      i++;
    }
    return i;
  };
  walk(0, []);
  return out;
}

const tokens = (() => {
  const base = rules(read("styles/base.css"));
  const out: Record<string, string> = {};
  for (const r of base) if (r.at.length === 0 && r.selectors.includes(":root")) Object.assign(out, r.decls);
  return out;
})();
const value = (v: string | undefined): string | undefined => v?.replace(/var\((--[\w-]+)\)/g, (_, name: string) => tokens[name] ?? `var(${name})`);

/** The declaration as the rules outside any at-rule give it, custom properties resolved. */
function declared(sheet: string, selector: string, prop: string, at: string[] = []): string | undefined {
  let found: string | undefined;
  for (const r of rules(read(sheet)))
    if (r.selectors.includes(selector) && JSON.stringify(r.at) === JSON.stringify(at) && prop in r.decls) found = r.decls[prop];
  return value(found);
}

describe("stacking layers", () => {
  test.each([
    ["the toasts", "views/main/notices/toasts.css", ".toasts", "60"],
    ["the notification centre", "views/main/notices/toasts.css", ".nc", "1200"],
    ["the drop-import overlay", "views/main/drop/drop.css", ".drop-overlay", "200"],
    ["the drop-import progress", "views/main/drop/drop.css", ".drop-copybar", "40"],
    ["the inspector's tag panel", "views/main/inspector/inspector.css", ".ins-tagpop", "2600"],
    ["the grid's hover preview", "views/main/grid/ItemGrid.css", ".ig-zoom-preview", "200"],
    ["the scan status bar", "views/main/picker/picker.css", ".scan-bar", "30"],
    ["the cloud-drive upload strip", "views/main/drive/drive.css", ".drive-strip", "31"],
    ["the toolbar", "styles/base.css", ".toolbar", "20"],
    ["the dialog backdrop", "styles/shortcut.css", ".modal-back", "2500"],
    ["the context menu", "styles/shortcut.css", ".ctx-menu", "3000"],
  ])("%s", (_, sheet, selector, z) => {
    expect(declared(sheet, selector, "z-index")).toBe(z);
  });

  test("the scan bar stacks where it stands in the page", () => {
    expect(declared("views/main/picker/picker.css", ".scan-bar", "position")).toBe("relative");
  });
});

describe("motion", () => {
  test("the hover preview fades in with gh-in", () => {
    expect(declared("views/main/grid/ItemGrid.css", ".ig-zoom-preview", "animation")).toBe("gh-in 0.15s ease-out");
    expect(declared("styles/main.css", "from", "opacity", ["@keyframes gh-in"])).toBe("0");
    expect(declared("styles/main.css", "to", "opacity", ["@keyframes gh-in"])).toBe("1");
  });

  test("the indeterminate scan bar is a 30% bar moving with scanbar-move from -30% to 100%", () => {
    const bar = ".scan-bar-track.indeterminate::after";
    expect(declared("views/main/picker/picker.css", bar, "animation")).toBe("scanbar-move 1.1s ease-in-out infinite");
    expect(declared("views/main/picker/picker.css", bar, "width")).toBe("30%");
    expect(declared("styles/main.css", "from", "left", ["@keyframes scanbar-move"])).toBe("-30%");
    expect(declared("styles/main.css", "to", "left", ["@keyframes scanbar-move"])).toBe("100%");
    expect(declared("views/main/picker/picker.css", ".scan-bar-fill", "transition")).toBe("width 0.2s");
  });
});

/** What a width rule gives at a width: the rules in sheet order, each applying while its conditions hold. */
function atWidth(sheet: string, selector: string, prop: string, width: { container: number; window: number }): string | undefined {
  const holds = (at: string) => {
    const m = /^@(container|media)(?: [\w-]+)? \(max-width: (\d+)px\)$/.exec(at);
    if (!m) throw new Error(`unexpected condition ${at}`);
    return (m[1] === "container" ? width.container : width.window) <= Number(m[2]);
  };
  let got: string | undefined;
  for (const r of rules(read(sheet))) if (r.selectors.includes(selector) && prop in r.decls && r.at.every(holds)) got = r.decls[prop];
  return value(got);
}

describe("widths", () => {
  test("the toolbar is a size container", () => {
    expect(declared("styles/base.css", ".toolbar", "container-type")).toBe("inline-size");
  });

  test.each([
    [1700, "220px", "flex"],
    [1600, "200px", "flex"],
    [1000, "200px", "flex"],
    [800, "180px", "flex"],
    [700, "180px", "flex"],
    [600, "160px", "flex"],
    [561, "160px", "flex"],
    [560, "160px", "none"],
    [400, "160px", "none"],
  ])("a toolbar %d px wide: search field %s, zoom slider display %s", (w, search, zoom) => {
    const at = { container: w, window: 2000 };
    expect(atWidth("views/main/toolbar/Toolbar.css", ".tb-search-input", "width", at)).toBe(search);
    expect(atWidth("views/main/toolbar/Toolbar.css", ".tb-zoom", "display", at)).toBe(zoom);
  });

  test.each([
    [1440, 900, "1fr 1fr"],
    [1101, 641, "1fr 1fr"],
    [1100, 900, "1fr"],
    [1440, 640, "1fr"],
    [900, 500, "1fr"],
  ])("the final review in a %d px window and a %d px board: columns %s", (win, container, columns) => {
    expect(atWidth("views/main/proofBoard/proofing.css", ".cf-cols", "grid-template-columns", { window: win, container })).toBe(columns);
  });

  test.each([
    [1200, "72px minmax(0, 1fr) auto"],
    [960, "56px minmax(0, 1fr)"],
    [600, "56px minmax(0, 1fr)"],
  ])("a board %d px wide lays its rows out as %s, the picture inside its column", (container, columns) => {
    expect(atWidth("views/main/proofBoard/proofing.css", ".pg-row", "grid-template-columns", { window: 1440, container })).toBe(columns);
    expect(atWidth("views/main/proofBoard/proofing.css", ".pg-cover img", "width", { window: 1440, container })).toBe("100%");
    expect(atWidth("views/main/proofBoard/proofing.css", ".pg-cover", "min-width", { window: 1440, container })).toBe("0");
  });
});
