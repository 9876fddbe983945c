import { useTranslation } from "../../i18n";
import { useSecretValue } from "../../components/PassphraseField";
import { countWords } from "../validation";
import type { StepProps } from "./machine";

export function SeedStep({ state, dispatch }: StepProps) {
  const { t } = useTranslation();
  const { seedMode, seedText } = state;
  const words = countWords(seedText);
  const seedRef = useSecretValue<HTMLTextAreaElement>(seedText);
  return (
    <div>
      <div className="segmented">
        <button type="button" className={seedMode === "generate" ? "selected" : ""} onClick={() => dispatch({ type: "seedMode", value: "generate" })}>
          {t.userSetupGenerate}
        </button>
        <button type="button" className={seedMode === "restore" ? "selected" : ""} onClick={() => dispatch({ type: "seedMode", value: "restore" })}>
          {t.userSetupRestore}
        </button>
      </div>
      {seedMode === "generate" ? (
        <div className="info-box">
          <p>{t.userSetupSeedWillBeGenerated}</p>
          <p className="muted">{t.userSetupSeedExportLater}</p>
        </div>
      ) : (
        <div className="field">
          <label htmlFor="usw-seed" title={t.userSetupTooltipSeedRestore}>
            {t.userSetupSeedPhraseLabel}
          </label>
          <textarea
            id="usw-seed"
            rows={4}
            ref={seedRef}
            placeholder={t.userSetupSeedPhrasePlaceholder}
            className={seedText && words < 12 ? "warn" : ""}
            onChange={(e) => dispatch({ type: "seedText", value: e.target.value })}
          />
          <p className="hint">{words > 0 ? `${words} ${t.userSetupWordCount}` : t.userSetupPasteWords}</p>
        </div>
      )}
    </div>
  );
}
