import { useTranslation } from "../../i18n";
import { IconShield } from "../../components/Icons";
import type { SecurityProfile } from "../../lib/types";
import type { StepProps } from "./machine";

type ProfileDesc = "userSetupSecurityStandardDesc" | "userSetupSecurityStrongDesc" | "userSetupSecurityParanoidDesc";
type ProfileTip = "userSetupTooltipSecurityStandard" | "userSetupTooltipSecurityStrong" | "userSetupTooltipSecurityParanoid";

// The labels are the same words in every language.
const PROFILES: { id: SecurityProfile; label: string; desc: ProfileDesc; tip: ProfileTip }[] = [
  { id: "standard", label: "Standard", desc: "userSetupSecurityStandardDesc", tip: "userSetupTooltipSecurityStandard" },
  { id: "strong", label: "Strong", desc: "userSetupSecurityStrongDesc", tip: "userSetupTooltipSecurityStrong" },
  { id: "paranoid", label: "Paranoid", desc: "userSetupSecurityParanoidDesc", tip: "userSetupTooltipSecurityParanoid" },
];

export function SecurityStep({ state, dispatch }: StepProps) {
  const { t } = useTranslation();
  return (
    <div>
      <label className="field-label" title={t.tooltipSecurityStandard}>
        {t.walletSecurityLevel}
      </label>
      <div className="choices">
        {PROFILES.map((p) => (
          <button
            key={p.id}
            type="button"
            className={`choice ${state.profile === p.id ? "selected" : ""}`}
            title={t[p.tip]}
            onClick={() => dispatch({ type: "profile", value: p.id })}
            data-profile={p.id}
          >
            <strong>{p.label}</strong>
            <span className="muted">{t[p.desc]}</span>
          </button>
        ))}
      </div>
      <div className="note-amber">
        <IconShield />
        <div>
          <strong>{t.userSetupSecurityNote}</strong>
          <p>{t.userSetupAutoLock}</p>
        </div>
      </div>
    </div>
  );
}
