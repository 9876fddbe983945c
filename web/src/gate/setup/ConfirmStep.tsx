import { useTranslation } from "../../i18n";
import type { StepProps } from "./machine";
import { creationFailureKey } from "./creationFailure";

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
      {state.createError !== null && (
        <div className="error-box" role="alert" data-testid="usw-create-error">
          <strong>{t.userSetupCreateFailed}</strong>
          <p>{t[creationFailureKey(state.createError)]}</p>
          <p>{t.userSetupNoAccountMade}</p>
          <p className="muted mono">{state.createError}</p>
        </div>
      )}
      <p>{t.userSetupConfirmCreate}</p>
      <p className="muted">{t.userSetupDataEncrypted}</p>
    </div>
  );
}
