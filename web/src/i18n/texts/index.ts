// Each namespace keeps its two languages side by side in its own file;
// a view that brings new texts adds its file to this list.
import type { Lang, Table, TextGroup } from "./define";
import common from "./common";
import lock from "./lock";
import app from "./app";
import grid from "./grid";
import hide from "./hide";
import info from "./info";
import layout from "./layout";
import nc from "./nc";
import scope from "./scope";
import sort from "./sort";
import tagsort from "./tagsort";
import toolbar from "./toolbar";
import undo from "./undo";

const groups: TextGroup[] = [
  common,
  lock,
  app,
  grid,
  hide,
  info,
  layout,
  nc,
  scope,
  sort,
  tagsort,
  toolbar,
  undo,
];

function merge(lang: Lang): Record<string, string> {
  const out: Record<string, string> = {};
  for (const g of groups) Object.assign(out, g[lang]);
  return out;
}

export const tables: Readonly<Record<Lang, Table>> = { en: merge("en"), vi: merge("vi") };
export const textGroups: readonly TextGroup[] = groups;
