// Opening the upload dialog for every item of a place: its ids in title order.
import type { Scope } from "../../../api/generated/commands";
import { queryIds } from "../../../api/items";
import { buildItemFilter, emptyFilterState } from "../model/filterModel";
import { errorText } from "../model/toasts";
import type { DriveRequest } from "../model/driveModel";

type T = (key: string, vars?: Record<string, string | number>) => string;

export function openDriveForScope(
  scope: Scope,
  name: string,
  open: (req: DriveRequest) => void,
  notice: (text: string) => void,
  t: T,
  query: (q: Parameters<typeof queryIds>[0]) => Promise<number[]> = queryIds,
): Promise<void> {
  return query({ scope, filter: buildItemFilter(emptyFilterState(), "", null), sort: "title", asc: true }).then(
    (ids) => {
      if (ids.length === 0) notice(t("drive.noPhotos"));
      else open({ ids, name });
    },
    (e: unknown) => notice(t("drive.failed", { err: errorText(e) })),
  );
}
