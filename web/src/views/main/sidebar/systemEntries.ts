// The sidebar's system entries: their icons, counts, places and labels.
import { ClockIcon } from "@phosphor-icons/react/Clock";
import { FolderSimpleIcon } from "@phosphor-icons/react/FolderSimple";
import { ImagesIcon } from "@phosphor-icons/react/Images";
import { QuestionIcon } from "@phosphor-icons/react/Question";
import { ShuffleIcon } from "@phosphor-icons/react/Shuffle";
import { TagIcon } from "@phosphor-icons/react/Tag";
import { TrashIcon } from "@phosphor-icons/react/Trash";
import { UsersIcon } from "@phosphor-icons/react/Users";
import type { Icon } from "@phosphor-icons/react/lib";
import type { SidebarCounts } from "../../../api/generated/commands";
import { SIDEBAR_SYSTEM_ENTRIES } from "../../../settings/uiSettings";
import type { Location, SystemKey } from "../model/location";
import type { SystemEntryKey } from "./sidebarProps";

export const SYSTEM_ICONS: Record<SystemEntryKey, Icon> = {
  all: ImagesIcon,
  uncategorized: FolderSimpleIcon,
  untagged: QuestionIcon,
  recent: ClockIcon,
  random: ShuffleIcon,
  proofing: UsersIcon,
  allTags: TagIcon,
  trash: TrashIcon,
};

export function systemCount(key: SystemEntryKey, c: SidebarCounts | null): number | null {
  if (!c) return null;
  switch (key) {
    case "all":
      return c.all;
    case "uncategorized":
      return c.uncategorized;
    case "untagged":
      return c.untagged;
    case "recent":
      return c.recentlyUsed;
    case "allTags":
      return c.tags;
    case "trash":
      return c.trash;
    case "random":
    case "proofing":
      return null;
  }
}

export const SHOWN_SYSTEM_ENTRIES = SIDEBAR_SYSTEM_ENTRIES;

export const systemLocation = (key: SystemEntryKey): Location =>
  key === "all" ? { kind: "all" } : { kind: "system", key };

/** The label of a system entry. */
export function systemLabelKey(key: SystemEntryKey | SystemKey): string {
  return `sys.${key}`;
}
