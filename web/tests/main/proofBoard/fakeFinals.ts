// Finals fakes: states built from a few fields, and a client whose every call
// is recorded and answered from the maps below (a function may throw to fail).
import type { Delivery, DeliverySent, FinalLogEntry, FinalProgress, FinalReviewView, FinalSendResult, FinalSummary, Message, MessageList, StudioFinalView, UnsentDelivery } from "../../../src/api/generated/commands";
import type { FinalsClient } from "../../../src/views/main/proofBoard/finalsClient";

export function delivery(patch: Partial<Delivery> = {}): Delivery {
  return { url: "https://drive.example/x", scope: "all", files: 20, bytes: 1_000_000, at: 1, ...patch };
}

export function review(patch: Partial<FinalReviewView> = {}): FinalReviewView {
  return { reviewId: "r1", version: 1, verdict: "changes", note: "", regions: [], via: "web", clientName: null, at: 1, ...patch };
}

/** A log entry by the studio unless the patch says who. */
export function logEntry(patch: Partial<FinalLogEntry> & Pick<FinalLogEntry, "id" | "at" | "kind">): FinalLogEntry {
  return { by: { type: "studio" }, ...patch };
}

export function finalState(patch: Partial<StudioFinalView> = {}): StudioFinalView {
  return {
    albumId: 7,
    phase: "final",
    round: 1,
    approvedAt: null,
    approvalDigest: null,
    delivery: null,
    counts: { total: 20, ok: 0, changes: 0, updated: 0, none: 20 },
    unread: 0,
    photos: [],
    ...patch,
  };
}

export function summary(patch: Partial<FinalSummary> = {}): FinalSummary {
  return {
    albumId: 7,
    albumTitle: "Wedding",
    hasCode: true,
    total: 20,
    unmatched: 0,
    newCount: 20,
    changedCount: 0,
    settlingCount: 0,
    byDir: [{ dir: "", count: 20 }],
    changed: [],
    foreignCount: 0,
    foreign: [],
    roots: ["/photos/wedding/Hoàn thiện"],
    suggested: null,
    ...patch,
  };
}

type Answer<A extends unknown[], R> = R | ((...a: A) => R | Promise<R>);

const answer = <A extends unknown[], R>(v: Answer<A, R>, ...a: A): Promise<R> => {
  try {
    return Promise.resolve(typeof v === "function" ? (v as (...a: A) => R | Promise<R>)(...a) : v);
  } catch (e) {
    return Promise.reject(e);
  }
};

export class FakeFinals {
  calls: [string, ...unknown[]][] = [];
  summary: Answer<[number], FinalSummary> = summary();
  /** No finals sent unless a test says so. */
  state: Answer<[number], StudioFinalView | null> = null;
  log: Answer<[number], FinalLogEntry[]> = [];
  send: Answer<[number], FinalSendResult> = { sent: 20, round: 1, failed: [] };
  messages: Answer<[number], MessageList> = { messages: [], more: false, unread: 0 };
  post: Answer<[number, string, string | null], Message> = (_albumId, text) => ({ id: "99", author: "studio", text, at: Date.now(), kind: "message", photoId: null, by: null });
  markRead: Answer<[number, string], null> = null;
  evidence: Answer<[number, string, number], Blob> = new Blob([new Uint8Array([0xff, 0xd8])], { type: "image/jpeg" });
  progress: ((p: FinalProgress) => void)[] = [];
  driveDone: (() => void)[] = [];
  /** The Drive deliveries the service has not recorded, as the board reads them (not recorded in `calls`). */
  unsent: UnsentDelivery[] = [];
  sendAgain: Answer<[number], DeliverySent> = { sent: true, error: null };
  deliveryChanged: (() => void)[] = [];

  client(): FinalsClient {
    const rec = (name: string, ...a: unknown[]) => this.calls.push([name, ...a]);
    return {
      proof_final_summary: ({ albumId }) => (rec("summary", albumId), answer(this.summary, albumId)),
      proof_final_get: ({ albumId }) => (rec("get", albumId), answer(this.state, albumId)),
      proof_final_log: ({ albumId }) => (rec("log", albumId), answer(this.log, albumId)),
      proof_final_send: ({ albumId }) => (rec("send", albumId), answer(this.send, albumId)),
      proof_final_reopen: ({ albumId }) => (rec("reopen", albumId), Promise.resolve(null)),
      evidence: (id, photo, v) => (rec("evidence", id, photo, v), answer(this.evidence, id, photo, v)),
      proof_messages: ({ albumId }) => (rec("messages", albumId), answer(this.messages, albumId)),
      proof_post_message: ({ albumId, text, photoId }) => (rec("post", albumId, text, photoId ?? null), answer(this.post, albumId, text, photoId ?? null)),
      proof_mark_read: ({ albumId, upTo }) => (rec("markRead", albumId, upTo), answer(this.markRead, albumId, upTo)),
      proof_unsent_deliveries: () => Promise.resolve(this.unsent),
      proof_send_delivery: ({ albumId }) => (rec("sendAgain", albumId), answer(this.sendAgain, albumId)),
      onProgress: (fn) => {
        this.progress.push(fn);
        return Promise.resolve(() => {
          this.progress = this.progress.filter((f) => f !== fn);
        });
      },
      onDriveDone: (fn) => {
        this.driveDone.push(fn);
        return Promise.resolve(() => {
          this.driveDone = this.driveDone.filter((f) => f !== fn);
        });
      },
      onDeliveryChanged: (fn) => {
        this.deliveryChanged.push(fn);
        return Promise.resolve(() => {
          this.deliveryChanged = this.deliveryChanged.filter((f) => f !== fn);
        });
      },
    };
  }

  count(name: string): number {
    return this.calls.filter((c) => c[0] === name).length;
  }
}
