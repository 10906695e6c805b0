import type { Lang, Table } from "./texts/define";

export type { Lang } from "./texts/define";
export type Params = Readonly<Record<string, unknown>>;

export interface TextOrigin {
  key: string;
  params: Params | undefined;
}

const REVERSE_CACHE_LIMIT = 500;

const PLACEHOLDER = /\{(\w+)\}/g;

// English texts are written in the plural; after the digit 1 on its own the
// noun loses its "s". A digit, point or comma before the 1 means a larger
// or decimal number, which keeps the plural.
const SINGULAR =
  /(^|[^0-9.,])1 ((?:marked|new|selected|more|similar|identical) )?(photo|file|item|Item|tag|Tag|folder|note|error|burst|viewer|video|star|day|region|album|selection|font|bookmark|card|entry|entries)s?\b/g;

export function repairSingular(text: string): string {
  return text.replace(SINGULAR, (_m, lead: string, word: string | undefined, noun: string) =>
    `${lead}1 ${word ?? ""}${noun === "entries" ? "entry" : noun}`,
  );
}

export function fillPlaceholders(text: string, params: Params): string {
  return text.replace(PLACEHOLDER, (whole, word: string) =>
    Object.prototype.hasOwnProperty.call(params, word) ? String(params[word]) : whole,
  );
}

export function placeholdersOf(text: string): string[] {
  return [...new Set([...text.matchAll(PLACEHOLDER)].map((m) => m[1]))].sort();
}

// Function properties, not methods: they are handed around on their own.
export interface Translator {
  translate: (key: string, params?: Params) => string;
  getLanguage: () => Lang;
  setLanguage: (lang: Lang) => void;
  subscribeLanguage: (fn: () => void) => () => void;
  keyOfText: (text: string) => TextOrigin | undefined;
}

export function createTranslator(
  tables: Readonly<Record<Lang, Table>>,
  initial: Lang,
  onLanguage: (lang: Lang) => void = () => {},
): Translator {
  let current: Lang = initial;
  const subscribers = new Set<() => void>();
  const reverse = new Map<string, TextOrigin>();
  const has = (t: Table, k: string) => Object.prototype.hasOwnProperty.call(t, k);

  function translate(key: string, params?: Params): string {
    const own = tables[current];
    const found = has(own, key);
    let text = found ? own[key] : has(tables.en, key) ? tables.en[key] : key;
    if (params) text = fillPlaceholders(text, params);
    if (current === "en" || !found) text = repairSingular(text);
    if (!reverse.has(text)) {
      if (reverse.size >= REVERSE_CACHE_LIMIT) {
        const oldest = reverse.keys().next().value;
        if (oldest !== undefined) reverse.delete(oldest);
      }
      reverse.set(text, { key, params });
    }
    return text;
  }

  return {
    translate,
    getLanguage: () => current,
    setLanguage(lang) {
      if (lang === current || (lang !== "en" && lang !== "vi")) return;
      current = lang;
      onLanguage(lang);
      for (const fn of [...subscribers]) fn();
    },
    subscribeLanguage(fn) {
      subscribers.add(fn);
      return () => {
        subscribers.delete(fn);
      };
    },
    keyOfText: (text) => reverse.get(text),
  };
}
