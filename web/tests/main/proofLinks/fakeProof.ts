// Proofing fakes for the tests: every call is recorded and answered from the
// fields below (a function field may throw to fail the call); events are sent
// by the test.
import type { ProofClient } from "../../../src/views/main/proofLinks/proofClient";
import type { Brand, PackageCatalog, ProofAlbumListEntry, ProofDone, ProofProgress, ProofStatus, ProofApplyReport, TrimPreview, ProofUpdateReply } from "../../../src/api/proofTypes";
import type { ProofTabBackend } from "../../../src/views/main/prefs/proofTab";
import type { ProofEvents } from "../../../src/views/main/proofLinks/useProofControl";

export const PAIRED: ProofStatus = {
  serverUrl: "https://proof.example",
  account: { serverUrl: "https://proof.example", deviceId: "d1", studioName: "Studio Mây" },
  accountError: null,
  busyAlbum: null,
  adminPairing: false,
};

export const UNPAIRED: ProofStatus = { ...PAIRED, account: null };

export const LINK = `https://proof.example/g/${"Ab3_-".repeat(4)}xy`;

export function album(patch: Partial<ProofAlbumListEntry> = {}): ProofAlbumListEntry {
  return {
    id: 7,
    remoteId: "r7",
    serverUrl: "https://proof.example",
    title: "Wedding",
    slug: null,
    url: LINK,
    settings: null,
    status: "published",
    lastSeq: 0,
    lastSyncMs: null,
    createdMs: 1_700_000_000_000,
    publishedMs: 1_700_000_000_000,
    photoCount: 40,
    readyCount: 40,
    failedCount: 0,
    zoomDoneCount: 40,
    zoomFailedCount: 0,
    coverIds: [],
    accessCode: "abcd2345",
    busy: false,
    pairedServer: true,
    ...patch,
  };
}

export function report(patch: Partial<ProofApplyReport> = {}): ProofApplyReport {
  return {
    albumLocalId: 7,
    albumRemoteId: "r7",
    fetchedSeqs: [1],
    appliedSeq: 1,
    client: "Lan",
    submittedAt: null,
    generalNote: "",
    pickedCount: 12,
    extraCount: 0,
    extraAmount: 0,
    currency: "VND",
    changed: { items: 1, ratings: 1, tagsAdded: 1, tagsRemoved: 0, labels: 0, notes: 0, regionsAdded: 0, regionsUpdated: 0, regionsRemoved: 0 },
    conflicts: [],
    unmatched: [],
    hashChanged: [],
    rematched: [],
    serverHashMismatch: [],
    xmpWritten: 0,
    elapsedMs: 5,
    notePhotos: 0,
    regionPhotos: 0,
    ...patch,
  };
}

export function done(patch: Partial<ProofDone> = {}): ProofDone {
  return { albumLocalId: 7, title: "Wedding", url: LINK, accessCode: "abcd2345", published: true, ready: 20, total: 20, failed: [], failedMore: 0, cancelled: false, error: null, ...patch };
}

type Answer<T> = T | (() => T);
const answer = <T,>(a: Answer<T>): Promise<T> => {
  try {
    return Promise.resolve(typeof a === "function" ? (a as () => T)() : a);
  } catch (e) {
    return Promise.reject(e);
  }
};

export class FakeProof {
  calls: { method: string; args: unknown[] }[] = [];
  status: Answer<ProofStatus> = PAIRED;
  catalog: Answer<PackageCatalog> = { tiers: [], extraPrice: 0 };
  albums: Answer<ProofAlbumListEntry[]> = [];
  deleted: Answer<string | null> = null;
  rows: Answer<{ id: number; path: string; ext: string }[]> = [];
  cover: Answer<number | null> = null;
  created: Answer<number> = 7;
  published: Answer<string> = LINK;
  updated: Answer<ProofUpdateReply> = { report: null, livePicked: 3, liveClients: 1, lastActivityAt: null, tier: null };
  last: Answer<ProofApplyReport | null> = null;
  resolved: Answer<number[]> = [];
  trim: Answer<TrimPreview> = { target: null, tierName: null, picked: 0, over: 0, pickedTag: "Khách thả tim", trimmed: 0, items: [] };
  trimmedCount: Answer<number> = 0;
  brand: Answer<Brand> = { accent: null, zalo: null, hotline: null, logoUrl: null };
  logo: Answer<Brand | null> = null;
  unpaired: Answer<boolean> = true;
  paired: Answer<{ serverUrl: string; deviceId: string; studioName: string }> = { serverUrl: "https://proof.example", deviceId: "d1", studioName: "Studio Mây" };
  private progress = new Set<(p: ProofProgress) => void>();
  private ends = new Set<(d: ProofDone) => void>();
  private account = new Set<() => void>();

  private rec<T>(method: string, args: unknown[], a: Answer<T>): Promise<T> {
    this.calls.push({ method, args });
    return answer(a);
  }
  called(method: string) {
    return this.calls.filter((c) => c.method === method);
  }

  client(): ProofClient {
    return {
      proof_status: () => this.rec("proof_status", [], this.status),
      packages: () => this.rec("packages", [], this.catalog),
      albums: () => this.rec("albums", [], this.albums),
      queryItems: (ids) => this.rec("queryItems", [ids], this.rows),
      proof_suggest_cover: (...args) => this.rec("proof_suggest_cover", args, this.cover),
      proof_create_album: (...args) => this.rec("proof_create_album", args, this.created),
      proof_cancel: () => this.rec("proof_cancel", [], null),
      proof_retry_failed: (...args) => this.rec("proof_retry_failed", args, null),
      publish: (id) => this.rec("publish", [id], this.published),
      proof_update: (...args) => this.rec("proof_update", args, this.updated),
      proof_last_report: (...args) => this.rec("proof_last_report", args, this.last),
      proof_delete_album: (...args) => this.rec("proof_delete_album", args, this.deleted),
      proof_resolve_conflicts: (...args) => this.rec("proof_resolve_conflicts", args, this.resolved),
      proof_trim_preview: (...args) => this.rec("proof_trim_preview", args, this.trim),
      proof_trim_apply: (...args) => this.rec("proof_trim_apply", args, this.trimmedCount),
      proof_trim_undo: (...args) => this.rec("proof_trim_undo", args, this.trimmedCount),
    };
  }

  tab(): ProofTabBackend {
    return {
      proof_status: () => this.rec("proof_status", [], this.status),
      proof_pair_invite: (...args) => this.rec("proof_pair_invite", args, this.paired),
      proof_unpair: () => this.rec("proof_unpair", [], this.unpaired),
      proof_brand: () => this.rec("proof_brand", [], this.brand),
      proof_set_brand: (...args) => this.rec("proof_set_brand", args, this.brand),
      pickLogo: () => this.rec("pickLogo", [], this.logo),
      proof_remove_logo: () => this.rec("proof_remove_logo", [], this.brand),
      packages: () => this.rec("packages", [], this.catalog),
      setPackages: (c) => this.rec("setPackages", [c], c),
      onAccountChanged: (fn) => {
        this.account.add(fn);
        return Promise.resolve(() => this.account.delete(fn));
      },
    };
  }

  events(): ProofEvents {
    return {
      onProgress: (fn) => {
        this.progress.add(fn);
        return Promise.resolve(() => this.progress.delete(fn));
      },
      onDone: (fn) => {
        this.ends.add(fn);
        return Promise.resolve(() => this.ends.delete(fn));
      },
    };
  }

  sendProgress(p: ProofProgress) {
    for (const fn of this.progress) fn(p);
  }
  sendDone(d: ProofDone) {
    for (const fn of this.ends) fn(d);
  }
  accountChanged() {
    for (const fn of this.account) fn();
  }
}
