// Each namespace keeps its two languages side by side in its own file;
// a view that brings new texts adds its file to this list.
import type { Lang, Table, TextGroup } from "./define";
import common from "./common";
import lock from "./lock";
import ctx from "./ctx";
import sc from "./sc";
import tags from "./tags";
import sys from "./sys";
import sb from "./sb";
import menuSidebar from "./menuSidebar";
import libmenu from "./libmenu";
import bm from "./bm";

const groups: TextGroup[] = [
  common,
  lock,
  ctx,
  sc,
  tags,
  sys,
  sb,
  menuSidebar,
  libmenu,
  bm,
];

function merge(lang: Lang): Record<string, string> {
  const out: Record<string, string> = {};
  for (const g of groups) Object.assign(out, g[lang]);
  return out;
}

export const tables: Readonly<Record<Lang, Table>> = { en: merge("en"), vi: merge("vi") };
export const textGroups: readonly TextGroup[] = groups;
