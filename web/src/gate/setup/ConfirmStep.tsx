import { useTranslation } from "../../i18n";
import type { StepProps } from "./machine";

export function ConfirmStep({ state }: Pick<StepProps, "state">) {
  const { t } = useTranslation();
  return (
    <div>
      <dl className="summary">
        <div>
          <dt>{t.commonName}</dt>
          <dd data-testid="usw-summary-name">{state.displayName}</dd>
        </div>
        <div>
          <dt>{t.userSetupStepSeed}</dt>
          <dd>{state.seedMode === "generate" ? t.userSetupGeneratedNew : t.userSetupRestored}</dd>
        </div>
        <div>
          <dt>{t.userSetupStepSecurity}</dt>
          <dd>{state.profile.toUpperCase()}</dd>
        </div>
      </dl>
      <p>{t.userSetupConfirmCreate}</p>
      <p className="muted">{t.userSetupDataEncrypted}</p>
    </div>
  );
}
