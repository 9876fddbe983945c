import { useEffect, useRef, useState } from "react";
import { LANGUAGES, useTranslation } from "../i18n";
import { IconCheck, IconGlobe } from "../components/Icons";

export function LanguageSelector() {
  const { language, setLanguage, t } = useTranslation();
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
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
      <button type="button" className="lang-button" onClick={() => setOpen((o) => !o)} title={t.tooltipLanguage} data-testid="language-selector">
        <IconGlobe />
        <span className="lang-label">{t.language}</span>
        <span aria-hidden="true">{current.flag}</span>
      </button>
      {open && (
        <ul className="lang-list" role="listbox">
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
                  setOpen(false);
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
