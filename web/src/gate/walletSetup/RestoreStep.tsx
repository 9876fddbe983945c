import { useTranslation } from "../../i18n";
import { IconSpinner } from "../../components/Icons";
import { PassphraseField } from "../../components/PassphraseField";
import { SeedPhraseInput } from "../SeedBox";
import type { WalletStepProps } from "./machine";
import { PROFILES } from "./SecurityStep";

export function RestoreStep({ state, dispatch, restore }: WalletStepProps & { restore: () => void }) {
  const { t } = useTranslation();
  return (
    <div>
      <div className="field">
        <SeedPhraseInput
          id="wsm-restore"
          label={t.walletSeedPhrase}
          tip={t.tooltipRestoreSeed}
          rows={3}
          value={state.restoreText}
          placeholder={t.walletEnterSeed}
          onChange={(value) => dispatch({ type: "restoreText", value })}
        />
      </div>
      <label className="field-label">{t.walletSecurityLevel}</label>
      <div className="segmented">
        {PROFILES.map((p) => (
          <button
            key={p.id}
            type="button"
            className={state.profile === p.id ? "selected" : ""}
            onClick={() => dispatch({ type: "profile", value: p.id })}
            data-profile={p.id}
          >
            {t[p.label]}
          </button>
        ))}
      </div>
      <div className="field">
        <PassphraseField
          ariaLabel={t.walletEncryptionPassphrase}
          value={state.passphrase}
          placeholder={t.walletEncryptionPassphrase}
          onChange={(value) => dispatch({ type: "passphrase", value })}
          autoComplete="new-password"
        />
      </div>
      <button type="button" className="btn primary wide" disabled={state.busy} onClick={restore}>
        {state.busy ? <IconSpinner /> : null} {t.walletRestoreFromSeed}
      </button>
    </div>
  );
}
