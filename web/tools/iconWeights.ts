// The icon package ships six drawings ("weights") of every icon, built as
// page elements when its module loads; the page draws three. Leaving the
// others out of the bundle makes the main window's code a good deal smaller
// to load and run at start.
import type { Plugin } from "vite";

/** The weights the page draws; an icon asked for in another weight draws nothing. */
export const ICON_WEIGHTS: readonly string[] = ["regular", "bold", "fill"];

const DEFS = /@phosphor-icons[\\/]react[\\/]dist[\\/]defs[\\/][A-Za-z0-9]+\.es\.js$/;
// Each weight is one entry of the module's Map: `[\n    "name",\n    element\n  ]`.
const ENTRY = /^ {2}\[\n {4}"([a-z]+)",\n/gm;
const MAP_END = "\n]);";

/**
 * The defs module without the entries of other weights; null when the module
 * does not have the form this expects, so it is then bundled as it is.
 */
export function trimIconDefs(code: string, keep: readonly string[] = ICON_WEIGHTS): string | null {
  const end = code.lastIndexOf(MAP_END);
  if (end < 0) return null;
  const starts = [...code.matchAll(ENTRY)].map((m) => ({ at: m.index, weight: m[1] }));
  if (starts.length === 0 || starts.some((s) => s.at > end)) return null;
  if (!keep.every((w) => starts.some((s) => s.weight === w))) return null;
  const head = code.slice(0, starts[0].at);
  const kept: string[] = [];
  for (let i = 0; i < starts.length; i++) {
    if (!keep.includes(starts[i].weight)) continue;
    const to = i + 1 < starts.length ? starts[i + 1].at : end;
    // Each entry but the last ends with the comma that separates it from the next.
    kept.push(code.slice(starts[i].at, to).replace(/,\n$/, "\n").trimEnd());
  }
  return head + kept.join(",\n") + code.slice(end);
}

export function iconWeights(keep: readonly string[] = ICON_WEIGHTS): Plugin {
  return {
    name: "marlun-icon-weights",
    apply: "build",
    transform(code, id) {
      if (!DEFS.test(id)) return null;
      const out = trimIconDefs(code, keep);
      return out === null ? null : { code: out, map: null };
    },
  };
}
