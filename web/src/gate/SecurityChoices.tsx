import { useTranslation } from "../i18n";
import type { SecurityProfile } from "../lib/types";

export interface SecurityChoice {
  id: SecurityProfile;
  label: string;
  desc: string;
  tip: string;
  // Extra class of the choice's card (the keystore wizard tints each level).
  className?: string;
}

/** The level cards of a wizard's security step: one selected at a time. */
export function SecurityChoices({ choices, selected, onSelect }: { choices: SecurityChoice[]; selected: SecurityProfile; onSelect: (id: SecurityProfile) => void }) {
  return (
    <div className="choices">
      {choices.map((c) => (
        <button
          key={c.id}
          type="button"
          className={`choice ${c.className ? `${c.className} ` : ""}${selected === c.id ? "selected" : ""}`}
          title={c.tip}
          onClick={() => onSelect(c.id)}
          data-profile={c.id}
        >
          <strong>{c.label}</strong>
          <span className="muted">{c.desc}</span>
        </button>
      ))}
    </div>
  );
}

/** The security level of a wizard: its label and the level cards. */
export function ProfileChoice(props: { choices: SecurityChoice[]; selected: SecurityProfile; onSelect: (id: SecurityProfile) => void }) {
  const { t } = useTranslation();
  return (
    <>
      <label className="field-label" title={t.tooltipSecurityStandard}>
        {t.walletSecurityLevel}
      </label>
      <SecurityChoices {...props} />
    </>
  );
}
