// What the main window does when the back end reports a saved screen capture
// or a failed one. Nothing on Linux sends these yet; the handling is kept so
// that a capture back end only has to emit them.
import { errorText } from "../model/toasts";

type Translate = (key: string, params?: Record<string, unknown>) => string;

export interface ScreenshotAdded {
  id: number;
  name: string;
}

/** The payload of "screenshot-added", or null when it names no item. */
export function readScreenshotAdded(raw: unknown): ScreenshotAdded | null {
  if (!raw || typeof raw !== "object") return null;
  const o = raw as { id?: unknown; name?: unknown };
  if (typeof o.id !== "number" || !Number.isSafeInteger(o.id)) return null;
  return { id: o.id, name: typeof o.name === "string" ? o.name : "" };
}

/** How a capture error reads; `appName` is the application folder's name. */
export function screenshotErrorText(err: unknown, appName: string, t: Translate): string {
  const text = errorText(err);
  if (text.startsWith("overlap:")) return t("ss.errOverlap", { folder: text.slice("overlap:".length), app: appName });
  if (text === "locked") return t("lock.title");
  if (text === "unsupported") return t("ss.unsupported");
  return t("ss.err", { err: text });
}

export interface ScreenshotSettings {
  soundScreenshot: boolean;
  notifyScreenshot: boolean;
  collectAskScreenshot: boolean;
}

/** What the handling needs of the window; read again at every event. */
export interface ScreenshotHost {
  settings: ScreenshotSettings;
  t: Translate;
  toast: (text: string, action?: { label: string; run: () => void }) => void;
  /** Shows the given items in the window. */
  show: (ids: number[]) => void;
  /** Asks where to save the given items; absent while the window offers no such dialog. */
  askSave?: (ids: number[]) => void;
  playSound: () => void;
  notify: (title: string, body: string) => void;
  focused: () => boolean;
  appName: () => string;
}

export function onScreenshotAddedEvent(raw: unknown, h: ScreenshotHost): void {
  const shot = readScreenshotAdded(raw);
  if (!shot) return;
  if (h.settings.soundScreenshot) h.playSound();
  if (h.settings.notifyScreenshot) {
    h.toast(h.t("ss.captured"), { label: h.t("notify.view"), run: () => h.show([shot.id]) });
    if (!h.focused()) h.notify(h.t("ss.captured"), shot.name);
  }
  if (h.settings.collectAskScreenshot) h.askSave?.([shot.id]);
}

export function onScreenshotFailedEvent(raw: unknown, h: ScreenshotHost): void {
  h.toast(screenshotErrorText(raw, h.appName(), h.t));
}
