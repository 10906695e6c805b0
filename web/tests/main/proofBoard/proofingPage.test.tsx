import { act, useEffect } from "react";
import { afterEach, beforeEach, describe, expect, test } from "vitest";
import type { FinalNewsEntry, NewActivity } from "../../../src/api/generated/commands";
import type { ProofAlbumListEntry } from "../../../src/api/proofTypes";
import { setLanguage } from "../../../src/i18n";
import type { DutiesClient, Timers } from "../../../src/views/main/proofBoard/backgroundDuties";
import type { Message } from "../../../src/api/generated/commands";
import { useProofingPage, type ProofingPage, type ProofingPageOptions } from "../../../src/views/main/proofBoard/useProofingPage";
import Toolbar from "../../../src/views/main/toolbar/Toolbar";
import { defaultUiSettings } from "../../../src/settings/uiSettings";
import { closeRoot, container, openRoot, root } from "../render";
import { PAIRED, album } from "../proofLinks/fakeProof";
import { news } from "./activity";
import { FakeFinals, delivery, finalState } from "./fakeFinals";
import { FakeBridge, removeBridge } from "../../fakeBridge";
import type { ProofStatus } from "../../../src/api/proofTypes";

let albums: ProofAlbumListEntry[];
let rounds: NewActivity[];
let finalNews: FinalNewsEntry[];
let updates: number[];
let page: ProofingPage;
let pending: (() => void)[];

// Timers held by the test: a poll runs when the test says so.
const timers: Timers = { setTimeout: (fn) => (pending.push(fn), pending.length), clearTimeout: () => {}, now: () => 0 };

const client: DutiesClient = {
  proof_status: () => Promise.resolve(PAIRED),
  albums: () => Promise.resolve(albums),
  proof_check_new: () => Promise.resolve(rounds),
  proof_final_news: () => Promise.resolve(finalNews),
  proof_final_get: () => Promise.resolve(null),
  proof_update: ({ albumId }) => (updates.push(albumId), new Promise(() => {})),
  proof_retry_failed: () => Promise.resolve(null),
  proof_migrate_hearts: () => Promise.resolve(0),
  app_lock_status: () => Promise.resolve({ enabled: false, locked: true, hint: "", broken: false }),
  show_notification: () => Promise.resolve(null),
};

const store = { read: () => undefined, write: () => {} };
const finals = new FakeFinals().client();
const places = { folders: [{ id: 3, path: "/p", online: true }], vfolders: [], smart: [], tags: [] };

// The window's side of the page, idle but for what a test gives.
const pageOptions = (patch: Partial<ProofingPageOptions>): ProofingPageOptions => ({
  onPage: false,
  locKey: "all",
  search: "",
  places,
  navigate: () => {},
  revealIds: () => {},
  toast: () => {},
  copy: () => Promise.resolve(true),
  openAlbums: () => {},
  watch: () => () => {},
  openUpdate: () => {},
  openDrive: () => {},
  background: { client, timers, store, focused: () => true },
  finals,
  ...patch,
});

function Host({ locKey }: { locKey: string }) {
  const p = useProofingPage(pageOptions({ locKey }));
  useEffect(() => {
    page = p;
  });
  return (
    <Toolbar
      title="x"
      canGoBack={false}
      canGoForward={false}
      onBack={() => {}}
      onForward={() => {}}
      settings={defaultUiSettings()}
      updateSettings={() => {}}
      onZoomSet={() => {}}
      onZoomStep={() => {}}
      filterBadge={0}
      subfolder={null}
      tagPage={false}
      proofingPage={false}
      onRefresh={() => {}}
      search=""
      onSearch={() => {}}
      searchScope={[]}
      onSearchScope={() => {}}
      proofUpdate={p.toolbar}
    />
  );
}

const flush = () => act(async () => await new Promise((r) => setTimeout(r, 0)));
const button = () => container.querySelector<HTMLButtonElement>("[data-testid=tb-proof-update]");

beforeEach(() => {
  setLanguage("en");
  updates = [];
  pending = [];
  rounds = [];
  finalNews = [];
  const src = (key: string) => ({ source: { key, name: "n", at: key } });
  albums = [
    album({ id: 1, title: "Other place", settings: src("f:4") }),
    album({ id: 2, title: "Here, no news", settings: src("f:3") }),
    album({ id: 3, title: "Here, with news", remoteId: "r3", settings: src("f:3") }),
    album({ id: 4, title: "Here, not online", status: "uploading", settings: src("f:3") }),
  ];
  openRoot();
});
afterEach(() => closeRoot());

describe("the toolbar's proofing Update", () => {
  test("no button where no online album was made; at its place the album with news wins and shows the dot", async () => {
    act(() => root.render(<Host locKey="all" />));
    await flush();
    expect(button()).toBeNull();

    act(() => root.render(<Host locKey="f:3" />));
    await flush();
    expect(button()?.title).toBe("Pull the client's latest submission into this album");
    rounds = [{ albumId: 3, title: "Here, with news", seq: 1, submittedAt: 1, client: "Lan", rounds: 1, picked: 4, notes: 0, regions: 0, regionPhotos: 0, generalNote: false }];
    act(() => pending.forEach((fn) => fn()));
    await flush();
    expect(button()?.title).toBe("The client sent a new selection. Click to update");
    expect(button()?.querySelector(".tb-dot")).not.toBeNull();

    act(() => button()?.click());
    await flush();
    expect(updates).toEqual([3]);
    expect(button()?.disabled).toBe(true);
    expect(page.toolbar?.disabled).toBe(true);
  });
});

describe("the board after a delivery", () => {
  function Board({ client: finalsClient }: { client: ReturnType<FakeFinals["client"]> }) {
    const p = useProofingPage(pageOptions({ onPage: true, finals: finalsClient }));
    return <>{p.board}</>;
  }

  test("an upload's end reads the finals again, so the approved row turns delivered without news", async () => {
    const fake = new FakeFinals();
    // Recent: a delivery of long ago is hidden as old.
    const at = Date.now() - 3_600_000;
    fake.state = finalState({ albumId: 7, approvedAt: at, counts: { total: 4, ok: 4, changes: 0, updated: 0, none: 0 } });
    albums = [album({ id: 7 })];
    act(() => root.render(<Board client={fake.client()} />));
    await flush();
    const next = () => container.querySelector<HTMLElement>("#pg-row-7")?.dataset.next;
    expect(next()).toBe("drive");
    const gets = fake.count("get");

    fake.state = finalState({ albumId: 7, approvedAt: at, delivery: delivery({ url: "https://drive.google.com/drive/folders/x", at }), counts: { total: 4, ok: 4, changes: 0, updated: 0, none: 0 } });
    expect(fake.driveDone).toHaveLength(1);
    act(() => fake.driveDone.forEach((fn) => fn()));
    await flush();
    expect(fake.count("get")).toBe(gets + 1);
    expect(next()).toBe("message");
    expect(container.querySelector("#pg-row-7 [data-testid=pg-status]")?.textContent).toMatch(/^Delivered /);

    act(() => root.render(<></>));
    expect(fake.driveDone).toHaveLength(0);
  });
});

describe("a message during selection", () => {
  test("the board's Update tells that the client wrote, and the row keeps showing it", async () => {
    const opened: (number | null | undefined)[] = [];
    const answering: DutiesClient = { ...client, proof_update: ({ albumId }) => (updates.push(albumId), Promise.resolve({ report: null, livePicked: 3, liveClients: 0, tier: null, unread: 1 })) };
    albums = [album({ id: 7, title: "Wedding", settings: { source: { key: "f:3", name: "n", at: "f:3" } } })];
    function Board() {
      const p = useProofingPage(pageOptions({ onPage: true, locKey: "f:3", openUpdate: (_id, _title, r) => opened.push(r.unread), background: { client: answering, timers, store, focused: () => true } }));
      useEffect(() => {
        page = p;
      });
      return <>{p.board}</>;
    }
    act(() => root.render(<Board />));
    await flush();
    const status = () => container.querySelector("#pg-row-7 [data-testid=pg-status]")?.textContent ?? "";
    expect(status()).not.toContain("Unread messages");
    act(() => page.toolbar?.run());
    await flush();
    expect(updates).toEqual([7]);
    expect(opened).toEqual([1]);
    expect(status()).toContain("Unread messages from the client: 1 · shown in the final review, once finished photos are sent");
  });
});

describe("the review block's chat", () => {
  beforeEach(() => {
    // The review action scrolls its row into view; jsdom draws no layout.
    Element.prototype.scrollIntoView = () => {};
  });

  test("a client message that the poll reports shows in the open chat", async () => {
    const fake = new FakeFinals();
    const msg = (id: number, text: string): Message => ({ id: String(id), author: "client", at: Date.now(), text, kind: "message", photoId: null, by: "Lan" });
    // Every answer is a record of its own, as the back end's are.
    fake.state = () => finalState({ albumId: 7, unread: 1 });
    fake.messages = { messages: [msg(1, "Thank you")], more: false, unread: 1 };
    albums = [album({ id: 7 })];
    // One client for the page's life, as the window has: a new one would reload the chat by itself.
    const pageFinals = fake.client();
    function Board() {
      const p = useProofingPage(pageOptions({ onPage: true, finals: pageFinals }));
      return <>{p.board}</>;
    }
    act(() => root.render(<Board />));
    await flush();
    act(() => container.querySelector<HTMLElement>("#pg-row-7 [data-testid=pg-next]")?.click());
    await flush();
    const chat = () => container.querySelector("[data-testid=final-chat]")?.textContent ?? "";
    expect(chat()).toContain("Thank you");

    fake.messages = { messages: [msg(1, "Thank you"), msg(2, "One more, please")], more: false, unread: 1 };
    finalNews = [news({ albumId: 7, unread: 1, lastMessageAt: Date.now() })];
    act(() => pending.splice(0).forEach((fn) => fn()));
    await flush();
    expect(chat()).toContain("One more, please");
  });
});

// Pair with one server and bring its albums to final review; pair with another
// without a restart; then with the first again. The album list is the back
// end's word on which server each album is of and what is last known of it.
describe("the board after changing servers without a restart", () => {
  const A = "https://proof-a.example";
  const B = "https://proof-b.example";
  let bridge: FakeBridge;
  let paired: string | null;
  beforeEach(() => {
    bridge = new FakeBridge();
    bridge.install();
  });
  afterEach(() => removeBridge());

  test("each row shows what the paired server says, or its last known step and whose album it is", async () => {
    paired = A;
    const status = (): ProofStatus => (paired ? { ...PAIRED, serverUrl: paired, account: { serverUrl: paired, deviceId: "d1", studioName: "S" } } : { ...PAIRED, account: null });
    const reviewing = { phase: "final", round: 1, counts: { total: 4, ok: 1, changes: 0, updated: 0, none: 3 } };
    const list = () =>
      [1, 2, 3].map((id) =>
        album({ id, title: `Album ${id}`, remoteId: `r${id}`, serverUrl: A, lastSeq: 2, lastSyncMs: Date.now() - 86_400_000, pairedServer: paired === A, lastFinal: paired === A ? null : reviewing }),
      );
    const backEnd: DutiesClient = { ...client, proof_status: () => Promise.resolve(status()), albums: () => Promise.resolve(list()) };
    const fake = new FakeFinals();
    fake.state = (albumId) => finalState({ albumId, round: 1, counts: { total: 4, ok: 1, changes: 0, updated: 0, none: 3 } });
    function Board() {
      const p = useProofingPage(pageOptions({ onPage: true, finals: fake.client(), background: { client: backEnd, timers, store, focused: () => true } }));
      return <>{p.board}</>;
    }
    act(() => root.render(<Board />));
    await flush();
    const texts = () => [1, 2, 3].map((id) => container.querySelector(`#pg-row-${id} [data-testid=pg-status]`)?.textContent ?? "");
    const next = () => [1, 2, 3].map((id) => container.querySelector<HTMLElement>(`#pg-row-${id}`)?.dataset.next);
    const switchTo = async (server: string | null) => {
      paired = server;
      act(() => bridge.emit("proof-account-changed", null));
      await flush();
      await flush();
    };
    const summary = () => container.querySelector("[data-testid=pg-summary]")?.textContent;

    expect(texts()).toEqual(Array(3).fill("The client is reviewing · 1/4 approved"));
    const gets = fake.count("get");

    await switchTo(null);
    await switchTo(B);
    expect(texts()).toEqual(Array(3).fill("The client is reviewing · 1/4 approved · last known · album of another proofing server (proof-a.example); pair with it again to work on it"));
    expect(next()).toEqual(["message", "message", "message"]);
    expect(summary()).toBe("3 albums · 0 to do");
    expect(fake.count("get")).toBe(gets);

    await switchTo(A);
    expect(texts()).toEqual(Array(3).fill("The client is reviewing · 1/4 approved"));
    expect(container.textContent).not.toContain("pair with it again");
    expect(fake.count("get")).toBeGreaterThan(gets);

    await switchTo(null);
    expect(texts()).toEqual(Array(3).fill("The client is reviewing · 1/4 approved · last known · no proofing server is paired; pair with this album's server to work on it"));
  });
});
