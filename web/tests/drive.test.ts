import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, beforeEach, describe, expect, test } from "vitest";
import { FakeBridge, loadKeyedApi, removeBridge } from "./fakeBridge";

let bridge: FakeBridge;

const loadApi = loadKeyedApi;

beforeEach(() => {
  bridge = new FakeBridge();
  bridge.install();
  bridge.on("list_libraries", () => [{ key: "0123456789abcdef", current: true }]);
});

afterEach(() => removeBridge());

interface Cases {
  names: { name: string; count: number; reply: string | null }[];
  emails: { emails: string[]; reply: string | null }[];
}
const table = JSON.parse(
  readFileSync(resolve(process.cwd(), "../tests/shared/drive-request-cases.json"), "utf8"),
) as Cases;

describe("drive uploads", () => {
  test.each(table.names)("folder name %j", async (c) => {
    const api = await loadApi();
    expect(api.driveUploadProblem(c.name, c.count, { kind: "anyone_with_link" })).toBe(c.reply);
  });

  test.each(table.emails)("addresses %j", async (c) => {
    const api = await loadApi();
    expect(api.driveUploadProblem("Job", 1, { kind: "emails", emails: c.emails })).toBe(c.reply);
  });

  test("the upload and its summary carry the dialog's key; the e-mails go as typed", async () => {
    bridge.on("drive_upload", () => null);
    bridge.on("drive_summary", () => ({ count: 2, bytes: 10, missing: 1 }));
    const api = await loadApi();
    await expect(api.driveSummary([1, 2, 3])).resolves.toEqual({ count: 2, bytes: 10, missing: 1 });
    expect(bridge.named("drive_summary")[0].args).toEqual({ ids: [1, 2, 3], finals: null, lib: "0123456789abcdef" });
    await api.driveUpload([4], " Job ", { kind: "jpeg", maxEdge: 2048, quality: 85 }, { kind: "emails", emails: [" a@b.co "] }, null, "fedcba9876543210");
    expect(bridge.named("drive_upload")[0].args).toEqual({
      ids: [4],
      folderName: " Job ",
      mode: { kind: "jpeg", maxEdge: 2048, quality: 85 },
      share: { kind: "emails", emails: [" a@b.co "] },
      finals: null,
      lib: "fedcba9876543210",
    });
  });

  test("a refused upload rejects with the back end's code", async () => {
    bridge.on("drive_upload", () => Promise.reject("drive-busy"));
    const api = await loadApi();
    await expect(api.driveUpload([1], "Job", { kind: "original" }, { kind: "anyone_with_link" })).rejects.toBe(
      "drive-busy",
    );
  });

  test("the three events reach their subscribers until they leave", async () => {
    const api = await loadApi();
    const seen: unknown[] = [];
    const stops = await Promise.all([
      api.onDriveAuthDone((d) => seen.push(["auth", d.ok, d.cancelled, d.error])),
      api.onDriveProgress((p) => seen.push(["progress", p.phase, p.bytesSent, p.bytesTotal])),
      api.onDriveDone((d) => seen.push(["done", d.link, d.uploaded, d.failedMore])),
    ]);
    bridge.emit("drive-auth-done", { ok: false, cancelled: true, error: null });
    bridge.emit("drive-progress", { phase: "upload", done: 1, failed: 0, total: 2, bytesSent: 5, bytesTotal: 9, speed: 0 });
    bridge.emit("drive-done", {
      name: "Job",
      link: "https://drive.google.com/drive/folders/x",
      uploaded: 2,
      total: 2,
      failed: [],
      failedMore: 0,
      shareFailed: [],
      cancelled: false,
      error: null,
    });
    for (const stop of stops) stop();
    bridge.emit("drive-done", { name: "Job", link: null, uploaded: 0, total: 1, failed: [], failedMore: 0, shareFailed: [], cancelled: true, error: null });
    expect(seen).toEqual([
      ["auth", false, true, null],
      ["progress", "upload", 5, 9],
      ["done", "https://drive.google.com/drive/folders/x", 2, 0],
    ]);
  });
});
