import { useTranslation } from "../../i18n";
import { IconCheck } from "../../components/Icons";
import { PassphraseField } from "../../components/PassphraseField";
import { passphraseChecks } from "../validation";
import type { EnterHandler, StepProps } from "./machine";

export function PassphraseStep({ state, dispatch, onEnter }: StepProps & { onEnter: EnterHandler }) {
  const { t } = useTranslation();
  const { passphrase, confirm } = state;
  const checks = passphraseChecks(passphrase);
  const rules = [
    [checks.length, t.userSetupRequirement8Chars],
    [checks.upper, t.userSetupUppercase],
    [checks.number, t.userSetupNumber],
    [checks.symbol, t.userSetupSymbol],
  ] as const;
  return (
    <div>
      <div className="field">
        <label htmlFor="usw-pass" title={t.userSetupTooltipPassphrase}>
          {t.walletPassphrase}
        </label>
        <PassphraseField
          id="usw-pass"
          autoFocus
          value={passphrase}
          placeholder={t.userSetupMin8Chars}
          onChange={(value) => dispatch({ type: "passphrase", value })}
          autoComplete="new-password"
          reveal="icon"
          shown={state.showPass}
          onShownChange={(value) => dispatch({ type: "showPass", value })}
        />
      </div>
      <div className="field">
        <label htmlFor="usw-confirm" title={t.userSetupTooltipConfirmPassphrase}>
          {t.walletConfirmPassphrase}
        </label>
        <PassphraseField
          id="usw-confirm"
          value={confirm}
          className={confirm ? (confirm === passphrase ? "ok" : "invalid") : ""}
          onChange={(value) => dispatch({ type: "confirm", value })}
          onKeyDown={onEnter}
          autoComplete="new-password"
          reveal="icon"
          shown={state.showConfirm}
          onShownChange={(value) => dispatch({ type: "showConfirm", value })}
        />
      </div>
      <ul className="checklist">
        {rules.map(([met, text], i) => (
          <li key={i} className={met ? "met" : ""} data-met={met}>
            <IconCheck /> {text}
          </li>
        ))}
      </ul>
    </div>
  );
}
