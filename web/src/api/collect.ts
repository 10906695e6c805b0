// Browser-extension collect server.
import { callWithLib } from "./client";

export const collectStatus = () => callWithLib("collect_status");
export const setCollectDir = (folderId: number | null) => callWithLib("set_collect_dir", { folderId });
export const revokeCollectTokens = () => callWithLib("revoke_collect_tokens");
