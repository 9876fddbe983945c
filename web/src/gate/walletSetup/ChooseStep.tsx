import { useTranslation } from "../../i18n";
import type { WalletStepProps } from "./machine";

export function ChooseStep({ dispatch }: WalletStepProps) {
  const { t } = useTranslation();
  return (
    <div className="options">
      <button type="button" className="option-row" onClick={() => dispatch({ type: "chose", path: "create" })}>
        <strong>{t.walletCreateNewWallet}</strong>
        <span className="muted">{t.walletGenerateKeypairBIP39}</span>
      </button>
      <button type="button" className="option-row" onClick={() => dispatch({ type: "chose", path: "restore" })}>
        <strong>{t.walletRestoreFromSeed}</strong>
        <span className="muted">{t.walletImportWallet}</span>
      </button>
    </div>
  );
}
