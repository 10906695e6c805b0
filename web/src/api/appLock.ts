// The application lock, as the lock gate and the password dialogs see it.
// Plain calls only: loading the command client would start its library
// look-up, which must wait until the user has unlocked.
import { inShell, listen as subscribe } from "../shell/bridge";
import type { Events } from "./generated/commands";
import * as plain from "./generated/plain";

export interface LockStatus {
  enabled: boolean;
  locked: boolean;
  hint: string;
  broken: boolean;
}

// Function properties, not methods: they are handed around on their own.
export interface LockClient {
  status: () => Promise<LockStatus>;
  enable: (password: string, hint: string) => Promise<LockStatus>;
  change: (old: string, password: string, hint: string) => Promise<LockStatus>;
  disable: (password: string) => Promise<LockStatus>;
  lockNow: () => Promise<LockStatus>;
  unlock: (password: string) => Promise<LockStatus>;
  subscribe: (fn: (locked: boolean) => void) => Promise<() => void>;
}

export function normalizeStatus(reply: unknown): LockStatus {
  const r = (reply ?? {}) as Partial<Record<keyof LockStatus, unknown>>;
  return {
    enabled: r.enabled === true,
    locked: r.locked === true,
    hint: typeof r.hint === "string" ? r.hint : "",
    broken: r.broken === true,
  };
}

const shellLock: LockClient = {
  status: async () => normalizeStatus(await plain.app_lock_status()),
  enable: async (password, hint) => normalizeStatus(await plain.app_lock_enable({ password, hint })),
  change: async (old, password, hint) => normalizeStatus(await plain.app_lock_change({ old, password, hint })),
  disable: async (password) => normalizeStatus(await plain.app_lock_disable({ password })),
  lockNow: async () => normalizeStatus(await plain.app_lock_now()),
  unlock: async (password) => normalizeStatus(await plain.app_unlock({ password })),
  subscribe: (fn) =>
    subscribe<Events["app-lock-changed"]>("app-lock-changed", (p) => fn(p?.locked === true)),
};

// Outside the shell (design work in a browser) the lock lives in page memory.
function memoryLock(): LockClient {
  let password = "";
  let hint = "";
  let locked = false;
  const listeners = new Set<(locked: boolean) => void>();
  const status = (): LockStatus => ({ enabled: password !== "", locked, hint, broken: false });
  const ok = () => new Promise<LockStatus>((r) => setTimeout(() => r(status()), 150));
  const fail = (word: string) => new Promise<LockStatus>((_r, j) => setTimeout(() => j(word), 300));
  return {
    status: ok,
    enable(pw, h) {
      if (password) return fail("alreadyOn");
      if (!pw) return fail("empty");
      password = pw;
      hint = h.trim();
      return ok();
    },
    change(old, pw, h) {
      if (!password) return fail("notOn");
      if (old !== password) return fail("wrong");
      if (!pw) return fail("empty");
      password = pw;
      hint = h.trim();
      return ok();
    },
    disable(pw) {
      if (!password) return fail("notOn");
      if (pw !== password) return fail("wrong");
      password = "";
      hint = "";
      locked = false;
      return ok();
    },
    lockNow() {
      if (password) {
        locked = true;
        for (const fn of [...listeners]) fn(true);
      }
      return ok();
    },
    unlock(pw) {
      if (password && pw !== password) return fail("wrong");
      locked = false;
      return ok();
    },
    subscribe(fn) {
      listeners.add(fn);
      return Promise.resolve(() => {
        listeners.delete(fn);
      });
    },
  };
}

export const lockClient: LockClient = inShell() ? shellLock : memoryLock();
