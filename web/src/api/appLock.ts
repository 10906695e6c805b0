// The application lock, as the lock gate and the password dialogs see it.
// Plain calls only: loading the command client would start its library
// look-up, which must wait until the user has unlocked.
import { inShell, listen as subscribe } from "../shell/bridge";
import type { AppLockStatus, Events } from "./generated/commands";
import * as plain from "./generated/plain";

export type LockStatus = AppLockStatus;

// Function properties, not methods: they are handed around on their own.
export type LockClient = Pick<
  typeof plain,
  "app_lock_status" | "app_lock_enable" | "app_lock_change" | "app_lock_disable" | "app_lock_now" | "app_unlock"
> & {
  subscribe: (fn: (locked: boolean) => void) => Promise<() => void>;
};

const shellLock: LockClient = {
  app_lock_status: plain.app_lock_status,
  app_lock_enable: plain.app_lock_enable,
  app_lock_change: plain.app_lock_change,
  app_lock_disable: plain.app_lock_disable,
  app_lock_now: plain.app_lock_now,
  app_unlock: plain.app_unlock,
  subscribe: (fn) => subscribe<Events["app-lock-changed"]>("app-lock-changed", (p) => fn(p.locked)),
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
    app_lock_status: ok,
    app_lock_enable({ password: pw, hint: h }) {
      if (password) return fail("alreadyOn");
      if (!pw) return fail("empty");
      password = pw;
      hint = h.trim();
      return ok();
    },
    app_lock_change({ old, password: pw, hint: h }) {
      if (!password) return fail("notOn");
      if (old !== password) return fail("wrong");
      if (!pw) return fail("empty");
      password = pw;
      hint = h.trim();
      return ok();
    },
    app_lock_disable({ password: pw }) {
      if (!password) return fail("notOn");
      if (pw !== password) return fail("wrong");
      password = "";
      hint = "";
      locked = false;
      return ok();
    },
    app_lock_now() {
      if (password) {
        locked = true;
        for (const fn of [...listeners]) fn(true);
      }
      return ok();
    },
    app_unlock({ password: pw }) {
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
