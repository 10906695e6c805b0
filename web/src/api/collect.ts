// Browser-extension collect server.
import { callCommandWithLib } from "./client";

export const collectStatus = () => callCommandWithLib("collect_status");
export const setCollectDir = (folderId: number | null) => callCommandWithLib("set_collect_dir", { folderId });
export const revokeCollectTokens = () => callCommandWithLib("revoke_collect_tokens");
