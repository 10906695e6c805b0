import { act } from "react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { ProofRoundHistoryEntry } from "../../../src/api/generated/commands";
import type { ProofAlbumListEntry } from "../../../src/api/proofTypes";
import { setLanguage } from "../../../src/i18n";
import { StorageKeys } from "../../../src/settings/storageKeys";
import { resolveSource } from "../../../src/views/main/proofBoard/activityRules";
import ProofingBoard, { type BoardProps } from "../../../src/views/main/proofBoard/ProofingBoard";
import type { FinalsMemory } from "../../../src/views/main/proofBoard/useBoardFinals";
import { closeRoot, container, openRoot, root } from "../render";
import { album } from "../proofLinks/fakeProof";
import { FakeFinals, delivery, finalState } from "./fakeFinals";

// Each row draws its cover at 256 pixels: the calls tell which rows were drawn again.
const covers = vi.hoisted(() => ({ drawn: [] as number[] }));
vi.mock("../../../src/api/urls", async (load) => {
  const real = await load<typeof import("../../../src/api/urls")>();
  return {
    ...real,
    thumbUrl: (id: number, size: number, v: number) => {
      if (size === 256) covers.drawn.push(id);
      return real.thumbUrl(id, size, v);
    },
  };
});

const DAY = 86_400_000;
const NOW = Date.UTC(2026, 11, 28, 12, 0, 0);

let finals: FakeFinals;
let calls: string[];
let history: ProofRoundHistoryEntry[];
let limits: [number, number][];

const places = { folders: [{ id: 3, path: "/photos/wedding/", online: true }], vfolders: [], smart: [], tags: [] };

function props(albums: ProofAlbumListEntry[], patch: Partial<BoardProps> = {}): BoardProps {
  return {
    albums,
    pending: new Map(),
    search: "",
    resolve: (a) => resolveSource((a.settings as { source?: { key?: string } } | null)?.source?.key, places),
    client: {
      finals: finals.client(),
      proof_history: () => Promise.resolve(history),
      proof_set_print_limit: ({ albumId, limit }) => (limits.push([albumId, limit]), Promise.resolve(limit)),
    },
    updating: false,
    finalsCounter: 0,
    panelHost: null,
    onGoSource: (a) => calls.push(`go ${a.id}`),
    onReveal: (p) => calls.push(`reveal ${p}`),
    onOpenLink: (u) => calls.push(`open ${u}`),
    onCopy: (text, kind) => calls.push(`copy ${kind} ${text.slice(0, 12)}`),
    toast: (text) => calls.push(`toast ${text}`),
    onManage: () => calls.push("manage"),
    onUpdate: (a) => calls.push(`update ${a.id}`),
    onSendFinal: (a) => calls.push(`sendFinal ${a.id}`),
    onDrive: (a) => calls.push(`drive ${a.id}`),
    reviewBlock: (a) => <div data-testid="review">{a.id}</div>,
    now: () => NOW,
    ...patch,
  };
}

const flush = () => act(async () => await new Promise((r) => setTimeout(r, 0)));

async function show(p: BoardProps) {
  act(() => root.render(<ProofingBoard {...p} />));
  await flush();
}

const rows = () => [...container.querySelectorAll<HTMLElement>(".pg-row")];
const ids = () => rows().map((r) => Number(r.id.slice("pg-row-".length)));
const click = async (el: Element | null | undefined) => {
  if (!el) throw new Error("no element");
  act(() => (el as HTMLElement).click());
  await flush();
};

beforeEach(() => {
  setLanguage("en");
  Element.prototype.scrollIntoView = () => {};
  localStorage.clear();
  finals = new FakeFinals();
  calls = [];
  history = [];
  limits = [];
  openRoot();
});
afterEach(() => closeRoot());

describe("the proofing board", () => {
  test("albums at four steps: groups, order, and each row's one next action", async () => {
    finals.state = (id) => (id === 4 ? finalState({ albumId: 4, approvedAt: NOW - DAY }) : null);
    const albums = [
      album({ id: 1, title: "Choosing", publishedMs: NOW - 2 * DAY }),
      album({ id: 2, title: "Picked", lastSeq: 2, lastSyncMs: NOW - 9 * DAY, settings: { source: { key: "f:3/Day 1" } } }),
      album({ id: 3, title: "Fresh" }),
      album({ id: 4, title: "Approved" }),
    ];
    await show(props(albums, { pending: new Map([[3, { picked: 12, submittedAt: NOW - 3 * DAY }]]) }));
    expect(finals.count("get")).toBe(4);
    expect([...container.querySelectorAll("section")].map((s) => s.getAttribute("data-group"))).toEqual(["todo", "wait"]);
    expect(ids()).toEqual([2, 3, 4, 1]);
    expect(rows().map((r) => r.dataset.next)).toEqual(["sendFinal", "update", "drive", "message"]);
    expect(container.querySelector("[data-testid=pg-summary]")?.textContent).toBe("4 albums · 3 to do · longest wait 9 days");

    await click(rows()[1].querySelector("[data-testid=pg-next]"));
    await click(rows()[2].querySelector("[data-testid=pg-next]"));
    await click(rows()[0].querySelector("[data-testid=pg-next]"));
    expect(calls).toEqual(["update 3", "drive 4", "sendFinal 2"]);
    expect(rows()[1].querySelector("[data-testid=pg-next]")?.textContent).toBe("Update (12)");
  });

  test("a Drive delivery the service did not record: the row says so, and Send again sends the link alone", async () => {
    finals.state = finalState({ albumId: 4, approvedAt: NOW - 2 * DAY });
    finals.unsent = [{ albumId: 4, url: "https://drive.google.com/drive/folders/x", keptMs: NOW - DAY, error: "máy chủ Marlun Proof báo lỗi 503: bận" }];
    finals.sendAgain = { sent: false, error: "máy chủ Marlun Proof báo lỗi 503: bận" };
    await show(props([album({ id: 4, title: "Approved" })]));
    const status = () => container.querySelector("#pg-row-4 [data-testid=pg-status]")?.textContent ?? "";
    expect(status()).toContain("the client has not been sent the link yet");
    expect(rows()[0].dataset.next).toBe("sendAgain");
    const next = () => rows()[0].querySelector("[data-testid=pg-next]");
    expect(next()?.textContent).toBe("Send again");
    await click(next());
    expect(finals.count("sendAgain")).toBe(1);
    expect(calls).toEqual(["toast Drive delivery “Approved”: the client has not been sent the link yet: máy chủ Marlun Proof báo lỗi 503: bận"]);
    expect(rows()[0].dataset.next).toBe("sendAgain");
    // The service took it at the next cycle: the board hears it, and the row moves on.
    finals.unsent = [];
    finals.state = finalState({ albumId: 4, approvedAt: NOW - 2 * DAY, delivery: delivery({ at: NOW }) });
    act(() => finals.deliveryChanged.forEach((f) => f()));
    await flush();
    act(() => root.render(<ProofingBoard {...props([album({ id: 4, title: "Approved" })], { finalsCounter: 1 })} />));
    await flush();
    expect(status()).not.toContain("the client has not been sent the link yet");
    expect(rows()[0].dataset.next).toBe("message");
    expect(finals.count("drive")).toBe(0);
  });

  test("the filter is stored, and a stored filter with nothing in it reads as all", async () => {
    localStorage.setItem(StorageKeys.pgFilter, "s2");
    const albums = [album({ id: 1 }), album({ id: 2, status: "closed", createdMs: NOW, publishedMs: NOW })];
    await show(props(albums));
    expect(ids()).toEqual([1, 2]);
    const chips = [...container.querySelectorAll<HTMLElement>(".pg-chip")].map((c) => c.dataset.filter);
    expect(chips).toEqual(["all", "s1", "done"]);
    await click(container.querySelector("[data-filter=done]"));
    expect(ids()).toEqual([2]);
    expect(localStorage.getItem(StorageKeys.pgFilter)).toBe("done");
  });

  test("test albums hide behind the switch, which is stored", async () => {
    await show(props([album({ id: 1, title: "Ảnh THỬ" }), album({ id: 2, title: "Wedding" })]));
    expect(ids()).toEqual([2]);
    const box = container.querySelector<HTMLInputElement>(".pg-hide input");
    await click(box);
    expect(ids()).toEqual([1, 2]);
    expect(localStorage.getItem(StorageKeys.pgHideOld)).toBe("0");
  });

  test("a review action opens the album's review block; names from the client are text", async () => {
    finals.state = finalState({ counts: { total: 5, ok: 3, changes: 2, updated: 0, none: 0 } });
    await show(props([album({ id: 7, title: "<b>Lan</b> & Minh" })]));
    expect(container.querySelector(".pg-title b")).toBeNull();
    expect(container.querySelector(".pg-title")?.textContent).toContain("<b>Lan</b> & Minh");
    expect(container.querySelector("[data-testid=review]")).toBeNull();
    await click(rows()[0].querySelector("[data-testid=pg-next]"));
    expect(container.querySelector("[data-testid=review]")?.textContent).toBe("7");
  });

  test("messages the client wrote before any final review show in the row; a review's own count takes over", async () => {
    finals.state = (id) => (id === 2 ? finalState({ albumId: 2, unread: 1 }) : null);
    const albums = [album({ id: 1, title: "Choosing" }), album({ id: 2, title: "Reviewing" })];
    await show(props(albums, { unread: new Map([[1, 2], [2, 5]]) }));
    const status = (id: number) => container.querySelector(`#pg-row-${id} [data-testid=pg-status]`)?.textContent ?? "";
    expect(status(1)).toContain("Unread messages from the client: 2 · shown in the final review, once finished photos are sent");
    expect(status(2)).toContain("Unread messages from the client: 1");
    expect(status(2)).not.toContain("shown in the final review");
    expect(container.querySelector("#pg-row-1 [data-testid=pg-status]")?.getAttribute("title")).toContain("Unread messages from the client: 2");
  });

  test("the history under a row lists 12 names and the rest as a count", async () => {
    const names = Array.from({ length: 15 }, (_, i) => `IMG_${i}.jpg`);
    history = [
      { seq: 2, clientName: "<i>Lan</i>", submittedMs: NOW - DAY, fetchedMs: NOW - DAY, appliedMs: NOW - DAY, heartCount: 30, printCount: 0, notes: 2, generalNote: "", added: names, removed: [], printsAdded: [], printsRemoved: [], digest: "abc", device: { kind: "mobile", os: "iOS", browser: "Safari", city: "Huế", country: "VN" } },
    ];
    await show(props([album({ id: 7, lastSeq: 2 })]));
    act(() => void rows()[0].dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 5, clientY: 5 })));
    const entry = [...document.querySelectorAll<HTMLElement>(".ctx-item, [role=menuitem], button")].find((b) => b.textContent?.trim() === "Submission history");
    await click(entry);
    const h = container.querySelector("[data-testid=pg-history]");
    expect(h?.textContent).toContain(`Added (15): ${names.slice(0, 12).join(", ")} and 3 more`);
    expect(h?.textContent).toContain("30 hearted · 2 notes · Phone · iOS · Safari · Huế, VN");
    expect(h?.querySelector("i")).toBeNull();
  });
});

describe("the board with many albums", () => {
  const MINUTE = 60_000;
  afterEach(() => vi.useRealTimers());

  test("the minute tick and a finals answer draw again only the rows whose texts moved", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    let now = NOW;
    const albums = [
      album({ id: 1, title: "Fresh link", publishedMs: NOW - 30 * MINUTE, coverIds: [1] }),
      album({ id: 2, title: "Old link", publishedMs: NOW - 3 * DAY, coverIds: [2] }),
      album({ id: 3, title: "Reviewing", publishedMs: NOW - 4 * DAY, lastSeq: 1, lastSyncMs: NOW - 2 * DAY, coverIds: [3] }),
    ];
    const p = props(albums, { now: () => now });
    await show(p);
    const waits = () => rows().map((r) => r.querySelector(".pg-wait")?.textContent);
    expect(waits()).toEqual(["Client sent 2 days ago", "Link sent 3 days ago", "Link sent 30 min ago"]);

    covers.drawn = [];
    now += MINUTE;
    act(() => void vi.advanceTimersByTime(MINUTE));
    expect(covers.drawn).toEqual([1]);
    expect(waits()).toEqual(["Client sent 2 days ago", "Link sent 3 days ago", "Link sent 31 min ago"]);

    // Album 3's finished photos go out: only its row changes.
    covers.drawn = [];
    finals.state = (id) => (id === 3 ? finalState({ albumId: 3 }) : null);
    await show({ ...p, finalsCounter: 1 });
    expect(covers.drawn).toEqual([3]);
    expect(rows().find((r) => r.id === "pg-row-3")?.dataset.next).toBe("message");

    // The rows' buttons act on the board's current state, not the one they were first drawn with.
    await show({ ...p, finalsCounter: 1, pending: new Map([[2, { picked: 5, submittedAt: NOW - DAY }]]) });
    await click(rows().find((r) => r.id === "pg-row-2")?.querySelector("[data-testid=pg-next]"));
    expect(calls).toEqual(["update 2"]);
  });

  test("the finals are asked four at a time, in the order the rows are shown, hidden albums last", async () => {
    const held: (() => void)[] = [];
    let inFlight = 0;
    let most = 0;
    finals.state = () => {
      most = Math.max(most, ++inFlight);
      return new Promise((r) => held.push(() => (inFlight--, r(null))));
    };
    // The longest wait is shown first: the list's last album heads the board; the test album is hidden.
    const albums = [album({ id: 20, title: "Ảnh thử", publishedMs: NOW - 30 * DAY }), ...Array.from({ length: 10 }, (_, i) => album({ id: i + 1, publishedMs: NOW - (i + 1) * 60 * MINUTE }))];
    await show(props(albums));
    const shown = ids();
    expect(shown).toEqual([10, 9, 8, 7, 6, 5, 4, 3, 2, 1]);
    expect(finals.count("get")).toBe(4);
    while (held.length > 0) {
      held.shift()?.();
      await flush();
    }
    expect(most).toBe(4);
    expect(finals.calls.filter((c) => c[0] === "get").map((c) => c[1])).toEqual([...shown, 20]);
  });

  test("a reread album list asks only the albums whose record moved; a raised counter asks them all", async () => {
    const list = (patch: Record<number, Partial<ProofAlbumListEntry>> = {}) => [1, 2, 3].map((id) => album({ id, remoteId: `r${id}`, ...patch[id] }));
    const asked = () => finals.calls.filter((c) => c[0] === "get").map((c) => c[1]);
    const cases: [string, Partial<BoardProps>, number[]][] = [
      ["the board shows", { albums: list() }, [1, 2, 3]],
      ["the same records reread", { albums: list() }, []],
      ["one album's round applied", { albums: list({ 2: { lastSeq: 1, lastSyncMs: NOW } }) }, [2]],
      ["an album added", { albums: [...list({ 2: { lastSeq: 1, lastSyncMs: NOW } }), album({ id: 4, remoteId: "r4" })] }, [4]],
      ["an album closed", { albums: [...list({ 2: { lastSeq: 1, lastSyncMs: NOW }, 3: { status: "closed" } }), album({ id: 4, remoteId: "r4" })] }, [3]],
      ["finals news", { albums: [...list({ 2: { lastSeq: 1, lastSyncMs: NOW }, 3: { status: "closed" } }), album({ id: 4, remoteId: "r4" })], finalsCounter: 1 }, [1, 2, 3, 4]],
    ];
    for (const [what, patch, want] of cases) {
      finals.calls = [];
      await show(props([], patch));
      expect(asked().sort(), what).toEqual(want);
    }
  });
});

describe("the board when the proofing service does not answer", () => {
  // The cloud layer's text for a refused connection, the HTTP library's words in it.
  const refused = "lỗi mạng: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server";
  const albums = [album({ id: 1, title: "Delivered", lastSeq: 1, lastSyncMs: NOW - 9 * DAY }), album({ id: 2, remoteId: "r2", title: "Choosing", publishedMs: NOW - DAY })];
  const row = (id: number) => rows().find((r) => r.id === `pg-row-${id}`);
  const step = (id: number) => row(id)?.querySelector(".pg-steps")?.getAttribute("aria-label");
  let memory: FinalsMemory;
  let answers: boolean[];
  const base = (patch: Partial<BoardProps> = {}) =>
    props(albums, { finalsMemory: memory, onServiceAnswer: (ok) => answers.push(ok), onRetry: () => calls.push("retry"), ...patch });

  beforeEach(() => {
    memory = new Map();
    answers = [];
    finals.state = (id) => (id === 1 ? finalState({ albumId: 1, approvedAt: NOW - 3 * DAY, delivery: delivery({ at: NOW - DAY }) }) : null);
  });

  test("a delivered album keeps its last known step, marked, and the board offers to try again", async () => {
    await show(base());
    expect([step(1), row(1)?.dataset.next]).toEqual(["All steps done", "message"]);
    expect(answers).toEqual([true, true]);

    // The service is gone: the finals are asked again and get no answer.
    finals.state = () => Promise.reject(refused);
    await show(base({ finalsCounter: 1 }));
    expect(answers.slice(2)).toEqual([false, false]);
    // Not "Selection applied · time to edit" with "Send finished photos", and no job to do.
    expect([step(1), row(1)?.dataset.next]).toEqual(["All steps done", "message"]);
    expect(container.querySelector("[data-testid=pg-summary]")?.textContent).toBe("2 albums · 0 to do · longest wait 1 day");

    // The window has it marked: a notice with its button, each online row's step as last known.
    await show(base({ finalsCounter: 1, unreachable: true }));
    const notice = container.querySelector("[data-testid=pg-unreachable]");
    expect(notice?.textContent).toBe("The proofing server cannot be reached. Albums show the last step known.Try again");
    expect(notice?.textContent).not.toContain("Failed to connect");
    expect(rows().map((r) => r.dataset.stale)).toEqual(["1", "1"]);
    expect(row(1)?.querySelector("[data-testid=pg-status]")?.textContent).toBe(`Delivered ${String(new Date(NOW - DAY).getDate()).padStart(2, "0")}/12 · last known`);

    // While it does not answer, nothing more is asked of it.
    finals.calls = [];
    await show(base({ finalsCounter: 2, unreachable: true }));
    expect(finals.count("get")).toBe(0);
    await click(notice?.querySelector("button"));
    expect(calls).toEqual(["retry"]);
    expect(container.querySelector<HTMLElement>("[data-testid=pg-unreachable]")?.dataset.retries).toBe("0");
    await show(base({ finalsCounter: 3, unreachable: true, retrying: true, retries: 1 }));
    expect(container.querySelector("[data-testid=pg-unreachable] button")?.textContent).toBe("Trying again…");
    expect(container.querySelector<HTMLElement>("[data-testid=pg-unreachable]")?.dataset.retries).toBe("1");
    expect(container.querySelector<HTMLButtonElement>("[data-testid=pg-unreachable] button")?.disabled).toBe(true);
    expect(finals.calls.filter((c) => c[0] === "get").map((c) => c[1]).sort()).toEqual([1, 2]);

    // It answers again: the mark goes.
    finals.state = (id) => (id === 1 ? finalState({ albumId: 1, approvedAt: NOW - 3 * DAY, delivery: delivery({ at: NOW - DAY }) }) : null);
    await show(base({ finalsCounter: 4 }));
    expect(container.querySelector("[data-testid=pg-unreachable]")).toBeNull();
    expect(rows().map((r) => r.dataset.stale)).toEqual([undefined, undefined]);
  });

  test("a service refusing every try until the deadline keeps each album's last known step; one that says the album is gone does not", async () => {
    await show(base());
    expect(step(1)).toBe("All steps done");
    finals.state = () => Promise.reject("máy chủ Marlun Proof báo lỗi 503: bận");
    await show(base({ finalsCounter: 1 }));
    expect(step(1)).toBe("All steps done");
    expect(answers).toEqual([true, true]);
    finals.state = () => Promise.reject("máy chủ Marlun Proof báo lỗi 404: không có album");
    await show(base({ finalsCounter: 2 }));
    expect(step(1)).not.toBe("All steps done");
  });

  test("a board opened again shows the last known finals at once and asks nothing while the service does not answer", async () => {
    await show(base());
    closeRoot();
    openRoot();
    finals.calls = [];
    finals.state = () => Promise.reject(refused);
    await show(base({ unreachable: true }));
    expect(finals.count("get")).toBe(0);
    expect([step(1), row(1)?.dataset.next, row(1)?.dataset.stale]).toEqual(["All steps done", "message", "1"]);
  });

  test("a failure with an answer, as before, leaves the album without final state", async () => {
    await show(base());
    finals.state = () => Promise.reject("proof-not-created");
    await show(base({ finalsCounter: 1 }));
    expect([step(1), row(1)?.dataset.next]).toEqual(["Step 3/6 · Editing", "sendFinal"]);
    expect(answers).toEqual([true, true]);
  });
});

describe("the board after pairing with another server", () => {
  const row = (id: number) => rows().find((r) => r.id === `pg-row-${id}`);
  const step = (id: number) => row(id)?.querySelector(".pg-steps")?.getAttribute("aria-label");
  const status = (id: number) => row(id)?.querySelector("[data-testid=pg-status]")?.textContent;
  const other = "album of another proofing server (proof-a.example); pair with it again to work on it";
  const elsewhere = (patch: Partial<ProofAlbumListEntry>) => album({ serverUrl: "https://proof-a.example", pairedServer: false, lastSeq: 2, lastSyncMs: NOW - 9 * DAY, ...patch });
  const menu = async (id: number) => {
    act(() => void row(id)?.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 5, clientY: 5 })));
    await flush();
    return [...document.querySelectorAll<HTMLElement>(".ctx-menu .ctx-label")].map((b) => b.textContent?.trim());
  };

  test("an earlier server's albums keep their last known step, say whose they are, offer nothing of that server and are no to-do", async () => {
    const albums = [
      elsewhere({ id: 1, title: "Under review", lastFinal: { phase: "final", round: 1, counts: { total: 17, ok: 5, changes: 0, updated: 0, none: 12 } } }),
      elsewhere({ id: 2, title: "Delivered", lastFinal: { phase: "final", round: 2, approvedAt: NOW - 3 * DAY, delivery: delivery({ at: NOW - DAY }), counts: { total: 17, ok: 17 } } }),
      elsewhere({ id: 3, title: "Picked, never known further", lastFinal: null }),
      album({ id: 4, title: "Of the paired server", lastSeq: 2, lastSyncMs: NOW - 2 * DAY }),
    ];
    await show(props(albums, { pending: new Map([[3, { picked: 9, submittedAt: NOW - DAY }]]) }));
    // Nothing is asked of the other server.
    expect(finals.calls.filter((c) => c[0] === "get").map((c) => c[1])).toEqual([4]);

    expect(step(1)).toBe("Step 4/6 · Client review");
    expect(status(1)).toBe(`The client is reviewing · 5/17 approved · last known · ${other}`);
    expect(step(2)).toBe("All steps done");
    expect(status(2)).toContain(`· last known · ${other}`);
    expect(step(3)).toBe("Step 3/6 · Editing");
    expect(status(3)).toBe(`Selection applied · time to edit · last known · ${other}`);
    expect(rows().map((r) => [Number(r.id.slice(7)), r.dataset.next, r.dataset.stale])).toEqual([
      [4, "sendFinal", undefined],
      [1, "message", "1"],
      [3, "none", "1"],
      [2, "message", "1"],
    ]);
    expect(row(3)?.querySelector("[data-testid=pg-next]")).toBeNull();
    expect(container.querySelector("[data-testid=pg-summary]")?.textContent).toBe("4 albums · 1 to do · longest wait 2 days");
    expect([...container.querySelectorAll("section[data-group=todo] .pg-row")].map((r) => r.id)).toEqual(["pg-row-4"]);

    const items = await menu(1);
    expect(items).not.toContain("Update");
    expect(items).not.toContain("Finished photos review");
    expect(items).not.toContain("Edit print limit");
    expect(items).toContain("Submission history");
  });

  const KEYRING_SAYS = "Cannot create an item in a locked collection";
  const KEYRING_ERROR = `lỗi kho khoá bảo mật: Secret Service đọc lỗi: ${KEYRING_SAYS}`;
  const DAMAGED = "lỗi kho khoá bảo mật: dữ liệu ghép đôi Marlun Proof hỏng";

  // Nothing is asked of an album's server while no server is paired, or while the
  // pairing cannot be read: the row says so, and never names another server.
  test("without a pairing, or with one that cannot be read, the rows and the panel say why, not another server", async () => {
    const albums = [elsewhere({ id: 1, lastFinal: { phase: "final", round: 1, counts: { total: 17, ok: 5, changes: 0, updated: 0, none: 12 } } })];
    const cases: { name: string; pairing?: BoardProps["pairing"]; tail: string }[] = [
      { name: "pairing not known", pairing: undefined, tail: other },
      { name: "another server paired", pairing: { paired: true, error: null }, tail: other },
      { name: "none paired", pairing: { paired: false, error: null }, tail: "no proofing server is paired; pair with this album's server to work on it" },
      // A keyring that refused: the line quotes its own words as the system's, not the program's sentence around them.
      {
        name: "the keyring cannot be read",
        pairing: { paired: false, error: KEYRING_ERROR, system: KEYRING_SAYS },
        tail: `the pairing cannot be read from the system keyring (system message: “${KEYRING_SAYS}”)`,
      },
      // A pairing the program itself cannot use: its own words, said as its own.
      {
        name: "the stored pairing is damaged",
        pairing: { paired: false, error: DAMAGED },
        tail: `the pairing kept in the system keyring cannot be used: ${DAMAGED}`,
      },
    ];
    for (const c of cases) {
      await show(props(albums, { pairing: c.pairing }));
      expect([c.name, status(1)]).toEqual([c.name, `The client is reviewing · 5/17 approved · last known · ${c.tail}`]);
      expect([c.name, container.querySelector("[data-testid=pg-panel]")?.textContent?.includes(c.tail)]).toEqual([c.name, true]);
      if (c.tail !== other) expect([c.name, container.textContent?.includes("another proofing server")]).toEqual([c.name, false]);
      expect(finals.calls.filter((x) => x[0] === "get")).toEqual([]);
    }
    act(() => setLanguage("vi"));
    await show(props(albums, { pairing: { paired: false, error: KEYRING_ERROR, system: KEYRING_SAYS } }));
    expect(status(1)).toContain(`không đọc được thông tin ghép đôi từ chuỗi khoá của hệ thống (hệ thống báo: “${KEYRING_SAYS}”)`);
    await show(props(albums, { pairing: { paired: false, error: DAMAGED } }));
    expect(status(1)).toContain(`không đọc được thông tin ghép đôi: ${DAMAGED}`);
    await show(props(albums, { pairing: { paired: false, error: null } }));
    expect(status(1)).toContain("chưa ghép đôi với máy chủ Proof nào");
    expect(container.textContent).not.toContain("máy chủ Proof khác");
    act(() => setLanguage("en"));
  });

  test("the panel of such an album offers neither an update, nor finished photos, nor a delivery", async () => {
    const albums = [elsewhere({ id: 1, lastFinal: { phase: "final", round: 1, approvedAt: NOW - DAY, counts: { total: 3, ok: 3 } } })];
    await show(props(albums));
    const panel = container.querySelector("[data-testid=pg-panel]");
    const links = [...(panel?.querySelectorAll(".pg-panel-links button") ?? [])].map((b) => b.textContent);
    expect(links.filter((l) => /Update|Send finished photos|Google Drive|Finished photos review|print limit/.test(l ?? ""))).toEqual([]);
    expect(panel?.querySelector(".pg-panel-next")).toBeNull();
    expect(panel?.textContent).toContain(other);
    expect(finals.count("log")).toBe(0);
  });
});
