import { afterEach, describe, expect, test, vi } from "vitest";
import type { LockStatus } from "../src/api/appLock";
import { LockGateController, type GateDeps, type MainModule } from "../src/lock/gate";
import { installInputGuard } from "../src/lock/inputGuard";
import { settle } from "./fakeBridge";

const status = (over: Partial<LockStatus> = {}): LockStatus => ({
  enabled: true,
  locked: true,
  hint: "",
  broken: false,
  ...over,
});

type GateLock = GateDeps["lock"];

function fakeLock(first: () => Promise<LockStatus>) {
  let emit: (locked: boolean) => void = () => {};
  const stop = vi.fn();
  const lock: GateLock = {
    app_lock_status: vi.fn(first),
    subscribe: vi.fn((fn: (locked: boolean) => void) => {
      emit = fn;
      return Promise.resolve(stop);
    }),
  };
  return { lock, emit: (locked: boolean) => emit(locked), stop };
}

const MainStub = () => null;

function gateWith(lock: GateLock, load = vi.fn((): Promise<MainModule> => Promise.resolve({ default: MainStub }))) {
  const order: string[] = [];
  const blur = vi.fn();
  const gate = new LockGateController({
    lock,
    load,
    applyPreferences: () => order.push("prefs"),
    blur,
  });
  const statusMock = vi.mocked(lock.app_lock_status);
  const first = statusMock.getMockImplementation()!;
  statusMock.mockImplementationOnce(() => {
    order.push("status");
    return first();
  });
  return { gate, load, blur, order };
}

describe("lock gate", () => {
  test.each([
    ["unlocked", false, 1],
    ["locked", true, 0],
  ] as const)("a status asked before the gate began is its first (%s): not asked again", async (_name, locked, loads) => {
    const { lock } = fakeLock(() => Promise.resolve(status({ locked: !locked })));
    const load = vi.fn((): Promise<MainModule> => Promise.resolve({ default: MainStub }));
    const gate = new LockGateController({
      lock,
      firstStatus: Promise.resolve(status({ locked })),
      load,
      applyPreferences: () => {},
      blur: () => {},
    });
    void gate.start();
    await settle();
    expect(lock.app_lock_status).not.toHaveBeenCalled();
    expect(gate.isLocked()).toBe(locked);
    expect(load).toHaveBeenCalledTimes(loads);
  });

  test("counts as locked and loads nothing before the first status", async () => {
    const { lock } = fakeLock(() => new Promise(() => {}));
    const { gate, load, order } = gateWith(lock);
    void gate.start();
    await settle();
    expect(order).toEqual(["prefs", "status"]);
    expect(gate.isLocked()).toBe(true);
    expect(gate.get().status).toBeNull();
    expect(load).not.toHaveBeenCalled();
  });

  test("without a password the main view loads as soon as the status arrives", async () => {
    const { lock } = fakeLock(() => Promise.resolve(status({ enabled: false, locked: false })));
    const { gate, load } = gateWith(lock);
    await gate.start();
    await settle();
    expect(gate.isLocked()).toBe(false);
    expect(load).toHaveBeenCalledTimes(1);
    expect(gate.get().main).toBe(MainStub);
  });

  test("a failing status request counts as unlocked without a password", async () => {
    const { lock } = fakeLock(() => Promise.reject("Marlun Studio is locked"));
    const { gate, load } = gateWith(lock);
    await gate.start();
    await settle();
    expect(gate.get().status).toEqual({ enabled: false, locked: false, hint: "", broken: false });
    expect(load).toHaveBeenCalledTimes(1);
  });

  test("locked: no main module until a successful unlock; later locks keep it loaded", async () => {
    const { lock, emit } = fakeLock(() => Promise.resolve(status()));
    const { gate, load, blur } = gateWith(lock);
    await gate.start();
    await settle();
    expect(gate.isLocked()).toBe(true);
    expect(load).not.toHaveBeenCalled();

    gate.unlocked(status({ locked: false }));
    await settle();
    expect(load).toHaveBeenCalledTimes(1);
    expect(gate.isLocked()).toBe(false);

    vi.mocked(lock.app_lock_status).mockImplementation(() => Promise.resolve(status({ hint: "cat" })));
    emit(true);
    expect(blur).toHaveBeenCalledTimes(1);
    expect(gate.isLocked()).toBe(true);
    await settle();
    expect(gate.get().status?.hint).toBe("cat");
    expect(gate.get().main).toBe(MainStub);

    gate.unlocked(status({ locked: false }));
    await settle();
    expect(load).toHaveBeenCalledTimes(1);
  });

  test("a failing re-read after a lock event keeps the event's word", async () => {
    const { lock, emit } = fakeLock(() => Promise.resolve(status({ locked: false, hint: "h" })));
    const { gate, blur } = gateWith(lock);
    await gate.start();
    vi.mocked(lock.app_lock_status).mockImplementation(() => Promise.reject("io"));
    emit(true);
    await settle();
    expect(gate.get().status).toEqual(status({ locked: true, hint: "h" }));
    expect(blur).toHaveBeenCalled();
    emit(false);
    await settle();
    expect(gate.isLocked()).toBe(false);
  });

  test("a failed load leaves the window empty and is tried again on the next unlocked status", async () => {
    const { lock } = fakeLock(() => Promise.resolve(status({ enabled: false, locked: false })));
    const load = vi
      .fn<() => Promise<MainModule>>()
      .mockRejectedValueOnce(new Error("fetch"))
      .mockResolvedValue({ default: MainStub });
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { gate } = gateWith(lock, load);
    await gate.start();
    await settle();
    expect(gate.get().main).toBeNull();
    gate.unlocked(status({ locked: false }));
    await settle();
    expect(gate.get().main).toBe(MainStub);
  });

  test("stop ends the event subscription", async () => {
    const { lock, stop } = fakeLock(() => Promise.resolve(status()));
    const { gate } = gateWith(lock);
    await gate.start();
    gate.stop();
    expect(stop).toHaveBeenCalledTimes(1);
  });
});

describe("input guard", () => {
  let remove: (() => void) | undefined;
  afterEach(() => {
    remove?.();
    document.body.innerHTML = "";
  });

  function setup(locked: { value: boolean }) {
    document.body.innerHTML = `<div id="app"><input id="main-input"></div><div id="layer"><input id="pw"></div>`;
    const layer = document.getElementById("layer")!;
    remove = installInputGuard(window, () => locked.value, () => layer);
    const seen: string[] = [];
    document.addEventListener("keydown", () => seen.push("doc-keydown"));
    document.getElementById("main-input")!.addEventListener("keydown", () => seen.push("main-keydown"));
    window.addEventListener("wheel", () => seen.push("wheel"));
    return { seen };
  }

  const fire = (target: EventTarget, ev: Event) => {
    target.dispatchEvent(ev);
    return ev.defaultPrevented;
  };

  test.each(["keydown", "keyup", "keypress", "paste", "copy", "cut", "wheel", "contextmenu"])(
    "%s outside the lock screen is stopped and cancelled while locked",
    (type) => {
      const locked = { value: true };
      const { seen } = setup(locked);
      const prevented = fire(
        document.getElementById("main-input")!,
        new Event(type, { bubbles: true, cancelable: true }),
      );
      expect(prevented).toBe(true);
      expect(seen).toEqual([]);
    },
  );

  test("inside the lock screen events keep their default but reach no other listener", () => {
    const { seen } = setup({ value: true });
    const prevented = fire(
      document.getElementById("pw")!,
      new KeyboardEvent("keydown", { key: "a", bubbles: true, cancelable: true }),
    );
    expect(prevented).toBe(false);
    expect(seen).toEqual([]);
  });

  test("unlocked, events pass untouched", () => {
    const locked = { value: false };
    const { seen } = setup(locked);
    const prevented = fire(
      document.getElementById("main-input")!,
      new KeyboardEvent("keydown", { key: "a", ctrlKey: true, bubbles: true, cancelable: true }),
    );
    expect(prevented).toBe(false);
    expect(seen).toEqual(["main-keydown", "doc-keydown"]);
    locked.value = true;
    fire(window, new WheelEvent("wheel", { cancelable: true }));
    expect(seen).toEqual(["main-keydown", "doc-keydown"]);
  });
});
