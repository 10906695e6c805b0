// Each namespace keeps its two languages side by side in its own file;
// a view that brings new texts adds its file to this list.
import type { Lang, Table, TextGroup } from "./define";
import common from "./common";
import lock from "./lock";
import grid from "./grid";
import toolbar from "./toolbar";
import layout from "./layout";
import info from "./info";
import sort from "./sort";
import scope from "./scope";
import tagsort from "./tagsort";
import hide from "./hide";
import app from "./app";
import undo from "./undo";
import nc from "./nc";

const groups: TextGroup[] = [common, lock, app, undo, nc, grid, toolbar, layout, info, sort, scope, tagsort, hide];

function merge(lang: Lang): Record<string, string> {
  const out: Record<string, string> = {};
  for (const g of groups) Object.assign(out, g[lang]);
  return out;
}

export const tables: Readonly<Record<Lang, Table>> = { en: merge("en"), vi: merge("vi") };
export const textGroups: readonly TextGroup[] = groups;
