import { act } from "react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { AutoImportSettings, CollectStatus, FolderRow } from "../../../src/api/generated/commands";
import { setLanguage } from "../../../src/i18n";
import { tables } from "../../../src/i18n/texts";
import { defaultUiSettings, type UiSettings } from "../../../src/settings/uiSettings";
import { PreferencesWindow } from "../../../src/views/main/prefs/PreferencesWindow";
import { shellPrefsBackend, type PrefsBackend } from "../../../src/views/main/prefs/prefsBackend";
import { searchTabs } from "../../../src/views/main/prefs/prefsSearch";
import { closeRoot, container, openRoot, root } from "../render";
import { FakeDrive } from "../drive/fakeDrive";
import { FakeProof } from "../proofLinks/fakeProof";
import { FakeBridge, removeBridge } from "../../fakeBridge";

beforeEach(() => {
  setLanguage("en");
  openRoot();
});
afterEach(closeRoot);

const folder = (id: number, name: string, extra: Partial<FolderRow> = {}): FolderRow =>
  ({ id, name, path: `/photos/${name}`, itemCount: 0, kind: "dir", online: true, volumeKind: "local", volumeName: "", ...extra });

const OWN_EXTENSION = "mfbnkpiceigdkhhoajelcpdlnfonhbkc";
const OTHER_EXTENSION = "abcdefghijklmnopponmlkjihgfedcba";

const status = (enabled: boolean) => ({ enabled, locked: false, hint: "", broken: false });

function fakeBackend(over: Partial<PrefsBackend> = {}): PrefsBackend {
  return {
    app_lock_status: vi.fn(() => Promise.resolve(status(false))),
    app_lock_enable: vi.fn(() => Promise.resolve(status(true))),
    app_lock_change: vi.fn(() => Promise.resolve(status(true))),
    app_lock_disable: vi.fn(() => Promise.resolve(status(false))),
    app_lock_now: vi.fn(() => Promise.resolve({ ...status(true), locked: true })),
    autostart_get: vi.fn(() => Promise.resolve(false)),
    autostart_set: vi.fn(({ on }: { on: boolean }) => Promise.resolve(on)),
    transparency_get: vi.fn(() => Promise.resolve({ supported: false, on: false })),
    transparency_set: vi.fn(({ on }: { on: boolean }) => Promise.resolve(on)),
    iptc_tags_get: vi.fn(() => Promise.resolve(false)),
    iptc_tags_set: vi.fn(({ on }: { on: boolean }) => Promise.resolve(on)),
    screenshot_info: vi.fn(() => Promise.resolve({ supported: false, shortcut: false, dir: "" })),
    screenshot_shortcut_set: vi.fn(({ on }: { on: boolean }) => Promise.resolve(on)),
    screenshot_capture: vi.fn(() => Promise.resolve(null)),
    collectStatus: vi.fn(() => Promise.resolve(null)),
    set_collect_dir: vi.fn(() => Promise.resolve(null)),
    revoke_collect_tokens: vi.fn(() => Promise.resolve(null)),
    collect_extension_get: vi.fn(() => Promise.resolve({ id: OWN_EXTENSION, defaultId: OWN_EXTENSION })),
    collect_extension_set: vi.fn((args?: { id?: string | null }) => Promise.resolve({ id: args?.id ?? OWN_EXTENSION, defaultId: OWN_EXTENSION })),
    onCollectDirAuto: vi.fn(() => Promise.resolve(() => {})),
    onCollectChanged: vi.fn(() => Promise.resolve(() => {})),
    collect_pairing_show: vi.fn(() => Promise.resolve(null)),
    get_xmp_settings: vi.fn(() => Promise.resolve({ read: true, write: false })),
    set_xmp_settings: vi.fn(() => Promise.resolve(null)),
    sync_xmp_folder: vi.fn(() => Promise.resolve({ read: 1, written: 2, conflicts: 0, errors: 0, elapsedMs: 3, conflicted: [] })),
    getAutoImport: vi.fn(() => Promise.resolve({ enabled: false, folder: null, notify: true })),
    set_auto_import: vi.fn(({ settings }: { settings: AutoImportSettings }) => Promise.resolve(settings)),
    pickFolder: vi.fn(() => Promise.resolve(null)),
    open_auto_import_folder: vi.fn(() => Promise.resolve(null)),
    third_party_notices: vi.fn(() => Promise.resolve("zlib license")),
    app_folder_name: vi.fn(() => Promise.resolve("Marlun Studio")),
    drive: new FakeDrive().tab(),
    proof: new FakeProof().tab(),
    ...over,
  };
}

const settle = () => act(async () => await new Promise((r) => setTimeout(r, 0)));

async function mount(backend: PrefsBackend, initialTab = "general", settings: UiSettings = defaultUiSettings()) {
  const update = vi.fn();
  const toast = vi.fn();
  const folders = [folder(1, "Wedding"), folder(2, "Travel"), folder(3, "Offline", { online: false }), folder(4, "Marks", { kind: "bookmarks" })];
  act(() =>
    root.render(
      <PreferencesWindow folders={folders} settings={settings} update={update} initialTab={initialTab} onClose={() => {}} toast={toast} backend={backend} />,
    ),
  );
  await settle();
  return { update, toast };
}

function enterText(input: HTMLInputElement, text: string) {
  Reflect.set(HTMLInputElement.prototype, "value", text, input);
  input.dispatchEvent(new Event("input", { bubbles: true }));
}

const pane = () => container.querySelector("[data-testid=pf-pane]")!;
const labels = () => [...pane().querySelectorAll(".pf-label")].map((e) => e.textContent);
const titles = () => [...pane().querySelectorAll(".pf-pane-title")].map((e) => e.textContent);
const switchOf = (label: string) => container.querySelector<HTMLButtonElement>(`button[role=switch][aria-label="${label}"]`)!;
const buttonWith = (text: string) => [...container.querySelectorAll("button")].find((b) => b.textContent === text)!;
const click = async (el: HTMLElement) => {
  act(() => el.click());
  await settle();
};

describe("search", () => {
  test("“xmp” lists the XMP switches and every online source folder without the heading", async () => {
    await mount(fakeBackend());
    act(() => enterText(container.querySelector<HTMLInputElement>("input[type=search]")!, "XMP"));
    expect(titles()).toEqual(["XMP"]);
    expect(labels()).toEqual(["Read XMP sidecars", "Write XMP sidecars", "Wedding", "Travel"]);
    expect(container.querySelector(".pf-tab.active")).toBeNull();
  });

  test("a search without a match says so; clicking a tab clears the search", async () => {
    await mount(fakeBackend());
    const search = container.querySelector<HTMLInputElement>("input[type=search]")!;
    act(() => enterText(search, "zzzz"));
    expect(pane().textContent).toBe("No results");
    await click(buttonWith("Video"));
    expect(search.value).toBe("");
    expect(titles()).toEqual(["Video"]);
  });

  test("rows of both Controls sub-tabs are found, whichever sub-tab was shown", async () => {
    await mount(fakeBackend(), "controls");
    expect(labels()).not.toContain("Zoom thumbnails (touchpad)");
    act(() => enterText(container.querySelector<HTMLInputElement>("input[type=search]")!, "touchpad"));
    expect(titles()).toEqual(["Controls"]);
    expect(labels()).toEqual(["Zoom thumbnails (touchpad)"]);
    // A keyboard row is still found beside it.
    act(() => enterText(container.querySelector<HTMLInputElement>("input[type=search]")!, "space bar"));
    expect(titles()).toEqual(["Controls", "Viewer"]);
  });

  test("folding ignores accents, đ and case", () => {
    const tabs = [{ id: "a", name: "A", rows: [{ key: "x", label: "Đồng bộ XMP" }, { key: "h", label: "Đồng", heading: true }] }];
    expect(searchTabs(tabs, "dong bo").map((t) => t.rows.map((r) => r.key))).toEqual([["x"]]);
    expect(searchTabs(tabs, "")).toEqual([]);
  });
});

describe("tabs", () => {
  test("Google Drive and Client proofing come between XMP and Open Source", async () => {
    await mount(fakeBackend());
    const names = [...container.querySelectorAll(".pf-tab")].map((b) => b.textContent);
    expect(names.slice(-4)).toEqual(["XMP", "Google Drive", "Client proofing", "Open Source"]);
    expect(names).toHaveLength(14);
  });

  test("the sidebar tab hides every system entry but the trash, and the sections", async () => {
    const settings = { ...defaultUiSettings(), sidebarHidden: ["untagged", "proofing"] };
    const { update } = await mount(fakeBackend(), "sidebar", settings);
    const switches = [...container.querySelectorAll<HTMLButtonElement>('[role="switch"]')];
    expect(switches.map((b) => b.getAttribute("aria-label"))).toEqual([
      "All",
      "Uncategorized",
      "Untagged",
      "Recently Used",
      "Random",
      "Client Proofing",
      "All Tags",
      "Quick Access",
      "Smart Folders",
      "Folders",
    ]);
    expect(switches.map((b) => b.getAttribute("aria-checked"))).toEqual(["true", "true", "false", "true", "true", "false", "true", "true", "true", "true"]);
    act(() => switches[3].click());
    expect(update).toHaveBeenLastCalledWith({ sidebarHidden: ["untagged", "proofing", "recent"] });
  });

  test("options that cannot be chosen are shown disabled", async () => {
    await mount(fakeBackend(), "viewer");
    const disabled = [...container.querySelectorAll<HTMLOptionElement>("option:disabled")].map((o) => o.value);
    expect(disabled).toEqual(expect.arrayContaining(["quicklook", "plugin"]));
  });

  test("theme and language go to the settings", async () => {
    const { update } = await mount(fakeBackend());
    const theme = container.querySelector<HTMLSelectElement>('select[aria-label="Theme"]')!;
    act(() => {
      theme.value = "dark";
      theme.dispatchEvent(new Event("change", { bubbles: true }));
    });
    const lang = container.querySelector<HTMLSelectElement>('select[aria-label="Language"]')!;
    act(() => {
      lang.value = "vi";
      lang.dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect(update.mock.calls).toEqual([[{ theme: "dark" }], [{ lang: "vi" }]]);
  });

  test("revoking is disabled while no receiver runs", async () => {
    await mount(fakeBackend(), "download");
    expect(buttonWith("Revoke all").disabled).toBe(true);
    expect(pane().textContent).toContain("Not running");
  });

  test("the paired extensions are listed by their names; revoked, the list goes", async () => {
    const at = new Date(2027, 0, 2, 9, 5).getTime();
    const collectStatus = vi
      .fn()
      .mockResolvedValueOnce({ port: 4321, folderId: null, downloadDir: null, paired: [{ name: "Chrome Linux", pairedMs: at }, { name: "Brave", pairedMs: at }] })
      .mockResolvedValue({ port: 4321, folderId: null, downloadDir: null, paired: [] });
    await mount(fakeBackend({ collectStatus }), "download");
    const listed = () => [...document.querySelectorAll("[data-testid=pf-paired] li")].map((li) => li.textContent);
    expect(listed()).toEqual(["Chrome Linux · paired 2027-01-02 09:05", "Brave · paired 2027-01-02 09:05"]);
    await click(buttonWith("Revoke all"));
    await click(buttonWith("Revoke"));
    expect(listed()).toEqual([]);
  });

  test("revoking asks first while the receiver runs", async () => {
    const backend = fakeBackend({ collectStatus: vi.fn(() => Promise.resolve({ port: 4321, folderId: null, downloadDir: "/dl" })) });
    const { toast } = await mount(backend, "download");
    expect(pane().textContent).toContain("127.0.0.1:4321");
    await click(buttonWith("Revoke all"));
    expect(backend.revoke_collect_tokens).not.toHaveBeenCalled();
    await click(buttonWith("Revoke"));
    expect(backend.revoke_collect_tokens).toHaveBeenCalledTimes(1);
    expect(toast).toHaveBeenCalledWith("All paired extensions were revoked.");
  });

  test("the folder the server chose itself shows at once, and a closed tab stops listening", async () => {
    let told: (() => void) | null = null;
    const unsubscribe = vi.fn();
    const collectStatus = vi
      .fn()
      .mockResolvedValueOnce({ port: 41620, folderId: null, downloadDir: null })
      .mockResolvedValue({ port: 41620, folderId: 7, downloadDir: "/home/u/Marlun/auto-dl" });
    const backend = fakeBackend({
      collectStatus,
      onCollectDirAuto: vi.fn((fn: () => void) => {
        told = fn;
        return Promise.resolve(unsubscribe);
      }),
    });
    await mount(backend, "download");
    expect(pane().textContent).not.toContain("/home/u/Marlun/auto-dl");
    act(() => told?.());
    await settle();
    expect(pane().textContent).toContain("/home/u/Marlun/auto-dl");
    act(() => root.unmount());
    expect(unsubscribe).toHaveBeenCalledTimes(1);
    openRoot();
  });
});

describe("receiver and pairing", () => {
  test("a receiver that could not open says who holds its ports, and the tab follows it opening", async () => {
    let told: (() => void) | null = null;
    const message = "The receiver for the browser extension could not open: every port of 127.0.0.1:41620–41629 is taken (ports held by account nobody (uid 65534)). It opens as soon as one is free.";
    const collectStatus = vi
      .fn()
      .mockResolvedValueOnce({ port: null, folderId: null, downloadDir: null, closed: { message }, pairing: null })
      .mockResolvedValue({ port: 41623, folderId: null, downloadDir: null, closed: null, pairing: null });
    const backend = fakeBackend({
      collectStatus,
      onCollectChanged: vi.fn((fn: () => void) => {
        told = fn;
        return Promise.resolve(() => {});
      }),
    });
    await mount(backend, "download");
    expect(pane().textContent).toContain("Not running");
    expect(pane().textContent).toContain("account nobody (uid 65534)");
    act(() => told?.());
    await settle();
    expect(pane().textContent).toContain("127.0.0.1:41623");
    expect(pane().textContent).not.toContain("could not open");
  });

  // The back end's reply in the window's language, as `collect_status` gives it: the door on 41622
  // above two other accounts' listeners on 41620 and 41621.
  const heldBelow = (message: string): CollectStatus["heldBelow"] => ({
    firstPort: 41620,
    lastPort: 41621,
    holders: [
      { port: 41620, uid: 65534, account: "nobody", thisAccount: false },
      { port: 41621, uid: 1001, account: "", thisAccount: false },
    ],
    message,
  });
  const below = {
    en: "The receiver for the browser extension opened on 127.0.0.1:41622 instead of 41620–41621 (ports held by account nobody (uid 65534), another account (uid 1001)). An extension that asks there first meets that program, not this one: pair only with the code this window shows.",
    vi: "Cổng nhận của tiện ích trình duyệt mở ở 127.0.0.1:41622 thay vì 41620–41621 (các cổng do tài khoản nobody (uid 65534), một tài khoản khác (uid 1001) giữ). Tiện ích hỏi ở đó trước sẽ gặp chương trình ấy, không phải chương trình này: chỉ ghép nối bằng mã do cửa sổ này hiện.",
  };
  const accounts = { en: ["account nobody (uid 65534)", "another account (uid 1001)"], vi: ["tài khoản nobody (uid 65534)", "một tài khoản khác (uid 1001)"] };

  test.each([
    ["en", "says it opened above other accounts' ports and names them", true],
    ["en", "says nothing more when no other account holds one below", false],
    ["vi", "says it opened above other accounts' ports and names them", true],
    ["vi", "says nothing more when no other account holds one below", false],
  ] as const)("in %s, the receiver %s", async (lang, _what, held) => {
    setLanguage(lang);
    const bridge = new FakeBridge();
    bridge.install();
    try {
      bridge.on("collect_status", () => ({
        port: 41622,
        folderId: null,
        downloadDir: null,
        closed: null,
        pairing: null,
        heldBelow: held ? heldBelow(below[lang]) : null,
      }));
      await mount(fakeBackend({ collectStatus: shellPrefsBackend.collectStatus }), "download");
      const rows = [...pane().querySelectorAll("[data-testid=pf-row]")];
      const receiver = rows.find((r) => r.querySelector(".pf-label")?.textContent === tables[lang]["pf.receiver"])!;
      expect(receiver.querySelector(".pf-control")?.textContent).toBe("127.0.0.1:41622");
      const warnings = [...pane().querySelectorAll(".pf-warning")];
      if (!held) {
        expect(warnings).toEqual([]);
        return;
      }
      // Under the receiver's own row, the only warning of the tab.
      expect(warnings.map((w) => w.textContent)).toEqual([below[lang]]);
      expect(receiver.contains(warnings[0])).toBe(true);
      for (const who of accounts[lang]) expect(warnings[0].textContent).toContain(who);
    } finally {
      removeBridge();
    }
  });

  test("a waiting pairing request is shown without its code, and its box can be brought back", async () => {
    let told: (() => void) | null = null;
    const collectStatus = vi
      .fn()
      .mockResolvedValueOnce({ port: 41620, folderId: null, downloadDir: null, closed: null, pairing: null })
      .mockResolvedValueOnce({
        port: 41620,
        folderId: null,
        downloadDir: null,
        closed: null,
        pairing: { client: "Chrome", program: "Program asking: /opt/google/chrome/chrome — a program of the system" },
      })
      .mockResolvedValue({ port: 41620, folderId: null, downloadDir: null, closed: null, pairing: null });
    const unsubscribe = vi.fn();
    const backend = fakeBackend({
      collectStatus,
      onCollectChanged: vi.fn((fn: () => void) => {
        told = fn;
        return Promise.resolve(unsubscribe);
      }),
    });
    await mount(backend, "download");
    expect(labels()).not.toContain("Pairing request");
    act(() => told?.());
    await settle();
    expect(labels()).toContain("Pairing request");
    expect(pane().textContent).toContain("“Chrome” is waiting for its code to be typed.");
    expect(pane().textContent).toContain("/opt/google/chrome/chrome");
    expect(pane().textContent).not.toMatch(/\d{6}/);
    await click(buttonWith("Show the code"));
    expect(backend.collect_pairing_show).toHaveBeenCalledTimes(1);
    // Paired, or ended: the request goes from the tab.
    act(() => told?.());
    await settle();
    expect(labels()).not.toContain("Pairing request");
    act(() => root.unmount());
    expect(unsubscribe).toHaveBeenCalledTimes(1);
    openRoot();
  });
});

describe("browser extension ID", () => {
  const field = () => container.querySelector<HTMLInputElement>('input[aria-label="Browser extension ID"]')!;
  const type = async (text: string) => {
    act(() => enterText(field(), text));
    await settle();
  };

  test("shows the stored ID beside Revoke; only the browser's form can be saved, trimmed", async () => {
    const backend = fakeBackend();
    const { toast } = await mount(backend, "download");
    expect(labels()).toEqual(["Receiver", "Download folder", "Paired extensions", "Browser extension ID"]);
    expect(field().value).toBe(OWN_EXTENSION);
    expect(buttonWith("Save").disabled).toBe(true);
    expect(buttonWith("Default").disabled).toBe(true);

    for (const bad of [OTHER_EXTENSION.slice(1), OTHER_EXTENSION + "a", "q" + OTHER_EXTENSION.slice(1), OTHER_EXTENSION.toUpperCase()]) {
      await type(bad);
      expect(buttonWith("Save").disabled).toBe(true);
      expect(pane().textContent).toContain("An extension ID is 32 letters from a to p.");
    }
    await type(`  ${OTHER_EXTENSION} `);
    expect(pane().textContent).not.toContain("An extension ID is 32 letters");
    await click(buttonWith("Save"));
    expect(backend.collect_extension_set).toHaveBeenCalledWith({ id: OTHER_EXTENSION });
    expect(toast).toHaveBeenCalledWith("Saved. It takes effect the next time Marlun Studio starts.");
    expect(field().value).toBe(OTHER_EXTENSION);
    expect(buttonWith("Save").disabled).toBe(true);
    expect(buttonWith("Default").disabled).toBe(false);
  });

  test("Default goes back to the program's own extension", async () => {
    const backend = fakeBackend({ collect_extension_get: vi.fn(() => Promise.resolve({ id: OTHER_EXTENSION, defaultId: OWN_EXTENSION })) });
    await mount(backend, "download");
    expect(field().value).toBe(OTHER_EXTENSION);
    await click(buttonWith("Default"));
    expect(backend.collect_extension_set).toHaveBeenCalledWith({ id: null });
    expect(field().value).toBe(OWN_EXTENSION);
    expect(buttonWith("Default").disabled).toBe(true);
  });

  test("Enter saves; a refused save shows why and keeps what was typed", async () => {
    const backend = fakeBackend({ collect_extension_set: vi.fn(() => Promise.reject("Permission denied")) });
    await mount(backend, "download");
    await type(OTHER_EXTENSION);
    act(() => {
      field().dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    });
    await settle();
    expect(backend.collect_extension_set).toHaveBeenCalledWith({ id: OTHER_EXTENSION });
    expect(container.querySelector(".pf-error")!.textContent).toBe("Permission denied");
    expect(field().value).toBe(OTHER_EXTENSION);
  });

  test("in Vietnamese", async () => {
    setLanguage("vi");
    await mount(fakeBackend(), "download");
    expect(container.querySelector('input[aria-label="Mã tiện ích trình duyệt"]')).not.toBeNull();
    expect(pane().textContent).toContain("Thay đổi có hiệu lực từ lần mở Marlun Studio sau.");
  });

  test("search finds it", async () => {
    await mount(fakeBackend());
    act(() => enterText(container.querySelector<HTMLInputElement>("input[type=search]")!, "extension id"));
    await settle();
    expect(labels()).toContain("Browser extension ID");
  });
});

describe("back-end switches", () => {
  test("auto-import turned on without a folder asks for one; cancelling leaves it off", async () => {
    const backend = fakeBackend();
    await mount(backend, "autoimport");
    await click(switchOf("Enable auto-import"));
    expect(backend.pickFolder).toHaveBeenCalledTimes(1);
    expect(backend.set_auto_import).not.toHaveBeenCalled();
    expect(switchOf("Enable auto-import").getAttribute("aria-checked")).toBe("false");
  });

  test("auto-import turned on with a picked folder stores both", async () => {
    const backend = fakeBackend({ pickFolder: vi.fn(() => Promise.resolve("/watch")) });
    await mount(backend, "autoimport");
    await click(switchOf("Enable auto-import"));
    expect(backend.set_auto_import).toHaveBeenCalledWith({ settings: { enabled: true, folder: "/watch", notify: true } });
    expect(switchOf("Enable auto-import").getAttribute("aria-checked")).toBe("true");
  });

  test("XMP writing needs a confirmation to turn on, none to turn off", async () => {
    const backend = fakeBackend();
    await mount(backend, "xmp");
    await click(switchOf("Write XMP sidecars"));
    expect(backend.set_xmp_settings).not.toHaveBeenCalled();
    await click(buttonWith("Enable writing"));
    expect(backend.set_xmp_settings).toHaveBeenLastCalledWith({ settings: { read: true, write: true } });
    await click(switchOf("Write XMP sidecars"));
    expect(backend.set_xmp_settings).toHaveBeenLastCalledWith({ settings: { read: true, write: false } });
    expect(backend.set_xmp_settings).toHaveBeenCalledTimes(2);
  });

  test("a failed store shows the error and reads the record again", async () => {
    const backend = fakeBackend({ set_xmp_settings: vi.fn(() => Promise.reject("read-only")) });
    await mount(backend, "xmp");
    await click(switchOf("Read XMP sidecars"));
    expect(container.querySelector(".pf-error")!.textContent).toBe("read-only");
    expect(backend.get_xmp_settings).toHaveBeenCalledTimes(2);
    expect(switchOf("Read XMP sidecars").getAttribute("aria-checked")).toBe("true");
  });

  test("the sidebar tab lists Client Proofing; All and All Tags stay on and cannot be switched", async () => {
    const settings = { ...defaultUiSettings(), sidebarHidden: ["proofing", "all", "allTags"] };
    const { update } = await mount(fakeBackend(), "sidebar", settings);
    expect(labels()).toContain("Client Proofing");
    for (const [label, on, disabled] of [
      ["All", "true", true],
      ["All Tags", "true", true],
      ["Client Proofing", "false", false],
    ] as const) {
      expect(switchOf(label).getAttribute("aria-checked"), label).toBe(on);
      expect(switchOf(label).disabled, label).toBe(disabled);
    }
    // The trash always shows, so it has no switch.
    expect(switchOf("Trash")).toBeNull();
    await click(switchOf("Client Proofing"));
    expect(update).toHaveBeenLastCalledWith({ sidebarHidden: [] });
  });

  test.each([
    ["unsupported", "Screen capture is not available on this system."],
    ["locked", "Marlun Studio is locked"],
    ["overlap:/photos/Wedding", "Cannot save screenshots: Pictures/Marlun Studio is inside or contains the source “/photos/Wedding”."],
    ["no portal", "Screenshot failed: no portal"],
  ])("the capture button asks for an area; a refusal (%s) reads as the screenshot texts say", async (err, text) => {
    const backend = fakeBackend({
      screenshot_info: vi.fn(() => Promise.resolve({ supported: true, shortcut: false, dir: "/shots" })),
      screenshot_capture: vi.fn(() => Promise.reject(err)),
      screenshot_shortcut_set: vi.fn(() => Promise.reject(err)),
    });
    await mount(backend, "shortcuts");
    await click(buttonWith("Capture"));
    expect(backend.screenshot_capture).toHaveBeenCalledWith({ mode: "area" });
    expect(container.querySelector(".pf-error")!.textContent).toBe(text);
    closeRoot();
    openRoot();
    await mount(backend, "shortcuts");
    expect(container.querySelector(".pf-error")!.textContent).toBe("");
    await click(switchOf("Capture an area of the screen"));
    expect(backend.screenshot_shortcut_set).toHaveBeenCalledWith({ on: true });
    expect(container.querySelector(".pf-error")!.textContent).toBe(text);
  });

  test("the capture row is dim and its controls disabled when capture is unsupported", async () => {
    await mount(fakeBackend(), "shortcuts");
    const rowEl = [...container.querySelectorAll(".pf-row")].find((r) => r.textContent?.includes("Capture an area"))!;
    expect(rowEl.classList.contains("dim")).toBe(true);
    expect([...rowEl.querySelectorAll("button")].every((b) => b.disabled)).toBe(true);
  });
});

describe("password tab", () => {
  test("turning the lock on goes through the dialog, toasts and shows the new status", async () => {
    const backend = fakeBackend();
    const { toast } = await mount(backend, "password");
    expect(buttonWith("Change").disabled).toBe(true);
    await click(switchOf("Password Lock"));
    const fields = [...container.querySelectorAll<HTMLInputElement>(".pw-dialog input")];
    act(() => {
      enterText(fields[0], "pw1");
      enterText(fields[1], "pw1");
    });
    await act(async () => {
      container.querySelector<HTMLFormElement>(".pw-dialog form")!.requestSubmit();
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(backend.app_lock_enable).toHaveBeenCalledWith({ password: "pw1", hint: "" });
    expect(toast).toHaveBeenCalledWith("Password lock is on");
    expect(container.querySelector(".pw-dialog")).toBeNull();
    expect(switchOf("Password Lock").getAttribute("aria-checked")).toBe("true");
    expect(buttonWith("Change").disabled).toBe(false);
    expect(container.textContent).not.toContain("pw1");
  });

  test("with the lock on the switch opens the dialog in remove mode", async () => {
    const backend = fakeBackend({ app_lock_status: vi.fn(() => Promise.resolve(status(true))) });
    await mount(backend, "password");
    await click(switchOf("Password Lock"));
    expect(container.querySelectorAll(".pw-dialog input")).toHaveLength(1);
    expect(buttonWith("Remove Password")).toBeDefined();
  });
});

describe("shortcuts tab", () => {
  test("Escape while a cell records stops the recording, not the window", async () => {
    localStorage.clear();
    const onClose = vi.fn();
    act(() =>
      root.render(
        <PreferencesWindow folders={[]} settings={defaultUiSettings()} update={() => {}} initialTab="shortcuts" onClose={onClose} toast={() => {}} backend={fakeBackend()} />,
      ),
    );
    await settle();
    const cell = container.querySelector<HTMLButtonElement>('[data-testid="sc-cell-edit.undo"]')!;
    act(() => cell.click());
    expect(cell.classList.contains("recording")).toBe(true);
    const esc = () =>
      act(() => {
        document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", code: "Escape", bubbles: true }));
      });
    esc();
    expect(cell.classList.contains("recording")).toBe(false);
    expect(onClose).not.toHaveBeenCalled();
    esc();
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe("Google Drive tab", () => {
  const hints = () => [...pane().querySelectorAll(".pf-hint")].map((e) => e.textContent);
  const errorLine = () => container.querySelector(".pf-error")?.textContent;

  test.each([
    [
      "not set up",
      { configured: false, email: null },
      ["Google sign-in is not set up", "Recent uploads", "No uploads yet"],
      "Create an OAuth client of the kind “Desktop app” in the Google Cloud console and save its JSON as google-oauth.json in ~/.local/share/com.marlun.quarn.",
      ["Check Again", "Open Folder"],
    ],
    ["not signed in", { email: null }, ["Google account", "Recent uploads", "No uploads yet"], "Not signed in", ["Sign in with Google"]],
    ["waiting for the browser", { email: null, signingIn: true }, ["Google account", "Recent uploads", "No uploads yet"], "Waiting for the browser… finish signing in there.", ["Cancel"]],
    ["an account error", { email: null, accountError: "The stored session was refused" }, ["Google account", "Recent uploads", "No uploads yet"], "The stored session was refused", ["Sign in with Google"]],
    ["signed in", {}, ["Google account", "Recent uploads", "No uploads yet"], "Signed in as studio@example.com", ["Sign out"]],
    ["the sign-in ended by Google", { signInNeeded: true }, ["Google account", "Recent uploads", "No uploads yet"], "Google ended the sign-in of studio@example.com: sign in again to upload.", ["Sign in with Google"]],
    ["built-in credentials", { configured: false, embedded: true, email: null }, ["Google account", "Recent uploads", "No uploads yet"], "Not signed in", ["Sign in with Google"]],
  ])("%s", async (_, over, rows, hint, buttons) => {
    const drive = new FakeDrive();
    drive.status = { ...drive.status, ...over };
    await mount(fakeBackend({ drive: drive.tab() }), "drive");
    expect(labels()).toEqual(rows);
    expect(hints()[0]).toBe(hint);
    const shown = [...pane().querySelectorAll(".pf-control button")].map((b) => b.textContent);
    expect(shown).toEqual(buttons);
  });

  test("nothing is read until the tab is shown or a search is typed", async () => {
    const drive = new FakeDrive();
    await mount(fakeBackend({ drive: drive.tab() }));
    expect(drive.calls).toEqual([]);
    act(() => enterText(container.querySelector<HTMLInputElement>("input[type=search]")!, "google"));
    await settle();
    expect(drive.named("drive_status")).toHaveLength(1);
    expect(titles()).toContain("Google Drive");
  });

  test("sign-out waits while an upload runs, saying why", async () => {
    const drive = new FakeDrive();
    drive.status = { ...drive.status, uploading: true };
    await mount(fakeBackend({ drive: drive.tab() }), "drive");
    expect(buttonWith("Sign out").disabled).toBe(true);
    expect(buttonWith("Sign out").title).toBe("Another upload is running. Wait for it to finish or cancel it.");
  });

  test.each([
    [true, "Signed out of Google"],
    [false, "Signed out on this computer; Google could not be reached to revoke the access."],
  ])("signing out with the service revoking %s toasts %j and reads the status again", async (revoked, text) => {
    const drive = new FakeDrive();
    drive.revoked = revoked;
    const { toast } = await mount(fakeBackend({ drive: drive.tab() }), "drive");
    drive.status = { ...drive.status, email: null };
    await click(buttonWith("Sign out"));
    expect(toast).toHaveBeenCalledWith(text);
    expect(hints()[0]).toBe("Not signed in");
  });

  test("a failed sign-in event shows its error, every such event reads the status, and the listener leaves with the tab", async () => {
    const drive = new FakeDrive();
    drive.status = { ...drive.status, email: null };
    await mount(fakeBackend({ drive: drive.tab() }), "drive");
    await click(buttonWith("Sign in with Google"));
    expect(drive.named("drive_sign_in")).toHaveLength(1);
    act(() => drive.emitAuth({ ok: false, cancelled: false, error: "drive-auth-busy" }));
    await settle();
    expect(errorLine()).toBe("A sign-in is already waiting for the browser.");
    drive.status = { ...drive.status, email: "new@example.com" };
    act(() => drive.emitAuth({ ok: true, cancelled: false, error: null }));
    await settle();
    expect(hints()[0]).toBe("Signed in as new@example.com");
    await click(buttonWith("XMP"));
    expect(drive.auth.size).toBe(0);
  });

  test("recent uploads: name, date and count, Copy link, and the link opens in the browser as text", async () => {
    const drive = new FakeDrive();
    const when = new Date(2026, 11, 3, 9, 5).getTime();
    drive.history = [{ name: "<b>Lan & Minh</b>", link: "https://drive.example/f/1", dateMs: when, count: 40 }];
    let copied = false;
    const { toast } = await mount(fakeBackend({ drive: drive.tab(() => Promise.resolve(copied)) }), "drive");
    expect(labels()).toEqual(["Google account", "Recent uploads", "<b>Lan & Minh</b>"]);
    expect(hints()[1]).toBe("2026/12/03 09:05 · 40 photos");
    expect(pane().querySelector("b")).toBeNull();
    await click(buttonWith("Copy link"));
    expect(toast).toHaveBeenLastCalledWith("https://drive.example/f/1");
    copied = true;
    await click(buttonWith("Copy link"));
    expect(toast).toHaveBeenLastCalledWith("Link copied");
    await click(buttonWith("https://drive.example/f/1"));
    expect(drive.named("open_url")[0].args).toEqual([{ url: "https://drive.example/f/1" }]);
  });
});
