import { useTranslation } from "../../i18n";
import { openOutside } from "../../components/ExternalLink";
import { DEVNET_FAUCET_URL } from "../../lib/endpoints";
import { IconCheck, IconShield } from "../../components/Icons";
import type { WalletStepProps } from "./machine";

export function FundStep({ state, dispatch, done }: WalletStepProps & { done: () => void }) {
  const { t } = useTranslation();
  return (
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
        <input type="checkbox" checked={state.fundConfirmed} onChange={(e) => dispatch({ type: "fundConfirmed", value: e.target.checked })} />
        {t.walletFundConfirmed}
      </label>
      <div className="row-buttons">
        <button type="button" className="btn ghost" onClick={() => openOutside(DEVNET_FAUCET_URL)}>
          <IconShield /> {t.walletSolanaFaucet}
        </button>
        <button type="button" className="btn primary" disabled={!state.fundConfirmed} onClick={done} data-testid="wsm-done">
          {t.commonDone}
        </button>
      </div>
    </div>
  );
}
