import { ModalDialog } from "../components/ModalDialog";
import { useState } from "react";
import { useTranslation } from "../i18n";
import { useSigner } from "../lib/hooks";
import { toast } from "../lib/toast";
import { thrownText } from "../lib/errors";
import { copyText } from "../components/clipboard";
import { openOutside } from "../components/ExternalLink";
import { DEVNET_FAUCET_URL } from "../lib/endpoints";
import type { SecurityProfile } from "../lib/types";
import type { DictKey } from "../i18n/it";
import { IconCheck, IconCopy, IconEye, IconEyeOff, IconKey, IconShield, IconSpinner, IconX } from "../components/Icons";
import { PassphraseField } from "../components/PassphraseField";
import { restoreRefusal, securityRefusal } from "./validation";
import { SecurityChoices } from "./SecurityChoices";

type Step = "choose" | "security" | "seed_generate" | "seed_backup" | "seed_restore" | "fund";

const HEADS: Record<Step, [DictKey, DictKey]> = {
  choose: ["walletMissingWallet", "walletNoWalletLoaded"],
  security: ["walletSecurityProfile", "walletEncryptionLevel"],
  seed_generate: ["walletGenerateSeed", "walletGenerateSecureSeed"],
  seed_backup: ["walletBackupSeedPhrase", "walletBackupSeedWarning"],
  seed_restore: ["walletRestoreWalletTitle", "walletRestoreWalletDesc"],
  fund: ["walletFundWalletTitle", "walletFundWalletDesc"],
};

const PROFILES: { id: SecurityProfile; label: DictKey; desc: DictKey; tip: DictKey; accent: string }[] = [
  { id: "standard", label: "walletSecurityStandardLabel", desc: "walletSecurityStandardDesc", tip: "tooltipSecurityStandard", accent: "cyan" },
  { id: "strong", label: "walletSecurityStrongLabel", desc: "walletSecurityStrongDesc", tip: "tooltipSecurityStrong", accent: "violet" },
  { id: "paranoid", label: "walletSecurityParanoidLabel", desc: "walletSecurityParanoidDesc", tip: "tooltipSecurityParanoid", accent: "red" },
];

const WORD_COUNTS = [12, 15, 18, 21, 24];

const BACK: Partial<Record<Step, Step>> = {
  security: "choose",
  seed_generate: "security",
  seed_backup: "seed_generate",
  seed_restore: "choose",
};

export function WalletSetupModal({ open, onClose, onReady }: { open: boolean; onClose: () => void; onReady?: () => void }) {
  const { t } = useTranslation();
  const signer = useSigner();
  const [step, setStep] = useState<Step>("choose");
  const [, setMode] = useState<"create" | "restore">("create");
  const [busy, setBusy] = useState(false);
  const [profile, setProfile] = useState<SecurityProfile>("standard");
  const [passphrase, setPassphrase] = useState("");
  const [confirm, setConfirm] = useState("");
  const [wordCount, setWordCount] = useState(12);
  const [words, setWords] = useState<string[]>([]);
  const [showWords, setShowWords] = useState(false);
  const [backupConfirmed, setBackupConfirmed] = useState(false);
  const [copied, setCopied] = useState(false);
  const [restoreText, setRestoreText] = useState("");
  const [fundConfirmed, setFundConfirmed] = useState(false);

  // The wizard can always be left (close button, Escape), except while a keystore is being made.
  const leave = () => {
    if (busy) return;
    setPassphrase("");
    setConfirm("");
    setWords([]);
    setRestoreText("");
    setStep("choose");
    onClose();
  };

  if (!open) return null;

  const errText = (e: unknown) => thrownText(e, t.commonError);
  const dropSecrets = () => {
    setPassphrase("");
    setConfirm("");
    setWords([]);
    setRestoreText("");
  };

  const onSecurityNext = () => {
    const refusal = securityRefusal(passphrase, confirm);
    if (refusal) toast.error(t[refusal]);
    else setStep("seed_generate");
  };

  const generate = async () => {
    setBusy(true);
    try {
      const reply = await signer.generateSeed(wordCount);
      if (reply?.mnemonic) {
        setWords(reply.mnemonic.split(" "));
        setShowWords(false);
        setBackupConfirmed(false);
        setStep("seed_backup");
      } else {
        toast.error(t.commonError);
      }
    } catch (e) {
      console.error("[WalletSetupModal] generateSeed error:", e);
      toast.error(errText(e));
    } finally {
      setBusy(false);
    }
  };

  const createWallet = async () => {
    setBusy(true);
    try {
      const reply = await signer.restoreFromSeed({ mnemonic: words.join(" "), passphrase, securityProfile: profile });
      if (reply?.pubkey) {
        toast.success(`${t.walletCreated}: ${reply.pubkey.slice(0, 8)}…`);
        dropSecrets();
        setStep("fund");
      } else {
        toast.error(t.commonError);
      }
    } catch (e) {
      console.error("[WalletSetupModal] createWallet error:", e);
      toast.error(errText(e));
    } finally {
      setBusy(false);
    }
  };

  const restore = async () => {
    const refusal = restoreRefusal(restoreText, passphrase);
    if (refusal) {
      toast.error(t[refusal]);
      return;
    }
    setBusy(true);
    try {
      const reply = await signer.restoreFromSeed({ mnemonic: restoreText.trim(), passphrase, securityProfile: profile });
      if (reply?.pubkey) {
        toast.success(`${t.walletRestored}: ${reply.pubkey.slice(0, 8)}…`);
        dropSecrets();
        setStep("fund");
      } else {
        toast.error(t.commonError);
      }
    } catch (e) {
      console.error("[WalletSetupModal] restoreWallet error:", e);
      toast.error(errText(e));
    } finally {
      setBusy(false);
    }
  };

  const done = () => {
    onClose();
    onReady?.();
  };

  const [title, line] = HEADS[step];
  const iconClass = step === "fund" ? "ok" : step === "seed_backup" || step === "seed_restore" ? "amber" : "red";

  return (
    <ModalDialog onEscape={busy ? null : leave}>
    <div className="veil veil-blur" data-testid="wallet-setup-modal" data-step={step}>
      <div className="card wizard-card" role="dialog" aria-modal="true" aria-labelledby="wsm-title" tabIndex={-1}>
        <div className="wizard-head">
          <div className={`wizard-head-icon ${iconClass}`}>{step === "fund" ? <IconCheck size={20} /> : <IconKey size={20} />}</div>
          <div className="wizard-head-text">
            <h2 id="wsm-title">{t[title]}</h2>
            <p className="muted">{t[line]}</p>
          </div>
          <button type="button" className="icon-button" aria-label={t.close} disabled={busy} onClick={leave} data-testid="wsm-close">
            <IconX />
          </button>
        </div>

        <div className="wizard-body">
          {step === "choose" && (
            <div className="options">
              <button
                type="button"
                className="option-row"
                onClick={() => {
                  setMode("create");
                  setStep("security");
                }}
              >
                <strong>{t.walletCreateNewWallet}</strong>
                <span className="muted">{t.walletGenerateKeypairBIP39}</span>
              </button>
              <button
                type="button"
                className="option-row"
                onClick={() => {
                  setMode("restore");
                  setStep("seed_restore");
                }}
              >
                <strong>{t.walletRestoreFromSeed}</strong>
                <span className="muted">{t.walletImportWallet}</span>
              </button>
            </div>
          )}

          {step === "security" && (
            <div>
              <label className="field-label" title={t.tooltipSecurityStandard}>
                {t.walletSecurityLevel}
              </label>
              <SecurityChoices
                choices={PROFILES.map((p) => ({ id: p.id, label: t[p.label], desc: t[p.desc], tip: t[p.tip], className: `accent-${p.accent}` }))}
                selected={profile}
                onSelect={setProfile}
              />
              <div className="field">
                <label htmlFor="wsm-pass" title={t.tooltipPassphrase}>
                  {t.walletPassphrase}
                </label>
                <PassphraseField id="wsm-pass" value={passphrase} placeholder={t.walletMin8Chars} onChange={setPassphrase} autoComplete="new-password" />
              </div>
              <div className="field">
                <label htmlFor="wsm-confirm" title={t.tooltipConfirmPassphrase}>
                  {t.walletConfirmPassphrase}
                </label>
                <PassphraseField id="wsm-confirm" value={confirm} onChange={setConfirm} autoComplete="new-password" />
              </div>
            </div>
          )}

          {step === "seed_generate" && (
            <div>
              <label className="field-label" title={t.tooltipWordCount}>
                {t.walletWordCount}
              </label>
              <div className="segmented">
                {WORD_COUNTS.map((n) => (
                  <button key={n} type="button" className={wordCount === n ? "selected" : ""} onClick={() => setWordCount(n)}>
                    {n}
                  </button>
                ))}
              </div>
              <p className="warn-text">{t.walletSeedWarning}</p>
              <button type="button" className="btn primary wide" disabled={busy} onClick={generate}>
                {busy ? <IconSpinner /> : null} {t.walletGenerateSeed}
              </button>
            </div>
          )}

          {step === "seed_backup" && (
            <div>
              <div className="seed-box">
                <div className="seed-box-head">
                  <strong>{t.walletSeedPhrase}</strong>
                  <div className="seed-actions">
                    <button type="button" className="icon-button" title={showWords ? t.tooltipHideSeed : t.tooltipShowSeed} onClick={() => setShowWords((s) => !s)} data-testid="wsm-toggle-seed">
                      {showWords ? <IconEyeOff /> : <IconEye />}
                    </button>
                    <button
                      type="button"
                      className="icon-button"
                      title={t.tooltipCopySeed}
                      onClick={async () => {
                        if (await copyText(words.join(" "))) {
                          setCopied(true);
                          setTimeout(() => setCopied(false), 2000);
                          toast.success(t.commonSuccess);
                        } else {
                          toast.error("Failed to copy");
                        }
                      }}
                    >
                      {copied ? <IconCheck /> : <IconCopy />}
                    </button>
                  </div>
                </div>
                <ol className={`seed-words ${showWords ? "" : "blurred"}`} data-testid="wsm-seed-words">
                  {words.map((w, i) => (
                    <li key={i}>
                      <span className="muted">{i + 1}.</span> <span className="seed-word">{w}</span>
                    </li>
                  ))}
                </ol>
                {!showWords && <p className="hint">{t.walletShowToReveal}</p>}
              </div>
              <label className="checkbox">
                <input type="checkbox" checked={backupConfirmed} onChange={(e) => setBackupConfirmed(e.target.checked)} />
                {t.walletSeedSavedSafe}
              </label>
              <button type="button" className="btn primary wide" disabled={!backupConfirmed || busy} onClick={createWallet}>
                {busy ? <IconSpinner /> : null} {t.walletCreateWallet}
              </button>
            </div>
          )}

          {step === "seed_restore" && (
            <div>
              <div className="field">
                <label htmlFor="wsm-restore" title={t.tooltipRestoreSeed}>
                  {t.walletSeedPhrase}
                </label>
                <textarea id="wsm-restore" rows={3} value={restoreText} placeholder={t.walletEnterSeed} onChange={(e) => setRestoreText(e.target.value)} />
              </div>
              <label className="field-label">{t.walletSecurityLevel}</label>
              <div className="segmented">
                {PROFILES.map((p) => (
                  <button key={p.id} type="button" className={profile === p.id ? "selected" : ""} onClick={() => setProfile(p.id)} data-profile={p.id}>
                    {t[p.label]}
                  </button>
                ))}
              </div>
              <div className="field">
                <PassphraseField ariaLabel={t.walletEncryptionPassphrase} value={passphrase} placeholder={t.walletEncryptionPassphrase} onChange={setPassphrase} autoComplete="new-password" />
              </div>
              <button type="button" className="btn primary wide" disabled={busy} onClick={restore}>
                {busy ? <IconSpinner /> : null} {t.walletRestoreFromSeed}
              </button>
            </div>
          )}

          {step === "fund" && (
            <div className="ready">
              <IconCheck size={40} className="ok-icon" />
              <h3>{t.walletReady}</h3>
              <p className="muted">{t.walletFaucetDesc}</p>
              <div className="info-box">
                <strong>{t.walletFundInstructionsTitle}</strong>
                <p>{t.walletFundStep1}</p>
                <p>{t.walletFundStep2}</p>
                <p>{t.walletFundStep3}</p>
              </div>
              <label className="checkbox">
                <input type="checkbox" checked={fundConfirmed} onChange={(e) => setFundConfirmed(e.target.checked)} />
                {t.walletFundConfirmed}
              </label>
              <div className="row-buttons">
                <button type="button" className="btn ghost" onClick={() => openOutside(DEVNET_FAUCET_URL)}>
                  <IconShield /> {t.walletSolanaFaucet}
                </button>
                <button type="button" className="btn primary" disabled={!fundConfirmed} onClick={done} data-testid="wsm-done">
                  {t.commonDone}
                </button>
              </div>
            </div>
          )}
        </div>

        {BACK[step] && (
          <div className="wizard-foot">
            <button type="button" className="btn ghost" disabled={busy} onClick={() => setStep(BACK[step] as Step)}>
              {t.commonBack}
            </button>
            {step === "security" && (
              <button type="button" className="btn primary" onClick={onSecurityNext}>
                {t.commonNext}
              </button>
            )}
          </div>
        )}
      </div>
    </div>
    </ModalDialog>
  );
}

