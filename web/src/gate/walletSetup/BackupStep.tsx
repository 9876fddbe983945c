import { useTranslation } from "../../i18n";
import { toast } from "../../lib/toast";
import { copyText } from "../../components/clipboard";
import { IconCheck, IconCopy, IconEye, IconEyeOff, IconSpinner } from "../../components/Icons";
import type { WalletStepProps } from "./machine";
import { SeedBox } from "../SeedBox";

export function BackupStep({ state, dispatch, create }: WalletStepProps & { create: () => void }) {
  const { t } = useTranslation();
  const { words, showWords } = state;
  const copy = async () => {
    if (await copyText(words.join(" "))) {
      dispatch({ type: "copied", value: true });
      setTimeout(() => dispatch({ type: "copied", value: false }), 2000);
      toast.success(t.commonSuccess);
    } else {
      toast.error("Failed to copy");
    }
  };
  return (
    <div>
      <SeedBox
        title={t.walletSeedPhrase}
        words={words}
        shown={showWords}
        hidden="blur"
        testId="wsm-seed-words"
        actions={
          <>
            <button
              type="button"
              className="icon-button"
              title={showWords ? t.tooltipHideSeed : t.tooltipShowSeed}
              onClick={() => dispatch({ type: "toggleWords" })}
              data-testid="wsm-toggle-seed"
            >
              {showWords ? <IconEyeOff /> : <IconEye />}
            </button>
            <button type="button" className="icon-button" title={t.tooltipCopySeed} onClick={copy}>
              {state.copied ? <IconCheck /> : <IconCopy />}
            </button>
          </>
        }
      >
        {!showWords && <p className="hint">{t.walletShowToReveal}</p>}
      </SeedBox>
      <label className="checkbox">
        <input type="checkbox" checked={state.backupConfirmed} onChange={(e) => dispatch({ type: "backupConfirmed", value: e.target.checked })} />
        {t.walletSeedSavedSafe}
      </label>
      <button type="button" className="btn primary wide" disabled={!state.backupConfirmed || state.busy} onClick={create}>
        {state.busy ? <IconSpinner /> : null} {t.walletCreateWallet}
      </button>
    </div>
  );
}
