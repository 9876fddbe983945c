import { useTranslation } from "../../i18n";
import { IconSpinner } from "../../components/Icons";
import { PassphraseField, useSecretValue } from "../../components/PassphraseField";
import type { WalletStepProps } from "./machine";
import { PROFILES } from "./SecurityStep";

export function RestoreStep({ state, dispatch, restore }: WalletStepProps & { restore: () => void }) {
  const { t } = useTranslation();
  const seedRef = useSecretValue<HTMLTextAreaElement>(state.restoreText);
  return (
    <div>
      <div className="field">
        <label htmlFor="wsm-restore" title={t.tooltipRestoreSeed}>
          {t.walletSeedPhrase}
        </label>
        <textarea
          id="wsm-restore"
          rows={3}
          ref={seedRef}
          placeholder={t.walletEnterSeed}
          onChange={(e) => dispatch({ type: "restoreText", value: e.target.value })}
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
