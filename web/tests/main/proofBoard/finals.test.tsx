import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { act } from "react";
import { afterEach, beforeEach, describe, expect, test } from "vitest";
import { setLanguage, translate as t } from "../../../src/i18n";
import type { FinalLogEntry, Message, StudioFinalPhotoView } from "../../../src/api/generated/commands";
import { chatLines, countSentence, digestText, splitPath, timeline } from "../../../src/views/main/proofBoard/finalsModel";
import FinalSendDialog, { type FinalSendProps } from "../../../src/views/main/proofBoard/FinalSendDialog";
import FinalReviewBlock, { EvidenceViewer } from "../../../src/views/main/proofBoard/FinalReviewBlock";
import { closeRoot, container, openRoot, root } from "../render";
import { LINK } from "../proofLinks/fakeProof";
import { FakeFinals, finalState, logEntry, review, summary } from "./fakeFinals";

const NOW = new Date(2026, 11, 28, 15, 0).getTime();
const HOUR = 3_600_000;

let fake: FakeFinals;
let calls: string[];

const flush = () => act(async () => await new Promise((r) => setTimeout(r, 0)));
const click = async (el: Element | null | undefined) => {
  if (!el) throw new Error("no element");
  act(() => (el as HTMLElement).click());
  await flush();
};
const text = () => document.body.textContent ?? "";

beforeEach(() => {
  setLanguage("en");
  fake = new FakeFinals();
  calls = [];
  openRoot();
});
afterEach(() => closeRoot());

const photo = (patch: Partial<StudioFinalPhotoView> = {}): StudioFinalPhotoView => ({ photoId: "p1", quarnItemId: 11, fileName: "A.jpg", relDir: "", version: 3, state: "changes", latestReview: null, comments: 0, ...patch });
const msg = (id: number, author: "client" | "studio", at: number, patch: Partial<Message> = {}): Message => ({ id: String(id), author, at, text: `m${id}`, kind: "message", photoId: null, by: author === "client" ? "Lan" : null, ...patch });

describe("finished-photo rules", () => {
  test.each([
    [summary({ total: 20, newCount: 20 }), "Finished photos: 20"],
    [summary({ total: 20, newCount: 0, changedCount: 0 }), "Finished photos: 20"],
    [
      summary({ total: 20, newCount: 3, changedCount: 2, changed: [1, 2, 3, 4].map((i) => ({ itemId: i, fileName: `E${i}.jpg`, relDir: "" })) }),
      "Will send 3 new and 2 edited (E1.jpg, E2.jpg, E3.jpg…). Of the 20 photos, the rest were sent before.",
    ],
  ])("count sentence %#", (s, want) => {
    expect(countSentence(s, t)).toBe(want);
  });

  test("digests read as two groups of four, short ones as they are", () => {
    expect(digestText("a3f0".repeat(16))).toBe("A3F0-A3F0");
    expect(digestText("ab12")).toBe("AB12");
  });

  test("a suggested path splits into the folder to create and its parent", () => {
    expect(splitPath("/photos/wedding/Hoàn thiện")).toEqual({ parent: "/photos/wedding", name: "Hoàn thiện" });
    expect(splitPath("/Hoàn thiện/")).toEqual({ parent: "/", name: "Hoàn thiện" });
  });

  test("a photo at version 3 offers V1 and V2 of its sent entries; V3 is plain; reviews carry no mark", () => {
    const log: FinalLogEntry[] = [
      logEntry({ id: 1, at: 1, kind: "final.round_sent", photoId: "p1", version: 1 }),
      logEntry({ id: 2, at: 2, kind: "final.review", photoId: "p1", verdict: "changes", regions: [{ x: 0, y: 0, w: 1, h: 1 }, { x: 0, y: 0, w: 1, h: 1 }] }),
      logEntry({ id: 3, at: 3, kind: "final.round_sent", photoId: "p1", version: 2 }),
      logEntry({ id: 4, at: 4, kind: "final.review", photoId: "p1", verdict: "changes", note: "brighter" }),
      logEntry({ id: 5, at: 5, kind: "final.round_sent", photoId: "p1", version: 3 }),
      logEntry({ id: 6, at: 6, kind: "final.round_sent", photoId: "p2", version: 1 }),
      logEntry({ id: 7, at: 7, kind: "final.comment", photoId: "p1" }),
    ];
    const lines = timeline(photo(), log, t);
    expect(lines.map((l) => [l.text, l.mark, l.request])).toEqual([
      ["Sent for review", { version: 1, evidence: true }, false],
      ["The client asked for changes · 2 marked regions", null, true],
      ["Fixed version sent", { version: 2, evidence: true }, false],
      ["The client asked for changes · “brighter”", null, true],
      ["Fixed version sent", { version: 3, evidence: false }, false],
    ]);
  });

  test.each<[string, Partial<FinalLogEntry>, string]>([
    ["no areas and no note: empty quotes", {}, "The client asked for changes · “”"],
    ["an empty note: empty quotes", { note: "" }, "The client asked for changes · “”"],
    ["an empty list of areas: the note", { regions: [], note: "warmer" }, "The client asked for changes · “warmer”"],
    ["one area: its count before the note", { regions: [{ x: 0, y: 0, w: 1, h: 1 }], note: "warmer" }, "The client asked for changes · 1 marked region"],
  ])("a change request with %s", (_what, patch, text) => {
    const log = [logEntry({ id: 1, at: 1, kind: "final.review", photoId: "p1", verdict: "changes", ...patch })];
    expect(timeline(photo(), log, t).map((l) => l.text)).toEqual([text]);
  });

  test("with 2 unread of 5 client messages the divider stands before the fourth client message", () => {
    const day = NOW - 30 * HOUR;
    const messages = [msg(1, "client", day), msg(2, "studio", day + 1), msg(3, "client", day + 2), msg(4, "client", NOW - 3 * HOUR), msg(5, "studio", NOW - 2 * HOUR), msg(6, "client", NOW - HOUR), msg(7, "client", NOW - HOUR + 1), { ...msg(8, "client", NOW), kind: "review" }];
    const lines = chatLines(messages, 2, NOW, t).map((l) => (l.kind === "msg" ? l.msg.id : l.kind === "day" ? l.text : "new"));
    expect(lines).toEqual(["Yesterday", "1", "2", "3", "Today", "4", "5", "new", "6", "7"]);
  });
});

describe("the send dialog", () => {
  function dialog(patch: Partial<FinalSendProps> = {}) {
    act(() =>
      root.render(
        <FinalSendDialog
          albumId={7}
          albumTitle="Wedding"
          link={LINK}
          code="abcd2345"
          client={fake.client()}
          onClose={() => calls.push("close")}
          toast={(x) => calls.push(`toast ${x}`)}
          onOpenLink={(u) => calls.push(`open ${u}`)}
          onCopy={(x) => calls.push(`copy ${x.slice(0, 10)}`)}
          onReveal={(p) => calls.push(`reveal ${p}`)}
          {...patch}
        />,
      ),
    );
  }
  const sendButton = () => document.querySelector<HTMLButtonElement>("[data-testid=final-send]");

  test("a send that reports 0 sent only toasts and closes, even with a link", async () => {
    fake.send = { sent: 0, round: 1, failed: [] };
    dialog();
    await flush();
    await click(sendButton());
    expect(calls).toEqual(["toast Sent 0 photos for review", "close"]);
  });

  test("sending shows progress, then the message for the client with the fixed count", async () => {
    fake.summary = summary({ newCount: 0, changedCount: 2, changed: [{ itemId: 1, fileName: "A.jpg", relDir: "" }, { itemId: 2, fileName: "B.jpg", relDir: "" }] });
    let finish: (() => void) | null = null;
    fake.send = () => new Promise((r) => (finish = () => r({ sent: 2, round: 2, failed: [{ fileName: "C.jpg", relDir: "", error: "<b>disk</b>" }] })));
    dialog();
    await flush();
    await click(sendButton());
    expect(sendButton()?.textContent).toBe("Sending…");
    act(() => fake.progress.forEach((f) => f({ albumId: 8, done: 9, total: 9 })));
    act(() => fake.progress.forEach((f) => f({ albumId: 7, done: 1, total: 2 })));
    expect(sendButton()?.textContent).toBe("Sending 1/2…");
    finish!();
    await flush();
    expect(document.querySelector("[data-testid=final-result]")?.textContent).toBe("✓ Sent 2 photos. 1 could not be sent, for example C.jpg: <b>disk</b>");
    expect(document.querySelector("[data-testid=final-result] b")).toBeNull();
    expect(document.querySelector<HTMLTextAreaElement>("textarea")?.value).toContain(LINK);
  });

  test("a send error stays in the dialog and allows another try; a summary error keeps Send off", async () => {
    fake.send = () => Promise.reject("proof-final-not-ready");
    dialog();
    await flush();
    await click(sendButton());
    expect(text()).toContain("Photos have not finished uploading to the server. Try again in a few minutes.");
    expect(sendButton()?.disabled).toBe(false);
    closeRoot();
    openRoot();
    fake.summary = () => Promise.reject("boom");
    dialog();
    await flush();
    expect(text()).toContain("boom");
    expect(sendButton()?.disabled).toBe(true);
  });

  test("without a finished folder the dialog says where to create it, by its name", async () => {
    fake.summary = summary({ total: 0, newCount: 0, roots: [], suggested: "/photos/wedding/Hoàn thiện" });
    dialog();
    await flush();
    const box = document.querySelector("[data-testid=final-missing]");
    expect(box?.textContent).toContain("No “Hoàn thiện” folder yet. Create a folder named exactly “Hoàn thiện” inside:/photos/wedding");
    await click(box?.querySelector("button"));
    expect(calls).toEqual(["reveal /photos/wedding"]);
    expect(sendButton()?.disabled).toBe(true);
  });

  test.each([
    ["en", "/photos/wedding/Hoàn thiện", "Finished photos are read from a folder named exactly “Hoàn thiện”, with this name in every language, inside the folder that holds the album's photos."],
    ["vi", "/photos/wedding/Hoàn thiện", "Ảnh hoàn thiện được đọc từ thư mục tên đúng “Hoàn thiện”, tên này giữ nguyên ở mọi ngôn ngữ, nằm trong thư mục chứa ảnh của album."],
    ["en", null, "Finished photos are read from a folder named exactly “Hoàn thiện”, with this name in every language, inside the folder that holds the album's photos."],
  ] as const)("in %s, a missing folder is named with where it is looked for (suggested %s)", async (lang, suggested, want) => {
    setLanguage(lang);
    fake.summary = summary({ total: 0, newCount: 0, roots: [], suggested });
    dialog();
    await flush();
    expect(document.querySelector("[data-testid=final-looks]")?.textContent).toBe(want);
    expect(!!document.querySelector("[data-testid=final-missing]")).toBe(suggested !== null);
  });

  test.each([
    ["en", "Not sent, named after photos of other albums (6 files):", "IMG_1-edit.jpg: named after IMG_1.CR3 of the album “Lan & Minh”", "Ngày 2/IMG_9.jpg: named after IMG_9.CR3 of another album", "…and 1 more"],
    ["vi", "6 file trùng tên ảnh của album khác, sẽ không được gửi:", "IMG_1-edit.jpg: trùng tên IMG_1.CR3 của album “Lan & Minh”", "Ngày 2/IMG_9.jpg: trùng tên IMG_9.CR3 của một album khác", "…và 1 file khác"],
  ] as const)("in %s, files of another album's photos are said to stay out, and whose they are", async (lang, head, first, last, more) => {
    setLanguage(lang);
    const other = (n: number) => ({ fileName: `IMG_${n}-edit.jpg`, relDir: "", original: `IMG_${n}.CR3`, album: "Lan & Minh" });
    fake.summary = summary({ total: 3, newCount: 3, unmatched: 1, foreignCount: 6, foreign: [other(1), other(2), other(3), other(4), { fileName: "IMG_9.jpg", relDir: "Ngày 2", original: "IMG_9.CR3", album: null }, other(6)] });
    dialog();
    await flush();
    const box = document.querySelector("[data-testid=final-foreign]");
    expect(box?.querySelector("p")?.textContent).toBe(head);
    const lines = [...(box?.querySelectorAll("li") ?? [])].map((li) => li.textContent);
    expect(lines).toHaveLength(6);
    expect(lines[0]).toBe(first);
    expect(lines[4]).toBe(last);
    expect(lines[5]).toBe(more);
  });

  test.each([
    ["en", "2 files match no photo of this album; they are sent as extra photos."],
    ["vi", "2 file không khớp ảnh nào của album này, vẫn được gửi như ảnh thêm."],
  ] as const)("in %s, files that match no photo of the album are said to go as extras", async (lang, text) => {
    setLanguage(lang);
    fake.summary = summary({ total: 3, newCount: 3, unmatched: 2 });
    dialog();
    await flush();
    expect([...document.querySelectorAll(".dlg-muted")].map((p) => p.textContent)).toContain(text);
  });

  test("a folder with no file of another album's photos says nothing of them", async () => {
    dialog();
    await flush();
    expect(document.querySelector("[data-testid=final-foreign]")).toBeNull();
  });

  test("a found folder is shown by its path, without the search wording", async () => {
    fake.summary = summary({ total: 0, newCount: 0, roots: ["/photos/wedding/Hoàn thiện"], suggested: null });
    dialog();
    await flush();
    expect(document.querySelector("[data-testid=final-looks]")).toBeNull();
    expect(text()).toContain("Finished photos are read from:/photos/wedding/Hoàn thiện");
  });
});

describe("the review block", () => {
  // The photo's pill in the "Change requests" column says what its tally says.
  test.each<[string, number | null, string, string]>([
    ["under review, the service's tallies", null, "Finished photos: 170 approved1 to change0 fixed16 not reviewed", "Changes asked"],
    ["approved as a whole, every photo approved", NOW - HOUR, "Finished photos: 1717 approved0 to change0 fixed0 not reviewed", "Approved"],
  ])("%s", async (_what, approvedAt, tallies, pill) => {
    const state = finalState({ approvedAt, counts: { total: 17, ok: 0, changes: 1, updated: 0, none: 16 }, photos: [photo()] });
    act(() => root.render(<FinalReviewBlock albumId={7} state={state} client={fake.client()} onSendEdited={() => {}} onChanged={() => {}} toast={() => {}} now={() => NOW} />));
    await flush();
    expect(container.querySelector(".cf-counts")?.textContent).toBe(tallies);
    expect([...container.querySelectorAll("[data-testid=final-photo] .pill")].map((p) => p.textContent)).toEqual([pill]);
  });

  test("approval digest, request photo with rings and versions, chat divider and read marks, composer", async () => {
    const state = finalState({
      approvedAt: NOW - HOUR,
      approvalDigest: "0a1b2c3d".repeat(8),
      counts: { total: 5, ok: 4, changes: 1, updated: 0, none: 0 },
      photos: [photo({ latestReview: review({ at: NOW, note: "<img src=x onerror=alert(1)>", regions: [{ x: 0.1, y: 0.2, w: 0.3, h: 0.4, shape: "rect", note: "sky" }] }) })],
    });
    fake.log = [
      logEntry({ id: 1, at: 1, kind: "final.round_sent", photoId: "p1", version: 1 }),
      logEntry({ id: 2, at: 2, kind: "final.round_sent", photoId: "p1", version: 2 }),
      logEntry({ id: 3, at: 3, kind: "final.round_sent", photoId: "p1", version: 3 }),
    ];
    fake.messages = { messages: [msg(1, "client", NOW - 2 * HOUR), msg(2, "client", NOW - HOUR, { text: "<script>x</script>" })], more: false, unread: 1 };
    act(() => root.render(<FinalReviewBlock albumId={7} state={state} client={fake.client()} onSendEdited={() => calls.push("send")} onChanged={() => calls.push("changed")} toast={(x) => calls.push(`toast ${x}`)} now={() => NOW} />));
    await flush();
    expect(container.querySelector("[data-testid=final-digest]")?.textContent).toBe("0A1B-2C3D");
    const ring = container.querySelector<HTMLElement>(".cf-ring");
    expect([ring?.className, ring?.style.left, ring?.style.width]).toEqual(["cf-ring rect", "10%", "30%"]);
    expect(container.querySelector(".cf-photo img[src*=x]")).toBeNull();
    expect(container.textContent).toContain("“<img src=x onerror=alert(1)>”");
    const versions = [...container.querySelectorAll(".cf-tl button")].map((b) => b.textContent);
    expect(versions).toEqual(["V1", "V2"]);
    const chat = container.querySelector("[data-testid=final-chat]");
    expect([...(chat?.children ?? [])].map((c) => c.className)).toEqual(["cf-day", "cf-msg client", "cf-new", "cf-msg client"]);
    expect(chat?.querySelector("script")).toBeNull();
    expect(fake.calls.filter((c) => c[0] === "markRead")).toEqual([["markRead", 7, "2"]]);

    const input = container.querySelector<HTMLInputElement>(".cf-compose input")!;
    const field = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value");
    act(() => {
      field?.set?.call(input, "  Ready tomorrow  ");
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await click(container.querySelector(".cf-compose button"));
    expect(fake.calls.filter((c) => c[0] === "post")).toEqual([["post", 7, "Ready tomorrow", null]]);
    expect(input.value).toBe("");
    expect(container.querySelectorAll(".cf-msg.studio")).toHaveLength(1);

    await click([...container.querySelectorAll("button")].find((b) => b.textContent === "Reopen review"));
    // The read mark told the board first, so its unread count is read again.
    expect(calls).toEqual(["changed", "toast The review is open again", "changed"]);
  });

  test("while the messages cannot be read the chat never says there are none", async () => {
    const block = () => act(() => root.render(<FinalReviewBlock albumId={7} state={finalState({ unread: 1 })} client={fake.client()} onSendEdited={() => {}} onChanged={() => {}} toast={() => {}} now={() => NOW} />));
    const chat = () => container.querySelector("[data-testid=final-chat]")?.textContent;
    // Refused, or refusing every try: the back end stopped at its deadline either way.
    const stopped = "The proofing server gave no answer within 10 seconds. Check the connection and try again in a moment.";
    for (const [error, said] of [
      ["lỗi mạng: Connection refused", stopped],
      ["máy chủ Marlun Proof báo lỗi 503: bận", stopped],
      ["máy chủ Marlun Proof báo lỗi 404: không có album", "máy chủ Marlun Proof báo lỗi 404: không có album"],
    ]) {
      closeRoot();
      openRoot();
      let fail: ((e: unknown) => void) | null = null;
      fake.messages = () => new Promise<never>((_r, reject) => (fail = reject));
      block();
      await flush();
      expect(chat()).toBe("Reading the messages…");
      fail!(error);
      await flush();
      expect(chat()).toBe(`The messages cannot be read now: ${said} Unread messages from the client waiting on the server: 1`);
      expect(chat()).not.toContain("No messages yet");
    }

    // The service answers again: an empty thread says so.
    closeRoot();
    openRoot();
    fake.messages = { messages: [], more: false, unread: 0 };
    block();
    await flush();
    expect(chat()).toBe("No messages yet");
  });

  test("reading the unread messages tells the board once the service knows; a failed mark tells nothing", async () => {
    const changed: number[] = [];
    const block = (state: ReturnType<typeof finalState>) =>
      act(() => root.render(<FinalReviewBlock albumId={7} state={state} client={fake.client()} onSendEdited={() => {}} onChanged={() => changed.push(1)} toast={() => {}} now={() => NOW} />));
    fake.messages = { messages: [msg(1, "client", NOW - HOUR)], more: false, unread: 1 };
    block(finalState({ unread: 1 }));
    await flush();
    expect(fake.calls.filter((c) => c[0] === "markRead")).toEqual([["markRead", 7, "1"]]);
    expect(changed).toHaveLength(1);
    // The board's reread: the service still counts the message while its mark travels; it is not marked again.
    block(finalState({ unread: 1 }));
    await flush();
    expect(fake.calls.filter((c) => c[0] === "markRead")).toHaveLength(1);
    expect(changed).toHaveLength(1);

    closeRoot();
    openRoot();
    changed.length = 0;
    fake.markRead = () => Promise.reject("offline");
    fake.messages = { messages: [msg(2, "client", NOW)], more: false, unread: 1 };
    block(finalState({ unread: 1 }));
    await flush();
    expect(changed).toEqual([]);
  });

  test("the divider before the new messages stays once they are marked read and the board rereads", async () => {
    const block = (state: ReturnType<typeof finalState>) =>
      act(() => root.render(<FinalReviewBlock albumId={7} state={state} client={fake.client()} onSendEdited={() => {}} onChanged={() => {}} toast={() => {}} now={() => NOW} />));
    const kinds = () => [...(container.querySelector("[data-testid=final-chat]")?.children ?? [])].map((c) => c.className);
    fake.messages = { messages: [msg(1, "client", NOW - 2 * HOUR), msg(2, "client", NOW - HOUR)], more: false, unread: 1 };
    block(finalState({ unread: 1 }));
    await flush();
    expect(kinds()).toEqual(["cf-day", "cf-msg client", "cf-new", "cf-msg client"]);
    fake.messages = { messages: [msg(1, "client", NOW - 2 * HOUR), msg(2, "client", NOW - HOUR)], more: false, unread: 0 };
    block(finalState());
    await flush();
    expect(kinds()).toEqual(["cf-day", "cf-msg client", "cf-new", "cf-msg client"]);
  });

  test("a new final state rereads the chat: a failed reread keeps it, a message sent meanwhile stays", async () => {
    const block = (state = finalState()) => act(() => root.render(<FinalReviewBlock albumId={7} state={state} client={fake.client()} onSendEdited={() => {}} onChanged={() => {}} toast={() => {}} now={() => NOW} />));
    const shown = () => [...container.querySelectorAll("[data-testid=final-chat] .cf-msg")].map((m) => [...m.children].find((c) => c.className === "")?.textContent);
    fake.messages = { messages: [msg(1, "client", NOW - HOUR)], more: false, unread: 0 };
    block();
    await flush();
    expect(shown()).toEqual(["m1"]);

    fake.messages = { messages: [msg(1, "client", NOW - HOUR), msg(2, "client", NOW)], more: false, unread: 1 };
    block(finalState({ unread: 1 }));
    await flush();
    expect(shown()).toEqual(["m1", "m2"]);
    expect(fake.calls.filter((c) => c[0] === "markRead")).toEqual([["markRead", 7, "2"]]);

    fake.messages = () => Promise.reject(new Error("offline"));
    block(finalState());
    await flush();
    expect(shown()).toEqual(["m1", "m2"]);

    // The reread's answer was made before the send reached the server.
    let late: (() => void) | null = null;
    fake.messages = () => new Promise((r) => (late = () => r({ messages: [msg(1, "client", NOW - HOUR), msg(2, "client", NOW)], more: false, unread: 0 })));
    block(finalState());
    const input = container.querySelector<HTMLInputElement>(".cf-compose input")!;
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")?.set?.call(input, "Tomorrow");
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await click(container.querySelector(".cf-compose button"));
    late!();
    await flush();
    expect(shown()).toEqual(["m1", "m2", "Tomorrow"]);
  });

  test("the summary is read again when the window gains focus, never twice at once", async () => {
    let answer: (() => void) | null = null;
    fake.summary = () => new Promise((r) => (answer = () => r(summary())));
    act(() => root.render(<FinalReviewBlock albumId={7} state={finalState()} client={fake.client()} onSendEdited={() => {}} onChanged={() => {}} toast={() => {}} />));
    await flush();
    act(() => void window.dispatchEvent(new Event("focus")));
    expect(fake.count("summary")).toBe(1);
    answer!();
    await flush();
    act(() => void window.dispatchEvent(new Event("focus")));
    expect(fake.count("summary")).toBe(2);
  });

  test("the evidence address is released on close, and at once for an answer that comes after", async () => {
    const made: string[] = [];
    const released: string[] = [];
    const urls = { createObjectURL: () => (made.push(`blob:${made.length}`), `blob:${made.length - 1}`), revokeObjectURL: (u: string) => void released.push(u) };
    act(() => root.render(<EvidenceViewer albumId={7} photo={photo()} version={1} client={fake.client()} urls={urls} onClose={() => {}} />));
    await flush();
    expect(document.querySelector<HTMLImageElement>(".cf-evidence img")?.getAttribute("src")).toBe("blob:0");
    act(() => root.render(<div />));
    expect(released).toEqual(["blob:0"]);

    let late: (() => void) | null = null;
    fake.evidence = () => new Promise((r) => (late = () => r(new Blob())));
    act(() => root.render(<EvidenceViewer albumId={7} photo={photo()} version={2} client={fake.client()} urls={urls} onClose={() => {}} />));
    act(() => root.render(<div />));
    late!();
    await flush();
    expect(released).toEqual(["blob:0", "blob:1"]);
  });

  test("the viewer keeps within the window by the board's own styles: the picture shrinks, never the frame's ends", async () => {
    // The rules of the stylesheet the viewer's module loads, applied to its own markup.
    const style = document.createElement("style");
    style.textContent = readFileSync(resolve(process.cwd(), "src/views/main/proofBoard/proofing.css"), "utf8");
    document.head.append(style);
    try {
      const urls = { createObjectURL: () => "blob:0", revokeObjectURL: () => {} };
      act(() => root.render(<EvidenceViewer albumId={7} photo={photo()} version={1} client={fake.client()} urls={urls} onClose={() => {}} />));
      await flush();
      const frame = getComputedStyle(document.querySelector(".cf-evidence")!);
      expect([frame.display, frame.flexDirection, frame.maxHeight, frame.boxSizing]).toEqual(["flex", "column", "calc(100vh - 40px)", "border-box"]);
      const img = getComputedStyle(document.querySelector(".cf-evidence img")!);
      expect([img.minHeight, img.flexShrink, img.maxWidth, img.objectFit]).toEqual(["0px", "1", "100%", "contain"]);
    } finally {
      style.remove();
    }
  });

  test("the viewer opens over the page, outside the board row that asked for it", async () => {
    const urls = { createObjectURL: () => "blob:0", revokeObjectURL: () => {} };
    act(() =>
      root.render(
        <div className="pg-item">
          <EvidenceViewer albumId={7} photo={photo()} version={1} client={fake.client()} urls={urls} onClose={() => {}} />
        </div>,
      ),
    );
    await flush();
    const frame = document.querySelector(".cf-evidence")!;
    expect(frame.closest(".pg-item")).toBeNull();
    expect(frame.closest(".sb-backdrop")?.parentElement).toBe(document.body);
    act(() => root.render(<div />));
    expect(document.querySelector(".cf-evidence")).toBeNull();
  });

  test("a missing grid image reads as the server's error text", async () => {
    fake.evidence = () => Promise.reject("proof-final-no-evidence");
    act(() => root.render(<EvidenceViewer albumId={7} photo={photo()} version={1} client={fake.client()} onClose={() => {}} />));
    await flush();
    expect(text()).toContain("The server kept no grid image for this version.");
  });
});
