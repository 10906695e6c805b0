// The proofing views' calls under one library key: the key a dialog was
// opened with, so a library switch meanwhile is refused by the back end.
import { queryItems } from "../../../api/items";
import * as api from "../../../api/proof";
import type { ProofClient } from "../../../api/proof";
import { fullCatalog } from "../../../api/proofTypes";
import { buildItemFilter, emptyFilterState } from "../model/filterModel";

const PAGE = 5000;

/** The given ids' paths and extensions, in title order, a page at a time; ids the query misses are left out. */
export async function pairRows(ids: number[]): Promise<{ id: number; path: string; ext: string }[]> {
  const filter = { ...buildItemFilter(emptyFilterState(), "", null), onlyIds: ids };
  const out: { id: number; path: string; ext: string }[] = [];
  for (let offset = 0; ; offset += PAGE) {
    const page = await queryItems({ scope: { type: "all" }, filter, sort: "title", asc: true }, offset, PAGE);
    for (const r of page) out.push({ id: r.id, path: r.path, ext: r.ext });
    if (page.length < PAGE) return out;
  }
}

export function keyedProofClient(key: string): ProofClient {
  return {
    status: api.proofStatus,
    packages: () => api.proofPackages().then(fullCatalog),
    albums: () => api.proofAlbums(true),
    queryItems: pairRows,
    suggestCover: (ids) => api.proofSuggestCover(ids, key),
    createAlbum: (ids, req) => api.proofCreateAlbum(ids, req, key),
    cancel: api.proofCancel,
    retryFailed: api.proofRetryFailed,
    publish: (id) => api.proofPublish(id, true),
    update: (id) => api.proofUpdate(id, key),
    lastReport: api.proofLastReport,
    deleteAlbum: api.proofDeleteAlbum,
    resolveConflicts: (id, itemIds) => api.proofResolveConflicts(id, itemIds, key),
    trimPreview: (id) => api.proofTrimPreview(id, key),
    trimApply: (id, dropIds) => api.proofTrimApply(id, dropIds, key),
    trimUndo: (id) => api.proofTrimUndo(id, key),
  };
}
