// The query a main window opens with, from the stored settings alone: the same one its
// controller builds on its first render, so that it can be asked before the window's code
// has loaded (askStartPage).
import type { ItemQuery } from "../../../api/generated/commands";
import { loadUiSettings, zoomForLocation } from "../../../settings/uiSettings";
import { paintFirstScreen, placementFor } from "../grid/firstScreen";
import { askStartPage, FIRST_PAGE, loadIdentity, startPageRows } from "../model/loader";
import { locationKey, scopeOf } from "../model/location";
import { buildItemQuery } from "./query";
import { initialBrowseState, locationOf } from "./state";
import { watchStartChanges } from "../model/startChanges";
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

/**
 * The rows of the first page: as many as the window's view can show at its start zoom (the
 * smaller of the stored one and its place's own, which the first renders switch to).
 */
export function startRows(): number {
  const browse = initialBrowseState();
  const zoom = Math.min(loadUiSettings().zoom, zoomForLocation(locationKey(locationOf(browse))) ?? Infinity);
  return typeof window === "undefined" ? FIRST_PAGE : startPageRows(zoom, window.innerWidth, window.innerHeight);
}

/** Whether the start query's first page will be painted as a first screen (see paintFirstScreen). */
export function firstScreenAhead(): boolean {
  return placementFor(loadIdentity(startQuery(), 0)) !== null;
}

/**
 * Settles once the first page is in or has failed; a page that came paints the window's first
 * screen before the main view's code has loaded, where the grid last drew the same list, and
 * then settles once that is painted.
 */
export function askStartQuery(): Promise<void> {
  const query = startQuery();
  // From the question on: a change before the main view listens itself reloads its list.
  watchStartChanges();
  return askStartPage(query, undefined, startRows()).then((rows) => paintFirstScreen(loadIdentity(query, 0), rows));
}
