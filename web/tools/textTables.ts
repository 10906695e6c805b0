// Each text namespace is two large object literals, and the page parses every
// one of them before its first paint: as code they cost the engine a good
// deal more than the same data as one JSON string, which JSON.parse reads at
// native speed. At build time each namespace module becomes its tables as a
// JSON string; the sources stay typed literals, and tests run on them.
import { runInNewContext } from "node:vm";
import type { Plugin } from "vite";
import { defineTexts, type TextGroup } from "../src/i18n/texts/define.ts";

const NAMESPACE = /[\\/]src[\\/]i18n[\\/]texts[\\/](?!define\.|index\.)[A-Za-z0-9]+\.ts$/;
// Blanks and comments may stand between the module's parts.
const GAP = String.raw`(?:\s|//[^\n]*\n|/\*[\s\S]*?\*/)*`;
const HEAD = new RegExp(`^${GAP}import \\{ defineTexts \\} from "\\./define";${GAP}export default defineTexts\\(`);

function isTable(value: unknown): value is Record<string, string> {
  return typeof value === "object" && value !== null && Object.values(value).every((v) => typeof v === "string");
}

/**
 * The namespace module as a JSON string of its tables; null when the module
 * does not have the form this expects (one defineTexts call of string
 * literals), so it is then bundled as it is.
 */
export function textsAsJson(code: string): string | null {
  const head = HEAD.exec(code);
  if (!head) return null;
  let group: TextGroup;
  try {
    // Only the literals run, in a context of their own: the module's one import is handed in.
    group = runInNewContext(`defineTexts(${code.slice(head[0].length)}`, { defineTexts }) as TextGroup;
  } catch {
    return null;
  }
  if (!isTable(group?.en) || !isTable(group?.vi)) return null;
  return `export default JSON.parse(${JSON.stringify(JSON.stringify(group))});\n`;
}

export function textTables(): Plugin {
  return {
    name: "marlun-text-tables",
    apply: "build",
    enforce: "pre",
    transform(code, id) {
      if (!NAMESPACE.test(id)) return null;
      const out = textsAsJson(code);
      return out === null ? null : { code: out, map: null };
    },
  };
}
