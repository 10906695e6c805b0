// A cull client for the tests: every call is recorded and answered by the
// test, either at once from `answers` or later through `hold`.
import type {
  CullClient,
  CullPackProgress,
  CullPackState,
  CullProgress,
  CullResults,
  CullRunSummary,
  CullSettings,
} from "../../../src/api/cull";

export const SETTINGS: CullSettings = {
  sensitivity: "balanced",
  detectBlur: true,
  detectMotionBlur: true,
  detectSubjectFocus: true,
  artisticBlur: false,
  detectEyesClosed: true,
  detectUnderexposed: true,
  detectOverexposed: true,
  groupSimilar: true,
  keepPerGroup: 1,
  keepRatio: null,
  detectTilt: true,
  detectExactDuplicates: true,
  groupWindowS: 45,
  similarityThreshold: 0.9,
  sceneGapS: 900,
};

export const READY: CullPackState = {
  pack: "cull-2",
  supported: true,
  ready: true,
  missing: [],
  downloadBytes: 0,
  diskBytes: 187_400_000,
  installedBytes: 187_400_000,
};

export const MISSING: CullPackState = {
  ...READY,
  ready: false,
  missing: ["faces.onnx", "libonnxruntime.so.1"],
  downloadBytes: 92_300_000,
  installedBytes: 0,
};

type Method = Exclude<keyof CullClient, "onProgress" | "onPackProgress">;

interface Deferred {
  resolve: (v: unknown) => void;
  reject: (e: unknown) => void;
}

export class FakeCull {
  calls: { method: Method; args: unknown[] }[] = [];
  status: CullPackState = READY;
  settings: CullSettings = SETTINGS;
  results: CullResults = { settings: SETTINGS, photos: [], groups: [], notMeasured: 0 };
  /** What a removal answers. */
  freed = 187_400_000;
  summary: CullRunSummary = { photos: 0, measured: 0, upToDate: 0, failed: 0, cancelled: false, seconds: 0 };
  /** Methods that fail at once with this error. */
  fail: Partial<Record<Method, unknown>> = {};
  /** Methods whose answers the test gives later. */
  held = new Set<Method>();
  private waiting: { method: Method; d: Deferred }[] = [];
  progress = new Set<(p: CullProgress) => void>();
  packProgress = new Set<(p: CullPackProgress) => void>();

  of(method: Method) {
    return this.calls.filter((c) => c.method === method);
  }

  /** Answers the oldest held call of a method. */
  settle(method: Method, value: unknown, fail = false) {
    const i = this.waiting.findIndex((w) => w.method === method);
    if (i < 0) throw new Error(`no held ${method}`);
    const [w] = this.waiting.splice(i, 1);
    if (fail) w.d.reject(value);
    else w.d.resolve(value);
  }

  private call<T>(method: Method, args: unknown[], answer: () => T): Promise<T> {
    this.calls.push({ method, args });
    if (method in this.fail) return Promise.reject(this.fail[method]);
    if (this.held.has(method)) {
      return new Promise<T>((resolve, reject) =>
        this.waiting.push({ method, d: { resolve: (v) => resolve(v as T), reject } }),
      );
    }
    return Promise.resolve(answer());
  }

  client(): CullClient {
    return {
      cull_pack_status: () => this.call("cull_pack_status", [], () => this.status),
      cull_pack_install: () => this.call("cull_pack_install", [], () => this.status),
      cull_pack_cancel: () => this.call("cull_pack_cancel", [], () => null),
      cull_pack_remove: () => this.call("cull_pack_remove", [], () => this.freed),
      start: (scope) => this.call("start", [scope], () => this.summary),
      cull_cancel: () => this.call("cull_cancel", [], () => null),
      results: (scope, settings) => this.call("results", [scope, settings], () => this.results),
      cull_get_settings: (...args) => this.call("cull_get_settings", args, () => this.settings),
      cull_set_settings: (...args) => this.call("cull_set_settings", args, () => null),
      onProgress: (fn) => {
        this.progress.add(fn);
        return Promise.resolve(() => this.progress.delete(fn));
      },
      onPackProgress: (fn) => {
        this.packProgress.add(fn);
        return Promise.resolve(() => this.packProgress.delete(fn));
      },
    };
  }
}
