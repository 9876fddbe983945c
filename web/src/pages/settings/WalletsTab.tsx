import { useTranslation } from "../../i18n";
import { activeWalletId } from "../../lib/loadedWallet";
import { IconCheck, IconWallet } from "../../components/Icons";
import type { SettingsPageModel } from "./useSettingsPage";

export function WalletsTab({ page }: { page: SettingsPageModel }) {
  const { t } = useTranslation();
  const { wallets } = page;
  return (
    <section className="card">
      <div className="card-head">
        <h2>{t.settingsWalletsTitle}</h2>
        <button type="button" className="btn primary small" disabled={page.creatingWallet} onClick={page.onNewWallet} data-testid="settings-new-wallet">
          {t.settingsNewWallet}
        </button>
      </div>
      {wallets.length === 0 ? (
        <p className="muted">{t.settingsNoWallets}</p>
      ) : (
        <ul className="wallet-rows">
          {wallets.map((w, _i, all) => (
            <li key={w.id} className={`wallet-row ${w.isDefault ? "loaded" : ""}`}>
              <span className="tile round">{w.id === activeWalletId(all) ? <IconCheck /> : <IconWallet />}</span>
              <span className="wallet-row-main">
                <span>{w.name}</span>
                <span className="muted small mono">
                  {w.pubkey ? `${w.pubkey.slice(0, 6)}...${w.pubkey.slice(-4)}` : t.settingsNotLoaded} · {w.cluster}
                </span>
              </span>
              {w.isDefault ? (
                <span className="chip-small">Default</span>
              ) : (
                <button type="button" className="btn small" disabled={page.activating} onClick={() => page.onActivate(w)}>
                  {t.walletPageActivate}
                </button>
              )}
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
