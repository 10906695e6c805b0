// Each namespace keeps its two languages side by side in its own file;
// a view that brings new texts adds its file to this list.
import type { Lang, Table, TextGroup } from "./define";
import common from "./common";
import lock from "./lock";
import app from "./app";
import ctx from "./ctx";
import fb from "./fb";
import filter from "./filter";
import inspector from "./inspector";
import mainCommands from "./mainCommands";
import nc from "./nc";
import sc from "./sc";
import shape from "./shape";
import tags from "./tags";
import undo from "./undo";
import viewer from "./viewer";

const groups: TextGroup[] = [
  common,
  lock,
  app,
  ctx,
  fb,
  filter,
  inspector,
  mainCommands,
  nc,
  sc,
  shape,
  tags,
  undo,
  viewer,
];

function merge(lang: Lang): Record<string, string> {
  const out: Record<string, string> = {};
  for (const g of groups) Object.assign(out, g[lang]);
  return out;
}

export const tables: Readonly<Record<Lang, Table>> = { en: merge("en"), vi: merge("vi") };
export const textGroups: readonly TextGroup[] = groups;
