import { ModalDialog } from "../components/ModalDialog";
import { useEffect, useReducer, useRef, useState, type KeyboardEvent, type RefObject } from "react";
import { fill, useTranslation } from "../i18n";
import { useSingleFlight, useUser } from "../lib/hooks";
import { IconCheck, IconShield, IconSpinner, IconUser, IconX } from "../components/Icons";
import { buildCreateRequest } from "./validation";
import { thrownText } from "../lib/errors";
import { LAST_STEP, STEPS, initialSetup, setupReducer, stepValid, type SeedMode } from "./setup/machine";
import { ProfileStep } from "./setup/ProfileStep";
import { SeedStep } from "./setup/SeedStep";
import { PassphraseStep } from "./setup/PassphraseStep";
import { SecurityStep } from "./setup/SecurityStep";
import { ConfirmStep } from "./setup/ConfirmStep";
import { BackupStep, backupShowsPhrase } from "./setup/BackupStep";

const CONTROLS = "button:not(:disabled), input:not(:disabled), textarea:not(:disabled), select:not(:disabled)";

/** Where a step's focus starts: its marked control, else its first one, else the way on. */
function stepStart(card: HTMLElement): HTMLElement | null {
  const body = card.querySelector(".wizard-body");
  return (
    body?.querySelector<HTMLElement>("[data-autofocus]") ??
    body?.querySelector<HTMLElement>(CONTROLS) ??
    card.querySelector<HTMLElement>(".wizard-foot .btn.primary:not(:disabled)")
  );
}

export function UserSetupWizard({
  open,
  onClose,
  initialSeedMode = "generate",
  asScreen = false,
  companions,
}: {
  open: boolean;
  onClose: () => void;
  initialSeedMode?: SeedMode;
  /** The wizard is the whole screen (no account yet): nothing lies behind it for Escape to go back to. */
  asScreen?: boolean;
  /** Controls beside the wizard that Tab reaches too (the gate's language button). */
  companions?: RefObject<HTMLElement | null>[];
}) {
  const { t } = useTranslation();
  const { createUser, isCreating: createPending } = useUser();
  // Taken in the confirm's own event: the query's pending flag arrives a task later, and an Escape
  // or a second Enter pressed right after the confirm must already find the wizard busy.
  const creation = useSingleFlight();
  const isCreating = createPending || creation.running;
  const [state, dispatch] = useReducer(setupReducer, initialSeedMode, initialSetup);
  // The close cross on the backup step asks first: the phrase is never shown again.
  const [askClose, setAskClose] = useState(false);
  const card = useRef<HTMLDivElement>(null);
  const cross = useRef<HTMLButtonElement>(null);
  const { step } = state;

  // A new step starts on its first control: the step before may have taken the focused button
  // with it (Next became Confirm, Confirm became Done), and the backup step starts on its phrase.
  useEffect(() => {
    const el = card.current;
    if (!el || (step !== LAST_STEP && el.contains(document.activeElement))) return;
    stepStart(el)?.focus();
  }, [step]);
  const asked = useRef(false);
  useEffect(() => {
    if (askClose) card.current?.querySelector<HTMLElement>("[data-testid=usw-close-stay]")?.focus();
    else if (asked.current) cross.current?.focus();
    asked.current = askClose;
  }, [askClose]);

  if (!open) return null;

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
    setAskClose(false);
    dispatch({ type: "reset", seedMode: initialSeedMode });
    onClose();
  };
  const onCross = () => (step === LAST_STEP && backupShowsPhrase(state) ? setAskClose(true) : finish());
  // Escape leaves the wizard like the cross, except: while the account is being made, once it
  // exists (the backup step: its last button is the way out), and where the wizard is the screen.
  const onEscape = askClose ? () => setAskClose(false) : isCreating || step === LAST_STEP || asScreen ? null : finish;

  const stepLabels = [t.userSetupStepProfile, t.userSetupStepSeed, t.userSetupStepPassphrase, t.userSetupStepSecurity, t.userSetupStepConfirm, t.userSetupStepBackup];
  const parts = [
    <ProfileStep state={state} dispatch={dispatch} onEnter={onEnter} />,
    <SeedStep state={state} dispatch={dispatch} />,
    <PassphraseStep state={state} dispatch={dispatch} onEnter={onEnter} />,
    <SecurityStep state={state} dispatch={dispatch} />,
    <ConfirmStep state={state} />,
    <BackupStep state={state} dispatch={dispatch} />,
  ];

  return (
    <ModalDialog onEscape={onEscape} companions={companions}>
      <div className="veil" data-testid="user-setup-wizard">
        <div className="card wizard-card" role="dialog" aria-modal="true" aria-labelledby="usw-title" tabIndex={-1} ref={card}>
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
            <button type="button" className="icon-button" aria-label={t.close} onClick={onCross} disabled={isCreating} ref={cross} data-testid="usw-close">
              <IconX />
            </button>
          </div>
          <div className="progress">
            {stepLabels.map((label, i) => (
              <div key={i} className={`progress-seg ${i === step ? "current" : i < step ? "passed" : ""}`} title={label} />
            ))}
          </div>
          <div className="step-label">{stepLabels[step]}</div>

          {askClose ? (
            <div className="wizard-body" role="alertdialog" aria-labelledby="usw-ask-title" aria-describedby="usw-ask-text" data-testid="usw-close-ask">
              <div className="note-amber">
                <IconShield />
                <div>
                  <strong id="usw-ask-title">{t.userSetupCloseAskTitle}</strong>
                  <p id="usw-ask-text">{t.userSetupCloseAskText}</p>
                </div>
              </div>
              <div className="row-buttons">
                <button type="button" className="btn primary" onClick={() => setAskClose(false)} data-testid="usw-close-stay">
                  {t.userSetupCloseAskStay}
                </button>
                <button type="button" className="btn" onClick={finish} data-testid="usw-close-leave">
                  {t.userSetupCloseAskLeave}
                </button>
              </div>
            </div>
          ) : (
            <div className="wizard-body">{parts[step]}</div>
          )}

          {!askClose && (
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
              <button
                type="button"
                className="btn primary"
                disabled={isCreating}
                onClick={() => void creation.run(create)}
              >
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
          )}
        </div>
      </div>
    </ModalDialog>
  );
}
