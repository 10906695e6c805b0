import type { VFolderRow } from "../../../src/api/generated/commands";

/** A virtual folder row; its item count follows the id. */
export function vrow(id: number, name: string, parentId: number | null = null, sortOrder = 0, more: Partial<VFolderRow> = {}): VFolderRow {
  return {
    id,
    parentId,
    name,
    sortOrder,
    itemCount: id * 10,
    color: null,
    icon: null,
    description: "",
    quickAccess: false,
    autoTags: [],
    showSubfolderContent: true,
    ...more,
  };
}
