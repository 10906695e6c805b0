// "Send finished photos for review…" of the folder and item menus: the album
// the folder's photos went to, asked while the menu is open.
import { useEffect, useState } from "react";
import type { FinalAlbumRef } from "../../../api/generated/commands";
import type { MenuItem } from "../common/ContextMenu";
import type { T } from "../model/proofModel";

export type { FinalAlbumRef };

/** The folder's album: undefined while asked (or with no folder), null when it has none. */
export function useFinalAlbum(path: string | null, lookup: ((path: string) => Promise<FinalAlbumRef | null>) | undefined): FinalAlbumRef | null | undefined {
  const [found, setFound] = useState<{ path: string; album: FinalAlbumRef | null } | null>(null);
  useEffect(() => {
    if (path === null || !lookup) return;
    let gone = false;
    lookup(path).then(
      (album) => !gone && setFound({ path, album }),
      () => !gone && setFound({ path, album: null }),
    );
    return () => {
      gone = true;
    };
  }, [path, lookup]);
  return found && found.path === path ? found.album : undefined;
}

export function finalsMenuEntry(album: FinalAlbumRef | null | undefined, send: (albumId: number, albumTitle: string) => void, t: T): MenuItem {
  if (album) return { type: "own", label: t("final.menu"), onClick: () => send(album.albumId, album.albumTitle) };
  return { type: "own", label: t("final.menu"), disabled: true, title: t(album === undefined ? "final.menuChecking" : "final.menuNone") };
}
