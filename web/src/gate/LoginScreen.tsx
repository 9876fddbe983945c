import { useRef, useState, type FormEvent } from "react";
import { useTranslation } from "../i18n";
import { useSingleFlight, useUser } from "../lib/hooks";
import { thrownText } from "../lib/errors";
import { IconKey, IconSpinner, IconUnlock, IconUser } from "../components/Icons";
import { PassphraseField } from "../components/PassphraseField";
import { MascotFace } from "./MascotFace";

export function LoginScreen({ onCreateAccount, onRestore }: { onCreateAccount: () => void; onRestore: () => void }) {
  const { t } = useTranslation();
  const { users, activeUser, switchUser, isSwitching } = useUser();
  // After a restart the active user is the one asked to log in; the only account is chosen as it is.
  const [picked, setUserId] = useState<string>(() => (activeUser && users.some((u) => u.id === activeUser.id) ? activeUser.id : ""));
  const userId = picked || (users.length === 1 ? users[0].id : "");
  const [passphrase, setPassphrase] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [shakes, setShakes] = useState(0);
  const flight = useSingleFlight();
  const passRef = useRef<HTMLInputElement>(null);

  const busy = flight.running || isSwitching;
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (!userId || !passphrase) {
      console.debug("[WalletGuard] Blocked:", { hasUser: !!userId, hasPassphrase: !!passphrase });
      return;
    }
    void flight.run(async () => {
      const pass = passphrase;
      setPassphrase("");
      setError(null);
      try {
        await switchUser({ userId, passphrase: pass });
      } catch (err) {
        setError(thrownText(err, t.commonError));
        setShakes((n) => n + 1);
      } finally {
        // The field was left for the button: after a failure the next attempt starts there.
        requestAnimationFrame(() => passRef.current?.focus());
      }
    });
  };

  const failed = error !== null;
  return (
    <div className="login-cards" data-testid="login-screen">
      <div className={`card login-card ${failed ? "failed" : ""}`}>
        <MascotFace failed={failed} shakeCount={shakes} />
        <h2>{failed ? t.walletguardAuthFailed : t.walletguardKeystoreLocked}</h2>
        <p className="muted">{failed ? error : t.walletguardEnterPassphrase}</p>
        {failed && (
          <div className="error-box" role="alert" data-testid="login-error">
            <strong>{t.walletguardAuthFailed}</strong> {error}
          </div>
        )}
        <form onSubmit={submit} className="login-form">
          <label htmlFor="login-user">{t.commonName}</label>
          <select id="login-user" value={userId} required aria-describedby="login-user-hint" onChange={(e) => setUserId(e.target.value)}>
            <option value="" disabled>
              {t.walletguardSelectUser}
            </option>
            {users.map((u) => (
              <option key={u.id} value={u.id}>
                {u.displayName}
              </option>
            ))}
          </select>
          {/* Shown by the style sheet while the list box has no user chosen, in the first screen too. */}
          <p id="login-user-hint" className="login-user-hint small">
            {t.walletguardChooseUserHint}
          </p>
          <PassphraseField
            id="login-pass"
            inputRef={passRef}
            autoFocus
            value={passphrase}
            placeholder={t.walletguardPassphrasePlaceholder}
            onChange={setPassphrase}
            autoComplete="current-password"
            reveal="text"
          />
          <button type="submit" className="btn primary wide" disabled={busy || !userId || !passphrase} data-testid="login-submit">
            {busy ? (
              <>
                <IconSpinner /> {t.walletguardUnlocking}
              </>
            ) : (
              <>
                <IconUnlock /> {t.walletguardUnlock}
              </>
            )}
          </button>
        </form>
        <p className="muted small">{t.walletguardLostPassphrase}</p>
      </div>
      <div className="card login-card">
        <MascotFace failed={false} shakeCount={0} />
        <h2>{t.walletguardNewUser}</h2>
        <p className="muted">{t.walletguardChooseOption}</p>
        <div className="options">
          <button type="button" className="option-row" onClick={onCreateAccount} data-testid="open-create-account">
            <IconUser />
            <span>
              <strong>{t.walletguardCreateAccount}</strong>
              <span className="muted">{t.walletguardCreateAccountDesc}</span>
            </span>
          </button>
          <button type="button" className="option-row" onClick={onRestore} data-testid="open-restore-seed">
            <IconKey />
            <span>
              <strong>{t.walletguardRestoreFromSeed}</strong>
              <span className="muted">{t.walletguardRestoreFromSeedDesc}</span>
            </span>
          </button>
        </div>
      </div>
    </div>
  );
}
