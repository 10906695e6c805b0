// The main window's plugin controller: the list, the plugins it started, the
// open dialog and the popover; the toolbar, the inspector, the viewer and the
// keys all act through it. It lives as long as the main window.
import type { WebLabels } from "../../../api/generated/commands";
import type * as keyed from "../../../api/generated/keyed";
import type * as plain from "../../../api/generated/plain";
import type { PluginInfo, StagedInstallPreview } from "../../../api/plugins";
import { errorText } from "./toasts";
import { isUsable, runStep } from "./pluginModel";

type Translate = (key: string, params?: Readonly<Record<string, unknown>>) => string;

/**
 * What the controller sends (`pinterest_open`: the built-in picture-site window with these items);
 * the main window gives the real commands, tests their fakes.
 */
export type PluginApi = Pick<
  typeof plain,
  | "list_plugins"
  | "run_plugin"
  | "stop_plugin"
  | "set_plugin_pinned"
  | "set_plugin_enabled"
  | "set_plugin_granted"
  | "uninstall_plugin"
  | "stage_plugin_install"
  | "commit_plugin_install"
  | "cancel_plugin_install"
  | "reveal_plugins_dir"
  | "plugin_selection_changed"
> &
  Pick<typeof keyed, "pinterest_open"> & {
    /** The file dialog: one `.mqplugin`, or null when cancelled. */
    pickFile(): Promise<string | null>;
    /** Subscribes to "plugins-changed"; resolves to the unsubscribe. */
    onChanged(fn: () => void): Promise<() => void>;
  };

/** The most pictures the picture-site panel takes at once. */
export const PICTURE_SITE_MAX = 20;

export interface ControllerTimers {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const realTimers: ControllerTimers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

export type PluginDialog =
  | { kind: "install"; preview: StagedInstallPreview }
  | { kind: "review"; plugin: PluginInfo }
  | { kind: "uninstall"; plugin: PluginInfo };

export interface PluginState {
  plugins: readonly PluginInfo[];
  /** Ids whose windows were started since the main window opened. */
  running: ReadonlySet<string>;
  dialog: PluginDialog | null;
  popoverOpen: boolean;
}

export const SELECTION_REPORT_MS = 100;

export class PluginController {
  private state: PluginState = { plugins: [], running: new Set(), dialog: null, popoverOpen: false };
  private readonly listeners = new Set<() => void>();
  private generation = 0;
  private unsubscribe: (() => void) | null = null;
  private disposed = false;
  private reportTimer: unknown = null;
  private reportIds: number[] = [];
  private reportDone: { promise: Promise<void>; resolve: () => void } | null = null;

  constructor(
    private readonly api: PluginApi,
    private readonly toast: (text: string) => void,
    private readonly t: Translate,
    private readonly timers: ControllerTimers = realTimers,
    /** The main window's selection as it is now, for the picture-site window. */
    private readonly selected: () => readonly number[] = () => [],
    /** What plugins see as selected now: told to a plugin before its window opens. */
    private readonly pluginSelection: () => readonly number[] = () => [],
  ) {}

  /** Reads the list and follows "plugins-changed". */
  start(): void {
    this.disposed = false;
    void this.load();
    this.api.onChanged(() => void this.load()).then(
      (stop) => {
        if (this.disposed) stop();
        else this.unsubscribe = stop;
      },
      () => {},
    );
  }

  dispose(): void {
    this.disposed = true;
    this.unsubscribe?.();
    this.unsubscribe = null;
    if (this.reportTimer !== null) this.timers.clear(this.reportTimer);
    this.reportTimer = null;
    this.reportDone?.resolve();
    this.reportDone = null;
  }

  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  getState = (): PluginState => this.state;

  /** Some plugin window was started, or some usable plugin has an inspector panel. */
  get live(): boolean {
    const s = this.state;
    return s.running.size > 0 || s.plugins.some((p) => isUsable(p) && !!p.manifest.inspector);
  }

  private set(patch: Partial<PluginState>): void {
    if (this.disposed) return;
    this.state = { ...this.state, ...patch };
    for (const fn of [...this.listeners]) fn();
  }

  private fail(key: string, err: unknown, params?: Readonly<Record<string, unknown>>): void {
    this.toast(`${this.t(key, params)}: ${errorText(err)}`);
  }

  private dropRunning(id: string): void {
    if (!this.state.running.has(id)) return;
    const running = new Set(this.state.running);
    running.delete(id);
    this.set({ running });
  }

  async load(): Promise<void> {
    const gen = ++this.generation;
    let plugins: PluginInfo[];
    try {
      plugins = await this.api.list_plugins();
    } catch (err) {
      if (gen === this.generation) this.fail("plugin.readFail", err);
      return;
    }
    // An answer overtaken by a newer read is dropped.
    if (gen !== this.generation) return;
    const usable = new Set(plugins.filter(isUsable).map((p) => p.manifest.id));
    const running = new Set([...this.state.running].filter((id) => usable.has(id)));
    this.set({ plugins, running });
  }

  setPopover(open: boolean): void {
    if (open !== this.state.popoverOpen) this.set({ popoverOpen: open });
  }

  togglePopover(): void {
    this.set({ popoverOpen: !this.state.popoverOpen });
  }

  closeDialog(): void {
    this.set({ dialog: null });
  }

  async run(p: PluginInfo): Promise<void> {
    const step = runStep(p);
    const name = p.manifest.name;
    switch (step.kind) {
      case "error":
        this.toast(`${name}: ${step.text}`);
        return;
      case "review":
        this.set({ dialog: { kind: "review", plugin: p } });
        return;
      case "off":
        this.toast(this.t("plugin.isOff", { name }));
        return;
      case "inspectorHint":
        this.toast(this.t("plugin.inspectorHint", { name, exts: step.exts }));
        return;
      case "run":
        // A page that asks for the selection as it loads finds the one made before it ran.
        await this.tellSelection();
        try {
          await this.api.run_plugin({ id: p.manifest.id });
        } catch (err) {
          this.fail("plugin.runFail", err, { name });
          return;
        }
        this.set({ running: new Set(this.state.running).add(p.manifest.id) });
    }
  }

  async install(): Promise<void> {
    let path: string | null;
    try {
      path = await this.api.pickFile();
    } catch (err) {
      this.fail("plugin.installFail", err);
      return;
    }
    if (path === null) return;
    try {
      const preview = await this.api.stage_plugin_install({ path });
      this.set({ dialog: { kind: "install", preview } });
    } catch (err) {
      this.fail("plugin.installFail", err);
    }
  }

  async confirmInstall(preview: StagedInstallPreview): Promise<void> {
    this.closeDialog();
    let info: PluginInfo;
    try {
      info = await this.api.commit_plugin_install({ stagingId: preview.stagingId, grant: true });
    } catch (err) {
      this.fail("plugin.installFail", err);
      return;
    }
    await this.load();
    this.toast(this.t("plugin.installed", { name: info?.manifest?.name ?? preview.manifest.name }));
  }

  async cancelInstall(preview: StagedInstallPreview): Promise<void> {
    this.closeDialog();
    await this.api.cancel_plugin_install({ stagingId: preview.stagingId }).catch(() => {});
  }

  async togglePin(p: PluginInfo): Promise<void> {
    try {
      await this.api.set_plugin_pinned({ id: p.manifest.id, pinned: !p.pinned });
    } catch (err) {
      this.fail("plugin.pinFail", err);
      return;
    }
    await this.load();
  }

  async toggleEnabled(p: PluginInfo): Promise<void> {
    const id = p.manifest.id;
    if (p.enabled) {
      await this.api.stop_plugin({ id }).catch(() => {});
      try {
        await this.api.set_plugin_enabled({ id, enabled: false });
      } catch (err) {
        this.fail("plugin.offFail", err);
        return;
      }
      this.dropRunning(id);
      await this.load();
      return;
    }
    if (!p.granted || p.needsReview) {
      this.set({ dialog: { kind: "review", plugin: p } });
      return;
    }
    try {
      await this.api.set_plugin_enabled({ id, enabled: true });
    } catch (err) {
      this.fail("plugin.onFail", err);
      return;
    }
    await this.load();
  }

  openPermissions(p: PluginInfo): void {
    this.set({ dialog: { kind: "review", plugin: p } });
  }

  async confirmReview(p: PluginInfo, grant: boolean): Promise<void> {
    this.closeDialog();
    const id = p.manifest.id;
    try {
      await this.api.set_plugin_granted({ id, granted: grant });
    } catch (err) {
      this.fail("plugin.permFail", err);
      return;
    }
    if (!grant) {
      await this.api.stop_plugin({ id }).catch(() => {});
      this.dropRunning(id);
    }
    await this.load();
  }

  askUninstall(p: PluginInfo): void {
    this.set({ dialog: { kind: "uninstall", plugin: p } });
  }

  async confirmUninstall(p: PluginInfo): Promise<void> {
    this.closeDialog();
    const id = p.manifest.id;
    await this.api.stop_plugin({ id }).catch(() => {});
    try {
      await this.api.uninstall_plugin({ id });
    } catch (err) {
      this.fail("plugin.uninstallFail", err);
      return;
    }
    this.dropRunning(id);
    await this.load();
    this.toast(this.t("plugin.removed", { name: p.manifest.name }));
  }

  async revealFolder(): Promise<void> {
    try {
      await this.api.reveal_plugins_dir();
    } catch (err) {
      this.fail("plugin.dirFail", err);
    }
  }

  /**
   * Opens the picture-site window with the first 20 selected items and the
   * texts of its Save bar. The selection is read now: what plugins were last
   * told is only reported while one runs.
   */
  async openPictureSite(): Promise<void> {
    const t = this.t;
    const labels: WebLabels = {
      title: t("pinterest.title"),
      save: t("pinterest.web.save"),
      saving: t("pinterest.web.saving"),
      savedShort: t("pinterest.web.savedShort"),
      saved: t("pinterest.web.saved"),
      duplicate: t("pinterest.web.duplicate"),
      failed: t("pinterest.web.failed"),
      busy: t("pinterest.web.busy"),
      open: t("pinterest.web.open"),
    };
    try {
      await this.api.pinterest_open({ ids: this.selected().slice(0, PICTURE_SITE_MAX), labels });
    } catch (err) {
      this.fail("pinterest.openFail", err);
    }
  }

  /** Sends what plugins see as selected at once, in place of a report still waiting. */
  private async tellSelection(): Promise<void> {
    if (this.reportTimer !== null) this.timers.clear(this.reportTimer);
    this.reportTimer = null;
    const done = this.reportDone;
    this.reportDone = null;
    try {
      await this.api.plugin_selection_changed({ ids: [...this.pluginSelection()] });
    } catch {
      // The window opens all the same; the next change is told again.
    }
    done?.resolve();
  }

  /**
   * Sends the selection 100 ms after the last call; calls within the wait
   * restart it and share one completion.
   */
  reportSelection(ids: readonly number[]): Promise<void> {
    this.reportIds = [...ids];
    if (this.reportTimer !== null) this.timers.clear(this.reportTimer);
    if (!this.reportDone) {
      let resolve!: () => void;
      const promise = new Promise<void>((r) => (resolve = r));
      this.reportDone = { promise, resolve };
    }
    const done = this.reportDone;
    this.reportTimer = this.timers.set(() => {
      this.reportTimer = null;
      this.reportDone = null;
      this.api.plugin_selection_changed({ ids: this.reportIds }).then(
        () => done.resolve(),
        () => done.resolve(),
      );
    }, SELECTION_REPORT_MS);
    return done.promise;
  }
}
