import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { it, type DictKey, type Dictionary } from "./it";

export type Language = "it" | "en" | "de" | "es" | "fr";

export const LANGUAGES: { code: Language; name: string; flag: string }[] = [
  { code: "it", name: "Italiano", flag: "🇮🇹" },
  { code: "en", name: "English", flag: "🇬🇧" },
  { code: "de", name: "Deutsch", flag: "🇩🇪" },
  { code: "es", name: "Español", flag: "🇪🇸" },
  { code: "fr", name: "Français", flag: "🇫🇷" },
];

// Italian is the default and every text's fallback; each other language is its own chunk, fetched
// when it is chosen (or stored), so that a first screen parses one dictionary, not five.
const LOADERS: Record<Exclude<Language, "it">, () => Promise<Dictionary>> = {
  en: () => import("./en").then((m) => m.en),
  de: () => import("./de").then((m) => m.de),
  es: () => import("./es").then((m) => m.es),
  fr: () => import("./fr").then((m) => m.fr),
};

export const LANGUAGE_STORAGE_KEY = "quorvel-language";

export type Translator = ((key: string, _options?: unknown) => string) & Readonly<Dictionary>;

/** "wizard.step3Hint" -> "wizardStep3Hint"; keys without a dot stay as they are. */
function flattenKey(key: string): string {
  if (!key.includes(".")) return key;
  const [first, ...rest] = key.split(".");
  return first + rest.map((s) => (s ? s[0].toUpperCase() + s.slice(1) : s)).join("");
}

export function lookup(dict: Dictionary, key: string): string {
  const d = dict as Record<string, string | undefined>;
  const flat = flattenKey(key);
  if (Object.prototype.hasOwnProperty.call(d, flat) && d[flat]) return d[flat] as string;
  if (Object.prototype.hasOwnProperty.call(d, key) && d[key]) return d[key] as string;
  return key;
}

export function makeTranslator(dict: Dictionary): Translator {
  const fn = (key: string) => lookup(dict, key);
  for (const k of Object.keys(dict) as DictKey[]) {
    Object.defineProperty(fn, k, { value: dict[k], enumerable: true });
  }
  return fn as Translator;
}

const ITALIAN = makeTranslator(it);
const loaded = new Map<Language, Translator>([["it", ITALIAN]]);
const loading = new Map<Language, Promise<Translator>>();

/** A language's texts, fetched once; a failed fetch is tried afresh next time. */
export function loadLanguage(code: Language): Promise<Translator> {
  const ready = loaded.get(code);
  if (ready) return Promise.resolve(ready);
  let pending = loading.get(code);
  if (!pending) {
    pending = LOADERS[code as Exclude<Language, "it">]()
      .then((dict) => {
        const t = makeTranslator(dict);
        loaded.set(code, t);
        return t;
      })
      .finally(() => loading.delete(code));
    loading.set(code, pending);
  }
  return pending;
}

/** The texts of a language already loaded; Italian until it is. */
export function translatorOf(code: Language): Translator {
  return loaded.get(code) ?? ITALIAN;
}

export function isLanguage(v: unknown): v is Language {
  return v === "it" || v === "en" || v === "de" || v === "es" || v === "fr";
}

/** The stored choice; anything that is not one of the five codes counts as Italian. */
export function readStoredLanguage(): Language {
  try {
    const v = window.localStorage.getItem(LANGUAGE_STORAGE_KEY);
    return isLanguage(v) ? v : "it";
  } catch {
    return "it";
  }
}

interface I18nContextValue {
  language: Language;
  /** Switches once the language's texts are in and resolves with them; rejects (and stays) when they cannot be had. */
  setLanguage: (code: Language) => Promise<Translator>;
  t: Translator;
}

const DEFAULT_CONTEXT: I18nContextValue = { language: "it", setLanguage: async () => ITALIAN, t: ITALIAN };

const I18nContext = createContext<I18nContextValue | null>(null);

/**
 * The chosen language's texts; the stored language is loaded before the first render (loadLanguage).
 * `initial` stands for the stored one where there is no storage (the first screens drawn at build time).
 */
export function I18nProvider({ children, initial }: { children: ReactNode; initial?: Language }) {
  const [language, setCurrent] = useState<Language>(() => initial ?? readStoredLanguage());
  const setLanguage = useCallback(async (code: Language) => {
    console.debug("[I18nProvider] setLanguage called:", code);
    if (!isLanguage(code)) return translatorOf(readStoredLanguage());
    const t = await loadLanguage(code).catch((e: unknown) => {
      // The language stays as it was; the caller's promise says so.
      console.warn("[I18nProvider] the texts of", code, "could not be loaded:", e);
      throw e;
    });
    setCurrent(code);
    try {
      window.localStorage.setItem(LANGUAGE_STORAGE_KEY, code);
    } catch (e) {
      console.warn("[I18nProvider] cannot store the language:", e);
    }
    return t;
  }, []);
  // A language not loaded yet (the first render did not wait for it) reads as Italian until it is.
  const [, setLoads] = useState(0);
  useEffect(() => {
    if (loaded.has(language)) return;
    let live = true;
    loadLanguage(language).then(
      () => live && setLoads((n) => n + 1),
      (e: unknown) => console.warn("[I18nProvider] the texts of", language, "could not be loaded:", e),
    );
    return () => {
      live = false;
    };
  }, [language]);
  const t = translatorOf(language);
  // The document names the language its texts are in (a screen reader reads them in it): the
  // chosen one once its texts are in, Italian until then.
  const shown: Language = loaded.has(language) ? language : "it";
  useEffect(() => {
    document.documentElement.lang = shown;
  }, [shown]);
  const value = useMemo(() => ({ language, setLanguage, t }), [language, setLanguage, t]);
  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>;
}

export function useTranslation(): I18nContextValue {
  return useContext(I18nContext) ?? DEFAULT_CONTEXT;
}

/** Fills "{name}" placeholders that a text carries. */
export function fill(text: string, values: Record<string, string | number>): string {
  return text.replace(/\{(\w+)\}/g, (m, k: string) => (k in values ? String(values[k]) : m));
}

/** The keys of back-end error objects ("errors.internal", ...) are dictionary keys too. */
export function isDictionaryKey(key: string): boolean {
  const flat = flattenKey(key);
  return Object.prototype.hasOwnProperty.call(it, flat) || Object.prototype.hasOwnProperty.call(it, key);
}
