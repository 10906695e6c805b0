import { act } from "react";
import { afterEach, beforeEach, describe, expect, test } from "vitest";
import { setLanguage, translate } from "../../../src/i18n";
import type { PluginInfo, StagedInstallPreview } from "../../../src/api/plugins";
import { PluginController } from "../../../src/views/main/model/pluginController";
import PluginDialogs from "../../../src/views/main/plugins/PluginDialogs";
import { PinnedPlugins, PluginButton } from "../../../src/views/main/toolbar/PluginPopover";
import { closeRoot, container, openRoot, root } from "../render";
import { fakeApi, plugin, preview, settle, type FakeApi } from "./fixtures";

let api: FakeApi;
let c: PluginController;
let toasts: string[];

const q = <T extends Element = HTMLElement>(sel: string) => container.querySelector<T>(sel);
const qa = (sel: string) => [...container.querySelectorAll<HTMLElement>(sel)];
const texts = (sel: string) => qa(sel).map((e) => e.textContent);

function press(el: Element | null, init: MouseEventInit = {}) {
  if (!el) throw new Error("nothing to press");
  act(() => {
    el.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, ...init }));
    el.dispatchEvent(new MouseEvent("click", { bubbles: true, ...init }));
  });
}

function key(k: string): KeyboardEvent {
  const e = new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true });
  act(() => {
    window.dispatchEvent(e);
  });
  return e;
}

// The main window's selection as the controller reads it.
let selection: number[];

async function mount(plugins: PluginInfo[]) {
  api = fakeApi(plugins);
  c = new PluginController(api, (t) => toasts.push(t), translate, undefined, () => selection);
  c.start();
  await act(async () => {
    root.render(
      <>
        <PinnedPlugins controller={c} />
        <PluginButton controller={c} />
        <PluginDialogs controller={c} />
      </>,
    );
    await settle();
  });
}

beforeEach(() => {
  setLanguage("en");
  toasts = [];
  selection = [];
  openRoot();
});

afterEach(() => {
  c.dispose();
  closeRoot();
});

describe("the plugin popover", () => {
  const list = () => [
    plugin("geo", { pinned: true }, { name: "geo tools", version: "2.1.0" }),
    plugin("off", { enabled: false, pinned: true }, { name: "Offline" }),
    plugin("bad", { error: "manifest: missing field `id`" }, { name: "" }),
    plugin("ins", {}, { name: "Lens", window: null, inspector: { entry: "i.html", extensions: ["jpg"] } }),
  ];

  test("the button toggles it; rows show tile, name, notes, pin mark and version; cannot-run rows look disabled", async () => {
    await mount(list());
    expect(q(".plg-pop")).toBeNull();
    press(q(".tb-plugin"));
    expect(q(".tb-plugin")!.title).toBe("Plugin (P)");
    const rows = qa(".plg-row");
    expect(rows.map((r) => r.dataset.plugin)).toEqual(["geo", "off", "bad", "ins"]);
    expect(texts(".plg-row .plg-tile")).toEqual(["G", "O", "?", "L"]);
    expect(texts(".plg-row .plg-row-version")).toEqual(["2.1.0", "1.0.0", "1.0.0", "1.0.0"]);
    expect(rows.map((r) => [...r.querySelectorAll(".plg-row-note")].map((n) => n.textContent))).toEqual([
      [],
      ["Disabled"],
      ["manifest: missing field `id`"],
      ["Inspector plugins are not supported yet"],
    ]);
    expect(rows.map((r) => r.classList.contains("dim"))).toEqual([false, true, true, true]);
    expect(rows.map((r) => r.querySelector(".plg-row-pin") !== null)).toEqual([true, true, false, false]);
    expect(texts(".plg-install, .plg-folder")).toEqual(["Install Plugin…", "Show Plugins Folder"]);
    press(q(".tb-plugin"));
    expect(q(".plg-pop")).toBeNull();
  });

  test("only usable pinned plugins get a toolbar button, which runs them", async () => {
    await mount(list());
    const pinned = qa(".plg-pinned");
    expect(pinned.map((b) => b.dataset.plugin)).toEqual(["geo"]);
    expect(pinned[0].title).toBe("geo tools");
    await act(async () => {
      press(pinned[0]);
      await settle();
    });
    expect(api.run_plugin).toHaveBeenCalledWith({ id: "geo" });
  });

  test("pressing a row closes the popover and runs the plugin", async () => {
    await mount(list());
    act(() => c.setPopover(true));
    await act(async () => {
      press(q('.plg-row[data-plugin="off"]'));
      await settle();
    });
    expect(q(".plg-pop")).toBeNull();
    expect(api.run_plugin).not.toHaveBeenCalled();
    expect(toasts).toEqual(["Offline is turned off"]);
  });

  test("with no plugins it says so; the footer installs and shows the folder", async () => {
    await mount([]);
    act(() => c.setPopover(true));
    expect(q(".plg-none")!.textContent).toBe("No plugins installed");
    expect(qa(".plg-row")).toHaveLength(0);
    await act(async () => {
      press(q(".plg-folder"));
      await settle();
    });
    expect(api.reveal_plugins_dir).toHaveBeenCalledTimes(1);
    expect(q(".plg-pop")).toBeNull();
  });

  test("the built-in picture-site search comes first, apart from the plugins, and opens with the selection", async () => {
    await mount(list());
    act(() => c.setPopover(true));
    const pop = q(".plg-pop")!;
    expect(pop.firstElementChild!.classList.contains("plg-site")).toBe(true);
    expect(pop.children[1].classList.contains("plg-sep")).toBe(true);
    const site = q(".plg-site")!;
    expect(site.title).toBe("Open Pinterest in its own window, with the selected images, to find similar pictures");
    expect(site.querySelector(".plg-row-name")!.textContent).toBe("Pinterest Image Search");
    expect(site.querySelector(".plg-row-version")!.textContent).toBe("Built-in");
    selection = Array.from({ length: 25 }, (_, i) => i + 1);
    await act(async () => {
      press(site);
      await settle();
    });
    expect(q(".plg-pop")).toBeNull();
    expect(api.pinterest_open).toHaveBeenCalledTimes(1);
    const [{ ids, labels }] = api.pinterest_open.mock.calls[0];
    expect(ids).toEqual(Array.from({ length: 20 }, (_, i) => i + 1));
    expect(labels).toEqual({
      title: "Pinterest Image Search",
      save: "Save",
      saving: "Saving…",
      savedShort: "Saved",
      saved: "Saved to Marlun Studio",
      duplicate: "This image is already in the library",
      failed: "Could not save the image",
      busy: "Saving too fast, wait a moment and try again",
      open: "Open in browser",
    });
  });

  // Selections are reported to plugins only while one runs or shows in the inspector.
  test.each<[string, number[] | null]>([
    ["no plugin was told of any selection", null],
    ["plugins were told of an older selection", [9, 8, 7]],
  ])("the picture-site window gets the selection of now when %s", async (_what, reported) => {
    await mount([]);
    if (reported) await c.reportSelection(reported);
    selection = [41, 42];
    act(() => c.setPopover(true));
    await act(async () => {
      press(q(".plg-site"));
      await settle();
    });
    expect(api.pinterest_open.mock.calls.map(([{ ids }]) => ids)).toEqual([[41, 42]]);
  });

  test("a picture-site window that cannot open is told", async () => {
    await mount([]);
    act(() => c.setPopover(true));
    expect(q(".plg-pop")!.children[1].classList.contains("plg-none")).toBe(true);
    api.pinterest_open.mockImplementationOnce(() => Promise.reject("Kho ảnh vừa đổi, thao tác bị huỷ"));
    await act(async () => {
      press(q(".plg-site"));
      await settle();
    });
    expect(toasts).toEqual(["Could not open Pinterest: Kho ảnh vừa đổi, thao tác bị huỷ"]);
  });

  test("a row's menu: pin, permissions, enable, uninstall; Escape closes only the menu", async () => {
    await mount(list());
    act(() => c.setPopover(true));
    const row = q('.plg-row[data-plugin="geo"]')!;
    act(() => {
      row.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 40, clientY: 60 }));
    });
    const labels = qa(".ctx-menu .ctx-item, .ctx-menu [role=menuitem], .ctx-menu button").map((e) => e.textContent?.trim());
    for (const want of ["Unpin", "Permissions…", "Disable", "Uninstall"]) expect(labels.some((l) => l?.startsWith(want))).toBe(true);
    key("Escape");
    expect(labels.length).toBeGreaterThan(0);
    expect(q(".plg-pop")).not.toBeNull();
    expect(qa(".ctx-menu")).toHaveLength(0);
    // The window's own keys skip it: Escape here does not also close the viewer.
    expect(key("Escape").defaultPrevented).toBe(true);
    expect(q(".plg-pop")).toBeNull();
  });
});

describe("the dialogs", () => {
  const open = (dialog: Parameters<PluginController["openPermissions"]>[0] | StagedInstallPreview, kind: "install" | "review" | "uninstall") =>
    act(() => {
      if (kind === "install") (c as unknown as { set(p: unknown): void }).set({ dialog: { kind, preview: dialog } });
      else if (kind === "review") c.openPermissions(dialog as PluginInfo);
      else c.askUninstall(dialog as PluginInfo);
    });

  test("install lists what the package asks for, its origins and the replaced version; Allow installs it granted", async () => {
    await mount([]);
    const pv = preview(
      {
        name: "Uploader",
        version: "2.0.0",
        author: "Lan",
        description: "Sends picks to a gallery.",
        permissions: ["items.read", "network"],
        network: ["https://api.gallery.example", "https://cdn.gallery.example"],
        window: { entry: "index.html", service: true },
      },
      "1.4.0",
    );
    open(pv, "install");
    const dlg = q(".plg-dialog")!;
    expect(dlg.style.width).toBe("440px");
    expect(q(".plg-dialog-title")!.textContent).toBe("Install Uploader?");
    expect(q(".plg-heading")!.textContent).toBe("Uploader 2.0.0 · LanSends picks to a gallery.");
    expect(dlg.textContent).toContain("Replaces the installed version 1.4.0.");
    expect(q(".plg-perms-heading")!.textContent).toBe("This plugin asks to:");
    expect(texts(".plg-perms-list > li")).toEqual([
      "Run in the background when the app opens",
      "View photos and photo info in the library",
      "Send/receive data with api.gallery.example, cdn.gallery.example" + "Photos may leave this computer.",
    ]);
    expect(texts(".plg-perm-network b")).toEqual(["api.gallery.example", "cdn.gallery.example"]);
    expect(dlg.textContent).toContain("Install plugins only from people you trust.");
    const buttons = qa(".plg-buttons button");
    expect(buttons.map((b) => b.textContent)).toEqual(["Cancel", "Allow"]);
    expect(document.activeElement).toBe(buttons[1]);
    await act(async () => {
      press(buttons[1]);
      await settle();
    });
    expect(api.commit_plugin_install).toHaveBeenCalledWith({ stagingId: "stage-1", grant: true });
    expect(q(".plg-dialog")).toBeNull();
  });

  test.each([
    ["Escape", () => key("Escape")],
    ["the backdrop", () => press(q(".modal-back"))],
    ["Cancel", () => press(qa(".plg-buttons button")[0])],
  ])("closing the install dialog by %s cancels the staged install", async (_name, closeIt) => {
    await mount([]);
    open(preview({ permissions: [] }), "install");
    expect(q(".plg-perms-heading")!.textContent).toBe("This plugin asks for no permissions.");
    await act(async () => {
      closeIt();
      await settle();
    });
    expect(api.cancel_plugin_install).toHaveBeenCalledWith({ stagingId: "stage-1" });
    expect(api.commit_plugin_install).not.toHaveBeenCalled();
    expect(q(".plg-dialog")).toBeNull();
  });

  test.each<[string, Partial<PluginInfo>, string[], string, boolean]>([
    ["granted and reviewed: Close and Revoke", {}, ["Close", "Revoke"], "Revoking permissions turns the plugin off.", false],
    ["needing review: Cancel and Allow", { needsReview: true }, ["Cancel", "Allow"], "Turn on plugins only from people you trust.", true],
    ["never granted: Cancel and Allow", { granted: false, enabled: false }, ["Cancel", "Allow"], "Turn on plugins only from people you trust.", true],
  ])("review, %s", async (_name, over, buttons, note, grant) => {
    const p = plugin("geo", over, { name: "Geo", permissions: ["tags.read"] });
    await mount([p]);
    open(p, "review");
    expect(q(".plg-dialog-title")!.textContent).toBe("Permissions of Geo");
    expect(texts(".plg-perms-list > li")).toEqual(["View tags"]);
    expect(q(".plg-dialog")!.textContent).toContain(note);
    const shown = qa(".plg-buttons button");
    expect(shown.map((b) => b.textContent)).toEqual(buttons);
    expect(shown[1].className).toContain(grant ? "primary" : "danger");
    await act(async () => {
      press(shown[1]);
      await settle();
    });
    expect(api.set_plugin_granted).toHaveBeenCalledWith({ id: "geo", granted: grant });
    expect(q(".plg-dialog")).toBeNull();
  });

  test("uninstall asks first, then removes the plugin", async () => {
    const p = plugin("geo", {}, { name: "Geo" });
    await mount([p]);
    open(p, "uninstall");
    expect(q(".plg-dialog")!.style.width).toBe("400px");
    expect(q(".plg-dialog-title")!.textContent).toBe("Uninstall Geo?");
    expect(q(".plg-note")!.textContent).toBe(
      "The plugin package and its own data will be deleted. Photos in the library are not touched.",
    );
    const [cancel, remove] = qa(".plg-buttons button");
    expect(remove.className).toContain("danger");
    press(cancel);
    expect(api.uninstall_plugin).not.toHaveBeenCalled();
    open(p, "uninstall");
    await act(async () => {
      press(qa(".plg-buttons button")[1]);
      await settle();
    });
    expect(api.uninstall_plugin).toHaveBeenCalledWith({ id: "geo" });
    expect(toasts).toEqual(["Removed Geo"]);
  });
});
