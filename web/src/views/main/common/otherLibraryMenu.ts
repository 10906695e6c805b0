// The menu entry that adds the chosen items to another library, shared by the
// sidebar's, the tags' and the items' menus.
import type { LibraryListEntry } from "../../../api/generated/commands";
import type { SubmenuItem } from "./ContextMenu";

type T = (key: string, vars?: Record<string, string | number>) => string;

/** "Add to Other Library": one entry per other library, or one disabled entry without any. */
export function otherLibraryMenu(t: T, libs: readonly LibraryListEntry[], pick: (lib: LibraryListEntry) => void, disabled = false): SubmenuItem {
  return {
    type: "submenu",
    label: t("m.addOtherLib"),
    disabled,
    items:
      libs.length === 0
        ? [{ type: "own", label: t("ol.none"), disabled: true }]
        : libs.map((lib) => ({ type: "own", label: lib.name, title: lib.path, onClick: () => pick(lib) })),
  };
}
