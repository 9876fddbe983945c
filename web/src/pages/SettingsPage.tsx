import { ModalDialog } from "../components/ModalDialog";
import { useState, type KeyboardEvent } from "react";
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { LANGUAGES, fill, isLanguage, useTranslation } from "../i18n";
import { useChosenCluster, useSettingsConfig, useSwitchCluster } from "../lib/hooks";
import { activeWalletId, rememberLoadedWallet } from "../lib/loadedWallet";
import { CommandFailure, signerCalls, signerCommands, walletCalls } from "../lib/commands";
import { messageText } from "../lib/errors";
import { queryKeys } from "../lib/queryClient";
import { defaultConfig, profileOf } from "../lib/config";
import { parseAutoLock, readAutoLockMinutes, saveAutoLockMinutes } from "../lib/autolock";
import { registryDiffers, shownProfile } from "../lib/cluster";
import { toast } from "../lib/toast";
import { copyText } from "../components/clipboard";
import { PageHeader, CLUSTER_OPTIONS } from "../components/PageHeader";
import { PassphraseField } from "../components/PassphraseField";
import { IconCheck, IconCopy, IconLock, IconNetwork, IconSettings, IconShield, IconUnlock, IconWallet } from "../components/Icons";
import type { KeystoreStatus, WalletInfo } from "../lib/types";

type Tab = "general" | "network" | "wallets" | "security";

export function SettingsPage() {
  const { t, language, setLanguage } = useTranslation();
  const qc = useQueryClient();
  const [tab, setTab] = useState<Tab>("general");
  // The kept period, and the field's text, which may be anything while it is being typed.
  const [autoLock, setAutoLock] = useState(readAutoLockMinutes);
  const [autoLockText, setAutoLockText] = useState(() => String(readAutoLockMinutes()));
  const [theme, setTheme] = useState("dark");
  const [unlockOpen, setUnlockOpen] = useState(false);
  const [passphrase, setPassphrase] = useState("");

  const configQ = useSettingsConfig();
  const config = configQ.data ?? defaultConfig();
  const chosen = useChosenCluster();
  const shown = shownProfile(chosen, config);
  const cluster = profileOf(shown.cluster);
  const rpcUrl = shown.rpcUrl;
  const programId = shown.programId;
  // What get_config reports: the registry settings the agent commands use.
  const registryCluster = config.general?.defaultCluster ?? "devnet";
  const registry = configQ.data
    ? { cluster: registryCluster, rpcUrl: config.network?.[profileOf(registryCluster)]?.rpcUrl ?? "", programId: config.network?.[profileOf(registryCluster)]?.programId ?? "" }
    : null;
  const differs = registryDiffers(chosen, registry);

  const wallets = useQuery({
    queryKey: queryKeys.walletsList,
    queryFn: async () => (await walletCalls.list()) ?? [],
  });
  const status = useQuery({
    queryKey: queryKeys.signerStatus,
    queryFn: async () => ((await signerCalls.status()) ?? null) as KeystoreStatus | null,
  });

  const fail = (e: unknown) => toast.error(e instanceof CommandFailure ? messageText(e.error, t) : e instanceof Error ? e.message : String(e));

  const switchCluster = useSwitchCluster();
  const createWallet = useMutation({ mutationFn: (v: { name: string; cluster: string }) => walletCalls.create(v.name, v.cluster) });
  const activate = useMutation({ mutationFn: (id: string) => walletCalls.switch(id) });
  const unlock = useMutation({ mutationFn: (v: { passphrase: string; minutes: number }) => signerCalls.unlock(v.passphrase, v.minutes) });

  const onCluster = async (value: string) => {
    try {
      await switchCluster.mutateAsync(value);
      toast.success(t.settingsClusterUpdated);
      await configQ.refetch();
    } catch (e) {
      fail(e);
    }
  };
  const onNewWallet = async () => {
    const n = (wallets.data ?? []).length;
    try {
      const made = await createWallet.mutateAsync({ name: `Wallet ${n + 1}`, cluster: config.general?.defaultCluster || "devnet" });
      rememberLoadedWallet(made?.id);
      toast.success(t.settingsWalletCreated);
      await wallets.refetch();
    } catch (e) {
      fail(e);
    }
  };
  const onActivate = async (w: WalletInfo) => {
    try {
      await activate.mutateAsync(w.id);
      rememberLoadedWallet(w.id);
      toast.success(t.settingsWalletActivated);
      await wallets.refetch();
    } catch (e) {
      fail(e);
    }
  };
  const onLock = async () => {
    await signerCommands.lock();
    await qc.invalidateQueries({ queryKey: queryKeys.signerStatus });
    toast.success(t.settingsKeystoreLockedToast);
  };
  const onUnlock = async () => {
    if (!passphrase || unlock.isPending) return;
    try {
      // The unlock lasts the kept auto-lock period: the unlock's time-out is where it takes effect.
      await unlock.mutateAsync({ passphrase, minutes: readAutoLockMinutes() });
      toast.success(t.settingsKeystoreUnlockedToast);
      setUnlockOpen(false);
      setPassphrase("");
      await qc.invalidateQueries({ queryKey: queryKeys.signerStatus });
    } catch (e) {
      fail(e);
    }
  };
  const onUnlockKey = (e: KeyboardEvent) => {
    if (e.key === "Enter" && passphrase) {
      e.preventDefault();
      void onUnlock();
    }
  };

  const onAutoLockLeft = async () => {
    const minutes = parseAutoLock(autoLockText);
    const changed = minutes !== autoLock;
    setAutoLockText(String(minutes));
    if (!saveAutoLockMinutes(minutes)) {
      toast.error(t.settingsAutoLockNotSaved);
      return;
    }
    setAutoLock(minutes);
    if (changed) {
      // The open session takes the new period from now, not only the next login.
      try {
        await signerCalls.setAutoLock(minutes);
      } catch (e) {
        fail(e);
        return;
      }
      await qc.invalidateQueries({ queryKey: queryKeys.userCurrent });
    }
    toast.success(t.settingsAutoLockUpdated);
  };

  const locked = status.data?.status === "locked";
  const pubkey = status.data?.pubkey;
  const tabs: { id: Tab; label: string; icon: JSX.Element }[] = [
    { id: "general", label: t.settingsTabGeneral, icon: <IconSettings /> },
    { id: "network", label: t.settingsTabNetwork, icon: <IconNetwork /> },
    { id: "wallets", label: t.settingsTabWallets, icon: <IconWallet /> },
    { id: "security", label: t.settingsTabSecurity, icon: <IconShield /> },
  ];

  return (
    <div className="page" data-testid="settings-page">
      <PageHeader section="settings" title={t.settingsTitle} />
      <div className="tabs" role="tablist">
        {tabs.map((x) => (
          <button key={x.id} type="button" role="tab" aria-selected={tab === x.id} className={tab === x.id ? "active" : ""} onClick={() => setTab(x.id)} data-tab={x.id}>
            {x.icon} {x.label}
          </button>
        ))}
      </div>

      {tab === "general" && (
        <section className="card">
          <h2>{t.settingsGeneralTitle}</h2>
          <div className="field">
            <label htmlFor="st-app">App Name</label>
            <input id="st-app" disabled value={config.general?.appName || "Quorvel Dravik"} />
          </div>
          <div className="field">
            <label htmlFor="st-version">{t.settingsVersion}</label>
            <input id="st-version" disabled value={config.general?.version || "0.1.0"} />
          </div>
          <div className="field">
            <label htmlFor="st-theme">{t.settingsTheme}</label>
            <select
              id="st-theme"
              value={theme}
              onChange={(e) => {
                setTheme(e.target.value);
                toast.success(t.settingsThemeUpdated);
              }}
            >
              <option value="dark">Dark</option>
              <option value="light">Light</option>
            </select>
          </div>
          <div className="field">
            <label htmlFor="st-lang">{t.language}</label>
            <select
              id="st-lang"
              value={language}
              onChange={(e) => {
                if (isLanguage(e.target.value)) {
                  // The confirmation is in the language just chosen, once its texts are in.
                  setLanguage(e.target.value).then(
                    (chosen) => toast.success(chosen.settingsLanguageUpdated),
                    () => {},
                  );
                }
              }}
              data-testid="settings-language"
            >
              {LANGUAGES.map((l) => (
                <option key={l.code} value={l.code}>
                  {l.flag} {l.name}
                </option>
              ))}
            </select>
          </div>
          <div className="field">
            <label htmlFor="st-autolock">{t.settingsAutoLock}</label>
            <input
              id="st-autolock"
              type="text"
              inputMode="numeric"
              value={autoLockText}
              onChange={(e) => setAutoLockText(e.target.value)}
              onBlur={onAutoLockLeft}
              onKeyDown={(e) => {
                if (e.key === "Enter") (e.target as HTMLInputElement).blur();
              }}
              data-testid="settings-autolock"
            />
            <p className="hint">{fill(t.settingsAutoLockHint, { n: autoLock })}</p>
          </div>
        </section>
      )}

      {tab === "network" && (
        <section className="card">
          <h2>{t.settingsNetworkTitle}</h2>
          <div className="field">
            <label htmlFor="st-cluster">{t.settingsActiveCluster}</label>
            <select id="st-cluster" value={cluster} onChange={(e) => void onCluster(e.target.value)} data-testid="settings-cluster">
              {CLUSTER_OPTIONS.map((o) => (
                <option key={o.value} value={o.value}>
                  {o.label}
                </option>
              ))}
            </select>
          </div>
          <div className="field">
            <label htmlFor="st-rpc">RPC URL</label>
            <div className="input-with-button">
              <input id="st-rpc" readOnly className="mono" value={rpcUrl} data-testid="settings-rpc" />
              <button
                type="button"
                className="icon-button"
                title={t.walletPageCopy}
                onClick={async () => {
                  if (await copyText(rpcUrl)) toast.success(t.settingsRpcCopied);
                  else toast.error(t.walletPageCopyFailed);
                }}
              >
                <IconCopy />
              </button>
            </div>
          </div>
          <div className="field">
            <label htmlFor="st-program">Program ID</label>
            <input id="st-program" readOnly className="mono" value={programId} data-testid="settings-program" />
          </div>
          {differs && registry && (
            <p className="hint" data-testid="registry-differs">
              {fill(t.settingsRegistryDiffers, { cluster: registry.cluster, rpcUrl: registry.rpcUrl })}
            </p>
          )}
        </section>
      )}

      {tab === "wallets" && (
        <section className="card">
          <div className="card-head">
            <h2>{t.settingsWalletsTitle}</h2>
            <button type="button" className="btn primary small" disabled={createWallet.isPending} onClick={onNewWallet} data-testid="settings-new-wallet">
              {t.settingsNewWallet}
            </button>
          </div>
          {(wallets.data ?? []).length === 0 ? (
            <p className="muted">{t.settingsNoWallets}</p>
          ) : (
            <ul className="wallet-rows">
              {(wallets.data ?? []).map((w, _i, all) => (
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
                    <button type="button" className="btn small" disabled={activate.isPending} onClick={() => onActivate(w)}>
                      {t.walletPageActivate}
                    </button>
                  )}
                </li>
              ))}
            </ul>
          )}
        </section>
      )}

      {tab === "security" && (
        <section className="card">
          <h2>{t.settingsSecurityTitle}</h2>
          <div className="kv-row" data-testid="keystore-state">
            {locked ? <IconLock /> : <IconUnlock />}
            <span>Keystore {locked ? t.settingsLocked : t.settingsUnlocked}</span>
          </div>
          <p className="muted small mono">{pubkey ? `Pubkey: ${pubkey.slice(0, 8)}...${pubkey.slice(-4)}` : t.settingsNoKeypair}</p>
          {locked ? (
            <button type="button" className="btn primary" onClick={() => setUnlockOpen(true)} data-testid="settings-unlock">
              {t.settingsUnlock}
            </button>
          ) : (
            <button type="button" className="btn ghost" onClick={() => void onLock()} data-testid="settings-lock">
              {t.settingsLock}
            </button>
          )}
          <div className="info-box">
            <strong>{t.settingsEncryption}</strong>
            <p>AES-256-GCM · Argon2id · OS Keychain (macOS/Linux/Windows)</p>
          </div>
        </section>
      )}

      {unlockOpen && (
        <ModalDialog onEscape={unlock.isPending ? null : () => setUnlockOpen(false)}>
        <div className="veil">
          <div className="card dialog" role="dialog" aria-modal="true" aria-labelledby="unlock-title" tabIndex={-1} data-testid="unlock-dialog">
            <h2 id="unlock-title">{t.settingsUnlockTitle}</h2>
            <p className="muted">{t.settingsUnlockText}</p>
            <div className="field">
              <label htmlFor="unlock-pass">Passphrase</label>
              <PassphraseField id="unlock-pass" autoFocus value={passphrase} placeholder={t.settingsPassphrasePlaceholder} onChange={setPassphrase} onKeyDown={onUnlockKey} />
            </div>
            <div className="row-buttons">
              <button type="button" className="btn ghost" onClick={() => setUnlockOpen(false)}>
                {t.walletPageCancel}
              </button>
              <button type="button" className="btn primary" disabled={!passphrase || unlock.isPending} onClick={() => void onUnlock()}>
                {unlock.isPending ? t.settingsUnlocking : t.settingsUnlock}
              </button>
            </div>
          </div>
        </div>
        </ModalDialog>
      )}
    </div>
  );
}
