// Each namespace keeps its two languages side by side in its own file;
// a view that brings new texts adds its file to this list.
import type { Lang, Table, TextGroup } from "./define";
import common from "./common";
import lock from "./lock";
import ai from "./ai";
import aiEdit from "./aiEdit";
import app from "./app";
import bm from "./bm";
import ctx from "./ctx";
import cv from "./cv";
import drive from "./drive";
import dev from "./dev";
import ex from "./ex";
import fb from "./fb";
import fl from "./fl";
import filter from "./filter";
import grid from "./grid";
import hide from "./hide";
import ig from "./ig";
import info from "./info";
import inspector from "./inspector";
import layout from "./layout";
import libmenu from "./libmenu";
import mainCommands from "./mainCommands";
import menuSidebar from "./menuSidebar";
import nc from "./nc";
import op from "./op";
import pf from "./pf";
import perm from "./perm";
import plugin from "./plugin";
import pw from "./pw";
import sb from "./sb";
import sc from "./sc";
import ss from "./ss";
import se from "./se";
import scope from "./scope";
import shape from "./shape";
import sort from "./sort";
import sys from "./sys";
import tags from "./tags";
import tagsort from "./tagsort";
import toolbar from "./toolbar";
import undo from "./undo";
import viewer from "./viewer";
import dup from "./dup";
import drop from "./drop";
import mergeTexts from "./merge";
import picker from "./picker";
import pin from "./pin";
import pinterest from "./pinterest";
import act from "./act";
import qx from "./qx";
import font from "./font";
import review from "./review";
import ol from "./ol";
import swl from "./swl";
import appmenu from "./appmenu";
import errs from "./errs";
import proof from "./proof";
import pg from "./pg";
import finalTexts from "./final";

const groups: TextGroup[] = [
  common,
  lock,
  ai,
  aiEdit,
  app,
  bm,
  ctx,
  cv,
  drive,
  dev,
  ex,
  fb,
  fl,
  filter,
  grid,
  hide,
  ig,
  info,
  inspector,
  layout,
  libmenu,
  mainCommands,
  menuSidebar,
  nc,
  op,
  pf,
  perm,
  plugin,
  pw,
  sb,
  sc,
  se,
  ss,
  scope,
  shape,
  sort,
  sys,
  tags,
  tagsort,
  toolbar,
  undo,
  viewer,
  dup,
  drop,
  mergeTexts,
  picker,
  pin,
  pinterest,
  act,
  qx,
  font,
  review,
  ol,
  swl,
  appmenu,
  errs,
  proof,
  pg,
  finalTexts,
];

function merge(lang: Lang): Record<string, string> {
  const out: Record<string, string> = {};
  for (const g of groups) Object.assign(out, g[lang]);
  return out;
}

export const tables: Readonly<Record<Lang, Table>> = { en: merge("en"), vi: merge("vi") };
export const textGroups: readonly TextGroup[] = groups;
