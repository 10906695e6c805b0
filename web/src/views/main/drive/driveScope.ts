// Opening a dialog for every item of a place: its ids in title order.
import type { Scope } from "../../../api/generated/commands";
import * as plain from "../../../api/generated/plain";
import { buildItemFilter, emptyFilterState } from "../model/filterModel";
import { errorText } from "../model/toasts";
import type { DriveRequest } from "../model/driveModel";

type T = (key: string, vars?: Record<string, string | number>) => string;
type IdQuery = typeof plain.query_ids;

/** How a dialog's caller words a place without photos and a failed look-up. */
export interface ScopeWords {
  empty: string;
  failed: (e: unknown) => string;
}

/** Every id of the place for `open`, or the caller's notice when there are none or the look-up failed. */
export function openForScope(
  scope: Scope,
  name: string,
  open: (req: DriveRequest) => void,
  notice: (text: string) => void,
  words: ScopeWords,
  query: IdQuery = plain.query_ids,
): Promise<void> {
  return query({ query: { scope, filter: buildItemFilter(emptyFilterState(), "", null), sort: "title", asc: true } }).then(
    (ids) => {
      if (ids.length === 0) notice(words.empty);
      else open({ ids, name });
    },
    (e: unknown) => notice(words.failed(e)),
  );
}

export function openDriveForScope(
  scope: Scope,
  name: string,
  open: (req: DriveRequest) => void,
  notice: (text: string) => void,
  t: T,
  query: IdQuery = plain.query_ids,
): Promise<void> {
  return openForScope(scope, name, open, notice, { empty: t("drive.noPhotos"), failed: (e) => t("drive.failed", { err: errorText(e) }) }, query);
}
