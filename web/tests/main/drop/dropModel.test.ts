import { describe, expect, test, vi } from "vitest";
import type { CopyReport, DropClassification, FolderRow } from "../../../src/api/generated/commands";
import {
  NativeDropTracker,
  copyToast,
  dialogCheck,
  importDrop,
  parentsOf,
  reasonLine,
  summaryLines,
  type DropSettings,
  type ImportDeps,
  type Overlay,
} from "../../../src/views/main/drop/dropModel";

// Keys with their parameters, so the tests read what would be shown.
const t = (key: string, p?: Readonly<Record<string, unknown>>) => (p ? `${key}${JSON.stringify(p)}` : key);

const cls = (over: Partial<DropClassification> = {}): DropClassification => ({
    newDirs: [],
    knownDirs: [],
    inSource: [],
    newFiles: [],
    newBytes: 0,
    ignored: 0,
    parent: null,
    parentName: null,
    parentMedia: 0,
    parentCapped: false,
    volumeKind: "",
    downloadsOrDesktop: false,
  suggest: "inplace",
  ...over,
});

const ask: DropSettings = { dropMode: "ask", copyDest: null, notifyDuplicates: true };

describe("overlay summary", () => {
  const cases: { name: string; c: DropClassification; s?: DropSettings; open?: { id: number; name: string }; want: string[] }[] = [
    { name: "one new folder by its last part", c: cls({ newDirs: ["/media/card/DCIM/"] }), want: ['drop.addOne{"name":"DCIM"}'] },
    { name: "several new folders by count", c: cls({ newDirs: ["/a", "/b"] }), want: ['drop.addMany{"n":"2"}'] },
    {
      name: "new files read in place",
      c: cls({ newFiles: ["/d/1.jpg", "/d/2.jpg"], newBytes: 2048 }),
      s: { ...ask, dropMode: "inplace" },
      want: ['drop.import{"n":"2","size":"2.00 KB","how":"drop.howInplace"}'],
    },
    {
      name: "new files copied into the storage folder",
      c: cls({ newFiles: ["/d/1.jpg"], newBytes: 10 }),
      s: { ...ask, dropMode: "copy", copyDest: "/home/u/Pictures/Store" },
      want: ['drop.import{"n":"1","size":"10 B","how":"drop.howCopy{\\"name\\":\\"Store\\"}"}'],
    },
    {
      name: "copy without a storage folder asks",
      c: cls({ newFiles: ["/d/1.jpg"], newBytes: 10 }),
      s: { ...ask, dropMode: "copy" },
      want: ['drop.import{"n":"1","size":"10 B","how":"drop.howAsk"}'],
    },
    {
      name: "library files with the open folder",
      c: cls({ inSource: ["/lib/a.jpg"] }),
      open: { id: 3, name: "Best" },
      want: ['drop.inLibrary{"n":"1"}drop.andAddTo{"name":"Best"}'],
    },
    { name: "only known folders", c: cls({ knownDirs: ["/lib"] }), want: ["drop.known"] },
    { name: "nothing at all", c: cls({ ignored: 3 }), want: ["drop.nothing"] },
    {
      name: "a new folder and known ones: the known ones say nothing",
      c: cls({ newDirs: ["/x/New"], knownDirs: ["/lib"] }),
      want: ['drop.addOne{"name":"New"}'],
    },
  ];
  test.each(cases)("$name", ({ c, s, open, want }) => {
    expect(summaryLines(c, s ?? ask, open ?? null, t)).toEqual(want);
  });
});

describe("reason line", () => {
  test.each<[string, Partial<DropClassification>, string | null]>([
    ["removable volume", { volumeKind: "removable", suggest: "copy" }, 'drop.suggestCopy{"why":"drop.removable"}'],
    ["downloads", { downloadsOrDesktop: true, suggest: "copy" }, 'drop.suggestCopy{"why":"Downloads / Desktop"}'],
    ["500 media files give no reason", { parentMedia: 500 }, null],
    ["501 media files", { parentMedia: 501 }, 'drop.suggestInplace{"why":"drop.bigFolder{\\"count\\":\\"501\\"}"}'],
    ["a capped count", { parentMedia: 20000, parentCapped: true }, 'drop.suggestInplace{"why":"drop.bigFolder{\\"count\\":\\"20,000+\\"}"}'],
    ["nothing special", {}, null],
  ])("%s", (_n, over, want) => {
    expect(reasonLine(cls(over), t)).toBe(want);
  });
});

describe("import dialog check", () => {
  const GB = 1024 ** 3;
  test.each<[string, "inplace" | "copy", string | null, number | null, boolean, boolean]>([
    ["copy with 1 GB free for 2 GB warns and blocks", "copy", "/dest", GB, false, true],
    ["copy with room", "copy", "/dest", 3 * GB, true, false],
    ["copy without a folder", "copy", null, null, false, false],
    ["copy with free space unknown", "copy", "/dest", null, true, false],
    ["in place ignores space", "inplace", "/dest", 1, true, false],
  ])("%s", (_n, choice, dest, free, canImport, noSpace) => {
    expect(dialogCheck(choice, dest, free, 2 * GB)).toEqual({ canImport, noSpace });
  });
});

test("each parent once; a file at the root gives /", () => {
  expect(parentsOf(["/a/b/1.jpg", "/2.jpg", "/a/b/3.jpg", "/a/c/4.jpg"])).toEqual(["/a/b", "/", "/a/c"]);
});

test("copy toast joins its parts; duplicates only when they are to be told", () => {
  const r: CopyReport = { copied: ["a", "b"], bytes: 2048, duplicates: ["c"], errors: ["e1", "e2", "e3"], itemIds: [1, 2] };
  expect(copyToast(r, true, t)).toBe(
    'drop.copied{"n":"2","size":"2.00 KB"} · drop.skipped{"n":"1"} · drop.errors{"n":"3","list":"e1; e2"}',
  );
  expect(copyToast({ ...r, errors: [] }, false, t)).toBe('drop.copied{"n":"2","size":"2.00 KB"}');
});

// ---- import decisions ----

const row = (id: number, path: string) => ({ id, path, name: path }) as unknown as FolderRow;

function deps(over: Partial<ImportDeps> = {}) {
  const log: string[] = [];
  const d: ImportDeps = {
    settings: ask,
    open: null,
    t,
    addFolder: vi.fn((p: string) => {
      log.push(`add ${p}`);
      return p.includes("bad") ? Promise.reject(new Error("overlaps")) : Promise.resolve(row(p.length, p));
    }),
    importDropped: vi.fn((paths: string[]) => {
      log.push(`import ${paths.join(",")}`);
      return Promise.resolve(paths.map((_, i) => 100 + i));
    }),
    copyIntoLibrary: vi.fn((dest: string, paths: string[]) => {
      log.push(`copy ${dest} ${paths.join(",")}`);
      const r: CopyReport = { copied: paths, bytes: 1, duplicates: [], errors: [], itemIds: [7] };
      return Promise.resolve(r);
    }),
    addToVFolder: vi.fn((id: number, ids: number[]) => Promise.resolve(log.push(`vfolder ${id} ${ids.join(",")}`))),
    toast: vi.fn((text: string) => log.push(`toast ${text}`)),
    onFoldersAdded: vi.fn((f: FolderRow[], go: boolean) => log.push(`added ${f.map((x) => x.path).join(",")} go=${go}`)),
    onItemsImported: vi.fn((ids: number[]) => log.push(`select ${ids.join(",")}`)),
    setCopying: vi.fn((p: { done: number; total: number } | null) => log.push(`bar ${p ? p.total : "off"}`)),
    askHow: vi.fn(() => log.push("dialog")),
    ...over,
  };
  return { d, log };
}

describe("importing a drop", () => {
  const cases: { name: string; c: DropClassification; over?: Partial<ImportDeps>; want: string[] }[] = [
    { name: "a known folder toasts known", c: cls({ knownDirs: ["/lib"] }), want: ["toast drop.known"] },
    { name: "nothing toasts nothing", c: cls(), want: ["toast drop.nothing"] },
    { name: "one new folder alone is gone to", c: cls({ newDirs: ["/new"] }), want: ["add /new", "added /new go=true"] },
    {
      name: "a folder and a loose file: added without going, the file asks",
      c: cls({ newDirs: ["/new"], newFiles: ["/dl/a.jpg"] }),
      want: ["add /new", "added /new go=false", "dialog"],
    },
    {
      name: "a failed folder does not stop the others",
      c: cls({ newDirs: ["/bad", "/good"] }),
      want: ["add /bad", 'toast drop.addDirFail{"err":"overlaps"}', "add /good", "added /good go=true"],
    },
    {
      name: "library files are imported, added to the open folder and selected",
      c: cls({ inSource: ["/lib/a.jpg", "/lib/b.jpg"] }),
      over: { open: { id: 9, name: "Best" } },
      want: ["import /lib/a.jpg,/lib/b.jpg", "vfolder 9 100,101", "select 100,101"],
    },
    {
      name: "in place adds each parent once, then imports",
      c: cls({ newFiles: ["/dl/x/1.jpg", "/dl/x/2.jpg", "/3.jpg"] }),
      over: { settings: { ...ask, dropMode: "inplace" } },
      want: ["add /dl/x", "add /", "added /dl/x,/ go=false", "import /dl/x/1.jpg,/dl/x/2.jpg,/3.jpg", "select 100,101,102"],
    },
    {
      name: "copy with a storage folder copies with the bar",
      c: cls({ newFiles: ["/dl/1.jpg"] }),
      over: { settings: { ...ask, dropMode: "copy", copyDest: "/store" } },
      want: ["bar 1", "copy /store /dl/1.jpg", 'toast drop.copied{"n":"1","size":"1 B"}', "select 7", "bar off"],
    },
    {
      name: "copy without a storage folder opens the dialog",
      c: cls({ newFiles: ["/dl/1.jpg"] }),
      over: { settings: { ...ask, dropMode: "copy" } },
      want: ["dialog"],
    },
  ];
  test.each(cases)("$name", async ({ c, over, want }) => {
    const { d, log } = deps(over);
    await importDrop(c, d);
    expect(log).toEqual(want);
  });

  test("a failed copy toasts and hides the bar; a failed import of library files selects nothing", async () => {
    const { d, log } = deps({
      settings: { ...ask, dropMode: "copy", copyDest: "/store" },
      copyIntoLibrary: () => Promise.reject(new Error("read-only")),
      importDropped: () => Promise.reject(new Error("x")),
    });
    await importDrop(cls({ newFiles: ["/dl/1.jpg"], inSource: ["/lib/a.jpg"] }), d);
    expect(log).toEqual(["bar 1", 'toast drop.copyFail{"err":"read-only"}', "bar off"]);
  });

  test("a failed add to the open folder toasts and still selects", async () => {
    const { d, log } = deps({ open: { id: 2, name: "Best" }, addToVFolder: () => Promise.reject(new Error("locked")) });
    await importDrop(cls({ inSource: ["/lib/a.jpg"] }), d);
    expect(log).toEqual(["import /lib/a.jpg", 'toast drop.addFail{"name":"Best","err":"locked"}', "select 100"]);
  });
});

// ---- native drag events ----

function tracker(active = false) {
  const shown: (Overlay | null)[] = [];
  const replays: string[] = [];
  const imported: DropClassification[] = [];
  let resolve: ((c: DropClassification) => void)[] = [];
  const tr = new NativeDropTracker({
    classify: () => new Promise<DropClassification>((r) => resolve.push(r)),
    bridge: { active, replay: (k, x, y) => replays.push(`${k} ${x},${y}`) },
    show: (o) => shown.push(o),
    importDrop: (c) => Promise.resolve(void imported.push(c)),
    onImportError: () => {},
    pixelRatio: () => 2,
  });
  return { tr, shown, replays, imported, answer: (i: number, c: DropClassification) => resolve[i](c), reset: () => (resolve = []) };
}

describe("native drag tracker", () => {
  test("enter classifies, drop imports what was classified and hides the overlay", async () => {
    const x = tracker();
    x.tr.handle({ type: "enter", paths: ["/a"], position: { x: 10, y: 10 } });
    const c = cls({ newDirs: ["/a"] });
    x.answer(0, c);
    await Promise.resolve();
    x.tr.handle({ type: "over", paths: ["/a"], position: { x: 20, y: 20 } });
    x.tr.handle({ type: "drop", paths: ["/a"], position: { x: 20, y: 20 } });
    expect(x.shown).toEqual([{ state: "reading" }, { state: "ready", c }, null]);
    expect(x.imported).toEqual([c]);
    expect(x.replays).toEqual([]);
  });

  test("only the answer of the latest enter counts", async () => {
    const x = tracker();
    x.tr.handle({ type: "enter", paths: ["/old"], position: { x: 0, y: 0 } });
    x.tr.handle({ type: "leave", paths: [], position: { x: 0, y: 0 } });
    x.tr.handle({ type: "enter", paths: ["/new"], position: { x: 0, y: 0 } });
    const late = cls({ newDirs: ["/old"] });
    const fresh = cls({ newDirs: ["/new"] });
    x.answer(1, fresh);
    await Promise.resolve();
    x.answer(0, late);
    await Promise.resolve();
    x.tr.handle({ type: "drop", paths: [], position: { x: 0, y: 0 } });
    expect(x.imported).toEqual([fresh]);
  });

  test("a drop before the classification imports nothing", () => {
    const x = tracker();
    x.tr.handle({ type: "enter", paths: ["/a"], position: { x: 0, y: 0 } });
    x.tr.handle({ type: "drop", paths: [], position: { x: 0, y: 0 } });
    expect(x.imported).toEqual([]);
    expect(x.shown.at(-1)).toBeNull();
  });

  test("without paths, or during a page drag, events go to the bridge at CSS pixels", () => {
    for (const [active, paths] of [
      [false, []],
      [true, ["/a"]],
    ] as const) {
      const x = tracker(active);
      x.tr.handle({ type: "enter", paths: [...paths], position: { x: 10, y: 10 } });
      x.tr.handle({ type: "over", paths: [], position: { x: 100, y: 50 } });
      x.tr.handle({ type: "drop", paths: [], position: { x: 100, y: 60 } });
      x.tr.handle({ type: "leave", paths: [], position: { x: 0, y: 0 } });
      expect(x.shown).toEqual([]);
      expect(x.replays).toEqual(["over 50,25", "drop 50,30", "leave 0,0"]);
    }
  });
});
