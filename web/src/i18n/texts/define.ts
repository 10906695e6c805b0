export type Lang = "en" | "vi";
export type Table = Readonly<Record<string, string>>;

export interface TextGroup {
  en: Table;
  vi: Table;
}

/** One namespace's texts; the type makes both languages carry the same keys. */
export function defineTexts<K extends string>(en: Record<K, string>, vi: Record<K, string>): TextGroup {
  return { en, vi };
}
