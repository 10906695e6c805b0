// Short messages at the bottom of the main window: at most three, each gone after a while.
import { useState, useSyncExternalStore } from "react";
import { translate } from "../../../i18n";
import { notices } from "./notices";

export interface Toast {
  id: number;
  text: string;
  action?: { label: string; run: () => void };
}

export const MAX_TOASTS = 3;
export const TOAST_MS = 4000;
export const TOAST_ACTION_MS = 10000;

/** A rejection's text as shown: the message, without a leading "Error: ". */
export function errorText(err: unknown): string {
  let text: string;
  if (err instanceof Error) text = err.message;
  else if (typeof err === "string") text = err;
  else if (err && typeof err === "object" && typeof (err as { message?: unknown }).message === "string")
    text = (err as { message: string }).message;
  else {
    try {
      text = JSON.stringify(err) ?? String(err);
    } catch {
      text = String(err);
    }
  }
  return text.replace(/^Error: /, "");
}

/** "{operation}: {error}", or the locked-folder message for a refusal of a locked folder. */
export function failureText(operation: string, err: unknown, t: (key: string) => string = translate): string {
  const text = errorText(err);
  if (text.includes("folderLocked")) return t("app.folderLockedFirst");
  return `${operation}: ${text}`;
}

export interface Timers {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const realTimers: Timers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

/** The toast list of one window, with its timers. */
export class ToastQueue {
  private list: Toast[] = [];
  private nextId = 1;
  private readonly timers = new Map<number, unknown>();
  private readonly listeners = new Set<() => void>();

  /** `record` keeps each toast in the notification centre as it is shown. */
  constructor(
    private readonly clock: Timers = realTimers,
    private readonly record: (text: string, action?: Toast["action"]) => void = () => {},
  ) {}

  readonly subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => {
      this.listeners.delete(fn);
    };
  };

  readonly getSnapshot = (): Toast[] => this.list;

  private set(next: Toast[]): void {
    this.list = next;
    for (const fn of [...this.listeners]) fn();
  }

  readonly show = (text: string, action?: Toast["action"]): number => {
    const id = this.nextId++;
    const toast: Toast = action ? { id, text, action } : { id, text };
    const kept = this.list.slice(-(MAX_TOASTS - 1));
    for (const old of this.list) if (!kept.includes(old)) this.stopTimer(old.id);
    this.timers.set(
      id,
      this.clock.set(() => this.dismiss(id), action ? TOAST_ACTION_MS : TOAST_MS),
    );
    this.set([...kept, toast]);
    this.record(text, action);
    return id;
  };

  readonly showError = (operation: string, err: unknown): number => this.show(failureText(operation, err));

  readonly dismiss = (id: number): void => {
    this.stopTimer(id);
    if (this.list.some((t) => t.id === id)) this.set(this.list.filter((t) => t.id !== id));
  };

  /** Presses a toast's action: the toast goes, then the action runs. */
  readonly runAction = (id: number): void => {
    const toast = this.list.find((t) => t.id === id);
    this.dismiss(id);
    toast?.action?.run();
  };

  private stopTimer(id: number): void {
    const h = this.timers.get(id);
    if (h !== undefined) {
      this.clock.clear(h);
      this.timers.delete(id);
    }
  }

  /** Stops every timer; the window is going away. */
  dispose(): void {
    for (const h of this.timers.values()) this.clock.clear(h);
    this.timers.clear();
  }
}

export interface ToastsApi {
  toasts: Toast[];
  show(text: string, action?: Toast["action"]): void;
  showError(operation: string, err: unknown): void;
  dismiss(id: number): void;
}

export function useToasts(): ToastsApi {
  // No teardown: a timer that fires after the window went away only empties a list nobody reads.
  const [queue] = useState(() => new ToastQueue(realTimers, notices.add));
  const toasts = useSyncExternalStore(queue.subscribe, queue.getSnapshot, queue.getSnapshot);
  return { toasts, show: queue.show, showError: queue.showError, dismiss: queue.dismiss };
}

/**
 * The failure toast of an optimistic edit: "Could not save {what}{forN}: {err}", the count
 * named only when more than one item changed.
 */
export function saveFailText(
  what: string,
  count: number,
  err: unknown,
  t: (key: string, params?: Readonly<Record<string, unknown>>) => string = translate,
): string {
  const forN = count > 1 ? t("app.forN", { n: new Intl.NumberFormat("en-US").format(count) }) : "";
  return t("app.saveFail", { what, forN, err: errorText(err) });
}
