// Finals fakes: states built from a few fields, and a client whose every call
// is recorded and answered from the maps below (a function may throw to fail).
import type { FinalLogEntry, FinalMessage, FinalMessages, FinalSendResult, FinalState, FinalSummary, FinalsClient, FinalProgress } from "../../../src/views/main/proofBoard/finalsClient";

export function finalState(patch: Partial<FinalState> = {}): FinalState {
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
  state: Answer<[number], FinalState> = finalState({ phase: null });
  log: Answer<[number], FinalLogEntry[]> = [];
  send: Answer<[number], FinalSendResult> = { sent: 20, round: 1, failed: [] };
  messages: Answer<[number], FinalMessages> = { messages: [], more: false, unread: 0 };
  post: Answer<[number, string, string | null], FinalMessage> = (_albumId, text) => ({ id: "99", author: "studio", text, at: Date.now(), kind: "message", photoId: null, by: null });
  markRead: Answer<[number, string], unknown> = null;
  evidence: Answer<[number, string, number], Blob> = new Blob([new Uint8Array([0xff, 0xd8])], { type: "image/jpeg" });
  progress: ((p: FinalProgress) => void)[] = [];
  driveDone: (() => void)[] = [];

  client(): FinalsClient {
    const rec = (name: string, ...a: unknown[]) => this.calls.push([name, ...a]);
    return {
      summary: (id) => (rec("summary", id), answer(this.summary, id)),
      get: (id) => (rec("get", id), answer(this.state, id)),
      log: (id) => (rec("log", id), answer(this.log, id)),
      send: (id) => (rec("send", id), answer(this.send, id)),
      reopen: (id) => (rec("reopen", id), Promise.resolve(null)),
      evidence: (id, photo, v) => (rec("evidence", id, photo, v), answer(this.evidence, id, photo, v)),
      messages: (id) => (rec("messages", id), answer(this.messages, id)),
      post: (id, text, photo) => (rec("post", id, text, photo), answer(this.post, id, text, photo)),
      markRead: (id, upTo) => (rec("markRead", id, upTo), answer(this.markRead, id, upTo)),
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
    };
  }

  count(name: string): number {
    return this.calls.filter((c) => c[0] === name).length;
  }
}
