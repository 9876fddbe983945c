import { useEffect, useRef } from "react";
import { useTranslation } from "../../i18n";
import type { StepProps } from "./machine";
import { creationFailureKey } from "./creationFailure";

export function ConfirmStep({ state }: Pick<StepProps, "state">) {
  const { t } = useTranslation();
  const errorRef = useRef<HTMLDivElement>(null);
  // The confirm button was disabled while the creation ran, which took the focus away: it comes
  // back on the failure, the first thing to read, and Tab goes on to Back and Confirm.
  useEffect(() => {
    if (state.createError !== null) errorRef.current?.focus();
  }, [state.createError]);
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
        <div className="error-box" role="alert" tabIndex={-1} ref={errorRef} data-testid="usw-create-error">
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
