// The main window with culling: from a source folder's "AI Cull…" to the
// verdicts in the filter bar, against a scripted back end.
import { act } from "react";
import { beforeEach, expect, test } from "vitest";
import type { ItemQuery, ItemRow } from "../../../src/api/generated/commands";
import { FakeBridge, settle } from "../../fakeBridge";
import { LIBRARY_KEY, answerMainStart, mainViewPage } from "../mainStart";
import { row } from "../model/rows";
import { READY, SETTINGS } from "./fakeCull";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let bridge: FakeBridge;
const page = mainViewPage();
const mount = page.mount;
let items: ItemRow[];
let measured: boolean;


// count_query over the five items, honouring the id lists of the AI filter.
function countOf(q: ItemQuery): number {
  const f = q.filter ?? {};
  return items.filter((r) => (f.onlyIds == null || f.onlyIds.includes(r.id)) && !(f.notIds ?? []).includes(r.id)).length;
}

const PHOTOS = [
  { itemId: 1, companionIds: [2], score: 8, verdict: "keep", reasons: [], groupId: null, groupRank: 0 },
  { itemId: 3, companionIds: [], score: 2, verdict: "reject", reasons: ["blurry"], groupId: null, groupRank: 0 },
  { itemId: 4, companionIds: [], score: 3, verdict: "reject", reasons: ["exactDuplicate"], groupId: 1, groupRank: 1 },
];

beforeEach(() => {
  localStorage.setItem("marlun-quarn.ui.v1", JSON.stringify({ lang: "en", menuIcon: false }));
  items = [1, 2, 3, 4, 5].map((id) => row(id, {}));
  measured = false;
  bridge = new FakeBridge();
  bridge.install();
  const folders = [{ id: 1, path: "/photos", name: "photos", itemCount: 5, kind: "local", online: true, volumeKind: "local" }];
  answerMainStart(bridge, () => folders, 5)
    .on("dir_tree", () => [])
    .on("count_query", (a) => countOf(a.query as ItemQuery))
    .on("query_items", (a) => {
      const q = a.query as ItemQuery;
      const f = q.filter ?? {};
      return items.filter((r) => (f.onlyIds == null || f.onlyIds.includes(r.id)) && !(f.notIds ?? []).includes(r.id));
    })
    .on("query_ids", () => items.map((r) => r.id))
    .on("cull_pack_status", () => READY)
    .on("cull_get_settings", () => SETTINGS)
    .on("cull_set_settings", () => null)
    .on("cull_start", () => {
      bridge.emit("cull-progress", { done: 4, total: 4 });
      measured = true;
      return { photos: 4, measured: 4, upToDate: 0, failed: 0, cancelled: false, seconds: 1 };
    })
    .on("cull_results", () => ({ settings: SETTINGS, photos: measured ? PHOTOS : [], groups: [], notMeasured: measured ? 1 : 5 }));
});


const flush = (rounds = 40) =>
  act(async () => {
    await settle(rounds);
  });
const q = <E extends Element = HTMLElement>(sel: string) => document.querySelector<E>(sel);
const button = (label: string) => [...document.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === label);
const menuItem = (label: string) =>
  [...document.querySelectorAll<HTMLElement>(".ctx-row")].find((e) => e.querySelector(".ctx-label")?.textContent === label);

test("AI Cull… on a source, a run under the opening key, then the AI facet filters by verdict", async () => {
  await mount();
  await act(async () => {
    q('[data-source="1"]')!.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 5, clientY: 5 }));
    await settle(5);
  });
  await act(async () => {
    menuItem("AI Cull…")!.click();
    await settle(30);
  });
  expect(q(".cull-dialog .sb-dialog-title")!.textContent).toBe("AI Cull — photos");
  await act(async () => {
    button("Start culling")!.click();
    await settle(40);
  });
  // The run and the settings it stores go under the opening key; the pack and the reads carry none.
  for (const [name, lib] of [
    ["cull_pack_status", undefined],
    ["cull_get_settings", undefined],
    ["cull_set_settings", LIBRARY_KEY],
    ["cull_start", LIBRARY_KEY],
    ["cull_results", undefined],
  ] as const) {
    const calls = bridge.named(name);
    expect(calls.length, name).toBeGreaterThan(0);
    expect(calls.every((c) => c.args.lib === lib), name).toBe(true);
  }
  expect(bridge.named("cull_start")[0].args).toEqual({ folderId: 1, subDir: "", recursive: true, threads: null, lib: LIBRARY_KEY });
  expect([...document.querySelectorAll(".toast-text")].map((e) => e.textContent)).toContain(
    "Culled 3 photos: Pick 1 · Review 0 · Reject 2",
  );

  // Alt+A opens the AI facet with the counts of the new verdicts.
  await act(async () => {
    window.dispatchEvent(new KeyboardEvent("keydown", { code: "KeyA", key: "a", altKey: true, bubbles: true, cancelable: true }));
    await settle(60);
  });
  await flush();
  const aiRow = (key: string) => q<HTMLButtonElement>(`.fb-pop .fb-row[data-key="${key}"]`)!;
  // The companion (2) shares its primary's verdict; 5 was never measured.
  expect(aiRow("keep").textContent).toBe("Pick2");
  expect(aiRow("reject").textContent).toBe("Reject2");
  expect(aiRow("none").textContent).toBe("Not analyzed1");
  expect(aiRow("r:duplicate").textContent).toBe("Duplicate1");

  await act(async () => {
    aiRow("reject").click();
    await settle(60);
  });
  await flush();
  const last = bridge.named("query_items").at(-1)!.args.query as ItemQuery;
  expect(last.filter?.onlyIds).toEqual([3, 4]);
});
