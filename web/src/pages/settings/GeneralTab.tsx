import { LANGUAGES, fill, isLanguage, useTranslation } from "../../i18n";
import { toast } from "../../lib/toast";
import type { SettingsPageModel } from "./useSettingsPage";

export function GeneralTab({ page }: { page: SettingsPageModel }) {
  const { t, language, setLanguage } = useTranslation();
  const { state, dispatch, identity } = page;
  return (
    <section className="card">
      <h2>{t.settingsGeneralTitle}</h2>
      <div className="field">
        <label htmlFor="st-app">App Name</label>
        <input id="st-app" disabled value={identity.name} />
      </div>
      <div className="field">
        <label htmlFor="st-version">{t.settingsVersion}</label>
        <input id="st-version" disabled value={identity.version} />
      </div>
      <div className="field">
        <label htmlFor="st-theme">{t.settingsTheme}</label>
        <select
          id="st-theme"
          value={state.theme}
          onChange={(e) => {
            dispatch({ type: "theme", value: e.target.value });
            toast.success(t.settingsThemeUpdated);
          }}
        >
          <option value="dark">Dark</option>
          <option value="light">Light</option>
        </select>
      </div>
      <div className="field">
        <label htmlFor="st-lang">{t.language}</label>
        <select
          id="st-lang"
          value={language}
          onChange={(e) => {
            if (isLanguage(e.target.value)) {
              // The confirmation is in the language just chosen, once its texts are in.
              setLanguage(e.target.value).then(
                (chosen) => toast.success(chosen.settingsLanguageUpdated),
                () => {},
              );
            }
          }}
          data-testid="settings-language"
        >
          {LANGUAGES.map((l) => (
            <option key={l.code} value={l.code}>
              {l.flag} {l.name}
            </option>
          ))}
        </select>
      </div>
      <div className="field">
        <label htmlFor="st-autolock">{t.settingsAutoLock}</label>
        <input
          id="st-autolock"
          type="text"
          inputMode="numeric"
          value={state.autoLockText}
          onChange={(e) => dispatch({ type: "autoLockText", value: e.target.value })}
          onBlur={page.onAutoLockLeft}
          onKeyDown={(e) => {
            if (e.key === "Enter") (e.target as HTMLInputElement).blur();
          }}
          data-testid="settings-autolock"
        />
        <p className="hint">{fill(t.settingsAutoLockHint, { n: state.autoLock })}</p>
      </div>
    </section>
  );
}
