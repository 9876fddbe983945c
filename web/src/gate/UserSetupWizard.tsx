import { ModalDialog } from "../components/ModalDialog";
import { useState, type KeyboardEvent } from "react";
import { fill, useTranslation } from "../i18n";
import { useUser } from "../lib/hooks";
import { toast } from "../lib/toast";
import { copyText } from "../components/clipboard";
import { saveTextFile } from "../lib/download";
import type { SecurityProfile } from "../lib/types";
import { IconCheck, IconCopy, IconDownload, IconEye, IconEyeOff, IconShield, IconSpinner, IconUser, IconX } from "../components/Icons";
import { buildCreateRequest, countWords, displayNameValid, passphraseChecks, passphraseStepValid } from "./validation";

const STEPS = 6;

const PROFILES: { id: SecurityProfile; label: string; desc: "userSetupSecurityStandardDesc" | "userSetupSecurityStrongDesc" | "userSetupSecurityParanoidDesc"; tip: "userSetupTooltipSecurityStandard" | "userSetupTooltipSecurityStrong" | "userSetupTooltipSecurityParanoid" }[] = [
  { id: "standard", label: "Standard", desc: "userSetupSecurityStandardDesc", tip: "userSetupTooltipSecurityStandard" },
  { id: "strong", label: "Strong", desc: "userSetupSecurityStrongDesc", tip: "userSetupTooltipSecurityStrong" },
  { id: "paranoid", label: "Paranoid", desc: "userSetupSecurityParanoidDesc", tip: "userSetupTooltipSecurityParanoid" },
];

export function UserSetupWizard({
  open,
  onClose,
  initialSeedMode = "generate",
}: {
  open: boolean;
  onClose: () => void;
  initialSeedMode?: "generate" | "restore";
}) {
  const { t } = useTranslation();
  const { createUser, isCreating } = useUser();
  const [step, setStep] = useState(0);
  const [displayName, setDisplayName] = useState("");
  const [seedMode, setSeedMode] = useState<"generate" | "restore">(initialSeedMode);
  const [saving, setSaving] = useState(false);
  const [seedText, setSeedText] = useState("");
  const [returnedSeed, setReturnedSeed] = useState<string | null>(null);
  const [backupConfirmed, setBackupConfirmed] = useState(false);
  const [showSeed, setShowSeed] = useState(false);
  const [passphrase, setPassphrase] = useState("");
  const [confirm, setConfirm] = useState("");
  const [showPass, setShowPass] = useState(false);
  const [showConfirm, setShowConfirm] = useState(false);
  const [profile, setProfile] = useState<SecurityProfile>("standard");
  const [, setError] = useState<string | null>(null);

  const reset = () => {
    setStep(0);
    setDisplayName("");
    setSeedMode(initialSeedMode);
    setSeedText("");
    setReturnedSeed(null);
    setBackupConfirmed(false);
    setShowSeed(false);
    setPassphrase("");
    setConfirm("");
    setShowPass(false);
    setShowConfirm(false);
    setProfile("standard");
    setError(null);
  };

  if (!open) return null;

  const valid = (n: number) => {
    if (n === 0) return displayNameValid(displayName);
    if (n === 2) return passphraseStepValid(passphrase, confirm);
    return true;
  };
  const next = () => {
    if (step < 5 && valid(step)) setStep(step + 1);
  };
  const onEnter = (e: KeyboardEvent) => {
    if (e.key === "Enter") {
      e.preventDefault();
      next();
    }
  };

  const create = async () => {
    setError(null);
    const req = buildCreateRequest({ displayName, passphrase, seedMode, seedText, securityProfile: profile });
    try {
      const reply = await createUser(req);
      setReturnedSeed(reply?.seedPhrase ?? null);
      // The passphrase is not needed any more; do not keep it in the page.
      setPassphrase("");
      setConfirm("");
      setStep(5);
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
      setStep(3);
    }
  };

  const finish = () => {
    reset();
    onClose();
  };

  const checks = passphraseChecks(passphrase);
  const words = countWords(seedText);
  const stepLabels = [t.userSetupStepProfile, t.userSetupStepSeed, t.userSetupStepPassphrase, t.userSetupStepSecurity, t.userSetupStepConfirm, t.userSetupStepBackup];
  // The backup box shows a phrase whenever the back end generated one (also in restore mode
  // with an empty text), so that a generated phrase is never lost unseen.
  const showBackup = !!returnedSeed && (seedMode === "generate" || !seedText.trim());
  const seedWords = returnedSeed ? returnedSeed.trim().split(/\s+/) : [];

  // Escape closes like the close button, except while the account is being made.
  const escape = isCreating
    ? null
    : () => {
        reset();
        onClose();
      };
  return (
    <ModalDialog onEscape={escape}>
    <div className="veil" data-testid="user-setup-wizard">
      <div className="card wizard-card" role="dialog" aria-modal="true" aria-labelledby="usw-title" tabIndex={-1}>
        <div className="wizard-head">
          <div className="wizard-head-icon">
            <IconUser size={20} />
          </div>
          <div className="wizard-head-text">
            <h2 id="usw-title">{t.userSetupTitle}</h2>
            <p className="muted" data-testid="usw-step">{fill(t.userSetupStepXOfY, { current: step + 1, total: STEPS })}</p>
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

        <div className="wizard-body">
          {step === 0 && (
            <div className="field">
              <label htmlFor="usw-name" title={t.userSetupMin2Chars}>
                {t.userSetupDisplayName}
              </label>
              <input
                id="usw-name"
                autoFocus
                value={displayName}
                placeholder={`es. ${t.userSetupDisplayNamePlaceholder}`}
                className={displayName && !displayNameValid(displayName) ? "invalid" : ""}
                onChange={(e) => setDisplayName(e.target.value)}
                onKeyDown={onEnter}
              />
              <p className="hint">{t.userSetupMin2Chars}</p>
            </div>
          )}

          {step === 1 && (
            <div>
              <div className="segmented">
                <button type="button" className={seedMode === "generate" ? "selected" : ""} onClick={() => setSeedMode("generate")}>
                  {t.userSetupGenerate}
                </button>
                <button type="button" className={seedMode === "restore" ? "selected" : ""} onClick={() => setSeedMode("restore")}>
                  {t.userSetupRestore}
                </button>
              </div>
              {seedMode === "generate" ? (
                <div className="info-box">
                  <p>{t.userSetupSeedWillBeGenerated}</p>
                  <p className="muted">{t.userSetupSeedExportLater}</p>
                </div>
              ) : (
                <div className="field">
                  <label htmlFor="usw-seed" title={t.userSetupTooltipSeedRestore}>
                    {t.userSetupSeedPhraseLabel}
                  </label>
                  <textarea
                    id="usw-seed"
                    rows={4}
                    value={seedText}
                    placeholder={t.userSetupSeedPhrasePlaceholder}
                    className={seedText && words < 12 ? "warn" : ""}
                    onChange={(e) => setSeedText(e.target.value)}
                  />
                  <p className="hint">{words > 0 ? `${words} ${t.userSetupWordCount}` : t.userSetupPasteWords}</p>
                </div>
              )}
            </div>
          )}

          {step === 2 && (
            <div>
              <div className="field">
                <label htmlFor="usw-pass" title={t.userSetupTooltipPassphrase}>
                  {t.walletPassphrase}
                </label>
                <div className="input-with-button">
                  <input
                    id="usw-pass"
                    autoFocus
                    type={showPass ? "text" : "password"}
                    value={passphrase}
                    placeholder={t.userSetupMin8Chars}
                    onChange={(e) => setPassphrase(e.target.value)}
                    autoComplete="new-password"
                  />
                  <button type="button" className="icon-button" title={showPass ? t.tooltipHidePassword : t.tooltipShowPassword} onClick={() => setShowPass((s) => !s)}>
                    {showPass ? <IconEyeOff /> : <IconEye />}
                  </button>
                </div>
              </div>
              <div className="field">
                <label htmlFor="usw-confirm" title={t.userSetupTooltipConfirmPassphrase}>
                  {t.walletConfirmPassphrase}
                </label>
                <div className="input-with-button">
                  <input
                    id="usw-confirm"
                    type={showConfirm ? "text" : "password"}
                    value={confirm}
                    className={confirm ? (confirm === passphrase ? "ok" : "invalid") : ""}
                    onChange={(e) => setConfirm(e.target.value)}
                    onKeyDown={onEnter}
                    autoComplete="new-password"
                  />
                  <button type="button" className="icon-button" title={showConfirm ? t.tooltipHidePassword : t.tooltipShowPassword} onClick={() => setShowConfirm((s) => !s)}>
                    {showConfirm ? <IconEyeOff /> : <IconEye />}
                  </button>
                </div>
              </div>
              <ul className="checklist">
                <li className={checks.length ? "met" : ""} data-met={checks.length}>
                  <IconCheck /> {t.userSetupRequirement8Chars}
                </li>
                <li className={checks.upper ? "met" : ""} data-met={checks.upper}>
                  <IconCheck /> {t.userSetupUppercase}
                </li>
                <li className={checks.number ? "met" : ""} data-met={checks.number}>
                  <IconCheck /> {t.userSetupNumber}
                </li>
                <li className={checks.symbol ? "met" : ""} data-met={checks.symbol}>
                  <IconCheck /> {t.userSetupSymbol}
                </li>
              </ul>
            </div>
          )}

          {step === 3 && (
            <div>
              <label className="field-label" title={t.tooltipSecurityStandard}>
                {t.walletSecurityLevel}
              </label>
              <div className="choices">
                {PROFILES.map((p) => (
                  <button key={p.id} type="button" className={`choice ${profile === p.id ? "selected" : ""}`} title={t[p.tip]} onClick={() => setProfile(p.id)} data-profile={p.id}>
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
          )}

          {step === 4 && (
            <div>
              <dl className="summary">
                <div>
                  <dt>{t.commonName}</dt>
                  <dd data-testid="usw-summary-name">{displayName}</dd>
                </div>
                <div>
                  <dt>{t.userSetupStepSeed}</dt>
                  <dd>{seedMode === "generate" ? t.userSetupGeneratedNew : t.userSetupRestored}</dd>
                </div>
                <div>
                  <dt>{t.userSetupStepSecurity}</dt>
                  <dd>{profile.toUpperCase()}</dd>
                </div>
              </dl>
              <p>{t.userSetupConfirmCreate}</p>
              <p className="muted">{t.userSetupDataEncrypted}</p>
            </div>
          )}

          {step === 5 &&
            (showBackup ? (
              <div>
                <div className="seed-box">
                  <div className="seed-box-head">
                    <strong>{t.userSetupSeedPhrase}</strong>
                    <div className="seed-actions">
                      <button
                        type="button"
                        className="icon-button"
                        title={t.userSetupCopySeed}
                        onClick={async () => {
                          if (await copyText(seedWords.join(" "))) toast.success(t.commonSuccess);
                          else toast.error("Failed to copy");
                        }}
                      >
                        <IconCopy />
                      </button>
                      <button
                        type="button"
                        className="icon-button"
                        title={t.userSetupDownloadSeed}
                        disabled={saving}
                        data-testid="usw-download-seed"
                        onClick={async () => {
                          setSaving(true);
                          try {
                            const saved = await saveTextFile("quorvel-dravik-seed-backup.txt", seedWords.join(" "));
                            if (saved.ok) toast.success(`${t.commonSuccess}: ${fill(t.userSetupDownloadSaved, { path: saved.path })}`);
                            else toast.error(fill(t.userSetupDownloadFailed, { reason: saved.error ?? t.commonError }));
                          } finally {
                            setSaving(false);
                          }
                        }}
                      >
                        <IconDownload />
                      </button>
                      <button type="button" className="icon-button" title={showSeed ? t.userSetupHideSeed : t.userSetupShowSeed} onClick={() => setShowSeed((s) => !s)} data-testid="usw-toggle-seed">
                        {showSeed ? <IconEyeOff /> : <IconEye />}
                      </button>
                    </div>
                  </div>
                  <ol className="seed-words" data-testid="usw-seed-words">
                    {seedWords.map((w, i) => (
                      <li key={i}>
                        <span className="muted">{i + 1}.</span> <span className="seed-word">{showSeed ? w : "••••••••"}</span>
                      </li>
                    ))}
                  </ol>
                </div>
                <label className="checkbox">
                  <input type="checkbox" checked={backupConfirmed} onChange={(e) => setBackupConfirmed(e.target.checked)} />
                  I have saved the seed phrase in a safe and understandable place
                </label>
              </div>
            ) : (
              <div className="ready">
                <IconCheck size={40} className="ok-icon" />
                <h3>{t.userSetupAccountReady}</h3>
                <p className="muted">{t.userSetupReadyDesc}</p>
                <label className="checkbox">
                  <input type="checkbox" checked={backupConfirmed} onChange={(e) => setBackupConfirmed(e.target.checked)} />
                  {t.userSetupRestoreConfirmed}
                </label>
              </div>
            ))}
        </div>

        <div className="wizard-foot">
          <button type="button" className="btn ghost" disabled={step === 0 || step === 5 || isCreating} onClick={() => setStep(step - 1)}>
            {t.commonBack}
          </button>
          {step <= 3 && (
            <button type="button" className="btn primary" disabled={!valid(step)} onClick={next}>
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
          {step === 5 && (
            <button type="button" className="btn primary" disabled={!backupConfirmed} onClick={finish} data-testid="usw-finish">
              {backupConfirmed ? (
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
