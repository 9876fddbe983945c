import { ModalDialog } from "../components/ModalDialog";
import { useReducer, type KeyboardEvent } from "react";
import { fill, useTranslation } from "../i18n";
import { useUser } from "../lib/hooks";
import { IconCheck, IconShield, IconSpinner, IconUser, IconX } from "../components/Icons";
import { buildCreateRequest } from "./validation";
import { thrownText } from "../lib/errors";
import { LAST_STEP, STEPS, initialSetup, setupReducer, stepValid, type SeedMode } from "./setup/machine";
import { ProfileStep } from "./setup/ProfileStep";
import { SeedStep } from "./setup/SeedStep";
import { PassphraseStep } from "./setup/PassphraseStep";
import { SecurityStep } from "./setup/SecurityStep";
import { ConfirmStep } from "./setup/ConfirmStep";
import { BackupStep } from "./setup/BackupStep";

export function UserSetupWizard({
  open,
  onClose,
  initialSeedMode = "generate",
}: {
  open: boolean;
  onClose: () => void;
  initialSeedMode?: SeedMode;
}) {
  const { t } = useTranslation();
  const { createUser, isCreating } = useUser();
  const [state, dispatch] = useReducer(setupReducer, initialSeedMode, initialSetup);

  if (!open) return null;

  const { step } = state;
  const valid = stepValid(state);
  const onEnter = (e: KeyboardEvent) => {
    if (e.key === "Enter") {
      e.preventDefault();
      dispatch({ type: "next" });
    }
  };

  const create = async () => {
    const req = buildCreateRequest({
      displayName: state.displayName,
      passphrase: state.passphrase,
      seedMode: state.seedMode,
      seedText: state.seedText,
      securityProfile: state.profile,
    });
    dispatch({ type: "createStarted" });
    try {
      const reply = await createUser(req);
      dispatch({ type: "created", seedPhrase: reply?.seedPhrase ?? null });
    } catch (e) {
      // The toast goes by; the confirm step keeps saying what failed.
      dispatch({ type: "createFailed", error: thrownText(e, t.commonError) });
    }
  };

  const finish = () => {
    dispatch({ type: "reset", seedMode: initialSeedMode });
    onClose();
  };

  const stepLabels = [t.userSetupStepProfile, t.userSetupStepSeed, t.userSetupStepPassphrase, t.userSetupStepSecurity, t.userSetupStepConfirm, t.userSetupStepBackup];
  const parts = [
    <ProfileStep state={state} dispatch={dispatch} onEnter={onEnter} />,
    <SeedStep state={state} dispatch={dispatch} />,
    <PassphraseStep state={state} dispatch={dispatch} onEnter={onEnter} />,
    <SecurityStep state={state} dispatch={dispatch} />,
    <ConfirmStep state={state} />,
    <BackupStep state={state} dispatch={dispatch} />,
  ];

  // Escape closes like the close button, except while the account is being made.
  return (
    <ModalDialog onEscape={isCreating ? null : finish}>
      <div className="veil" data-testid="user-setup-wizard">
        <div className="card wizard-card" role="dialog" aria-modal="true" aria-labelledby="usw-title" tabIndex={-1}>
          <div className="wizard-head">
            <div className="wizard-head-icon">
              <IconUser size={20} />
            </div>
            <div className="wizard-head-text">
              <h2 id="usw-title">{t.userSetupTitle}</h2>
              <p className="muted" data-testid="usw-step">
                {fill(t.userSetupStepXOfY, { current: step + 1, total: STEPS })}
              </p>
            </div>
            <button type="button" className="icon-button" aria-label={t.close} onClick={finish}>
              <IconX />
            </button>
          </div>
          <div className="progress">
            {stepLabels.map((label, i) => (
              <div key={i} className={`progress-seg ${i === step ? "current" : i < step ? "passed" : ""}`} title={label} />
            ))}
          </div>
          <div className="step-label">{stepLabels[step]}</div>

          <div className="wizard-body">{parts[step]}</div>

          <div className="wizard-foot">
            <button type="button" className="btn ghost" disabled={step === 0 || step === LAST_STEP || isCreating} onClick={() => dispatch({ type: "back" })}>
              {t.commonBack}
            </button>
            {step < 4 && (
              <button type="button" className="btn primary" disabled={!valid} onClick={() => dispatch({ type: "next" })}>
                {t.commonNext}
              </button>
            )}
            {step === 4 && (
              <button type="button" className="btn primary" disabled={isCreating} onClick={create}>
                {isCreating ? (
                  <>
                    <IconSpinner /> {t.commonCreating}...
                  </>
                ) : (
                  <>
                    <IconCheck /> {t.commonConfirm}
                  </>
                )}
              </button>
            )}
            {step === LAST_STEP && (
              <button type="button" className="btn primary" disabled={!state.backupConfirmed} onClick={finish} data-testid="usw-finish">
                {state.backupConfirmed ? (
                  t.commonDone
                ) : (
                  <>
                    <IconShield /> {t.userSetupConfirmBackup}
                  </>
                )}
              </button>
            )}
          </div>
        </div>
      </div>
    </ModalDialog>
  );
}
