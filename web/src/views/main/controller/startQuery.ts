// The query a main window opens with, from the stored settings alone: the same one its
// controller builds on its first render, so that it can be asked before the window's code
// has loaded (askStartPage).
import type { ItemQuery } from "../../../api/generated/commands";
import { loadUiSettings } from "../../../settings/uiSettings";
import { askStartPage } from "../model/loader";
import { scopeOf } from "../model/location";
import { buildItemQuery } from "./query";
import { initialBrowseState, locationOf } from "./state";
import { readSearchFields } from "./storage";

export function startQuery(): ItemQuery | null {
  const browse = initialBrowseState();
  const settings = loadUiSettings();
  return buildItemQuery({
    scope: scopeOf(locationOf(browse), browse.seed),
    filter: browse.filter,
    search: browse.search,
    searchFields: readSearchFields(),
    hideKinds: settings.hideKinds,
    sort: settings.sort,
    asc: settings.asc,
    verdicts: null,
  });
}

/** Settles once the first page is in or has failed. */
export function askStartQuery(): Promise<void> {
  return askStartPage(startQuery());
}
