import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { FakeBridge, removeBridge } from "./fakeBridge";

let bridge: FakeBridge;

// The dialog's client and events, loaded afresh once the open library's key has arrived.
async function loadDrive() {
  vi.resetModules();
  const client = await import("../src/api/client");
  const drive = await import("../src/api/drive");
  await client.keyReady();
  return drive;
}

beforeEach(() => {
  bridge = new FakeBridge();
  bridge.install();
  bridge.on("list_libraries", () => [{ key: "0123456789abcdef", current: true }]);
});

afterEach(() => removeBridge());

describe("drive uploads", () => {
  test("the upload and its summary carry the dialog's key, not the open library's; the e-mails go as typed", async () => {
    bridge.on("drive_upload", () => null);
    bridge.on("drive_summary", () => ({ count: 2, bytes: 10, missing: 1 }));
    const client = (await loadDrive()).keyedDriveClient("fedcba9876543210");
    await expect(client.drive_summary({ ids: [1, 2, 3], finals: null })).resolves.toEqual({ count: 2, bytes: 10, missing: 1 });
    expect(bridge.named("drive_summary")[0].args).toEqual({ ids: [1, 2, 3], finals: null, lib: "fedcba9876543210" });
    await client.drive_upload({
      ids: [4],
      folderName: " Job ",
      mode: { kind: "jpeg", maxEdge: 2048, quality: 85 },
      share: { kind: "emails", emails: [" a@b.co "] },
      finals: null,
    });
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
    const client = (await loadDrive()).keyedDriveClient("fedcba9876543210");
    await expect(client.drive_upload({ ids: [1], folderName: "Job", mode: { kind: "original" }, share: { kind: "anyone_with_link" } })).rejects.toBe(
      "drive-busy",
    );
  });

  test("the three events reach their subscribers until they leave", async () => {
    const { driveEvents } = await loadDrive();
    const seen: unknown[] = [];
    const stops = await Promise.all([
      driveEvents.onAuthDone((d) => seen.push(["auth", d.ok, d.cancelled, d.error])),
      driveEvents.onProgress((p) => seen.push(["progress", p.phase, p.bytesSent, p.bytesTotal])),
      driveEvents.onDone((d) => seen.push(["done", d.link, d.uploaded, d.failedMore])),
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
