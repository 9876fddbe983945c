import { useTranslation } from "../../i18n";
import type { DictKey } from "../../i18n/it";
import type { SecurityProfile } from "../../lib/types";
import { PassphrasePair } from "../PassphrasePair";
import { ProfileChoice } from "../SecurityChoices";
import type { WalletStepProps } from "./machine";

export const PROFILES: { id: SecurityProfile; label: DictKey; desc: DictKey; tip: DictKey; accent: string }[] = [
  { id: "standard", label: "walletSecurityStandardLabel", desc: "walletSecurityStandardDesc", tip: "tooltipSecurityStandard", accent: "cyan" },
  { id: "strong", label: "walletSecurityStrongLabel", desc: "walletSecurityStrongDesc", tip: "tooltipSecurityStrong", accent: "violet" },
  { id: "paranoid", label: "walletSecurityParanoidLabel", desc: "walletSecurityParanoidDesc", tip: "tooltipSecurityParanoid", accent: "red" },
];

export function SecurityStep({ state, dispatch }: WalletStepProps) {
  const { t } = useTranslation();
  return (
    <div>
      <ProfileChoice
        choices={PROFILES.map((p) => ({ id: p.id, label: t[p.label], desc: t[p.desc], tip: t[p.tip], className: `accent-${p.accent}` }))}
        selected={state.profile}
        onSelect={(value) => dispatch({ type: "profile", value })}
      />
      <PassphrasePair
        passphrase={{
          id: "wsm-pass",
          label: t.walletPassphrase,
          tip: t.tooltipPassphrase,
          value: state.passphrase,
          placeholder: t.walletMin8Chars,
          onChange: (value) => dispatch({ type: "passphrase", value }),
        }}
        confirm={{
          id: "wsm-confirm",
          label: t.walletConfirmPassphrase,
          tip: t.tooltipConfirmPassphrase,
          value: state.confirm,
          onChange: (value) => dispatch({ type: "confirm", value }),
        }}
      />
    </div>
  );
}
