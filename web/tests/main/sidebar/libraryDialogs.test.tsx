import { act } from "react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { LibraryFileEntry, OtherLibraryReport } from "../../../src/api/generated/commands";
import type * as Dialogs from "../../../src/views/main/sidebar/libraryDialogs";
import { FakeBridge, removeBridge, settle } from "../../fakeBridge";
import { closeRoot, openRoot, root } from "../render";

let bridge: FakeBridge;
let D: typeof Dialogs;

const file = (name: string, over: Partial<LibraryFileEntry> = {}): LibraryFileEntry => ({
  name,
  path: `/data/libraries/${name}.sqlite`,
  current: false,
  registered: true,
  sizeBytes: 2048,
  modifiedMs: 0,
  ...over,
});

beforeEach(async () => {
  localStorage.setItem("marlun-quarn.ui.v1", JSON.stringify({ lang: "en" }));
  bridge = new FakeBridge();
  bridge.install();
  vi.resetModules();
  D = await import("../../../src/views/main/sidebar/libraryDialogs");
  openRoot();
});

afterEach(() => {
  closeRoot();
  document.body.innerHTML = "";
  removeBridge();
  localStorage.clear();
});

const q = <T extends Element = HTMLElement>(sel: string) => document.querySelector<T>(sel);
const button = (text: string) => [...document.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === text)!;

async function click(el: Element | null) {
  await act(async () => {
    (el as HTMLElement).click();
    await settle();
  });
}

describe("switch-library dialog", () => {
  const files = [file("Marlun", { current: true }), file("Trips", { registered: false, sizeBytes: 3 * 1024 * 1024 })];

  test("lists the files with their badge, preselects the current one and keeps Open off for it", async () => {
    bridge.on("library_files", () => files);
    await act(async () => {
      root.render(<D.SwitchLibraryDialog onClose={vi.fn()} />);
      await settle();
    });
    const rows = [...document.querySelectorAll<HTMLElement>(".sb-switchlib-row")];
    expect(rows.map((r) => r.querySelector(".sb-switchlib-name")!.textContent)).toEqual(["Marlun", "TripsNot in list"]);
    expect(rows[1].querySelector(".sb-switchlib-facts")!.textContent).toBe("3.00 MB");
    expect(rows[0].getAttribute("aria-selected")).toBe("true");
    expect(button("Open").disabled).toBe(true);
    await click(rows[1]);
    expect(button("Open").disabled).toBe(false);
  });

  test("opening a file registers it and switches to it; a failure shows why and gives the buttons back", async () => {
    let fail = true;
    bridge
      .on("library_files", () => files)
      .on("open_library_file", (a) =>
        fail ? Promise.reject(`${String(a.path)}: not found`) : { key: "k", name: "Trips", path: "/data/libraries/Trips.sqlite", current: false },
      )
      .on("switch_library", () => null);
    const onClose = vi.fn();
    await act(async () => {
      root.render(<D.SwitchLibraryDialog onClose={onClose} />);
      await settle();
    });
    const trips = document.querySelectorAll<HTMLElement>(".sb-switchlib-row")[1];
    await act(async () => {
      trips.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
      await settle();
    });
    expect(q('[role="alert"]')!.textContent).toBe("Could not open the library: /data/libraries/Trips.sqlite: not found");
    expect(button("Open").disabled).toBe(false);
    expect(onClose).not.toHaveBeenCalled();
    expect(bridge.named("switch_library")).toHaveLength(0);
    fail = false;
    await click(button("Open"));
    expect(bridge.named("switch_library").map((c) => c.args.path)).toEqual(["/data/libraries/Trips.sqlite"]);
    expect(onClose).toHaveBeenCalled();
  });
});

describe("add-to-other-library dialog", () => {
  const lib = { key: "k2", name: "Wedding", path: "/libs/wedding.sqlite", current: false };
  const report = (over: Partial<OtherLibraryReport> = {}): OtherLibraryReport => ({
    itemsAdded: 2,
    itemsMerged: 1,
    vfolders: 4,
    tags: 5,
    sourceFolders: 1,
    errors: [],
    ...over,
  });
  const t = (key: string, p?: Record<string, string | number>) => `${key}${p ? JSON.stringify(p) : ""}`;

  test.each([
    [{ kind: "items" as const, ids: [1, 2, 3] }, "3", report(), 'ol.doneItems{"n":"3","lib":"Wedding"}'],
    [
      { kind: "vFolder" as const, id: 7 },
      "Trips",
      report(),
      'ol.doneFolder{"name":"Trips","lib":"Wedding","n":"3","f":"4"}',
    ],
    [
      { kind: "tagGroups" as const, ids: [9] },
      "People",
      report({ errors: ["a", "b"] }),
      'ol.doneTags{"name":"People","lib":"Wedding","n":"5"} ol.skipped{"n":"2"}',
    ],
  ])("the summary of %j", (scope, name, r, text) => {
    expect(D.otherLibrarySummary({ lib, scope, name }, r, t)).toBe(text);
  });

  test("asks by scope, adds, reports the summary with at most 20 errors and offers to open the library", async () => {
    const errors = Array.from({ length: 25 }, (_, i) => `item ${i}: sqlite: locked`);
    bridge.on("add_to_other_library", () => report({ errors })).on("switch_library", () => null);
    const notice = vi.fn();
    const onClose = vi.fn();
    await act(async () => {
      root.render(<D.OtherLibraryDialog req={{ lib, scope: { kind: "vFolder", id: 7 }, name: "Trips" }} onClose={onClose} notice={notice} />);
      await settle();
    });
    expect(q(".sb-dialog-title")!.textContent).toBe("Add to “Wedding”");
    expect(q(".sb-dialog-text")!.textContent).toBe("Add the folder “Trips”, its subfolders and their items to the library “Wedding”?");
    await click(button("Add"));
    expect(bridge.named("add_to_other_library")[0].args).toMatchObject({ target: "/libs/wedding.sqlite", scope: { kind: "vFolder", id: 7 } });
    const summary = "Added “Trips” to “Wedding”: 3 items, 4 folders. 25 entries skipped.";
    expect(q('[role="status"]')!.textContent).toBe(summary);
    expect(document.querySelectorAll(".sb-otherlib-errors li")).toHaveLength(20);
    expect(notice).toHaveBeenCalledWith(summary);
    await click(button("Open “Wedding”"));
    expect(onClose).toHaveBeenCalled();
    expect(bridge.named("switch_library").map((c) => c.args.path)).toEqual(["/libs/wedding.sqlite"]);
  });

  test("a failed copy says so, goes to the notices and offers only Close", async () => {
    bridge.on("add_to_other_library", () => Promise.reject("invalid argument: not a Marlun Studio library"));
    const notice = vi.fn();
    await act(async () => {
      root.render(<D.OtherLibraryDialog req={{ lib, scope: { kind: "items", ids: [1] }, name: "1" }} onClose={vi.fn()} notice={notice} />);
      await settle();
    });
    expect(q(".sb-dialog-text")!.textContent).toBe("Add 1 selected item(s) to the library “Wedding”?");
    await click(button("Add"));
    const text = "Could not add to “Wedding”: invalid argument: not a Marlun Studio library";
    expect(q('[role="alert"]')!.textContent).toBe(text);
    expect(notice).toHaveBeenCalledWith(text);
    expect([...document.querySelectorAll("button")].map((b) => b.textContent)).toEqual(["Close"]);
  });
});
