import { useTranslation } from "../../i18n";
import { IconShield } from "../../components/Icons";
import type { SecurityProfile } from "../../lib/types";
import type { StepProps } from "./machine";
import { ProfileChoice } from "../SecurityChoices";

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
      <ProfileChoice
        choices={PROFILES.map((p) => ({ id: p.id, label: p.label, desc: t[p.desc], tip: t[p.tip] }))}
        selected={state.profile}
        onSelect={(value) => dispatch({ type: "profile", value })}
      />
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
