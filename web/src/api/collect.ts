// Browser-extension collect server.
import * as keyed from "./generated/keyed";
import * as plain from "./generated/plain";

export const collectStatus = () => plain.collect_status();
export const setCollectDir = (folderId: number | null) => keyed.set_collect_dir({ folderId });
export const revokeCollectTokens = () => plain.revoke_collect_tokens();
