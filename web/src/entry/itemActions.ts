// Item actions the side windows and menus share. The keyed methods, and with
// them the command client, are loaded on first use only.
const keyed = () => import("../api/generated/keyed");

export const openWithApps = async (id: number) => (await keyed()).open_with_apps({ id });
export const openWithApp = async (ids: number[], app: string) => (await keyed()).open_with_app({ ids, app });
export const shareItems = async (ids: number[], x: number, y: number) => (await keyed()).share_items({ ids, x, y });
export const copyFiles = async (ids: number[]) => (await keyed()).copy_files({ ids });
export const copyThumbnail = async (id: number) => (await keyed()).copy_thumbnail({ id });
export const copyThumbnailBase64 = async (id: number) => (await keyed()).copy_thumbnail({ id, base64: true });
export const reanalyzeItems = async (ids: number[]) => (await keyed()).reanalyze_items({ ids });
export const openItemWindow = async (id: number) => (await keyed()).open_item_window({ id });
