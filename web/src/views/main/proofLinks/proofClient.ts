// The proofing views' calls under one library key: the key a dialog was
// opened with, so a library switch meanwhile is refused by the back end.
import { bindKey, type Keyed } from "../../../api/bindKey";
import * as plain from "../../../api/generated/plain";
import { fullCatalog, type PackageCatalog, type ProofAlbumListEntry } from "../../../api/proofTypes";
import { buildItemFilter, emptyFilterState } from "../model/filterModel";

const PAGE = 5000;

/** The given ids' paths and extensions, in title order, a page at a time; ids the query misses are left out. */
export async function pairRows(ids: number[]): Promise<{ id: number; path: string; ext: string }[]> {
  const filter = { ...buildItemFilter(emptyFilterState(), "", null), onlyIds: ids };
  const out: { id: number; path: string; ext: string }[] = [];
  for (let offset = 0; ; offset += PAGE) {
    const page = await plain.query_items({ query: { scope: { type: "all" }, filter, sort: "title", asc: true }, offset, limit: PAGE });
    for (const r of page) out.push({ id: r.id, path: r.path, ext: r.ext });
    if (page.length < PAGE) return out;
  }
}

const KEYED_CALLS = [
  "proof_suggest_cover",
  "proof_create_album",
  "proof_update",
  "proof_resolve_conflicts",
  "proof_trim_preview",
  "proof_trim_apply",
  "proof_trim_undo",
] as const;

/** What the proofing views send; the dialogs that touch items hold the key they were opened with. */
export type ProofClient = Pick<typeof plain, "proof_status" | "proof_cancel" | "proof_retry_failed" | "proof_last_report" | "proof_delete_album"> &
  Pick<Keyed, (typeof KEYED_CALLS)[number]> & {
    packages: () => Promise<PackageCatalog>;
    /** With the albums' access codes. */
    albums: () => Promise<ProofAlbumListEntry[]>;
    queryItems: typeof pairRows;
    publish: (albumId: number) => Promise<string>;
  };

export function keyedProofClient(key: string): ProofClient {
  return {
    ...bindKey(key, KEYED_CALLS),
    proof_status: plain.proof_status,
    packages: () => plain.proof_packages().then(fullCatalog),
    albums: () => plain.proof_albums({ withCodes: true }),
    queryItems: pairRows,
    proof_cancel: plain.proof_cancel,
    proof_retry_failed: plain.proof_retry_failed,
    publish: (albumId) => plain.proof_publish({ albumId, force: true }),
    proof_last_report: plain.proof_last_report,
    proof_delete_album: plain.proof_delete_album,
  };
}
