import { useTranslation } from "../../i18n";
import { activeWalletId } from "../../lib/loadedWallet";
import { IconCheck, IconWallet } from "../../components/Icons";
import type { SettingsPageModel } from "./useSettingsPage";
import { MoreRows, rowPlace, usePaged } from "../PagedList";

export function WalletsTab({ page }: { page: SettingsPageModel }) {
  const { t } = useTranslation();
  const { wallets } = page;
  const paged = usePaged(wallets);
  const activeId = activeWalletId(wallets);
  return (
    <section className="card">
      <div className="card-head">
        <h2>{t.settingsWalletsTitle}</h2>
        <button type="button" className="btn primary small" disabled={page.creatingWallet} onClick={() => void page.onNewWallet()} data-testid="settings-new-wallet">
          {t.settingsNewWallet}
        </button>
      </div>
      {wallets.length === 0 ? (
        <p className="muted">{t.settingsNoWallets}</p>
      ) : (
        <ul className="wallet-rows" ref={paged.listRef}>
          {paged.shown.map((w, i) => (
            <li key={w.id} className={`wallet-row ${w.isDefault ? "loaded" : ""}`} {...rowPlace(i, paged.total)}>
              <span className="tile round">{w.id === activeId ? <IconCheck /> : <IconWallet />}</span>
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
      <MoreRows paged={paged} testId="settings-wallet-more" />
    </section>
  );
}
