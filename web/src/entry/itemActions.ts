// Item actions the side windows and menus share. The command client is
// loaded on first use only.
const client = () => import("../api/client");

async function keyed<T = unknown>(command: string, args: Record<string, unknown>): Promise<T> {
  const { callWithLib } = await client();
  return callWithLib<T>(command, args);
}

export const openWithApps = (id: number) => keyed("open_with_apps", { id });
export const openWithApp = (ids: number[], app: unknown) => keyed("open_with_app", { ids, app });
export const shareItems = (ids: number[], x: number, y: number) => keyed("share_items", { ids, x, y });
export const copyFiles = (ids: number[]) => keyed("copy_files", { ids });
export const copyThumbnail = (id: number) => keyed("copy_thumbnail", { id });
export const copyThumbnailBase64 = (id: number) => keyed<string>("copy_thumbnail", { id, base64: true });
export const reanalyzeItems = (ids: number[]) => keyed("reanalyze_items", { ids });
export const openItemWindow = (id: number) => keyed("open_item_window", { id });
