import { act } from "react";
import { afterEach, beforeEach, describe, expect, test } from "vitest";
import { setLanguage } from "../../../src/i18n";
import { albumSource, fullCatalog, updateTier } from "../../../src/api/proofTypes";
import { ClientNotes } from "../../../src/views/main/inspector/SingleItem";
import { watermarkChoice } from "../../../src/views/main/model/proofModel";
import { defaultUiSettings } from "../../../src/settings/uiSettings";
import { closeRoot, container, openRoot, root } from "../render";

beforeEach(() => {
  setLanguage("en");
  openRoot();
});
afterEach(closeRoot);
const flush = () => act(async () => await new Promise((r) => setTimeout(r, 0)));

describe("readings of the open parts of the proof records", () => {
  test.each<[string, unknown, ReturnType<typeof albumSource>]>([
    ["a keyed source", { source: { key: "f:1", name: "Show", at: "f:1" } }, { key: "f:1", name: "Show", at: "f:1" }],
    ["a source by name only", { source: { name: "Show" } }, { key: null, name: "Show", at: null }],
    ["no settings", null, null],
    ["a source without a name", { source: { key: "f:1" } }, null],
  ])("album source: %s", (_n, settings, want) => expect(albumSource({ settings })).toEqual(want));

  test("an update's tier: none, a plain one, an upgrade that keeps extras", () => {
    expect(updateTier({ tier: null })).toBeNull();
    expect(updateTier({ tier: { name: "Basic", includedCount: 30, price: 8_000_000 } })).toEqual({ name: "Basic", includedCount: 30, price: 8_000_000, upgradedFrom: null, acceptExtra: false });
    expect(updateTier({ tier: { name: "Gold", includedCount: 60, price: 1, upgradedFrom: "p1", acceptExtra: true } })).toMatchObject({ upgradedFrom: "p1", acceptExtra: true });
  });

  test("a catalogue without tiers or extra price reads as empty and 0", () => {
    expect(fullCatalog({})).toEqual({ tiers: [], extraPrice: 0 });
  });

  test("the watermark is the export form's preset, else the first; a preset without text gives none", () => {
    const s = defaultUiSettings();
    const first = s.watermarks[0];
    expect(watermarkChoice(s)?.name).toBe(first.name);
    expect(watermarkChoice({ ...s, watermarks: [{ ...first, text: "  " }] })).toBeNull();
    expect(watermarkChoice({ ...s, watermarks: [] })).toBeNull();
  });
});

describe("the inspector's client notes", () => {
  test("notes first, then the regions numbered, blank notes named, authors after a dot; all as text", async () => {
    const load = () =>
      Promise.resolve({
        notes: ["<b>brighter</b>"],
        regions: [
          { remoteId: "r1", commentId: 1, x: 0, y: 0, w: 0.1, h: 0.1, shape: "rect", note: "crop here", author: "Lan" },
          { remoteId: "r2", commentId: 2, x: 0, y: 0, w: 0.1, h: 0.1, shape: "ellipse", note: " ", author: null },
        ],
      });
    act(() => root.render(<ClientNotes itemId={5} detailKey={0} load={load} />));
    await flush();
    const lines = [...container.querySelectorAll("[data-testid=ins-client-notes] li")].map((li) => li.textContent);
    expect(lines).toEqual(["<b>brighter</b>", "1. crop here · Lan", "2. (marked by client, no note)"]);
    expect(container.querySelector("b")).toBeNull();
  });

  test("nothing shows when both lists are empty or the read fails", async () => {
    act(() => root.render(<ClientNotes itemId={5} detailKey={0} load={() => Promise.reject(new Error("x"))} />));
    await flush();
    expect(container.querySelector("[data-testid=ins-client-notes]")).toBeNull();
  });
});

describe("the viewer's client regions", () => {
  test("placed at their fractions, numbered, an ellipse rounded; a click opens and closes the note", async () => {
    const { ClientRegions } = await import("../../../src/views/main/viewer/ClientRegions");
    const regions = [
      { remoteId: "a", commentId: 1, x: 0.1, y: 0.2, w: 0.3, h: 0.4, shape: "rect", note: "<i>skin</i>", author: "Lan" },
      { remoteId: "b", commentId: 2, x: 0.5, y: 0.5, w: 0.2, h: 0.2, shape: "ellipse", note: "", author: null },
    ];
    act(() => root.render(<ClientRegions box={{ left: 10, top: 20, w: 400, h: 300 }} regions={regions} />));
    const els = [...container.querySelectorAll<HTMLElement>("[data-testid=client-region]")];
    expect(els.map((e) => [e.style.left, e.style.top, e.style.width, e.style.height])).toEqual([
      ["10%", "20%", "30%", "40%"],
      ["50%", "50%", "20%", "20%"],
    ]);
    expect(els[1].style.borderRadius).toBe("50%");
    expect(els.map((e) => e.querySelector(".viewer-client-region-no")?.textContent)).toEqual(["1", "2"]);
    act(() => els[0].click());
    expect(els[0].querySelector(".viewer-client-region-note")?.textContent).toBe("<i>skin</i> · Lan");
    expect(container.querySelector("i")).toBeNull();
    act(() => els[1].click());
    expect(els[0].querySelector(".viewer-client-region-note")).toBeNull();
    expect(els[1].querySelector(".viewer-client-region-note")?.textContent).toBe("(marked by client, no note)");
    act(() => els[1].click());
    expect(container.querySelector(".viewer-client-region-note")).toBeNull();
  });
});
