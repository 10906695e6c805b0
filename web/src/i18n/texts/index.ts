// Each namespace keeps its two languages side by side in its own file;
// a view that brings new texts adds its file to this list.
import type { Lang, Table, TextGroup } from "./define";
import common from "./common";
import lock from "./lock";
import fb from "./fb";
import filter from "./filter";
import shape from "./shape";
import ctx from "./ctx";
import sc from "./sc";
import tags from "./tags";

const groups: TextGroup[] = [common, lock, ctx, sc, tags, fb, filter, shape];

function merge(lang: Lang): Record<string, string> {
  const out: Record<string, string> = {};
  for (const g of groups) Object.assign(out, g[lang]);
  return out;
}

export const tables: Readonly<Record<Lang, Table>> = { en: merge("en"), vi: merge("vi") };
export const textGroups: readonly TextGroup[] = groups;
