import { act, useEffect } from "react";
import { afterEach, beforeEach, describe, expect, test } from "vitest";
import { setLanguage } from "../../../src/i18n";
import type { CreateRequest, ProofDone, ProofProgress } from "../../../src/api/proofTypes";
import { useProofControl, type ProofControl, type ProofRequest } from "../../../src/views/main/proofLinks/useProofControl";
import { closeRoot, container, openRoot, root } from "../render";
import { FakeProof, LINK, UNPAIRED, album, done, report } from "./fakeProof";

const WATERMARK = { text: "Studio", image: null, pos: "bottomRight" as const, opacity: 0.5, scale: 1, margin: 2, color: [255, 255, 255] as [number, number, number] };
let fake: FakeProof;
let control: ProofControl;
let notices: string[];
let prefsOpened: number;
let keys: string[];
let copied: string[];
let opened: string[];
let marked: unknown[][];

function Host() {
  const c = useProofControl({
    notice: (text) => notices.push(text),
    openPrefs: () => prefsOpened++,
    watermark: () => ({ name: "Studio", value: WATERMARK }),
    clientFor: (key) => {
      keys.push(key);
      return fake.client();
    },
    libraryKey: () => "k1",
    events: fake.events(),
    copy: (text) => {
      copied.push(text);
      return Promise.resolve(true);
    },
    open: (url) => {
      opened.push(url);
      return Promise.resolve(null);
    },
    random: (b) => b.fill(0),
    showMarked: (source, kind) => marked.push([source, kind]),
  });
  useEffect(() => {
    control = c;
  });
  return <div>{c.elements}</div>;
}

beforeEach(() => {
  setLanguage("en");
  fake = new FakeProof();
  notices = [];
  prefsOpened = 0;
  keys = [];
  copied = [];
  opened = [];
  marked = [];
  openRoot();
  act(() => root.render(<Host />));
});
afterEach(closeRoot);

const flush = () => act(async () => await new Promise((r) => setTimeout(r, 0)));
const q = <E extends Element = HTMLElement>(sel: string) => container.querySelector<E>(sel);
const text = () => container.textContent ?? "";
const button = (label: string) => [...container.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === label) ?? null;
const click = async (el: Element | null) => {
  if (!el) throw new Error("nothing to click");
  act(() => (el as HTMLElement).click());
  await flush();
};
function type(el: HTMLInputElement | null, value: string) {
  if (!el) throw new Error("no field");
  act(() => {
    Reflect.set(HTMLInputElement.prototype, "value", value, el);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });
}
const field = (label: string) => q<HTMLInputElement>(`input[aria-label="${label}"]`);
const rows = (n: number, ext = "jpg") => Array.from({ length: n }, (_, i) => ({ id: i + 1, path: `/s/p${i + 1}.${ext}`, ext }));

async function openLink(req: Partial<ProofRequest> = {}) {
  act(() => control.open({ ids: [1, 2, 3], name: "Wedding", source: { key: "f:1", name: "Wedding", at: "f:1" }, ...req }));
  await flush();
}

describe("the link dialog", () => {
  test("creates the album with the collapsed ids under the key it was opened with, then shows the bar", async () => {
    fake.rows = [
      { id: 1, path: "/s/a.cr3", ext: "cr3" },
      { id: 2, path: "/s/a.jpg", ext: "jpg" },
      { id: 3, path: "/s/b.jpg", ext: "jpg" },
    ];
    fake.cover = 3;
    await openLink();
    expect(keys).toEqual(["k1"]);
    expect(q("[data-testid=proof-summary]")?.textContent).toBe("2 photos · to https://proof.example");
    expect(fake.called("proof_suggest_cover")[0].args).toEqual([{ ids: [1, 3] }]);
    expect(field("Access code")?.value).toBe("aaaaaaaa");
    type(field("Client tags"), "Album, album; Print");
    await click(button("Create link"));
    const [{ ids, req }] = fake.called("proof_create_album")[0].args as [{ ids: number[]; req: CreateRequest }];
    expect(ids).toEqual([1, 3]);
    expect(req.album.permissions.tags).toEqual([
      { id: "t1", name: "Album", color: "red" },
      { id: "t2", name: "Print", color: "green" },
    ]);
    expect(req.coverItemId).toBe(3);
    expect(req.watermark).toEqual(WATERMARK);
    expect(req.source).toEqual({ key: "f:1", name: "Wedding", at: "f:1" });
    expect(q(".proof-dialog")).toBeNull();
    expect(q("[data-testid=proof-bar]")?.textContent).toContain("Preparing the client album…");
    act(() => fake.sendProgress({ albumLocalId: 7, phase: "upload", done: 1, failed: 0, total: 2, bytesSent: 0, bytesTotal: 10, etaSec: null }));
    expect(q("[data-testid=proof-bar]")?.textContent).toContain("Proof 1/2 photos");
  });

  test("videos and other files that are no photos are said to stay out before the link is made, and stay out", async () => {
    fake.rows = [
      { id: 1, path: "/s/a.jpg", ext: "jpg" },
      { id: 2, path: "/s/clip.MOV", ext: "MOV" },
      { id: 3, path: "/s/b.jpg", ext: "jpg" },
      { id: 4, path: "/s/voice.m4a", ext: "m4a" },
    ];
    await openLink({ ids: [1, 2, 3, 4] });
    expect(q("[data-testid=proof-summary]")?.textContent).toBe("2 photos · to https://proof.example");
    expect(q("[data-testid=proof-not-sent]")?.textContent).toBe("Videos are not sent to clients. Chosen files left out of the album, as they are not photos: 2");
    await click(button("Create link"));
    expect((fake.called("proof_create_album")[0].args as [{ ids: number[] }])[0].ids).toEqual([1, 3]);
  });

  test("a choice of videos alone offers no link", async () => {
    fake.rows = rows(2, "mp4");
    await openLink({ ids: [1, 2] });
    expect(q("[data-testid=proof-not-sent]")?.textContent).toBe("Videos are not sent to clients. Chosen files left out of the album, as they are not photos: 2");
    expect(button("Create link")?.disabled).toBe(true);
  });

  test("a choice of photos alone says nothing of videos", async () => {
    fake.rows = rows(3);
    await openLink();
    expect(q("[data-testid=proof-not-sent]")).toBeNull();
  });

  test("5,001 photos keep Create link disabled and say so even with an empty name", async () => {
    fake.rows = rows(5001);
    await openLink({ ids: rows(5001).map((r) => r.id), name: "" });
    expect(button("Create link")?.disabled).toBe(true);
    expect(q("[data-testid=proof-error]")?.textContent).toBe("At most 5,000 photos per link");
  });

  test("an empty name with 10 photos disables Create link without a message", async () => {
    fake.rows = rows(10);
    await openLink({ ids: rows(10).map((r) => r.id), name: "" });
    expect(button("Create link")?.disabled).toBe(true);
    expect(q("[data-testid=proof-error]")).toBeNull();
  });

  test("a refused create stays open with the error's text", async () => {
    fake.rows = rows(3);
    fake.created = () => {
      throw new Error("proof-bad-tags");
    };
    await openLink();
    await click(button("Create link"));
    expect(q("[data-testid=proof-error]")?.textContent).toBe("At most 20 client tags, each up to 40 characters");
    expect(q("[data-testid=proof-bar]")).toBeNull();
  });

  test("without pairing: the notice and the way to the proofing tab", async () => {
    fake.status = UNPAIRED;
    await openLink();
    expect(q("[data-testid=proof-need]")).not.toBeNull();
    await click(button("Open Preferences"));
    expect(prefsOpened).toBe(1);
    expect(q(".proof-dialog")).toBeNull();
  });

  test("an existing live link of the same place is shown with its code and message", async () => {
    fake.rows = rows(3);
    fake.albums = [album({ title: "Old <b>link</b>", settings: { source: { key: "f:1", name: "Wedding" } } })];
    await openLink();
    const box = q("[data-testid=proof-existing]");
    expect(box?.textContent).toContain("This place already has a link: Old <b>link</b>");
    expect(box?.querySelector("b")?.textContent).toBe("abcd2345");
    await click(button("Copy message"));
    expect(copied).toEqual([`Your photos are ready to choose: ${LINK} · Access code: abcd2345`]);
  });
});

describe("the result", () => {
  test("published: copy the message, open the link", async () => {
    act(() => fake.sendDone(done()));
    await flush();
    expect(text()).toContain("Link ready");
    expect(q("[data-testid=proof-result-code]")?.textContent).toBe("Access code: abcd2345");
    await click(button("Copy message"));
    expect(copied[0]).toBe(`Your photos are ready to choose: ${LINK} · Access code: abcd2345`);
    expect(notices).toContain("Message copied");
    await click(button("Open"));
    expect(opened).toEqual([LINK]);
  });

  test("Open stays disabled for a link whose id is 21 characters", async () => {
    act(() => fake.sendDone(done({ url: "https://proof.example/g/" + "a".repeat(21) })));
    await flush();
    expect(button("Open")?.disabled).toBe(true);
  });

  test("failures: listed as text; publish without them turns the dialog into the link", async () => {
    act(() => fake.sendDone(done({ published: false, url: null, ready: 17, failed: [{ name: "<i>a.jpg</i>", error: "decode" }], failedMore: 2 })));
    await flush();
    expect(text()).toContain("Some photos failed");
    expect(q("[data-testid=proof-failed] li")?.textContent).toBe("<i>a.jpg</i>: decode");
    await click(button("Publish without failed photos"));
    expect(fake.called("publish")[0].args).toEqual([7]);
    expect(text()).toContain("Link ready");
    expect(q<HTMLInputElement>(".proof-link")?.value).toBe(LINK);
  });

  test("a photo the service never answered for and a link not recorded read in the window's words, not the library's", async () => {
    const refused = "lỗi mạng: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server";
    act(() => fake.sendDone(done({ published: false, url: null, ready: 3, failed: [{ name: "a.jpg", error: refused }] })));
    await flush();
    expect(q("[data-testid=proof-failed] li")?.textContent).toBe("a.jpg: The proofing server cannot be reached. Check the connection and try again.");
    await click(button("OK"));
    act(() => fake.sendDone(done({ title: "Cưới", published: false, url: null, ready: 0, total: 0, error: "proof-not-recorded" })));
    await flush();
    expect(text()).toContain("The album was made on the proofing server but this library could not record it, so it was taken off the server again. Try again.");
    expect(q("[data-testid=proof-result-line]")?.textContent).toContain("Cưới");
    expect(text()).not.toContain("sqlite");
  });

  test("retrying brings the bar back for the album, through the zoom copies of the published album", async () => {
    act(() => fake.sendDone(done({ published: false, url: null, cancelled: true, ready: 4 })));
    await flush();
    await click(button("Continue"));
    expect(fake.called("proof_retry_failed")[0].args).toEqual([{ albumId: 7 }]);
    expect(q("[data-testid=proof-bar]")).not.toBeNull();
    act(() => fake.sendDone(done()));
    await flush();
    expect(text()).toContain("Link ready");
    act(() => fake.sendProgress(progress({ phase: "zoom", done: 3, total: 20 })));
    expect(q("[data-testid=proof-bar]")?.textContent).toContain("Zoom copies 3/20");
    act(() => fake.sendProgress(progress({ phase: "done", done: 20, total: 20 })));
    expect(q("[data-testid=proof-bar]")).toBeNull();
  });
});

const progress = (p: Partial<ProofProgress>): ProofProgress => ({ albumLocalId: 7, phase: "uploading", done: 0, failed: 0, total: 20, bytesSent: 0, bytesTotal: 0, etaSec: null, ...p });

describe("the bar at a job's end", () => {
  async function barOnLink() {
    fake.rows = rows(3);
    await openLink();
    await click(button("Create link"));
    act(() => fake.sendProgress(progress({ done: 20 })));
    expect(q("[data-testid=proof-bar]")?.textContent).toContain("Proof 20/20 photos");
  }

  test.each<[string, Partial<ProofDone>, boolean]>([
    ["published", {}, true],
    ["published, then cancelled", { cancelled: true }, false],
    ["not published after failures", { published: false, url: null, ready: 17, failed: [{ name: "a.jpg", error: "decode" }] }, false],
    ["not published with an error", { published: false, url: null, error: "proof-network" }, false],
  ])("%s: the result opens; the bar stays for the zoom copies: %s", async (_name, patch, stays) => {
    await barOnLink();
    act(() => fake.sendDone(done(patch)));
    await flush();
    expect(q(".proof-result")).not.toBeNull();
    expect(q("[data-testid=proof-bar]") !== null).toBe(stays);
  });

  test("another album's zoom end leaves the bar; its own closes it", async () => {
    await barOnLink();
    act(() => fake.sendDone(done()));
    act(() => fake.sendProgress(progress({ albumLocalId: 9, phase: "done" })));
    expect(q("[data-testid=proof-bar]")).not.toBeNull();
    act(() => fake.sendProgress(progress({ phase: "zoom", done: 18, failed: 2 })));
    expect(q("[data-testid=proof-bar]")?.textContent).toContain("Zoom copies 18/20");
    act(() => fake.sendProgress(progress({ phase: "done", done: 18, failed: 2 })));
    expect(q("[data-testid=proof-bar]")).toBeNull();
  });

  test.each<[string, ProofProgress[], boolean]>([
    ["published before the reply: the bar follows the zoom copies", [], true],
    ["zoom copies done before the reply too: no bar", [progress({ phase: "done", done: 20 })], false],
  ])("%s", async (_name, after, shown) => {
    fake.rows = rows(3);
    let reply: (id: number) => void = () => {};
    fake.created = () => new Promise<number>((r) => (reply = r)) as unknown as number;
    await openLink();
    await click(button("Create link"));
    act(() => fake.sendDone(done()));
    for (const p of after) act(() => fake.sendProgress(p));
    act(() => reply(7));
    await flush();
    expect(q("[data-testid=proof-bar]") !== null).toBe(shown);
  });
});

describe("the album manager", () => {
  async function openAlbums() {
    act(() => control.openAlbums());
    await flush();
  }
  const rowOf = (title: string) => [...container.querySelectorAll("[data-testid=proof-album]")].find((r) => r.querySelector("b")?.textContent === title) ?? null;
  const buttonsOf = (title: string) => [...(rowOf(title)?.querySelectorAll("button") ?? [])].map((b) => b.textContent);

  test("Continue shows for 39 of 40 zoom copies, not for 40; a busy draft has no Continue or Delete", async () => {
    fake.albums = [album({ id: 1, title: "Full" }), album({ id: 2, title: "Short", zoomDoneCount: 39 }), album({ id: 3, title: "Busy", status: "draft", busy: true, url: null })];
    await openAlbums();
    expect(buttonsOf("Full")).not.toContain("Continue");
    expect(buttonsOf("Short")).toContain("Continue");
    expect(buttonsOf("Busy")).toEqual([]);
    await click([...(rowOf("Short")?.querySelectorAll("button") ?? [])].find((b) => b.textContent === "Continue") ?? null);
    expect(fake.called("proof_retry_failed")[0].args).toEqual([{ albumId: 2 }]);
    expect(q("[data-testid=proof-bar]")).not.toBeNull();
  });

  test("conflicts: one resolved leaves two, all empties the list", async () => {
    fake.albums = [album({ lastSeq: 1 })];
    const conflict = (itemId: number) => ({ itemId, fileName: `f${itemId}.jpg`, field: "rating", studio: 4, client: 2, kept: "studio" });
    fake.updated = { report: report({ conflicts: [conflict(1), conflict(2), conflict(3)] }), livePicked: 12, liveClients: 0, lastActivityAt: null, tier: null };
    fake.resolved = [2];
    await openAlbums();
    await click(button("Update"));
    expect(container.querySelectorAll("[data-testid=proof-conflict]")).toHaveLength(3);
    await click(container.querySelectorAll("[data-testid=proof-conflict] button")[1]);
    expect(fake.called("proof_resolve_conflicts")[0].args).toEqual([{ albumId: 7, itemIds: [2] }]);
    expect(container.querySelectorAll("[data-testid=proof-conflict]")).toHaveLength(2);
    expect(notices).toContain("Client's stars used on 1 photo");
    await click(button("Use client's stars for all"));
    expect(fake.called("proof_resolve_conflicts")[1].args).toEqual([{ albumId: 7, itemIds: null }]);
    expect(container.querySelectorAll("[data-testid=proof-conflict]")).toHaveLength(0);
  });

  test.each([
    ["en", 2, "The client's stars were taken where you had not changed the stars since the last update (or since sending). Where you had, yours were kept and are listed as star conflicts."],
    ["vi", 2, "Sao của khách được áp cho những ảnh studio chưa sửa sao từ lần Cập nhật trước (hoặc từ lúc gửi). Ảnh studio đã sửa sao thì giữ sao của studio và có trong mục ảnh lệch sao."],
    ["en", 0, null],
  ] as const)("in %s, %s stars taken from the client are explained with which stars stay the studio's", async (lang, ratings, want) => {
    setLanguage(lang);
    fake.albums = [album({ lastSeq: 1 })];
    const changed = { ...report().changed, ratings };
    fake.updated = { report: report({ changed, conflicts: [{ itemId: 1, fileName: "f1.jpg", field: "rating", studio: 4, client: 5, kept: "studio" }] }), livePicked: 12, liveClients: 0, lastActivityAt: null, tier: null };
    await openAlbums();
    await click(button(lang === "en" ? "Update" : "Cập nhật"));
    expect(q("[data-testid=proof-ratings-hint]")?.textContent ?? null).toBe(want);
    expect(container.querySelectorAll("[data-testid=proof-conflict]")).toHaveLength(1);
  });

  test("Last result with no report changes nothing", async () => {
    fake.albums = [album({ lastSeq: 2 })];
    await openAlbums();
    await click(button("Last result"));
    expect(fake.called("proof_last_report")).toHaveLength(1);
    expect(q("[data-testid=proof-albums]")).not.toBeNull();
  });

  test("trim: 35 hearted, target 30, 3 ticked reads 32/30 and is over; nothing ticked disables Remove", async () => {
    fake.albums = [album({ lastSeq: 1 })];
    const items = Array.from({ length: 35 }, (_, i) => ({ itemId: i + 1, fileName: `p${i + 1}.jpg`, rating: i % 3, liked: false, noted: i === 0, dupOf: i === 1 ? 3 : null, drop: i < 3 }));
    fake.trim = { target: 30, tierName: "Basic", picked: 35, over: 5, pickedTag: "Khách thả tim", trimmed: 0, items };
    await openAlbums();
    await click(button("Trim"));
    const count = q("[data-testid=proof-trim-count]");
    expect(count?.textContent).toBe("After removing: 32/30");
    expect(count?.classList.contains("proof-over")).toBe(true);
    expect(button("Remove 3")?.disabled).toBe(false);
    const boxes = [...container.querySelectorAll<HTMLInputElement>("[data-testid=proof-trim] input[type=checkbox]")].filter((b) => b.checked);
    for (const b of boxes) await click(b);
    expect(button("Remove 0")?.disabled).toBe(true);
  });

  test("the trim view keeps the dialog's OK, which closes the dialog", async () => {
    fake.albums = [album({ lastSeq: 1 })];
    fake.trim = { target: 2, tierName: "Basic", picked: 3, over: 1, pickedTag: "Khách thả tim", trimmed: 0, items: [] };
    await openAlbums();
    await click(button("Trim"));
    expect(q("[data-testid=proof-trim]")).not.toBeNull();
    expect([...container.querySelectorAll(".proof-albums .sb-dialog-buttons button")].map((b) => b.textContent)).toContain("OK");
    await click(button("OK"));
    expect(q(".proof-albums")).toBeNull();
  });

  test("delete asks first, then deletes and reloads", async () => {
    fake.albums = [album()];
    await openAlbums();
    await click(button("Delete link"));
    expect(text()).toContain("Delete the link “Wedding”?");
    await click(button("Delete link"));
    expect(fake.called("proof_delete_album")[0].args).toEqual([{ albumId: 7 }]);
    expect(notices).toContain("Link deleted");
    expect(fake.called("albums").length).toBeGreaterThanOrEqual(2);
  });

  test.each([
    ["en", "Delete link", "Removed from this computer only: the album's Proof server is not the paired one, so its client link there was not deleted."],
    ["vi", "Xoá link", "Chỉ xoá trên máy này: máy chủ Proof của album không phải máy chủ đang ghép đôi, nên link khách trên máy chủ đó chưa bị xoá."],
  ] as const)("an album of another server than the paired one goes from here only, and the notice says so (%s)", async (lang, label, notice) => {
    act(() => setLanguage(lang));
    fake.albums = [album()];
    fake.deleted = "proof-deleted-here-only";
    await openAlbums();
    await click(button(label));
    await click(button(label));
    expect(fake.called("proof_delete_album")[0].args).toEqual([{ albumId: 7 }]);
    expect(notices).toEqual([notice]);
  });
});

describe("the update dialog", () => {
  const SOURCE = { key: "f:1", name: "Wedding", at: "f:1" };
  const conflict = (itemId: number) => ({ itemId, fileName: `f${itemId}.jpg`, field: "rating", studio: 4, client: 2, kept: "studio" });

  test("titled with the album; a conflict settled stays settled after a look at the trim view", async () => {
    fake.resolved = [1];
    const result = { report: report({ conflicts: [conflict(1), conflict(2)], extraCount: 3, extraAmount: 150_000 }), livePicked: 15, liveClients: 1, lastActivityAt: null, tier: null };
    act(() => control.openUpdate(7, "Wedding", result));
    await flush();
    expect(q(".proof-update .sb-dialog-title")?.textContent).toBe("Client results · Wedding");
    await click(container.querySelectorAll("[data-testid=proof-conflict] button")[0]);
    expect(fake.called("proof_resolve_conflicts")[0].args).toEqual([{ albumId: 7, itemIds: [1] }]);
    await click(button("Trim 3 photos over the package…"));
    expect(fake.called("proof_trim_preview")[0].args).toEqual([{ albumId: 7 }]);
    expect(q(".proof-update .sb-dialog-title")?.textContent).toBe("Trim hearts · Wedding");
    await click(button("Back"));
    expect(container.querySelectorAll("[data-testid=proof-conflict]")).toHaveLength(1);
    await click(button("OK"));
    expect(q(".proof-update")).toBeNull();
  });

  // A client may write without sending a selection; the thread shows only with the final review.
  test.each([
    ["en", null, 2, "No new selection from the client", "Unread messages from the client: 2 · shown in the final review, once finished photos are sent"],
    ["vi", null, 2, "Khách chưa gửi lựa chọn mới", "2 tin nhắn chưa đọc của khách · xem trong phần duyệt ảnh hoàn thiện, sau khi gửi ảnh hoàn thiện"],
    ["en", null, 0, "Nothing new from the client", null],
    ["en", null, null, "Nothing new from the client", null],
    ["en", "round", 1, "Lan sent round 3", "Unread messages from the client: 1 · shown in the final review, once finished photos are sent"],
  ] as const)("in %s, a result with %s and %s unread messages reads: %s", async (lang, round, unread, first, waiting) => {
    act(() => setLanguage(lang));
    const result = { report: round ? report({ client: "Lan", appliedSeq: 3 }) : null, livePicked: 4, liveClients: 0, lastActivityAt: null, tier: null, unread };
    act(() => control.openUpdate(7, "Wedding", result));
    await flush();
    expect(q("[data-testid=proof-report] p")?.textContent).toMatch(new RegExp(`^${first}`));
    expect(q("[data-testid=proof-unread]")?.textContent ?? null).toBe(waiting);
    expect(text().includes("Nothing new from the client")).toBe(first === "Nothing new from the client");
  });

  test("Show photos with circled areas: the album's source from the list, and the dialog closes", async () => {
    fake.albums = [album({ settings: { source: SOURCE } })];
    act(() => control.openUpdate(7, "Wedding", { report: report({ regionPhotos: 2 }), livePicked: 12, liveClients: 0, lastActivityAt: null, tier: null }));
    await flush();
    expect(button("Show photos with notes (0)")).toBeNull();
    await click(button("Show photos with circled areas (2)"));
    expect(marked).toEqual([[SOURCE, "regions"]]);
    expect(q(".proof-update")).toBeNull();
  });

  test("from the album manager's report the album is known: notes at its source", async () => {
    fake.albums = [album({ settings: { source: SOURCE }, lastSeq: 1 })];
    fake.updated = { report: report({ notePhotos: 4 }), livePicked: 12, liveClients: 0, lastActivityAt: null, tier: null };
    act(() => control.openAlbums());
    await flush();
    await click(button("Update"));
    await click(button("Show photos with notes (4)"));
    expect(marked).toEqual([[SOURCE, "notes"]]);
    expect(q("[data-testid=proof-albums]")).toBeNull();
  });
});
