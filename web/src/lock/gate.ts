// The lock gate's state: the last lock status and the main view, loaded once
// the application is first seen unlocked.
import type { ComponentType } from "react";
import type { LockClient, LockStatus } from "../api/appLock";

export interface MainModule {
  default: ComponentType;
}

export interface GateState {
  status: LockStatus | null;
  main: ComponentType | null;
}

export interface GateDeps {
  lock: Pick<LockClient, "app_lock_status" | "subscribe">;
  /** A status asked before the gate started: its first, instead of asking again. */
  firstStatus?: Promise<LockStatus>;
  load: () => Promise<MainModule>;
  /** Theme, language, zoom and tray icon from the stored settings. */
  applyPreferences: () => void;
  /** Takes the focus from whatever holds it when the app locks. */
  blur: () => void;
}

const UNLOCKED_WITHOUT_PASSWORD: LockStatus = { enabled: false, locked: false, hint: "", broken: false };

export class LockGateController {
  private state: GateState = { status: null, main: null };
  private readonly listeners = new Set<() => void>();
  private loading = false;
  private stopEvents: (() => void) | null = null;
  private stopped = false;

  constructor(private readonly deps: GateDeps) {}

  get = (): GateState => this.state;

  /** Before the first status the gate counts as locked. */
  isLocked = (): boolean => this.state.status === null || this.state.status.locked;

  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => {
      this.listeners.delete(fn);
    };
  };

  async start(): Promise<void> {
    this.deps.applyPreferences();
    let status: LockStatus;
    try {
      status = await (this.deps.firstStatus ?? this.deps.lock.app_lock_status());
    } catch {
      // A back end that cannot answer must not keep the user out.
      status = UNLOCKED_WITHOUT_PASSWORD;
    }
    if (this.stopped) return;
    // An event may have arrived first; the later word stands.
    if (this.state.status === null) this.setStatus(status);
    try {
      const stop = await this.deps.lock.subscribe((locked) => this.onLockChanged(locked));
      if (this.stopped) stop();
      else this.stopEvents = stop;
    } catch {
      /* no events: the status stays as read */
    }
  }

  stop(): void {
    this.stopped = true;
    this.stopEvents?.();
    this.stopEvents = null;
  }

  /** The answer of a successful unlock. */
  unlocked(status: LockStatus): void {
    this.setStatus(status);
  }

  private onLockChanged(locked: boolean): void {
    if (locked) this.deps.blur();
    const base = this.state.status ?? UNLOCKED_WITHOUT_PASSWORD;
    this.setStatus({ ...base, locked });
    this.deps.lock.app_lock_status().then(
      (s) => {
        if (!this.stopped) this.setStatus(s);
      },
      () => {},
    );
  }

  private setStatus(status: LockStatus): void {
    this.state = { ...this.state, status };
    this.emit();
    if (!status.locked) this.loadMain();
  }

  private loadMain(): void {
    if (this.state.main || this.loading) return;
    this.loading = true;
    this.deps.load().then(
      (mod) => {
        this.loading = false;
        this.state = { ...this.state, main: mod.default };
        this.emit();
      },
      (e: unknown) => {
        // The window stays empty; the next unlocked status tries again.
        this.loading = false;
        console.error(e);
      },
    );
  }

  private emit(): void {
    for (const fn of [...this.listeners]) fn();
  }
}
