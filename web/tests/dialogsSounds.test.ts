import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { OpenDialogOptions } from "../src/shell/bridge";
import { FakeBridge, removeBridge } from "./fakeBridge";

describe("dialog helpers", () => {
  let bridge: FakeBridge;
  let reply: unknown;
  const opened: OpenDialogOptions[] = [];

  beforeEach(() => {
    opened.length = 0;
    bridge = new FakeBridge();
    bridge.on("list_libraries", () => []).on("proof_brand_logo", (a) => ({ logo: a.path }));
    const b = bridge.install();
    window.__MARLUN__ = {
      ...b,
      dialog: {
        open: (o) => {
          opened.push(o);
          return Promise.resolve(reply);
        },
        save: (o) => {
          opened.push(o);
          return Promise.resolve(reply);
        },
      },
    };
  });

  afterEach(() => removeBridge());

  async function api() {
    vi.resetModules();
    return import("../src/api");
  }

  test.each([
    [null, null],
    [["/a", "/b"], null],
    [{ path: "/a" }, null],
    ["/home/u/Pictures", "/home/u/Pictures"],
  ])("dialog reply %j gives %j", async (r, want) => {
    reply = r;
    const a = await api();
    expect(await a.pickFolder()).toBe(want);
    expect(opened[0]).toEqual({ directory: true, multiple: false, title: "Chọn thư mục" });
  });

  test("library picker is titled and filtered in the current language", async () => {
    reply = "/x/library.sqlite";
    const a = await api();
    expect(await a.pickQuarnLibrary()).toBe("/x/library.sqlite");
    expect(opened[0]).toEqual({
      directory: false,
      multiple: false,
      title: "Chọn library.sqlite",
      filters: [{ name: "Kho ảnh", extensions: ["sqlite"] }],
    });
  });

  test("logo picker sends the chosen path on the plain route, and nothing when cancelled", async () => {
    reply = "/logo.png";
    const a = await api();
    expect(await a.proofPickLogo()).toEqual({ logo: "/logo.png" });
    expect(bridge.named("proof_brand_logo")[0].args).toEqual({ path: "/logo.png" });
    reply = null;
    expect(await a.proofPickLogo()).toBeNull();
    expect(bridge.named("proof_brand_logo")).toHaveLength(1);
  });
});

describe("sounds", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  test("tones start 10 ms apart from now, staggered by 0.6 of the duration", async () => {
    const starts: number[] = [];
    const ramps: [number, number][] = [];
    let created = 0;
    class FakeAudio {
      state = "running";
      currentTime = 2;
      destination = {};
      constructor() {
        created++;
      }
      resume() {
        return Promise.resolve();
      }
      createOscillator() {
        return {
          type: "",
          frequency: { value: 0 },
          connect: (g: unknown) => g,
          start: (t: number) => starts.push(t),
          stop: () => {},
        };
      }
      createGain() {
        return {
          gain: {
            setValueAtTime: () => {},
            exponentialRampToValueAtTime: (v: number, t: number) => ramps.push([v, t]),
          },
          connect: () => {},
        };
      }
    }
    vi.stubGlobal("AudioContext", FakeAudio);
    vi.resetModules();
    const { playSound } = await import("../src/settings/sounds");
    playSound("deleteFolder");
    expect(starts.map((t) => +t.toFixed(4))).toEqual([2.01, 2.076, 2.142]);
    expect(ramps[0][0]).toBe(0.18);
    expect(+ramps[1][1].toFixed(4)).toBe(2.12);
    playSound("screenshot");
    expect(created).toBe(1);
  });

  test("a missing audio device is silent", async () => {
    vi.stubGlobal(
      "AudioContext",
      class {
        constructor() {
          throw new Error("no device");
        }
      },
    );
    vi.resetModules();
    const { playSound } = await import("../src/settings/sounds");
    expect(() => playSound("extension")).not.toThrow();
  });
});
