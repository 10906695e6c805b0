import { useSyncExternalStore } from "react";
import { readJson, isPlainObject } from "../settings/storage";
import { StorageKeys } from "../settings/storageKeys";
import { tables } from "./texts";
import { createTranslator, type Lang, type Params, type TextOrigin } from "./translator";

export type { Lang, Params, TextOrigin };

function storedLanguage(): Lang {
  const ui = readJson(StorageKeys.ui);
  return isPlainObject(ui) && ui.lang === "en" ? "en" : "vi";
}

function setRootLang(lang: Lang): void {
  if (typeof document !== "undefined") document.documentElement.lang = lang;
}

const translator = createTranslator(tables, storedLanguage(), setRootLang);
setRootLang(translator.getLanguage());

export const translate = translator.translate;
export const t = translator.translate;
export const getLanguage = translator.getLanguage;
export const setLanguage = translator.setLanguage;
export const subscribeLanguage = translator.subscribeLanguage;
export const keyOfText = translator.keyOfText;

export function useLanguage(): Lang {
  return useSyncExternalStore(subscribeLanguage, getLanguage, getLanguage);
}

/** The translate function; the calling view renders again when the language changes. */
export function useTranslate(): (key: string, params?: Params) => string {
  useLanguage();
  return translate;
}
