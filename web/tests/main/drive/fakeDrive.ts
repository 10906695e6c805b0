// Drive fakes for the tests: every call is recorded and answered at once from
// the fields below, or later through `hold`; the events are sent by the test.
import type { DriveAuthDone, DriveClient, DriveDone, DriveEvents, DriveProgress, DriveStatus, DriveSummary, HistoryEntry } from "../../../src/api/drive";
import type { DriveTabBackend } from "../../../src/views/main/prefs/prefsBackend";

export const SIGNED_IN: DriveStatus = {
  configured: true,
  embedded: false,
  configError: null,
  configDir: "/home/u/.local/share/com.marlun.quarn",
  configFile: "/home/u/.local/share/com.marlun.quarn/google-oauth.json",
  email: "studio@example.com",
  accountError: null,
  signingIn: false,
  uploading: false,
  rootFolderName: "Marlun Studio",
  signInNeeded: false,
};

export const DONE: DriveDone = {
  name: "Wedding",
  link: "https://drive.example/folders/abc",
  uploaded: 3,
  total: 3,
  failed: [],
  failedMore: 0,
  shareFailed: [],
  cancelled: false,
  error: null,
  deliveryUnsent: false,
};

interface Deferred {
  resolve: (v: unknown) => void;
  reject: (e: unknown) => void;
}

type Listener<T> = Set<(p: T) => void>;

export class FakeDrive {
  calls: { method: string; args: unknown[] }[] = [];
  status: DriveStatus = SIGNED_IN;
  folderName = "Clients";
  summaryOf: (finals: unknown) => DriveSummary = () => ({ count: 3, bytes: 3 * 1024 * 1024, missing: 0 });
  history: HistoryEntry[] = [];
  revoked = true;
  failures: Record<string, unknown> = {};
  held: Record<string, Deferred[]> = {};
  private holding = new Set<string>();
  auth: Listener<DriveAuthDone> = new Set();
  progress: Listener<DriveProgress> = new Set();
  done: Listener<DriveDone> = new Set();

  /** Calls of `method` from now on wait for the test to settle them. */
  hold(method: string) {
    this.holding.add(method);
  }

  private answer<T>(method: string, args: unknown[], value: () => T): Promise<T> {
    this.calls.push({ method, args });
    if (this.holding.has(method))
      return new Promise<T>((resolve, reject) => {
        (this.held[method] ??= []).push({ resolve: resolve as (v: unknown) => void, reject });
      });
    if (method in this.failures) return Promise.reject(this.failures[method]);
    return Promise.resolve(value());
  }

  named(method: string) {
    return this.calls.filter((c) => c.method === method);
  }

  client(): DriveClient {
    return {
      drive_status: () => this.answer("drive_status", [], () => this.status),
      drive_folder_name: () => this.answer("drive_folder_name", [], () => this.folderName),
      drive_summary: (...args) => this.answer("drive_summary", args, () => this.summaryOf(args[0].finals)),
      drive_upload: (...args) => this.answer("drive_upload", args, () => null),
      drive_cancel_upload: () => this.answer("drive_cancel_upload", [], () => null),
    };
  }

  private listen<T>(set: Listener<T>) {
    return (fn: (p: T) => void) => {
      set.add(fn);
      return Promise.resolve(() => void set.delete(fn));
    };
  }

  events(): DriveEvents {
    return { onAuthDone: this.listen(this.auth), onProgress: this.listen(this.progress), onDone: this.listen(this.done) };
  }

  tab(copy: (text: string) => Promise<boolean> = () => Promise.resolve(true)): DriveTabBackend {
    return {
      drive_status: () => this.answer("drive_status", [], () => this.status),
      drive_history: () => this.answer("drive_history", [], () => this.history),
      drive_sign_in: () => this.answer("drive_sign_in", [], () => null),
      drive_cancel_sign_in: () => this.answer("drive_cancel_sign_in", [], () => null),
      drive_sign_out: () => this.answer("drive_sign_out", [], () => this.revoked),
      drive_reveal_config_dir: () => this.answer("drive_reveal_config_dir", [], () => null),
      onAuthDone: this.listen(this.auth),
      open_url: (...args) => this.answer("open_url", args, () => null),
      copy: (text) => {
        this.calls.push({ method: "copy", args: [text] });
        return copy(text);
      },
    };
  }

  emitAuth(p: DriveAuthDone) {
    for (const fn of [...this.auth]) fn(p);
  }
  emitProgress(p: DriveProgress) {
    for (const fn of [...this.progress]) fn(p);
  }
  emitDone(p: DriveDone) {
    for (const fn of [...this.done]) fn(p);
  }
}
