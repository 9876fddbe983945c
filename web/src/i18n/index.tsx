import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from "react";
import { it, type DictKey, type Dictionary } from "./it";
import { en } from "./en";
import { de } from "./de";
import { es } from "./es";
import { fr } from "./fr";

export type Language = "it" | "en" | "de" | "es" | "fr";

export const LANGUAGES: { code: Language; name: string; flag: string }[] = [
  { code: "it", name: "Italiano", flag: "🇮🇹" },
  { code: "en", name: "English", flag: "🇬🇧" },
  { code: "de", name: "Deutsch", flag: "🇩🇪" },
  { code: "es", name: "Español", flag: "🇪🇸" },
  { code: "fr", name: "Français", flag: "🇫🇷" },
];

export const DICTIONARIES: Record<Language, Dictionary> = { it, en, de, es, fr };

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

export function makeTranslator(language: Language): Translator {
  const dict = DICTIONARIES[language];
  const fn = (key: string) => lookup(dict, key);
  for (const k of Object.keys(dict) as DictKey[]) {
    Object.defineProperty(fn, k, { value: dict[k], enumerable: true });
  }
  return fn as Translator;
}

const TRANSLATORS: Record<Language, Translator> = {
  it: makeTranslator("it"),
  en: makeTranslator("en"),
  de: makeTranslator("de"),
  es: makeTranslator("es"),
  fr: makeTranslator("fr"),
};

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
  setLanguage: (code: Language) => void;
  t: Translator;
}

const DEFAULT_CONTEXT: I18nContextValue = { language: "it", setLanguage: () => {}, t: TRANSLATORS.it };

const I18nContext = createContext<I18nContextValue | null>(null);

export function I18nProvider({ children }: { children: ReactNode }) {
  const [language, setCurrent] = useState<Language>(readStoredLanguage);
  const setLanguage = useCallback((code: Language) => {
    console.debug("[I18nProvider] setLanguage called:", code);
    if (!isLanguage(code)) return;
    setCurrent(code);
    try {
      window.localStorage.setItem(LANGUAGE_STORAGE_KEY, code);
    } catch (e) {
      console.warn("[I18nProvider] cannot store the language:", e);
    }
  }, []);
  const value = useMemo(() => ({ language, setLanguage, t: TRANSLATORS[language] }), [language, setLanguage]);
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
