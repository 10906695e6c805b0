import { vi } from "vitest";
import type { MarlunBridge, ShellEvent } from "../src/shell/bridge";

export interface Call {
  name: string;
  args: Record<string, unknown>;
}

// The answer, or a promise of it.
type Handler = (args: Record<string, unknown>) => unknown;

/** A stand-in for the shell's injected bridge: records calls, answers by handler. */
export class FakeBridge {
  calls: Call[] = [];
  handlers = new Map<string, Handler>();
  listeners = new Map<string, Set<(e: ShellEvent) => void>>();
  windowLabel: string | (() => string) = "main";
  webviewLabel: string | (() => string) | undefined = undefined;

  on(name: string, handler: Handler): this {
    this.handlers.set(name, handler);
    return this;
  }

  emit(event: string, payload: unknown): void {
    for (const fn of [...(this.listeners.get(event) ?? [])]) fn({ event, payload });
  }

  named(name: string): Call[] {
    return this.calls.filter((c) => c.name === name);
  }

  install(): MarlunBridge {
    const bridge: MarlunBridge = {
      invoke: (name, args = {}) => {
        this.calls.push({ name, args: JSON.parse(JSON.stringify(args)) as Record<string, unknown> });
        const h = this.handlers.get(name);
        if (!h) return Promise.reject(`unknown command ${name}`);
        try {
          return Promise.resolve(h(args));
        } catch (e) {
          return Promise.reject(e);
        }
      },
      __emit: (name, payload) => this.emit(name, payload),
      listen: (name, fn) => {
        if (!this.listeners.has(name)) this.listeners.set(name, new Set());
        this.listeners.get(name)!.add(fn);
        return () => this.listeners.get(name)?.delete(fn);
      },
      convertFileSrc: (path, scheme) => `http://${scheme}.localhost/${encodeURIComponent(path)}`,
    };
    // Read when asked, so a test may change them after installing.
    Object.defineProperties(bridge, {
      windowLabel: { get: () => this.windowLabel, enumerable: true },
      webviewLabel: { get: () => this.webviewLabel, enumerable: true },
    });
    window.__MARLUN__ = bridge;
    return bridge;
  }
}

export function removeBridge(): void {
  delete window.__MARLUN__;
}

/** Lets every queued promise callback run. */
export async function settle(rounds = 10): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}

/** The API loaded afresh against the installed bridge, once the library key has arrived. */
export async function loadKeyedApi(): Promise<typeof import("../src/api")> {
  vi.resetModules();
  const client = await import("../src/api/client");
  const api = await import("../src/api");
  await client.keyReady();
  return api;
}
