import { useTranslation } from "../../i18n";
import { SeedPhraseInput } from "../SeedBox";
import { countWords } from "../validation";
import type { StepProps } from "./machine";

export function SeedStep({ state, dispatch }: StepProps) {
  const { t } = useTranslation();
  const { seedMode, seedText } = state;
  const words = countWords(seedText);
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
          <SeedPhraseInput
            id="usw-seed"
            label={t.userSetupSeedPhraseLabel}
            tip={t.userSetupTooltipSeedRestore}
            rows={4}
            value={seedText}
            placeholder={t.userSetupSeedPhrasePlaceholder}
            className={seedText && words < 12 ? "warn" : ""}
            onChange={(value) => dispatch({ type: "seedText", value })}
          />
          <p className="hint">{words > 0 ? `${words} ${t.userSetupWordCount}` : t.userSetupPasteWords}</p>
        </div>
      )}
    </div>
  );
}
