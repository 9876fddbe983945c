import { ModalDialog } from "../components/ModalDialog";
import { useReducer } from "react";
import { useTranslation } from "../i18n";
import { useSigner, useSingleFlight } from "../lib/hooks";
import { toast } from "../lib/toast";
import { thrownText } from "../lib/errors";
import type { DictKey } from "../i18n/it";
import { IconCheck, IconKey, IconX } from "../components/Icons";
import { restoreRefusal, securityRefusal } from "./validation";
import { BACK, initialWalletSetup, walletSetupReducer, type WalletStep } from "./walletSetup/machine";
import { ChooseStep } from "./walletSetup/ChooseStep";
import { SecurityStep } from "./walletSetup/SecurityStep";
import { GenerateStep } from "./walletSetup/GenerateStep";
import { BackupStep } from "./walletSetup/BackupStep";
import { RestoreStep } from "./walletSetup/RestoreStep";
import { FundStep } from "./walletSetup/FundStep";

const HEADS: Record<WalletStep, [DictKey, DictKey]> = {
  choose: ["walletMissingWallet", "walletNoWalletLoaded"],
  security: ["walletSecurityProfile", "walletEncryptionLevel"],
  seed_generate: ["walletGenerateSeed", "walletGenerateSecureSeed"],
  seed_backup: ["walletBackupSeedPhrase", "walletBackupSeedWarning"],
  seed_restore: ["walletRestoreWalletTitle", "walletRestoreWalletDesc"],
  fund: ["walletFundWalletTitle", "walletFundWalletDesc"],
};

export function WalletSetupModal({ open, onClose, onReady }: { open: boolean; onClose: () => void; onReady?: () => void }) {
  const { t } = useTranslation();
  const signer = useSigner();
  const [state, dispatch] = useReducer(walletSetupReducer, initialWalletSetup);
  const { step, busy } = state;
  // One keystore step at a time: a second click lands before `busy` is drawn.
  const flight = useSingleFlight();

  // The wizard can always be left (close button, Escape), except while a keystore is being made.
  const leave = () => {
    if (busy) return;
    dispatch({ type: "left" });
    onClose();
  };

  if (!open) return null;

  const errText = (e: unknown) => thrownText(e, t.commonError);

  const onSecurityNext = () => {
    const refusal = securityRefusal(state.passphrase, state.confirm);
    if (refusal) toast.error(t[refusal]);
    else dispatch({ type: "secured" });
  };

  const generate = () => flight.run(async () => {
    dispatch({ type: "started" });
    try {
      const reply = await signer.generateSeed(state.wordCount);
      if (reply?.mnemonic) dispatch({ type: "generated", words: reply.mnemonic.split(" ") });
      else toast.error(t.commonError);
    } catch (e) {
      console.error("[WalletSetupModal] generateSeed error:", e);
      toast.error(errText(e));
    } finally {
      dispatch({ type: "ended" });
    }
  });

  /** Makes the keystore from the phrase; `made` words the success toast. */
  const makeKeystore = (mnemonic: string, made: DictKey, tag: string) => flight.run(async () => {
    dispatch({ type: "started" });
    try {
      const reply = await signer.restoreFromSeed({ mnemonic, passphrase: state.passphrase, securityProfile: state.profile });
      if (reply?.pubkey) {
        toast.success(`${t[made]}: ${reply.pubkey.slice(0, 8)}…`);
        dispatch({ type: "made" });
      } else {
        toast.error(t.commonError);
      }
    } catch (e) {
      console.error(`[WalletSetupModal] ${tag} error:`, e);
      toast.error(errText(e));
    } finally {
      dispatch({ type: "ended" });
    }
  });

  const createWallet = () => makeKeystore(state.words.join(" "), "walletCreated", "createWallet");

  const restore = async () => {
    const refusal = restoreRefusal(state.restoreText, state.passphrase);
    if (refusal) {
      toast.error(t[refusal]);
      return;
    }
    await makeKeystore(state.restoreText.trim(), "walletRestored", "restoreWallet");
  };

  const done = () => {
    onClose();
    onReady?.();
  };

  const [title, line] = HEADS[step];
  const iconClass = step === "fund" ? "ok" : step === "seed_backup" || step === "seed_restore" ? "amber" : "red";
  const parts = { state, dispatch };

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
          {step === "choose" && <ChooseStep {...parts} />}
          {step === "security" && <SecurityStep {...parts} />}
          {step === "seed_generate" && <GenerateStep {...parts} generate={generate} />}
          {step === "seed_backup" && <BackupStep {...parts} create={createWallet} />}
          {step === "seed_restore" && <RestoreStep {...parts} restore={restore} />}
          {step === "fund" && <FundStep {...parts} done={done} />}
        </div>

        {BACK[step] && (
          <div className="wizard-foot">
            <button type="button" className="btn ghost" disabled={busy} onClick={() => dispatch({ type: "back" })}>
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
