import { beforeEach, afterEach, expect, test, vi } from "vitest";
import { setLanguage } from "../../../src/i18n";
import { sidebarCallbacks } from "../../../src/views/main/controller/sidebarOps";
import type { MainController } from "../../../src/views/main/controller/useMainController";
import { FakeBridge, removeBridge, settle } from "../../fakeBridge";

let bridge: FakeBridge;

beforeEach(async () => {
  setLanguage("en");
  bridge = new FakeBridge();
  bridge.install();
  const client = await import("../../../src/api/client");
  await client.onLibrarySwitched(() => {});
  bridge.emit("library-switched", { key: "abc" });
});

afterEach(() => removeBridge());

const show = vi.fn();

function controller() {
  show.mockClear();
  return {
    toasts: { toasts: [], show, showError: vi.fn(), dismiss: vi.fn() },
    dialogs: { openExport: vi.fn() },
    location: { kind: "all" },
    sidebar: { smartFolders: [], vfolders: [] },
  } as unknown as MainController;
}

test.each([
  ["vfolder", { type: "vFolder", id: 4 }],
  ["smart", { type: "smartFolder", id: 4 }],
] as const)("a %s exports all its items by title to the computer, titled by its name", async (kind, scope) => {
  bridge.on("query_ids", () => [9, 2, 5]);
  const c = controller();
  sidebarCallbacks(c).onExportFolder?.(kind, 4, "Picks");
  await settle();
  const args = bridge.named("query_ids")[0].args as { query: { scope: unknown; sort: string; asc: boolean; filter: unknown } };
  expect(args.query).toMatchObject({ scope, sort: "title", asc: true });
  expect(c.dialogs.openExport).toHaveBeenCalledWith([9, 2, 5], "computer", "Export “Picks”");
});

test("an empty folder only says so", async () => {
  bridge.on("query_ids", () => []);
  const c = controller();
  sidebarCallbacks(c).onExportFolder?.("vfolder", 4, "Empty");
  await settle();
  expect(c.dialogs.openExport).not.toHaveBeenCalled();
  expect(show).toHaveBeenCalledWith("No photos to export");
});
