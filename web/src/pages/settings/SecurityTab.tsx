import { useTranslation } from "../../i18n";
import { ModalDialog } from "../../components/ModalDialog";
import { PassphraseField } from "../../components/PassphraseField";
import { IconLock, IconUnlock } from "../../components/Icons";
import type { SettingsPageModel } from "./useSettingsPage";

export function SecurityTab({ page }: { page: SettingsPageModel }) {
  const { t } = useTranslation();
  const locked = page.status?.status === "locked";
  const pubkey = page.status?.pubkey;
  return (
    <section className="card">
      <h2>{t.settingsSecurityTitle}</h2>
      <div className="kv-row" data-testid="keystore-state">
        {locked ? <IconLock /> : <IconUnlock />}
        <span>Keystore {locked ? t.settingsLocked : t.settingsUnlocked}</span>
      </div>
      <p className="muted small mono">{pubkey ? `Pubkey: ${pubkey.slice(0, 8)}...${pubkey.slice(-4)}` : t.settingsNoKeypair}</p>
      {locked ? (
        <button type="button" className="btn primary" onClick={() => page.dispatch({ type: "unlockOpened" })} data-testid="settings-unlock">
          {t.settingsUnlock}
        </button>
      ) : (
        <button type="button" className="btn ghost" onClick={() => void page.onLock()} data-testid="settings-lock">
          {t.settingsLock}
        </button>
      )}
      <div className="info-box">
        <strong>{t.settingsEncryption}</strong>
        <p>AES-256-GCM · Argon2id · OS Keychain (macOS/Linux/Windows)</p>
      </div>
    </section>
  );
}

export function UnlockDialog({ page }: { page: SettingsPageModel }) {
  const { t } = useTranslation();
  const { state, dispatch, unlocking } = page;
  const close = () => dispatch({ type: "unlockClosed" });
  return (
    <ModalDialog onEscape={unlocking ? null : close}>
      <div className="veil">
        <div className="card dialog" role="dialog" aria-modal="true" aria-labelledby="unlock-title" tabIndex={-1} data-testid="unlock-dialog">
          <h2 id="unlock-title">{t.settingsUnlockTitle}</h2>
          <p className="muted">{t.settingsUnlockText}</p>
          <div className="field">
            <label htmlFor="unlock-pass">Passphrase</label>
            <PassphraseField
              id="unlock-pass"
              autoFocus
              value={state.passphrase}
              placeholder={t.settingsPassphrasePlaceholder}
              onChange={(value) => dispatch({ type: "passphrase", value })}
              onKeyDown={page.onUnlockKey}
            />
          </div>
          <div className="row-buttons">
            <button type="button" className="btn ghost" onClick={close}>
              {t.walletPageCancel}
            </button>
            <button type="button" className="btn primary" disabled={!state.passphrase || unlocking} onClick={() => void page.onUnlock()}>
              {unlocking ? t.settingsUnlocking : t.settingsUnlock}
            </button>
          </div>
        </div>
      </div>
    </ModalDialog>
  );
}
