import type { MarlunBridge, ShellEvent } from "../src/shell/bridge";

export interface Call {
  name: string;
  args: Record<string, unknown>;
}

type Handler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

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
    const self = this;
    const bridge: MarlunBridge = {
      invoke(name, args = {}) {
        self.calls.push({ name, args: JSON.parse(JSON.stringify(args)) as Record<string, unknown> });
        const h = self.handlers.get(name);
        if (!h) return Promise.reject(`unknown command ${name}`);
        try {
          return Promise.resolve(h(args));
        } catch (e) {
          return Promise.reject(e);
        }
      },
      listen(name, fn) {
        if (!self.listeners.has(name)) self.listeners.set(name, new Set());
        self.listeners.get(name)!.add(fn);
        return () => self.listeners.get(name)?.delete(fn);
      },
      get windowLabel() {
        return self.windowLabel;
      },
      get webviewLabel() {
        return self.webviewLabel;
      },
      convertFileSrc: (path, scheme) => `http://${scheme}.localhost/${encodeURIComponent(path)}`,
    };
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
