// The sidebar's data and its refresh: four sources read together, then four
// more each on its own.
import type {
  FolderRow,
  QuickAccessEntry,
  SidebarCounts,
  SmartFolderRow,
  TagGroupRow,
  TagInfo,
  VFolderRow,
} from "../../../api/generated/commands";
import type * as plain from "../../../api/generated/plain";

export interface SidebarData {
  folders: FolderRow[];
  vfolders: VFolderRow[];
  counts: SidebarCounts | null;
  tagInfos: TagInfo[];
  smartFolders: SmartFolderRow[];
  tagGroups: TagGroupRow[];
  quickAccess: QuickAccessEntry[];
  notedIds: ReadonlySet<number>;
}

export function emptySidebarData(): SidebarData {
  return {
    folders: [],
    vfolders: [],
    counts: null,
    tagInfos: [],
    smartFolders: [],
    tagGroups: [],
    quickAccess: [],
    notedIds: new Set(),
  };
}

/** The reads of a refresh. `proof_noted_items` gives the items that carry client notes; left out or failing, none are marked. */
export type SidebarSources = Pick<
  typeof plain,
  "list_folders" | "list_vfolders" | "sidebar_counts" | "list_tag_infos" | "list_smart_folders" | "list_tag_groups" | "list_quick_access"
> &
  Partial<Pick<typeof plain, "proof_noted_items">>;

/**
 * One refresh. `current` says whether this refresh is still the newest (an
 * older one that answers late must not overwrite a newer one); `shown`
 * gives what the answers wait for before they are applied.
 */
export async function refreshSidebar(
  src: SidebarSources,
  apply: (patch: Partial<SidebarData>) => void,
  current: () => boolean,
  log: (...args: unknown[]) => void = (...a) => console.warn(...a),
  shown: () => Promise<void> | null = () => null,
): Promise<void> {
  let first: [FolderRow[], VFolderRow[], SidebarCounts, TagInfo[]];
  try {
    first = await Promise.all([src.list_folders(), src.list_vfolders(), src.sidebar_counts(), src.list_tag_infos()]);
  } catch (err) {
    log("[sidebar]", err);
    return;
  }
  await shown();
  if (!current()) return;
  const [folders, vfolders, counts, tagInfos] = first;
  apply({ folders, vfolders, counts, tagInfos });
  const each = <T>(read: () => Promise<T>, fallback: T, put: (v: T) => Partial<SidebarData>) =>
    read().then(
      (v) => {
        if (current()) apply(put(v));
      },
      () => {
        if (current()) apply(put(fallback));
      },
    );
  await Promise.all([
    each(src.list_smart_folders, [], (smartFolders) => ({ smartFolders })),
    each(src.list_tag_groups, [], (tagGroups) => ({ tagGroups })),
    each(src.list_quick_access, [], (quickAccess) => ({ quickAccess })),
    src.proof_noted_items ? each(src.proof_noted_items, [], (ids) => ({ notedIds: new Set(ids) })) : Promise.resolve(),
  ]);
}
