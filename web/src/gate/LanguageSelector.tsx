import { useEffect, useRef, useState } from "react";
import { LANGUAGES, useTranslation } from "../i18n";
import { useMenuKeys } from "../lib/keys";
import { IconCheck, IconGlobe } from "../components/Icons";

export function LanguageSelector() {
  const { language, setLanguage, t } = useTranslation();
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const keys = useMenuKeys(open, setOpen, button, list);
  // The list's buttons go with it: the focus goes back to the button that opened it.
  const close = () => {
    setOpen(false);
    if (ref.current?.contains(document.activeElement)) button.current?.focus();
  };
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [open]);
  const current = LANGUAGES.find((l) => l.code === language) ?? LANGUAGES[0];
  return (
    <div className="lang-selector" ref={ref}>
      <button
        type="button"
        className="lang-button"
        ref={button}
        onClick={() => setOpen((o) => !o)}
        onKeyDown={keys.onOpenerKeyDown}
        title={t.tooltipLanguage}
        aria-haspopup="listbox"
        aria-expanded={open}
        data-testid="language-selector"
      >
        <IconGlobe />
        <span className="lang-label">{t.language}</span>
        <span aria-hidden="true">{current.flag}</span>
      </button>
      {open && (
        // Escape folds the list, not the wizard the selector sits beside.
        <ul className="lang-list" role="listbox" ref={list} onKeyDown={keys.onMenuKeyDown} onBlur={keys.onMenuBlur}>
          {LANGUAGES.map((l) => (
            <li key={l.code}>
              <button
                type="button"
                role="option"
                aria-selected={l.code === language}
                className={l.code === language ? "active" : ""}
                data-lang={l.code}
                onClick={() => {
                  setLanguage(l.code).catch(() => {});
                  close();
                }}
              >
                <span aria-hidden="true">{l.flag}</span> {l.name}
                {l.code === language && <IconCheck className="lang-tick" />}
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
