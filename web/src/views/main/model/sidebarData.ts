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

export interface SidebarSources {
  listFolders: () => Promise<FolderRow[]>;
  listVFolders: () => Promise<VFolderRow[]>;
  sidebarCounts: () => Promise<SidebarCounts>;
  listTagInfos: () => Promise<TagInfo[]>;
  listSmartFolders: () => Promise<SmartFolderRow[]>;
  listTagGroups: () => Promise<TagGroupRow[]>;
  listQuickAccess: () => Promise<QuickAccessEntry[]>;
  /** Items that carry client notes; a failure gives none. */
  notedItems?: () => Promise<number[]>;
}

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
    first = await Promise.all([src.listFolders(), src.listVFolders(), src.sidebarCounts(), src.listTagInfos()]);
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
    each(src.listSmartFolders, [], (smartFolders) => ({ smartFolders })),
    each(src.listTagGroups, [], (tagGroups) => ({ tagGroups })),
    each(src.listQuickAccess, [], (quickAccess) => ({ quickAccess })),
    src.notedItems ? each(src.notedItems, [], (ids) => ({ notedIds: new Set(ids) })) : Promise.resolve(),
  ]);
}
