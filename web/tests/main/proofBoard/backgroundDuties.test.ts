import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { FinalNewsEntry, NewActivity } from "../../../src/api/generated/commands";
import type { ProofAlbumListEntry, ProofStatus, ProofUpdateReply } from "../../../src/api/proofTypes";
import { setLanguage, translate } from "../../../src/i18n";
import { FINAL_SEEN_KEY, NOTIFIED_KEY, ProofDuties, type DutiesClient, type Store } from "../../../src/views/main/proofBoard/backgroundDuties";
import { PAIRED, UNPAIRED, album, report } from "../proofLinks/fakeProof";
import { news, round as baseRound } from "./activity";

// The rounds here carry notes and a general note, so the announced parts show.
const round = (patch: Parameters<typeof baseRound>[0] = {}) => baseRound({ notes: 2, generalNote: true, ...patch });

class Fake implements DutiesClient {
  log: string[] = [];
  statusAnswer: ProofStatus = PAIRED;
  albumList: ProofAlbumListEntry[] = [album()];
  rounds: NewActivity[] | (() => Promise<NewActivity[]>) = [];
  newsList: FinalNewsEntry[] = [];
  locked = false;
  updateAnswer: (id: number) => Promise<ProofUpdateReply> = () => Promise.resolve({ report: report({ appliedSeq: 1 }), livePicked: 12, liveClients: 1, tier: null });
  migrated = 0;
  notes: [string, string][] = [];

  proof_status = () => (this.log.push("status"), Promise.resolve(this.statusAnswer));
  albums = () => (this.log.push("albums"), Promise.resolve(this.albumList));
  proof_check_new = () => (this.log.push("checkNew"), typeof this.rounds === "function" ? this.rounds() : Promise.resolve(this.rounds));
  proof_final_news = () => (this.log.push("finalNews"), Promise.resolve(this.newsList));
  proof_final_get = ({ albumId }: { albumId: number }) => (this.log.push(`finalGet ${albumId}`), Promise.resolve(null));
  proof_update = ({ albumId }: { albumId: number }) => (this.log.push(`update ${albumId}`), this.updateAnswer(albumId));
  proof_retry_failed = ({ albumId }: { albumId: number }) => (this.log.push(`retry ${albumId}`), Promise.resolve(null));
  proof_migrate_hearts = () => (this.log.push("migrate"), Promise.resolve(this.migrated));
  app_lock_status = () => Promise.resolve({ enabled: true, locked: this.locked, hint: "", broken: false });
  show_notification = ({ title, body }: { title: string; body: string }) => (this.notes.push([title, body]), Promise.resolve(null));

  count(name: string): number {
    return this.log.filter((l) => l === name).length;
  }
}

let fake: Fake;
let duties: ProofDuties;
let focused: boolean;
let toasts: { text: string; action?: { label: string; run: () => void } }[];
let resumed: [number, number][];
let unwatched: number[];
let shown: number[];
let stored: Map<string, unknown>;

const store: Store = { read: (k) => stored.get(k), write: (k, v) => stored.set(k, JSON.parse(JSON.stringify(v)) as unknown) };

function make(): ProofDuties {
  const d = new ProofDuties(
    fake,
    {
      t: translate,
      focused: () => focused,
      toast: (text, action) => toasts.push({ text, action }),
      resumed: (id, n) => {
        resumed.push([id, n]);
        return () => unwatched.push(id);
      },
      showResult: (a, _r, goThere) => shown.push(goThere ? a.id : -a.id),
    },
    { setTimeout: (fn, ms) => setTimeout(fn, ms), clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>), now: () => Date.now() },
    store,
  );
  return d;
}

/** Lets the answers of the fake (promises) settle at the current fake time. */
const settle = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

async function advance(ms: number) {
  await vi.advanceTimersByTimeAsync(ms);
  await settle();
}

async function startDuties() {
  duties = make();
  duties.start();
  await settle();
}

beforeEach(() => {
  vi.useFakeTimers();
  setLanguage("en");
  fake = new Fake();
  focused = true;
  toasts = [];
  resumed = [];
  unwatched = [];
  shown = [];
  stored = new Map();
});
afterEach(() => {
  duties?.dispose();
  vi.useRealTimers();
});

describe("the news poller", () => {
  test("unpaired, no poll ever runs and no pending list exists", async () => {
    fake.statusAnswer = UNPAIRED;
    fake.rounds = [round()];
    await startDuties();
    await advance(10 * 60_000);
    expect(fake.count("checkNew")).toBe(0);
    expect(duties.getState().pending).toEqual([]);
  });

  test("the cadence: 5 s after start, then every 60 s, and on focus only after 30 s", async () => {
    await startDuties();
    await advance(4_999);
    expect(fake.count("checkNew")).toBe(0);
    await advance(1);
    expect(fake.count("checkNew")).toBe(1);
    await advance(29_000);
    duties.focused();
    await settle();
    expect(fake.count("checkNew")).toBe(1);
    await advance(2_000);
    duties.focused();
    await settle();
    expect(fake.count("checkNew")).toBe(2);
    await advance(28_999);
    expect(fake.count("checkNew")).toBe(2);
    await advance(1);
    expect(fake.count("checkNew")).toBe(3);
  });

  test("two polls due at once run one after the other, never together", async () => {
    let release: (() => void) | null = null;
    let running = 0;
    let most = 0;
    fake.rounds = () => {
      running++;
      most = Math.max(most, running);
      return new Promise<NewActivity[]>((r) => {
        release = () => {
          running--;
          r([]);
        };
      });
    };
    await startDuties();
    await advance(5_000);
    expect(fake.count("checkNew")).toBe(1);
    await advance(60_000);
    duties.focused();
    await settle();
    expect(fake.count("checkNew")).toBe(1);
    release!();
    await settle();
    expect(fake.count("checkNew")).toBe(2);
    release!();
    await settle();
    expect(most).toBe(1);
  });

  test("an error holding proof-not-paired stops polling until the watch key changes", async () => {
    fake.rounds = () => Promise.reject("proof-not-paired");
    await startDuties();
    await advance(5_000);
    await advance(5 * 60_000);
    duties.focused();
    await settle();
    expect(fake.count("checkNew")).toBe(1);
    fake.rounds = [];
    await duties.checkPairing();
    await advance(5_000);
    expect(fake.count("checkNew")).toBe(2);
  });

  test("a submission announced before a restart is not announced again; new ones notify only while unfocused", async () => {
    focused = false;
    stored.set(NOTIFIED_KEY, ["r7:1"]);
    fake.rounds = [round({ seq: 1 }), round({ seq: 2, client: null })];
    fake.updateAnswer = () => new Promise(() => {});
    await startDuties();
    await advance(5_000);
    expect(fake.notes).toEqual([["Marlun Proof: client sent a selection", 'A client sent a selection for album "Wedding": hearted 12 photos, 2 notes, with a message']]);
    expect(stored.get(NOTIFIED_KEY)).toEqual(["r7:1", "r7:2"]);
    focused = true;
    fake.rounds = [round({ seq: 3 })];
    await advance(60_000);
    expect(fake.notes).toHaveLength(1);
    expect(stored.get(NOTIFIED_KEY)).toEqual(["r7:1", "r7:2", "r7:3"]);
  });

  test("the announced list keeps the last 300 keys", async () => {
    stored.set(NOTIFIED_KEY, Array.from({ length: 300 }, (_, i) => `old:${i}`));
    fake.rounds = [round({ seq: 5 })];
    fake.updateAnswer = () => new Promise(() => {});
    await startDuties();
    await advance(5_000);
    const kept = stored.get(NOTIFIED_KEY) as string[];
    expect(kept).toHaveLength(300);
    expect(kept[0]).toBe("old:1");
    expect(kept[299]).toBe("r7:5");
  });

  test("the first finals news sighting is silent; later news tells by toast in focus, by notification out of it", async () => {
    fake.newsList = [news({ unread: 3 })];
    await startDuties();
    await advance(5_000);
    expect(toasts).toEqual([]);
    expect(stored.get(FINAL_SEEN_KEY)).toEqual({ r7: { m: 100, r: 50 } });
    const counter = duties.getState().finalsCounter;

    fake.newsList = [news({ unread: 4, lastMessageAt: 200 })];
    await advance(60_000);
    expect(toasts.map((x) => x.text)).toEqual(['Album "Wedding": unread messages: 4.']);
    expect(duties.getState().finalsCounter).toBe(counter + 1);

    focused = false;
    fake.newsList = [news({ unread: 4, lastMessageAt: 200, lastReviewAt: 300, changes: 2 })];
    await advance(60_000);
    expect(fake.notes).toEqual([["The client reviewed the finished photos", 'Album "Wedding": the client reviewed the finished photos. Changes asked: 2.']]);
    expect(fake.log.filter((l) => l.startsWith("finalGet"))).toEqual(["finalGet 7", "finalGet 7"]);
  });
});

describe("the pairing", () => {
  // The back end tells which albums are the paired server's and what is last known of the
  // others only in the album list: each change of pairing reads it again, without a restart.
  test("a pairing with another server, an unpairing, an unreadable keyring and a pairing back each read the list again; the same pairing does not", async () => {
    const B: ProofStatus = { ...PAIRED, serverUrl: "https://proof-b.example", account: { serverUrl: "https://proof-b.example", deviceId: "d2", studioName: "Studio B" } };
    const locked: ProofStatus = { ...UNPAIRED, accountError: "Secret Service: the keyring is locked", accountErrorSystem: "the keyring is locked" };
    fake.albumList = [album({ id: 1, pairedServer: true })];
    await startDuties();
    expect(duties.getState().pairing).toMatchObject({ paired: true, error: null });
    const steps: { name: string; status: ProofStatus; reread: boolean; paired: boolean; error: string | null; system?: string }[] = [
      { name: "the same pairing, its studio renamed", status: { ...PAIRED, account: { ...PAIRED.account!, studioName: "Studio Mới" } }, reread: false, paired: true, error: null },
      { name: "another server", status: B, reread: true, paired: true, error: null },
      { name: "the same again", status: B, reread: false, paired: true, error: null },
      { name: "unpaired", status: UNPAIRED, reread: true, paired: false, error: null },
      { name: "a keyring that cannot be read", status: locked, reread: true, paired: false, error: "Secret Service: the keyring is locked", system: "the keyring is locked" },
      { name: "the first server again", status: PAIRED, reread: true, paired: true, error: null },
    ];
    let marker = 1;
    for (const step of steps) {
      const lists = fake.count("albums");
      const before = duties.getState().albums;
      fake.statusAnswer = step.status;
      fake.albumList = [album({ id: 1, title: `list ${++marker}`, pairedServer: step.status === PAIRED })];
      await duties.checkPairing();
      await settle();
      expect([step.name, fake.count("albums") - lists]).toEqual([step.name, step.reread ? 1 : 0]);
      expect([step.name, duties.getState().albums]).toEqual([step.name, step.reread ? fake.albumList : before]);
      expect([step.name, duties.getState().pairing]).toMatchObject([step.name, { paired: step.paired, error: step.error, system: step.system ?? null }]);
    }
  });
});

describe("automatic apply", () => {
  test("a new selection is applied once; only the answer's appliedSeq counts as applied", async () => {
    fake.rounds = [round({ seq: 2 })];
    fake.updateAnswer = () => Promise.resolve({ report: report({ appliedSeq: 2, client: "Lan" }), livePicked: 12, liveClients: 1, tier: null });
    await startDuties();
    await advance(5_000);
    expect(fake.count("update 7")).toBe(1);
    expect(toasts.map((x) => x.text)).toEqual(['Applied Lan\'s selection to album "Wedding": hearted 12 photos, 2 notes, with a message']);
    expect(toasts[0].action?.label).toBe("Details");
    toasts[0].action?.run();
    expect(shown).toEqual([7]);
    await advance(60_000);
    expect(fake.count("update 7")).toBe(1);
  });

  test("a failed apply is not recorded and is tried again at the next poll, not before", async () => {
    fake.rounds = [round({ seq: 2 })];
    fake.updateAnswer = () => Promise.reject("network down");
    await startDuties();
    await advance(5_000);
    expect(fake.count("update 7")).toBe(1);
    expect(toasts.map((x) => x.text)).toEqual(["Update: network down"]);
    await duties.reloadAlbums();
    await settle();
    expect(fake.count("update 7")).toBe(1);
    fake.updateAnswer = () => Promise.resolve({ report: report({ appliedSeq: 2 }), livePicked: 1, liveClients: 1, tier: null });
    await advance(60_000);
    expect(fake.count("update 7")).toBe(2);
    expect(duties.getState().updating).toBe(false);
  });

  test("a selection that arrives while the app is locked is applied after unlocking, on the next change", async () => {
    fake.locked = true;
    fake.rounds = [round({ seq: 2 })];
    await startDuties();
    await advance(5_000);
    expect(fake.count("update 7")).toBe(0);
    fake.locked = false;
    await duties.reloadAlbums();
    await settle();
    expect(fake.count("update 7")).toBe(1);
  });

  test("out of focus, the applied toast waits for the window to gain focus", async () => {
    focused = false;
    fake.rounds = [round({ seq: 2 })];
    await startDuties();
    await advance(5_000);
    expect(fake.count("update 7")).toBe(1);
    expect(toasts).toEqual([]);
    focused = true;
    duties.focused();
    expect(toasts.map((x) => x.text)).toHaveLength(1);
  });

  test("a manual update while one runs only says so", async () => {
    let finish: (() => void) | null = null;
    fake.updateAnswer = () => new Promise((r) => (finish = () => r({ report: null, livePicked: 0, liveClients: 0, tier: null })));
    fake.albumList = [album({ status: "closed" })];
    await startDuties();
    void duties.update(album());
    void duties.update(album());
    await settle();
    expect(fake.count("update 7")).toBe(1);
    expect(toasts.map((x) => x.text)).toEqual(["Marlun Proof: updating…", "Marlun Proof: updating…"]);
    finish!();
    await settle();
    expect(shown).toEqual([-7]);
    expect(duties.getState().updating).toBe(false);
  });
});

describe("manual update and the news", () => {
  test("an update reads the feed's news at once: a review posted after the finals shows without waiting for the next poll", async () => {
    fake.newsList = [news()];
    fake.updateAnswer = () => Promise.resolve({ report: null, livePicked: 0, liveClients: 0, tier: null });
    await startDuties();
    await advance(5_000);
    const counter = duties.getState().finalsCounter;
    expect(fake.log.filter((l) => l.startsWith("finalGet"))).toEqual(["finalGet 7"]);

    fake.newsList = [news({ lastReviewAt: 300, changes: 2 })];
    await advance(10_000);
    await duties.update(album());
    await settle();
    expect(fake.count("finalNews")).toBe(2);
    expect(fake.log.filter((l) => l.startsWith("finalGet"))).toEqual(["finalGet 7", "finalGet 7"]);
    expect(duties.getState().finalsCounter).toBe(counter + 1);
    expect(toasts.map((x) => x.text)).toContain('Album "Wedding": the client reviewed the finished photos. Changes asked: 2.');
    // The regular poll keeps its beat, 60 s after the first.
    await advance(49_999);
    expect(fake.count("checkNew")).toBe(2);
    await advance(1);
    expect(fake.count("checkNew")).toBe(3);
  });

  test("the unread messages an update counts stay with the album until an update counts again or the library changes", async () => {
    const answers: (number | null)[] = [2, null, 0];
    fake.updateAnswer = () => Promise.resolve({ report: null, livePicked: 0, liveClients: 0, tier: null, unread: answers.shift() });
    await startDuties();
    await duties.update(album());
    expect([...duties.getState().unread]).toEqual([[7, 2]]);
    // The service could not say: the last count stands.
    await duties.update(album());
    expect([...duties.getState().unread]).toEqual([[7, 2]]);
    await duties.update(album());
    expect([...duties.getState().unread]).toEqual([]);

    // An automatic apply counts them too; another library's album 7 is another album.
    fake.rounds = [round({ seq: 2 })];
    fake.updateAnswer = () => Promise.resolve({ report: report({ appliedSeq: 2 }), livePicked: 1, liveClients: 0, tier: null, unread: 1 });
    await advance(5_000);
    expect(fake.count("update 7")).toBe(4);
    expect([...duties.getState().unread]).toEqual([[7, 1]]);
    duties.libraryOpened();
    expect([...duties.getState().unread]).toEqual([]);
  });

  test("a failed update still reads the news; unpaired, it reads nothing", async () => {
    fake.updateAnswer = () => Promise.reject("proof-not-created");
    await startDuties();
    await advance(5_000);
    await duties.update(album());
    await settle();
    expect(fake.count("checkNew")).toBe(2);
    duties.dispose();
    fake = new Fake();
    fake.statusAnswer = UNPAIRED;
    await startDuties();
    await duties.update(album());
    await settle();
    expect(fake.count("checkNew")).toBe(0);
  });
});

describe("resume and migration", () => {
  test("4 s after start the newest unfinished album resumes; hearts migrate at start and after a switch", async () => {
    fake.albumList = [
      album({ id: 1, status: "uploading", readyCount: 3, photoCount: 9, createdMs: 10 }),
      album({ id: 2, status: "uploading", readyCount: 3, photoCount: 9, createdMs: 30, failedCount: 1 }),
      album({ id: 3, status: "published", readyCount: 9, photoCount: 9, zoomDoneCount: 4, zoomFailedCount: 1, createdMs: 20, title: "Huế" }),
      album({ id: 4, status: "published", readyCount: 9, photoCount: 9, zoomDoneCount: 7, zoomFailedCount: 2, createdMs: 40 }),
    ];
    fake.migrated = 2;
    await startDuties();
    expect(fake.count("migrate")).toBe(1);
    await advance(3_999);
    expect(fake.log.filter((l) => l.startsWith("retry"))).toEqual([]);
    await advance(1);
    expect(fake.log.filter((l) => l.startsWith("retry"))).toEqual(["retry 3"]);
    expect(resumed).toEqual([[3, 9]]);
    expect(unwatched).toEqual([]);
    expect(toasts.map((x) => x.text)).toEqual(['Resuming album "Huế" (last upload was not finished)']);

    const quiet = duties.jobDone({ albumLocalId: 3, title: "Huế", published: true, cancelled: false, error: null, failed: [], failedMore: 0 });
    expect(quiet).toBe(true);
    duties.zoomEnded({ albumLocalId: 3, done: 9, total: 9, failed: 0 });
    expect(toasts.at(-1)?.text).toBe('Album "Huế" finished uploading the rest');

    duties.libraryOpened();
    await advance(4_000);
    expect(fake.count("migrate")).toBe(2);
    expect(fake.log.filter((l) => l.startsWith("retry"))).toEqual(["retry 3", "retry 3"]);
  });

  test("a refused retry takes the bar away again and the album is not remembered as resumed", async () => {
    fake.albumList = [album({ id: 1, status: "uploading", readyCount: 3, photoCount: 9 })];
    fake.proof_retry_failed = ({ albumId }) => (fake.log.push(`retry ${albumId}`), Promise.reject(new Error("proof-busy")));
    await startDuties();
    await advance(4_000);
    expect(resumed).toEqual([[1, 9]]);
    expect(unwatched).toEqual([1]);
    // Another job of the album ending later opens its result as usual.
    expect(duties.jobDone({ albumLocalId: 1, title: "Wedding", published: true, cancelled: false, error: null, failed: [], failedMore: 0 })).toBe(false);
  });

  test.each<[string, boolean, string[], number[]]>([
    ["accepted", true, ['Resuming album "Wedding" (last upload was not finished)'], []],
    ["refused", false, [], [1]],
  ])("the resume is told only once the retry was %s", async (_name, ok, told, away) => {
    fake.albumList = [album({ id: 1, status: "uploading", readyCount: 3, photoCount: 9 })];
    let answer = () => {};
    fake.proof_retry_failed = ({ albumId }) => (fake.log.push(`retry ${albumId}`), new Promise<null>((resolve, reject) => (answer = () => (ok ? resolve(null) : reject(new Error("proof-busy"))))));
    await startDuties();
    await advance(4_000);
    expect(resumed).toEqual([[1, 9]]);
    expect(toasts).toEqual([]);
    answer();
    await settle();
    expect(toasts.map((x) => x.text)).toEqual(told);
    expect(unwatched).toEqual(away);
  });

  test("an unfinished album of another server waits for that server: the newest of the paired one resumes", async () => {
    fake.albumList = [
      album({ id: 1, status: "uploading", readyCount: 3, photoCount: 9, createdMs: 50, serverUrl: "https://proof-a.example", pairedServer: false }),
      album({ id: 2, status: "uploading", readyCount: 3, photoCount: 9, createdMs: 10 }),
    ];
    await startDuties();
    await advance(4_000);
    expect(fake.log.filter((l) => l.startsWith("retry"))).toEqual(["retry 2"]);
  });

  test("nothing resumes while an album is busy or without an account", async () => {
    fake.albumList = [album({ id: 1, status: "uploading", readyCount: 3, photoCount: 9 })];
    fake.statusAnswer = { ...PAIRED, busyAlbum: 5 };
    await startDuties();
    await advance(4_000);
    fake.statusAnswer = UNPAIRED;
    duties.libraryOpened();
    await advance(4_000);
    expect(fake.log.filter((l) => l.startsWith("retry"))).toEqual([]);
  });
});

describe("a proofing service that does not answer", () => {
  // The cloud layer's text for a refused connection, the HTTP library's words in it.
  const refused = "lỗi mạng: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server";

  test("a check without an answer marks it; Try again checks at once, rereads the finals, and an answer clears the mark", async () => {
    fake.rounds = () => Promise.reject(refused);
    await startDuties();
    await advance(5_000);
    expect(duties.getState()).toMatchObject({ unreachable: true, retrying: false, retries: 0 });
    // Refused, unlike "proof-not-paired", the poller goes on.
    await advance(60_000);
    expect(fake.count("checkNew")).toBe(2);

    const counter = duties.getState().finalsCounter;
    let answer: (rounds: NewActivity[]) => void = () => {};
    fake.rounds = () => new Promise((r) => (answer = r));
    duties.retryService();
    await settle();
    expect(fake.count("checkNew")).toBe(3);
    expect(duties.getState()).toMatchObject({ unreachable: true, retrying: true, retries: 1, finalsCounter: counter + 1 });
    answer([]);
    await settle();
    // The try is over; its count stays, the mark of a try whose label lasted one call.
    expect(duties.getState()).toMatchObject({ unreachable: false, retrying: false, retries: 1 });
  });

  test.each([
    ["refused", refused, true],
    ["silent past the deadline", "lỗi mạng: Operation timed out after 10000 milliseconds with 0 bytes received", true],
    ["refusing each try", "máy chủ Marlun Proof báo lỗi 503: Service Unavailable", false],
  ] as const)("an update to a service %s says it stopped after its wait, in the window's language", async (_, error, unreachable) => {
    fake.updateAnswer = () => Promise.reject(error);
    fake.rounds = () => Promise.reject(refused);
    for (const [lang, said] of [
      ["en", "Update: The proofing server gave no answer within 10 seconds, so the update stopped. Check the connection and try again in a moment."],
      ["vi", "Cập nhật: Máy chủ duyệt ảnh không trả lời trong 10 giây nên việc cập nhật đã dừng. Hãy kiểm tra kết nối rồi thử lại sau ít phút."],
    ] as const) {
      setLanguage(lang);
      toasts = [];
      await startDuties();
      if (!unreachable) duties.serviceAnswered(true);
      await duties.update(album());
      expect(toasts.map((x) => x.text).slice(-1)).toEqual([said]);
      if (unreachable) expect(duties.getState().unreachable).toBe(true);
      duties.dispose();
    }
  });

  test("a board's answered call clears the mark; any other failure leaves it as it was", async () => {
    await startDuties();
    duties.serviceAnswered(false);
    expect(duties.getState().unreachable).toBe(true);
    fake.updateAnswer = () => Promise.reject("proof-busy");
    fake.rounds = () => Promise.reject("task: cancelled");
    await duties.update(album());
    expect(duties.getState().unreachable).toBe(true);
    duties.serviceAnswered(true);
    expect(duties.getState().unreachable).toBe(false);
  });
});
