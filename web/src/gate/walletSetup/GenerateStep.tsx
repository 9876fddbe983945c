import { useTranslation } from "../../i18n";
import { IconSpinner } from "../../components/Icons";
import { WORD_COUNTS, type WalletStepProps } from "./machine";

export function GenerateStep({ state, dispatch, generate }: WalletStepProps & { generate: () => void }) {
  const { t } = useTranslation();
  return (
    <div>
      <label className="field-label" title={t.tooltipWordCount}>
        {t.walletWordCount}
      </label>
      <div className="segmented">
        {WORD_COUNTS.map((n) => (
          <button key={n} type="button" className={state.wordCount === n ? "selected" : ""} onClick={() => dispatch({ type: "wordCount", value: n })}>
            {n}
          </button>
        ))}
      </div>
      <p className="warn-text">{t.walletSeedWarning}</p>
      <button type="button" className="btn primary wide" disabled={state.busy} onClick={generate}>
        {state.busy ? <IconSpinner /> : null} {t.walletGenerateSeed}
      </button>
    </div>
  );
}
