import { act, useEffect } from "react";
import { afterEach, beforeEach, describe, expect, test } from "vitest";
import type { CullResults, CullScope } from "../../../src/api/cull";
import type { Scope } from "../../../src/api/generated/commands";
import { useVerdictIndex, type VerdictIndexApi } from "../../../src/views/main/cull/useVerdictIndex";
import { closeRoot, openRoot, root } from "../render";
import { SETTINGS } from "./fakeCull";

let api: VerdictIndexApi;
let asked: CullScope[];
let pending: { scope: CullScope; resolve: (r: CullResults) => void; reject: (e: unknown) => void }[];
const client = {
  results: (scope: CullScope) =>
    new Promise<CullResults>((resolve, reject) => {
      asked.push(scope);
      pending.push({ scope, resolve, reject });
    }),
};

interface HostProps {
  scope: Scope | null;
  wanted: boolean;
  resetKey?: number;
}
const FOLDERS = [{ id: 1 }, { id: 2 }];

function Host({ scope, wanted, resetKey = 0 }: HostProps) {
  const v = useVerdictIndex(scope, FOLDERS, wanted, resetKey, client);
  useEffect(() => {
    api = v;
  });
  return null;
}

const render = (p: HostProps) => act(() => root.render(<Host {...p} />));
const flush = () =>
  act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
const answer = async (verdict: "keep" | "reject", ids: number[]) => {
  const p = pending.shift()!;
  p.resolve({
    settings: SETTINGS,
    photos: ids.map((itemId) => ({ itemId, companionIds: [], score: 1, verdict, reasons: [], groupId: null, groupRank: 0, breakdown: { focus: 0.5, exposure: 0.5, eyes: null, aesthetic: null, uniqueness: 1 } })),
    groups: [],
    notMeasured: 0,
  });
  await flush();
};

beforeEach(() => {
  asked = [];
  pending = [];
  openRoot();
});
afterEach(closeRoot);

describe("verdict index", () => {
  test("loaded only when an AI condition wants it, once per set of targets", async () => {
    const folder: Scope = { type: "folder", folderId: 2, subPath: "a" };
    render({ scope: folder, wanted: false });
    await flush();
    expect(asked).toEqual([]);
    expect(api.index).toBeNull();
    render({ scope: folder, wanted: true });
    await flush();
    expect(asked).toEqual([{ folderId: 2, subDir: "a", recursive: true }]);
    await answer("keep", [5]);
    expect([...api.index!.keys()]).toEqual([5]);

    // Another place has other targets: all source folders, one after the other.
    render({ scope: { type: "all" }, wanted: true });
    await flush();
    expect(api.index).toBeNull();
    expect(asked.slice(1)).toEqual([{ folderId: 1, subDir: "", recursive: true }]);
    await answer("keep", [7]);
    expect(asked.slice(2)).toEqual([{ folderId: 2, subDir: "", recursive: true }]);
    await answer("reject", [7, 8]);
    expect(Object.fromEntries(api.index!)).toEqual({ 7: { verdict: "reject", reasons: [] }, 8: { verdict: "reject", reasons: [] } });

    // Back at the folder: its index is kept.
    render({ scope: folder, wanted: true });
    await flush();
    expect(asked).toHaveLength(3);
    expect([...api.index!.keys()]).toEqual([5]);
  });

  test("a run raises the revision: the index is read again and the key changes", async () => {
    const folder: Scope = { type: "folder", folderId: 1, subPath: null };
    render({ scope: folder, wanted: true });
    await flush();
    await answer("keep", [1]);
    const before = api.key;
    act(() => api.bump());
    await flush();
    expect(api.key).not.toBe(before);
    expect(api.index).toBeNull();
    expect(asked).toHaveLength(2);
    await answer("reject", [1]);
    expect(api.index!.get(1)!.verdict).toBe("reject");
  });

  test("a failed load gives an empty index; ensure shares one load", async () => {
    render({ scope: { type: "folder", folderId: 1, subPath: null }, wanted: false });
    await flush();
    const a = api.ensure();
    const b = api.ensure();
    expect(asked).toHaveLength(1);
    pending.shift()!.reject(new Error("cull-failed"));
    await flush();
    expect((await a).size).toBe(0);
    expect(await b).toBe(await a);
    expect(api.index!.size).toBe(0);
  });

  test("another library drops the indexes", async () => {
    const folder: Scope = { type: "folder", folderId: 1, subPath: null };
    render({ scope: folder, wanted: true, resetKey: 0 });
    await flush();
    await answer("keep", [1]);
    render({ scope: folder, wanted: true, resetKey: 1 });
    await flush();
    expect(api.index).toBeNull();
    expect(asked).toHaveLength(2);
  });
});
