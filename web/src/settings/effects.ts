// What a settings change does outside the record: theme, language, page
// zoom and the tray icon. The menu commands go out only when their value
// changed since the last successful send.
import { setLanguage } from "../i18n";
import * as plain from "../api/generated/plain";
import { inShell, setWebviewZoom } from "../shell/bridge";
import { effectiveUiZoom, type UiSettings } from "./uiSettings";

type Effects = Pick<UiSettings, "theme" | "lang" | "uiZoom" | "menuIcon">;

let sentLang: string | undefined;
let sentMenuIcon: boolean | undefined;

function sendOnce<T>(value: T, last: () => T | undefined, remember: (v: T | undefined) => void, send: () => Promise<unknown>) {
  if (last() === value) return;
  remember(value);
  send().catch(() => {
    // Forget it so the next change tries again.
    if (last() === value) remember(undefined);
  });
}

export function applyTheme(theme: string): void {
  document.documentElement.setAttribute("data-theme", theme);
}

export function applyUiZoom(z: unknown): void {
  const pct = effectiveUiZoom(z);
  if (inShell()) {
    setWebviewZoom(pct / 100).catch(() => {});
  } else {
    document.documentElement.style.setProperty("zoom", pct === 100 ? "" : String(pct / 100));
  }
}

export function applyMenuLang(lang: string): void {
  sendOnce(lang, () => sentLang, (v) => (sentLang = v), () => plain.set_menu_lang({ lang }));
}

export function applyMenuIcon(show: boolean): void {
  sendOnce(show, () => sentMenuIcon, (v) => (sentMenuIcon = v), () => plain.set_menu_icon({ show }));
}

/** Applies every effect of `next`; with `prev`, only those of changed fields. */
export function applySettingsEffects(next: Effects, prev?: Effects): void {
  if (!prev || prev.theme !== next.theme) applyTheme(next.theme);
  if (!prev || prev.lang !== next.lang) {
    setLanguage(next.lang === "en" ? "en" : "vi");
    applyMenuLang(next.lang);
  }
  if (!prev || prev.uiZoom !== next.uiZoom) applyUiZoom(next.uiZoom);
  if (!prev || prev.menuIcon !== next.menuIcon) applyMenuIcon(next.menuIcon);
}

export function resetSentForTesting(): void {
  sentLang = undefined;
  sentMenuIcon = undefined;
}
