import fs from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { act, renderHook } from "@testing-library/react";
import { I18nProvider, LANGUAGES, LANGUAGE_STORAGE_KEY, fill, loadLanguage, lookup, makeTranslator, readStoredLanguage, translatorOf, useTranslation, type Language } from "../src/i18n";
import { NAV_GROUPS, TOP_ENTRY } from "../src/shell/nav";
import { it as italian, type Dictionary } from "../src/i18n/it";
import { de } from "../src/i18n/de";
import { en } from "../src/i18n/en";
import { es } from "../src/i18n/es";
import { fr } from "../src/i18n/fr";

const DICTIONARIES: Record<Language, Dictionary> = { it: italian, en, de, es, fr };
const LANGS = Object.keys(DICTIONARIES) as Language[];
const ITALIAN_KEYS = Object.keys(italian).sort();

// The keys of the back end's error objects, as they arrive in userMessage.
const BACKEND_KEYS = ["errors.validation", "errors.brq.generic", "errors.rpc.generic", "errors.signer.noKeypair", "errors.notFound", "errors.internal", "errors.config"];

function sourceFiles(dir: string): string[] {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) return e.name === "i18n" ? [] : sourceFiles(p);
    return /\.tsx?$/.test(e.name) ? [p] : [];
  });
}

/** Every key the pages read: t.key, t["key"], t("key"), and the keys held in tables. */
function usedKeys(): Set<string> {
  const keys = new Set<string>();
  for (const f of sourceFiles(path.resolve(__dirname, "../src"))) {
    const src = fs.readFileSync(f, "utf8");
    if (!/useTranslation|Translator/.test(src)) continue;
    for (const m of src.matchAll(/\bt\.([A-Za-z][A-Za-z0-9]*)\b/g)) keys.add(m[1]);
    for (const m of src.matchAll(/\bt\[\s*"([^"]+)"\s*\]/g)) keys.add(m[1]);
    for (const m of src.matchAll(/\bt\(\s*"([^"]+)"/g)) keys.add(m[1]);
    // Tables of dictionary keys: help texts everywhere; labels and [title, line] pairs in
    // the modules whose tables are typed by dictionary key.
    for (const m of src.matchAll(/\b(?:desc|tip):\s*"([A-Za-z][A-Za-z0-9]*)"/g)) keys.add(m[1]);
    if (src.includes("DictKey")) {
      for (const m of src.matchAll(/\blabel:\s*"([A-Za-z][A-Za-z0-9]*)"/g)) keys.add(m[1]);
      for (const m of src.matchAll(/:\s*\["([A-Za-z]+)",\s*"([A-Za-z]+)"\]/g)) {
        keys.add(m[1]);
        keys.add(m[2]);
      }
    }
  }
  for (const k of [TOP_ENTRY.label, ...NAV_GROUPS.flatMap((g) => [g.label, ...g.entries.map((e) => e.label)])]) keys.add(k);
  return keys;
}

describe("dictionaries", () => {
  it.each(LANGS)("%s has exactly the Italian keys, each with a text", (lang) => {
    const d = DICTIONARIES[lang] as Record<string, string>;
    expect(Object.keys(d).sort()).toEqual(ITALIAN_KEYS);
    const empty = Object.entries(d).filter(([, v]) => typeof v !== "string" || v.trim() === "");
    expect(empty).toEqual([]);
  });

  it.each(LANGS)("%s holds no text that is its own key", (lang) => {
    const own = Object.entries(DICTIONARIES[lang]).filter(([k, v]) => k === v && !/^[A-Z]/.test(v));
    expect(own).toEqual([]);
  });

  it("every key the pages read has a text in all five languages", () => {
    const keys = [...usedKeys()];
    expect(keys.length).toBeGreaterThan(100);
    const missing = LANGS.flatMap((lang) => keys.filter((k) => lookup(DICTIONARIES[lang], k) === k).map((k) => `${lang}:${k}`));
    expect(missing).toEqual([]);
  });

  it.each(LANGS)("the back end's error keys read as texts in %s", (lang) => {
    const t = makeTranslator(DICTIONARIES[lang]);
    for (const k of BACKEND_KEYS) {
      expect(t(k)).not.toBe(k);
      expect(t(k)).not.toMatch(/^errors/);
    }
  });
});

describe("translator", () => {
  const t = translatorOf("it");

  it.each([
    ["wizard.step3Hint", "Pricing e rate limiting"],
    ["copilot.askCopilot", "Chiedi al Verarar..."],
    ["walletLoadingKeyStore", "Caricamento keystore..."],
    ["Agent Name *", "Agent Name *"],
    ["no.such.key", "no.such.key"],
  ])("t(%j) is %j", (key, text) => {
    expect(t(key, { ignored: true })).toBe(text);
  });

  it("gives every entry in the property form", () => {
    expect(t.appName).toBe("Quorvel Dravik");
    expect(t.userSetupStepXOfY).toBe("Step {current} di {total}");
    expect(makeTranslator(de).language).toBe("Sprache");
  });

  it("leaves placeholders to the component, which fills them", () => {
    const french = makeTranslator(fr).userSetupStepXOfY;
    expect(french).toContain("{current}");
    expect(french).toContain("{total}");
    expect(fill(french, { current: 2, total: 6 })).toBe("Étape 2 sur 6");
  });
});

describe("language choice", () => {
  it.each([
    [null, "it"],
    ["de", "de"],
    ["fr", "fr"],
    ["klingon", "it"],
    ["", "it"],
  ])("stored %j starts the pages in %j", (stored, lang) => {
    if (stored !== null) window.localStorage.setItem(LANGUAGE_STORAGE_KEY, stored);
    expect(readStoredLanguage()).toBe(lang);
  });

  it("setLanguage changes the texts once they are in, answers with them and stores the code as plain text", async () => {
    const { result } = renderHook(() => useTranslation(), { wrapper: I18nProvider });
    expect(result.current.t.walletguardUnlock).toBe("Sblocca");
    let chosen: Awaited<ReturnType<typeof loadLanguage>> | undefined;
    await act(async () => {
      chosen = await result.current.setLanguage("es");
    });
    expect(chosen?.walletguardUnlock).toBe("Desbloquear");
    expect(result.current.language).toBe("es");
    expect(result.current.t.walletguardUnlock).toBe("Desbloquear");
    expect(window.localStorage.getItem(LANGUAGE_STORAGE_KEY)).toBe("es");
  });

  it("the document's lang follows the language shown, from the stored one to each chosen one", async () => {
    window.localStorage.setItem(LANGUAGE_STORAGE_KEY, "fr");
    await loadLanguage("fr");
    document.documentElement.lang = "en";
    const { result } = renderHook(() => useTranslation(), { wrapper: I18nProvider });
    expect(document.documentElement.lang).toBe("fr");
    for (const code of ["de", "it", "es"] as Language[]) {
      await act(async () => {
        await result.current.setLanguage(code);
      });
      expect(document.documentElement.lang).toBe(code);
    }
  });

  it("outside the provider the context is Italian and setLanguage does nothing", async () => {
    const { result } = renderHook(() => useTranslation());
    expect(result.current.language).toBe("it");
    await act(async () => {
      await result.current.setLanguage("en");
    });
    expect(result.current.language).toBe("it");
    expect(window.localStorage.getItem(LANGUAGE_STORAGE_KEY)).toBeNull();
  });

  it.each(LANGUAGES.map((l) => l.code))("loads %s once, as the dictionary of that language", async (code) => {
    const first = await loadLanguage(code);
    expect(await loadLanguage(code)).toBe(first);
    expect(translatorOf(code)).toBe(first);
    expect(first.language).toBe(DICTIONARIES[code].language);
  });
});
