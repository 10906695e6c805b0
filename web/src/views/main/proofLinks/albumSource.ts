// Where an album's photos were sent from, as a place of the main window: the
// stored source key (else the place the dialog was opened at), when that
// place still exists in the library.
import type { ProofSource } from "../../../api/proofTypes";
import type { SidebarData } from "../model/sidebarData";
import type { Location } from "../model/location";

type Places = Pick<SidebarData, "folders" | "vfolders" | "smartFolders" | "tagInfos">;

/** The place a location key names, or null for an unknown form or a place that is gone. */
export function placeOfKey(key: string, places: Places): Location | null {
  if (key === "all") return { kind: "all" };
  if (key.startsWith("t:")) {
    const name = key.slice(2);
    const tag = places.tagInfos.find((t) => t.name.toLowerCase() === name);
    return tag ? { kind: "tag", name: tag.name } : null;
  }
  const m = /^(f|v|sf):(\d+)(?:\/(.+))?$/.exec(key);
  if (!m) return null;
  const id = Number(m[2]);
  if (m[1] === "f") return places.folders.some((f) => f.id === id) ? { kind: "folder", id, ...(m[3] ? { subPath: m[3] } : {}) } : null;
  if (m[3]) return null;
  if (m[1] === "v") return places.vfolders.some((f) => f.id === id) ? { kind: "vfolder", id } : null;
  return places.smartFolders.some((f) => f.id === id) ? { kind: "smart", id } : null;
}

/** The album's source place, or null when it has none that still exists. */
export function sourcePlace(source: ProofSource | null, places: Places): Location | null {
  for (const key of [source?.key, source?.at]) {
    if (!key) continue;
    const place = placeOfKey(key, places);
    if (place) return place;
  }
  return null;
}
