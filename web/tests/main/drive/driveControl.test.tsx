import { act, useEffect } from "react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { setLanguage } from "../../../src/i18n";
import { useDriveControl, type DriveControl } from "../../../src/views/main/drive/useDriveControl";
import type { DriveRequest } from "../../../src/views/main/model/driveModel";
import { closeRoot, container, openRoot, root } from "../render";
import { DONE, FakeDrive, SIGNED_IN } from "./fakeDrive";

let fake: FakeDrive;
let control: DriveControl;
let notices: string[];
let prefsOpened: number;
let keys: string[];
let currentKey: string;
let copyResult: () => Promise<boolean>;
let openResult: () => Promise<unknown>;

function Host() {
  const c = useDriveControl({
    notice: (text) => notices.push(text),
    openPrefs: () => prefsOpened++,
    clientFor: (key) => {
      keys.push(key);
      return fake.client();
    },
    libraryKey: () => currentKey,
    events: fake.events(),
    copy: () => copyResult(),
    open: () => openResult(),
  });
  useEffect(() => {
    control = c;
  });
  return <div>{c.elements}</div>;
}

beforeEach(() => {
  setLanguage("en");
  fake = new FakeDrive();
  notices = [];
  prefsOpened = 0;
  keys = [];
  currentKey = "k1";
  copyResult = () => Promise.resolve(true);
  openResult = () => Promise.resolve(null);
  openRoot();
  act(() => root.render(<Host />));
});
afterEach(closeRoot);

const flush = () => act(async () => await new Promise((r) => setTimeout(r, 0)));
const q = <E extends Element = HTMLElement>(sel: string) => container.querySelector<E>(sel);
const text = () => container.textContent ?? "";
const button = (label: string) => [...container.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === label) ?? null;
const click = (el: Element | null) => {
  if (!el) throw new Error("nothing to click");
  act(() => (el as HTMLElement).click());
};
const radio = (label: string) =>
  [...container.querySelectorAll("label")].find((l) => l.textContent === label)?.querySelector<HTMLInputElement>("input") ?? null;
function type(el: HTMLInputElement | HTMLTextAreaElement | null, value: string) {
  if (!el) throw new Error("no field");
  const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  act(() => {
    Reflect.set(proto, "value", value, el);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });
}
const uploadButton = () => button("Upload");

async function openDialog(req: DriveRequest = { ids: [1, 2, 3], name: "Wedding" }) {
  act(() => control.open(req));
  await flush();
}

describe("opening", () => {
  test("… until the status is known, then the form under the key it was opened with", async () => {
    fake.hold("drive_status");
    await openDialog();
    expect(q(".drive-dialog")?.textContent).toContain("…");
    currentKey = "k2";
    act(() => fake.held.drive_status[0].resolve(SIGNED_IN));
    await flush();
    expect(keys).toEqual(["k1"]);
    expect(q<HTMLInputElement>('input[aria-label="Folder"]')?.value).toBe("Wedding");
    // Signed in: the root folder's current name replaces the status's.
    expect(text()).toContain("Created inside “Clients” in your Drive.");
    expect(fake.named("drive_summary")[0].args).toEqual([{ ids: [1, 2, 3], finals: null }]);
    expect(q("[data-testid=drive-summary]")?.textContent).toBe("3 photos · 3.00 MB");
    expect(uploadButton()?.disabled).toBe(false);
  });

  test.each([
    ["not set up", { configured: false, email: null }, "Google sign-in is not set up"],
    ["not signed in", { email: null }, "Sign in to Google first: Preferences → Google Drive."],
  ])("%s: the text, Cancel and Open Preferences", async (_, over, line) => {
    fake.status = { ...SIGNED_IN, ...over };
    await openDialog();
    expect(q("[data-testid=drive-need]")?.textContent).toBe(line);
    expect(fake.named("drive_folder_name")).toHaveLength(0);
    click(button("Open Preferences"));
    expect(prefsOpened).toBe(1);
    expect(q(".drive-dialog")).toBeNull();
  });

  test("a failing status shows its message", async () => {
    fake.failures.drive_status = "drive-auth-busy";
    await openDialog();
    expect(text()).toContain("A sign-in is already waiting for the browser.");
  });

  test("another upload running says so and keeps Upload off; a count of 0 says no photos", async () => {
    fake.status = { ...SIGNED_IN, uploading: true };
    fake.summaryOf = () => ({ count: 0, bytes: 0, missing: 2 });
    await openDialog();
    expect(text()).toContain("Another upload is running. Wait for it to finish or cancel it.");
    expect(text()).toContain("No photos to upload");
    expect(text()).toContain("2 photos have no original file and will be skipped");
    expect(uploadButton()?.disabled).toBe(true);
  });
});

describe("the finals choice", () => {
  test("each change asks again; an answer that comes after a newer request is dropped", async () => {
    fake.hold("drive_summary");
    await openDialog({ ids: [5, 6], name: "Final · Finished", finalsAlbum: 9 });
    const first = fake.held.drive_summary[0];
    click(radio("Also the originals"));
    await flush();
    expect(fake.named("drive_summary").map((c) => c.args)).toEqual([
      [{ ids: [5, 6], finals: { albumId: 9, withOriginals: false } }],
      [{ ids: [5, 6], finals: { albumId: 9, withOriginals: true } }],
    ]);
    expect(q("[data-testid=drive-summary]")?.textContent).toBe("…");
    act(() => fake.held.drive_summary[1].resolve({ count: 8, bytes: 1024, missing: 0 }));
    await flush();
    act(() => first.resolve({ count: 0, bytes: 0, missing: 0 }));
    await flush();
    expect(q("[data-testid=drive-summary]")?.textContent).toBe("8 photos · 1.00 KB");
    expect(text()).not.toContain("No photos to upload");
    expect(uploadButton()?.disabled).toBe(false);
  });
});

describe("uploading", () => {
  test("sends the trimmed name, the JPG mode and the addresses, then the strip follows the events to the result", async () => {
    await openDialog();
    type(q<HTMLInputElement>('input[aria-label="Folder"]'), "  Wedding day  ");
    click(radio("Small JPG for clients to view"));
    type(q<HTMLInputElement>('input[aria-label="Long edge"]'), "1024");
    click(radio("Only these emails"));
    type(q<HTMLTextAreaElement>("textarea"), "a@x.co, A@X.co; b@y.org");
    click(uploadButton());
    await flush();
    expect(fake.named("drive_upload")[0].args).toEqual([
      {
        ids: [1, 2, 3],
        folderName: "Wedding day",
        mode: { kind: "jpeg", maxEdge: 1024, quality: 85 },
        share: { kind: "emails", emails: ["a@x.co", "b@y.org"] },
        finals: null,
      },
    ]);
    expect(q(".drive-dialog")).toBeNull();
    const strip = () => q("[data-testid=drive-strip]")?.textContent ?? "";
    expect(strip()).toContain("Google Drive: getting ready…");
    act(() => fake.emitProgress({ phase: "prepare", done: 1, failed: 0, total: 0, bytesSent: 0, bytesTotal: 0, speed: 0 }));
    expect(strip()).toContain("Making JPGs 1/3");
    click(button("Cancel"));
    await flush();
    expect(fake.named("drive_cancel_upload")).toHaveLength(1);
    expect(button("Cancel")?.disabled).toBe(true);
    act(() => fake.emitDone({ ...DONE, cancelled: true, uploaded: 1 }));
    expect(q("[data-testid=drive-strip]")).toBeNull();
    expect(text()).toContain("Upload cancelled");
  });

  test("a refusal shows in the dialog and the button comes back", async () => {
    fake.hold("drive_upload");
    await openDialog();
    click(uploadButton());
    expect(uploadButton()?.disabled).toBe(true);
    act(() => fake.held.drive_upload[0].reject("drive-busy"));
    await flush();
    expect(q("[data-testid=drive-error]")?.textContent).toBe("Another upload is running. Wait for it to finish or cancel it.");
    expect(uploadButton()?.disabled).toBe(false);
    expect(q("[data-testid=drive-strip]")).toBeNull();
  });

  test("an upload that ends before its reply leaves no strip behind", async () => {
    fake.hold("drive_upload");
    await openDialog();
    click(uploadButton());
    act(() => fake.emitDone({ ...DONE, error: "drive-no-photos", uploaded: 0, link: null }));
    act(() => fake.held.drive_upload[0].resolve(null));
    await flush();
    expect(q("[data-testid=drive-strip]")).toBeNull();
    expect(text()).toContain("Upload failed");
  });
});

describe("the result", () => {
  test("server texts are shown as text; failures and share failures are listed", () => {
    act(() =>
      fake.emitDone({
        ...DONE,
        name: "<b>Job</b>",
        uploaded: 2,
        failed: [{ name: "<img src=x>.jpg", error: "HTTP 500" }],
        failedMore: 2,
        shareFailed: [{ email: "x@y.co", error: "<i>denied</i>" }],
      }),
    );
    expect(q(".drive-result b, .drive-result img, .drive-result i")).toBeNull();
    expect(text()).toContain("2 of 3 photos uploaded to “<b>Job</b>”.");
    expect(q("[data-testid=drive-failed]")?.textContent).toContain("Files with errors (3)<img src=x>.jpg: HTTP 500…and 2 more");
    expect(q("[data-testid=drive-share-failed]")?.textContent).toBe("Could not give view access tox@y.co: <i>denied</i>");
    expect(q<HTMLInputElement>(".drive-link")?.value).toBe(DONE.link);
  });

  test.each([
    ["a way that worked", () => Promise.resolve(true), "Link copied"],
    ["no way that worked", () => Promise.resolve(false), DONE.link],
    ["a failing copy", () => Promise.reject(new Error("no display")), DONE.link],
  ])("Copy link with %s", async (_, copy, notice) => {
    copyResult = copy;
    act(() => fake.emitDone(DONE));
    click(button("Copy link"));
    await flush();
    expect(notices).toEqual([notice]);
  });

  test("Open on Drive that fails shows the error; no link, no buttons", async () => {
    openResult = () => Promise.reject("open: no browser");
    act(() => fake.emitDone(DONE));
    click(button("Open on Drive"));
    await flush();
    expect(notices).toEqual(["open: no browser"]);
    click(button("OK"));
    act(() => fake.emitDone({ ...DONE, uploaded: 0 }));
    expect(button("Copy link")).toBeNull();
    expect(button("Open on Drive")).toBeNull();
  });
});

describe("sign-in notices", () => {
  test.each([
    [{ ok: true, cancelled: false, error: null }, ["Signed in to Google"]],
    [{ ok: false, cancelled: false, error: "token exchange failed: HTTP 400" }, ["Google Drive: token exchange failed: HTTP 400"]],
    [{ ok: false, cancelled: true, error: null }, []],
  ])("%j", (event, want) => {
    act(() => fake.emitAuth(event));
    expect(notices).toEqual(want);
  });
});

test("the subscriptions end with the window", () => {
  closeRoot();
  expect([fake.auth.size, fake.progress.size, fake.done.size]).toEqual([0, 0, 0]);
  openRoot();
  vi.restoreAllMocks();
});
