import { useTranslation } from "../../i18n";
import { IconCheck } from "../../components/Icons";
import { PassphrasePair } from "../PassphrasePair";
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
      <PassphrasePair
        passphrase={{
          id: "usw-pass",
          label: t.walletPassphrase,
          tip: t.userSetupTooltipPassphrase,
          autoFocus: true,
          value: passphrase,
          placeholder: t.userSetupMin8Chars,
          onChange: (value) => dispatch({ type: "passphrase", value }),
          reveal: "icon",
          shown: state.showPass,
          onShownChange: (value) => dispatch({ type: "showPass", value }),
        }}
        confirm={{
          id: "usw-confirm",
          label: t.walletConfirmPassphrase,
          tip: t.userSetupTooltipConfirmPassphrase,
          value: confirm,
          className: confirm ? (confirm === passphrase ? "ok" : "invalid") : "",
          onChange: (value) => dispatch({ type: "confirm", value }),
          onKeyDown: onEnter,
          reveal: "icon",
          shown: state.showConfirm,
          onShownChange: (value) => dispatch({ type: "showConfirm", value }),
        }}
      />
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
