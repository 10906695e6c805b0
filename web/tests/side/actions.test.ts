import { beforeEach, describe, expect, it, vi } from "vitest";
import {
  ACTIONS_KEY,
  actionForKey,
  canSave,
  forgetActions,
  goneFolders,
  listActions,
  newActionId,
  parseActions,
  runSteps,
  saveActions,
  splitTags,
  type Action,
  type RunDeps,
} from "../../src/views/actions/actionsModel";

const LIB = "00000000000000aa";
const OTHER = "00000000000000bb";

describe("loading stored actions", () => {
  it("keeps the first 30 steps and the first of two equal ids", () => {
    const steps = Array.from({ length: 35 }, (_, i) => ({ kind: "rating", value: i % 6 }));
    const got = parseActions([
      { id: "a1", name: "First", steps },
      { id: "a1", name: "Second", steps: [] },
    ]);
    expect(got).toHaveLength(1);
    expect(got[0].name).toBe("First");
    expect(got[0].steps).toHaveLength(30);
  });

  it.each([
    ["not a list", { id: "x" }, []],
    ["no id", [{ name: "n", steps: [] }], []],
    ["an empty id", [{ id: "", steps: [] }], []],
    ["a blank name", [{ id: "x", name: "   ", steps: [] }], [{ id: "x", name: "Action", shortcut: null, steps: [] }]],
    ["a long name", [{ id: "x", name: ` ${"n".repeat(300)} `, shortcut: "" }], [{ id: "x", name: "n".repeat(200), shortcut: null, steps: [] }]],
  ])("%s", (_what, raw, want) => {
    expect(parseActions(raw)).toEqual(want);
  });

  it("validates each step", () => {
    const [a] = parseActions([
      {
        id: "x",
        name: "n",
        shortcut: "Mod+KeyJ",
        steps: [
          { kind: "addTags", tags: ["a, b", 3, "a", "c\nd"] },
          { kind: "addFolders", folders: [3, 3, -1, 1.5, "4", 7], lib: LIB },
          { kind: "addFolders", folders: [2], lib: "../x" },
          { kind: "rating", value: 4.6 },
          { kind: "rating", value: 9 },
          { kind: "rating", value: "5" },
          { kind: "unknown" },
          { kind: "clearTag" },
          null,
        ],
      },
    ]);
    expect(a.shortcut).toBe("Mod+KeyJ");
    expect(a.steps).toEqual([
      { kind: "addTags", tags: ["a", "b", "c", "d"] },
      { kind: "addFolders", folders: [3, 7], lib: LIB },
      { kind: "addFolders", folders: [2], lib: null },
      { kind: "rating", value: 5 },
      { kind: "rating", value: 5 },
      { kind: "rating", value: 0 },
      { kind: "clearTag" },
    ]);
  });

  it("reads storage once, and every save reaches the subscribers", () => {
    localStorage.setItem(ACTIONS_KEY, JSON.stringify([{ id: "a1", name: "One", shortcut: "Mod+KeyJ", steps: [] }]));
    forgetActions();
    expect(listActions().map((a) => a.name)).toEqual(["One"]);
    localStorage.setItem(ACTIONS_KEY, "[]");
    expect(listActions()).toHaveLength(1);
    expect(actionForKey("Mod+KeyJ")?.id).toBe("a1");
    expect(actionForKey("Mod+KeyK")).toBeNull();
    saveActions([]);
    expect(JSON.parse(localStorage.getItem(ACTIONS_KEY)!)).toEqual([]);
    localStorage.setItem(ACTIONS_KEY, "{not json");
    forgetActions();
    expect(listActions()).toEqual([]);
  });
});

describe("editing", () => {
  it("tags split at commas, full-width commas and line breaks", () => {
    expect(splitTags("a, b\uFF0C c\nb")).toEqual(["a", "b", "c"]);
    expect(splitTags(" ,\r\n ,")).toEqual([]);
  });

  it.each([
    ["a name and one real step", { name: "x", steps: [{ kind: "clearTag" as const }] }, true],
    ["only an empty tag step", { name: "x", steps: [{ kind: "addTags" as const, tags: [] }] }, false],
    ["only an empty folder step", { name: "x", steps: [{ kind: "addFolders" as const, folders: [], lib: LIB }] }, false],
    ["a blank name", { name: "  ", steps: [{ kind: "rating" as const, value: 3 }] }, false],
  ])("%s can be saved: %s", (_what, a, want) => {
    expect(canSave(a)).toBe(want);
  });

  it("new ids are 'a', the time in base 36 and six base-36 characters", () => {
    expect(newActionId(36 ** 3, () => 0.5)).toBe("a1000" + "i".repeat(6));
    expect(newActionId()).toMatch(/^a[0-9a-z]+[0-9a-z]{6}$/);
  });

  it("folders of another library are all gone, never taken as this one's", () => {
    const step = { kind: "addFolders" as const, folders: [1, 2, 3], lib: OTHER };
    expect(goneFolders(step, LIB, new Set([1, 2, 3]))).toEqual([1, 2, 3]);
    expect(goneFolders({ ...step, lib: LIB }, LIB, new Set([1, 3]))).toEqual([2]);
    expect(goneFolders({ ...step, lib: null }, LIB, new Set([1, 2, 3]))).toEqual([1, 2, 3]);
  });
});

describe("running", () => {
  let calls: string[];
  let deps: RunDeps;
  let detailCalls: number[][];
  beforeEach(() => {
    calls = [];
    detailCalls = [];
    let inFlight: number[] = [];
    const rec = (name: string) => (a: unknown, b: unknown) => {
      calls.push(`${name} ${JSON.stringify(a)} ${JSON.stringify(b)}`);
      return Promise.resolve();
    };
    deps = {
      libKey: LIB,
      folderIds: new Set([10, 11]),
      itemDetail: vi.fn((id: number) => {
        inFlight.push(id);
        return Promise.resolve().then(() => {
          if (inFlight.length > 0) {
            detailCalls.push(inFlight);
            inFlight = [];
          }
          return { tags: [`t${id % 3}`], vfolders: id === 1 ? [{ id: 10 }] : [] };
        });
      }),
      addTags: rec("addTags"),
      removeTags: rec("removeTags"),
      addToVFolder: rec("addToVFolder"),
      removeFromVFolder: rec("removeFromVFolder"),
      setRating: rec("setRating"),
    };
  });
  const action = (steps: Action["steps"]): Action => ({ id: "a", name: "A", shortcut: null, steps });

  it("reads 120 items' details in batches of 50, 50 and 20, once for two clear steps", async () => {
    const ids = Array.from({ length: 120 }, (_, i) => i + 1);
    await runSteps(action([{ kind: "clearTag" }, { kind: "clearFolder" }]), ids, deps);
    expect(detailCalls.map((b) => b.length)).toEqual([50, 50, 20]);
    expect(calls).toEqual([`removeTags ${JSON.stringify(ids)} ["t1","t2","t0"]`, `removeFromVFolder 10 ${JSON.stringify(ids)}`]);
  });

  it("reads details again after another step, and skips folders that are gone", async () => {
    await runSteps(
      action([
        { kind: "clearTag" },
        { kind: "addTags", tags: ["x"] },
        { kind: "clearTag" },
        { kind: "addFolders", folders: [11, 99], lib: LIB },
        { kind: "addFolders", folders: [10], lib: OTHER },
        { kind: "rating", value: 0 },
      ]),
      [1, 2],
      deps,
    );
    expect(detailCalls).toHaveLength(2);
    expect(calls).toEqual([
      `removeTags [1,2] ["t1","t2"]`,
      `addTags [1,2] ["x"]`,
      `removeTags [1,2] ["t1","t2"]`,
      `addToVFolder 11 [1,2]`,
      `setRating [1,2] 0`,
    ]);
  });

  it("a failing step stops the run", async () => {
    deps.addTags = () => Promise.reject(new Error("disk full"));
    await expect(runSteps(action([{ kind: "addTags", tags: ["x"] }, { kind: "rating", value: 3 }]), [1], deps)).rejects.toThrow("disk full");
    expect(calls).toEqual([]);
  });
});

describe("recording a shortcut", () => {
  const actions: Action[] = [{ id: "b", name: "Wedding", shortcut: "Mod+Alt+KeyK", steps: [] }];
  // The rows are named by their ids here; the editor gives their labels.
  const rowName = (id: string) => `<${id}>`;
  // The user gave Compare a key of their own.
  const overrides = { compare: ["Mod+Alt+KeyM"] };
  it.each([
    ["Shift+Digit3", { kind: "fixed" }],
    ["Digit7", { kind: "fixed" }],
    ["Shift+ArrowLeft", { kind: "fixed" }],
    ["Mod+Shift+KeyR", { kind: "fixed" }],
    ["KeyT", { kind: "taken", name: "<tags.add>" }],
    ["Mod+KeyJ", { kind: "taken", name: "<folder.goto>" }],
    ["Mod+Alt+KeyM", { kind: "taken", name: "<compare>" }],
    ["Mod+Alt+Shift+KeyC", { kind: "taken", name: "<item.copyFolderPath>" }],
    ["Mod+Alt+KeyL", { kind: "taken", name: "<lockNow>" }],
    ["Mod+Alt+KeyK", { kind: "taken", name: "Wedding" }],
    // A sidebar command's key goes to the sidebar only while it has the focus.
    ["Mod+BracketRight", null],
    // Compare's own key is free once the user moved it.
    ["KeyC", null],
    ["Mod+Alt+KeyJ", null],
  ])("%s is refused as %o", async (binding, want) => {
    const { actionKeyRefusal } = await import("../../src/views/actions/actionsModel");
    expect(actionKeyRefusal(binding, "a", actions, rowName, overrides)).toEqual(want);
  });

  it("an action's own key is not taken by itself", async () => {
    const { actionKeyRefusal } = await import("../../src/views/actions/actionsModel");
    expect(actionKeyRefusal("Mod+Alt+KeyK", "b", actions, rowName, overrides)).toBeNull();
  });
});
