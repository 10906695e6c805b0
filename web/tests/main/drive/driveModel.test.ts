import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { setLanguage, translate as t } from "../../../src/i18n";
import type { DriveDone, DriveProgress, DriveStatus, DriveSummary } from "../../../src/api/drive";
import type { ItemQuery } from "../../../src/api/generated/commands";
import {
  canUpload,
  driveEmailsProblem,
  driveErrorMessage,
  errorLine,
  formProblem,
  resultView,
  splitEmails,
  stripView,
  summaryLine,
  trimWs,
  type UploadGate,
} from "../../../src/views/main/model/driveModel";
import { openDriveForScope } from "../../../src/views/main/drive/driveScope";
import { DONE, SIGNED_IN } from "./fakeDrive";

beforeEach(() => setLanguage("en"));
afterEach(() => vi.restoreAllMocks());

// The cases the back end's request check reads too.
const cases = JSON.parse(readFileSync(resolve(process.cwd(), "../tests/shared/drive-request-cases.json"), "utf8")) as {
  names: { name: string; count: number; reply: string | null; trimmed?: string }[];
  emails: { emails: string[]; reply: string | null }[];
};

// The form refuses an empty name and sends the name trimmed; a name too long
// or with a control character, and an empty selection, are the back end's to
// refuse (the count is the summary's, which the send button waits for).
describe("folder names", () => {
  test.each(cases.names)("the shared case %j", (c) => {
    const empty = c.reply === "drive-empty-name";
    expect(formProblem(c.name, "anyone_with_link", "", t)).toBe(empty ? driveErrorMessage(c.reply, t) : null);
    expect(trimWs(c.name) === "").toBe(empty);
    if (c.trimmed !== undefined) expect(trimWs(c.name)).toBe(c.trimmed);
  });
});

describe("addresses", () => {
  test.each([
    ["a@x.co, A@X.co; b@y.org", ["a@x.co", "b@y.org"]],
    ["  a@x.co\n\nb@y.org  ", ["a@x.co", "b@y.org"]],
    [" ,; \n", []],
    ["ả@bé.vn;ẢB@bé.vn", ["ả@bé.vn", "ẢB@bé.vn"]],
  ])("%j splits into %j", (text, list) => expect(splitEmails(text)).toEqual(list));

  test.each(cases.emails)("the shared list %j gives the back end's answer", (c) => {
    expect(driveEmailsProblem(c.emails)).toBe(c.reply);
  });

  // A case whose addresses hold no separator reads the same typed one per line.
  const typed = cases.emails.filter((c) => c.emails.every((e) => !/[\s,;]/u.test(e.trim())));
  test.each(typed)("the shared case %j gives the back end's answer", (c) => {
    const want = c.reply === null ? null : driveErrorMessage(c.reply, t);
    expect(formProblem("Job", "emails", c.emails.join("\n"), t)).toBe(want);
  });

  test.each([
    ["a@.b.co", "Invalid email: a@.b.co"],
    ["a@bco", "Invalid email: a@bco"],
    ["a@b.co.", "Invalid email: a@b.co."],
    // A blank splits the text: the first piece is the bad address.
    ["jo hn@b.co", "Invalid email: jo"],
    ["ok@b.co\nbad@", "Invalid email: bad@"],
  ])("%j is refused as %j", (text, line) => expect(formProblem("Job", "emails", text, t)).toBe(line));

  test("the folder name is checked first, then the list", () => {
    expect(formProblem("  ", "emails", "", t)).toBe("Enter a folder name");
    expect(formProblem("Job", "emails", " ; ", t)).toBe("Enter at least one email");
    expect(formProblem("Job", "anyone_with_link", "not an address", t)).toBeNull();
  });
});

describe("the error line", () => {
  test.each([
    // A new dialog does not scold before the user typed.
    [null, "Enter at least one email", "Job", "emails", "", null],
    [null, "Enter at least one email", "Job", "emails", " ", "Enter at least one email"],
    [null, "Enter a folder name", "", "anyone_with_link", "", "Enter a folder name"],
    ["Another upload is running. Wait for it to finish or cancel it.", null, "Job", "anyone_with_link", "", "Another upload is running. Wait for it to finish or cancel it."],
  ] as const)("back end %j, problem %j, name %j, %s %j → %j", (backend, problem, name, share, text, want) =>
    expect(errorLine(backend, problem, name, share, text)).toBe(want),
  );
});

describe("drive error texts", () => {
  test.each([
    ["drive-busy", "Another upload is running. Wait for it to finish or cancel it."],
    ["drive-auth-busy", "A sign-in is already waiting for the browser."],
    ["drive-not-signed-in", "Sign in to Google first: Preferences → Google Drive."],
    ["drive-session-ended", "Google ended the sign-in. Sign in again: Preferences → Google Drive."],
    ["drive-empty-name", "Enter a folder name"],
    ["drive-no-photos", "No photos to upload"],
    ["drive-no-emails", "Enter at least one email"],
    ["drive-bad-email:x@y", "Invalid email: x@y"],
    ["drive-bad-subfolder:..", "A sub-folder of the finished photos has a name Drive cannot take: “..”"],
    ["connection refused (os error 111)", "connection refused (os error 111)"],
    // Only the whole code is translated.
    ["drive-busy now", "drive-busy now"],
  ])("%j reads %j", (code, text) => expect(driveErrorMessage(code, t)).toBe(text));

  test("a bare bad sub-folder has no folder and no double blank", () => {
    setLanguage("vi");
    const text = driveErrorMessage("drive-bad-subfolder", t);
    expect(text).not.toMatch(/ {2}/);
    expect(text).toContain("“”");
  });

  test("a bad input hides its detail from the user and writes it to the console", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(driveErrorMessage("drive-bad-input: ids[3] is not a number", t)).toBe(t("drive.err.badInput"));
    expect(warn).toHaveBeenCalledWith(expect.any(String), " ids[3] is not a number");
  });
});

describe("the Upload button", () => {
  const summary: DriveSummary = { count: 3, bytes: 10, missing: 0 };
  const gate = (over: Partial<UploadGate> = {}): UploadGate => ({
    status: SIGNED_IN,
    summary,
    problem: null,
    jpeg: false,
    edge: "2048",
    quality: "85",
    pending: false,
    ...over,
  });
  const status = (over: Partial<DriveStatus>) => ({ ...SIGNED_IN, ...over });
  test.each([
    ["ready", gate(), true],
    ["a long edge of 255 with JPG", gate({ jpeg: true, edge: "255" }), false],
    ["a long edge of 255 with originals", gate({ edge: "255" }), true],
    ["a long edge rounding up to 256", gate({ jpeg: true, edge: "255.5" }), true],
    ["a long edge above 10000", gate({ jpeg: true, edge: "10001" }), false],
    ["an empty long edge", gate({ jpeg: true, edge: "" }), false],
    ["quality 0", gate({ jpeg: true, quality: "0" }), false],
    ["quality 100", gate({ jpeg: true, quality: "100" }), true],
    ["a request pending", gate({ pending: true }), false],
    ["another upload running", gate({ status: status({ uploading: true }) }), false],
    ["no account", gate({ status: status({ email: null }) }), false],
    ["the status unknown", gate({ status: null }), false],
    ["the summary being asked", gate({ summary: null }), false],
    ["a count of 0", gate({ summary: { count: 0, bytes: 0, missing: 2 } }), false],
    ["a form problem", gate({ problem: "Enter a folder name" }), false],
  ])("%s: %s", (_, g, want) => expect(canUpload(g)).toBe(want));

  test("the summary line names the originals' size for JPGs", () => {
    expect(summaryLine(null, false, t)).toBe("…");
    expect(summaryLine({ count: 1200, bytes: 3 * 1024 * 1024, missing: 0 }, false, t)).toMatch(/^1[,.]?200 photos · 3\.00 MB$/);
    expect(summaryLine({ count: 2, bytes: 2048, missing: 0 }, true, t)).toBe("2 photos · originals 2.00 KB (the JPGs will be smaller)");
  });
});

describe("the strip", () => {
  const p = (over: Partial<DriveProgress>): DriveProgress => ({
    phase: "upload",
    done: 0,
    failed: 0,
    total: 0,
    bytesSent: 0,
    bytesTotal: 0,
    speed: 0,
    ...over,
  });
  test.each([
    ["no event yet", null, "Google Drive: getting ready…", null],
    ["nothing sent or done", p({ total: 4, bytesTotal: 100 }), "Google Drive: getting ready…", null],
    ["JPGs with the total unknown", p({ phase: "prepare", done: 2 }), "Making JPGs 2/7", null],
    ["JPGs with a total", p({ phase: "prepare", done: 1, total: 4 }), "Making JPGs 1/4", 0.25],
    [
      "done plus failed, the summary's total while the event's is 0",
      p({ done: 2, failed: 1, bytesSent: 1024, bytesTotal: 4096, speed: 2048 }),
      "Drive 3/7 photos · 1.00 KB / 4.00 KB · 2.00 KB/s",
      0.25,
    ],
    ["the event's own total", p({ done: 1, total: 5, bytesSent: 10, bytesTotal: 0 }), "Drive 1/5 photos · 10 B / 0 B · 0 B/s", null],
  ])("%s", (_, progress, text, fraction) => expect(stripView(progress, 7, t)).toEqual({ text, fraction }));
});

describe("the result", () => {
  const done = (over: Partial<DriveDone>): DriveDone => ({ ...DONE, ...over });
  test.each([
    ["a link", done({}), "Uploaded to Google Drive", "3 of 3 photos uploaded to “Wedding”.", DONE.link],
    ["an error", done({ error: "drive-not-signed-in", uploaded: 0, link: null }), "Upload failed", "Sign in to Google first: Preferences → Google Drive.", null],
    ["cancelled", done({ cancelled: true, uploaded: 1 }), "Upload cancelled", "1 of 3 photos uploaded to “Wedding”.", DONE.link],
    ["a link but nothing uploaded", done({ uploaded: 0 }), "Uploaded to Google Drive", "0 of 3 photos uploaded to “Wedding”.", null],
  ])("%s", (_, r, title, line, link) => {
    const v = resultView(r, t);
    expect([v.title, v.line, v.link]).toEqual([title, line, link]);
  });

  test("a finals delivery the proofing service did not record says the client has not been sent the link", () => {
    expect(resultView(done({}), t).unsent).toBeNull();
    const v = resultView(done({ deliveryUnsent: true }), t);
    expect([v.line, v.link]).toEqual(["3 of 3 photos uploaded to “Wedding”.", DONE.link]);
    expect(v.unsent).toContain("The client has not been sent the link yet");
    expect(resultView(done({ deliveryUnsent: true, error: "drive-not-signed-in", uploaded: 0, link: null }), t).unsent).toBeNull();
  });

  test("failures count the listed ones and the rest; share failures are kept", () => {
    const v = resultView(
      done({
        uploaded: 1,
        failed: [
          { name: "a.jpg", error: "HTTP 500" },
          { name: "b.jpg", error: "timeout" },
        ],
        failedMore: 4,
        shareFailed: [{ email: "x@y.co", error: "invalidSharingRequest" }],
      }),
      t,
    );
    expect([v.failedCount, v.more]).toEqual([6, 4]);
    expect(t("drive.failedMore", { n: v.more })).toBe("…and 4 more");
    expect(v.shareFailed).toEqual([{ email: "x@y.co", error: "invalidSharingRequest" }]);
  });
});

describe("a whole place", () => {
  test.each([
    ["its ids in title order", () => Promise.resolve([4, 2]), [{ ids: [4, 2], name: "Wedding" }], []],
    ["none: no photos", () => Promise.resolve([]), [], ["No photos to upload"]],
    ["a failing query", () => Promise.reject("database is locked"), [], ["Google Drive: database is locked"]],
  ])("%s", async (_, answer, opened, notices) => {
    const open = vi.fn<(req: unknown) => void>();
    const notice = vi.fn<(text: string) => void>();
    const query = vi.fn<(a: { query: ItemQuery }) => Promise<number[]>>(() => answer());
    await openDriveForScope({ type: "folder", folderId: 3, subPath: "day 1" }, "Wedding", open, notice, t, query);
    expect(query.mock.calls[0][0].query).toMatchObject({ scope: { type: "folder", folderId: 3, subPath: "day 1" }, sort: "title", asc: true });
    expect(open.mock.calls.map((c) => c[0])).toEqual(opened);
    expect(notice.mock.calls.map((c) => c[0])).toEqual(notices);
  });
});
