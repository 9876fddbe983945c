import { useState, type KeyboardEvent } from "react";
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { LANGUAGES, isLanguage, useTranslation } from "../i18n";
import { useSettingsConfig, useSwitchCluster } from "../lib/hooks";
import { signerCommands, walletSyscalls } from "../lib/commands";
import { CommandFailure, messageText } from "../lib/errors";
import { queryKeys } from "../lib/queryClient";
import { defaultConfig, profileOf } from "../lib/config";
import { toast } from "../lib/toast";
import { copyText } from "../components/clipboard";
import { PageHeader, CLUSTER_OPTIONS } from "../components/PageHeader";
import { IconCheck, IconCopy, IconLock, IconNetwork, IconSettings, IconShield, IconUnlock, IconWallet } from "../components/Icons";
import type { KeystoreStatus, WalletInfo } from "../lib/types";

type Tab = "general" | "network" | "wallets" | "security";

/** The auto-lock field: the integer value of the text, or 15 when it is not a number or is 0. */
export function autoLockValue(text: string): number {
  const n = parseInt(text, 10);
  return Number.isNaN(n) || n === 0 ? 15 : n;
}

export function SettingsPage() {
  const { t, language, setLanguage } = useTranslation();
  const qc = useQueryClient();
  const [tab, setTab] = useState<Tab>("general");
  const [autoLock, setAutoLock] = useState(30);
  const [theme, setTheme] = useState("dark");
  const [unlockOpen, setUnlockOpen] = useState(false);
  const [passphrase, setPassphrase] = useState("");

  const configQ = useSettingsConfig();
  const config = configQ.data ?? defaultConfig();
  const cluster = profileOf(config.general?.defaultCluster ?? "devnet");
  const rpcUrl = config.network?.[cluster]?.rpcUrl ?? "";
  const programId = config.network?.devnet?.programId ?? "";

  const wallets = useQuery({
    queryKey: queryKeys.walletsList,
    queryFn: async () => {
      const r = await walletSyscalls.list();
      if (!r.ok) throw new CommandFailure(r.error.message, r.error);
      return r.value ?? [];
    },
  });
  const status = useQuery({
    queryKey: queryKeys.signerStatus,
    queryFn: async () => {
      const r = await signerCommands.status();
      if (!r.ok) throw new CommandFailure(r.error.message, r.error);
      return (r.value ?? null) as KeystoreStatus | null;
    },
  });

  const fail = (e: unknown) => toast.error(e instanceof CommandFailure ? messageText(e.error, t) : e instanceof Error ? e.message : String(e));
  const run = <A,>(fn: (a: A) => Promise<unknown>) =>
    async (a: A) => {
      const r = (await fn(a)) as { ok: boolean; error?: Parameters<typeof messageText>[0]; value?: unknown };
      if (!r.ok && r.error) throw new CommandFailure(messageText(r.error, t), r.error);
      return r.value;
    };

  const switchCluster = useSwitchCluster();
  const createWallet = useMutation({ mutationFn: run((v: { name: string; cluster: string }) => walletSyscalls.create(v.name, v.cluster)) });
  const activate = useMutation({ mutationFn: run((id: string) => walletSyscalls.switch(id)) });
  const unlock = useMutation({ mutationFn: run((v: { passphrase: string; minutes: number }) => signerCommands.unlock(v.passphrase, v.minutes)) });

  const onCluster = async (value: string) => {
    try {
      await switchCluster.mutateAsync(value);
      toast.success("Cluster aggiornato");
    } catch (e) {
      fail(e);
    }
  };
  const onNewWallet = async () => {
    const n = (wallets.data ?? []).length;
    try {
      await createWallet.mutateAsync({ name: `Wallet ${n + 1}`, cluster: config.general?.defaultCluster || "devnet" });
      toast.success("Wallet creato");
      await wallets.refetch();
    } catch (e) {
      fail(e);
    }
  };
  const onActivate = async (w: WalletInfo) => {
    try {
      await activate.mutateAsync(w.id);
      toast.success("Wallet attivato");
      await wallets.refetch();
    } catch (e) {
      fail(e);
    }
  };
  const onLock = async () => {
    await signerCommands.lock();
    await qc.invalidateQueries({ queryKey: queryKeys.signerStatus });
    toast.success("Keystore bloccato");
  };
  const onUnlock = async () => {
    if (!passphrase || unlock.isPending) return;
    try {
      // The unlock lasts as long as the auto-lock field says: the back end keeps no
      // auto-lock setting of its own, the unlock's time-out is where the value takes effect.
      await unlock.mutateAsync({ passphrase, minutes: autoLock });
      toast.success("Keystore sbloccato");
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

  const locked = status.data?.status === "locked";
  const pubkey = status.data?.pubkey;
  const tabs: { id: Tab; label: string; icon: JSX.Element }[] = [
    { id: "general", label: "Generale", icon: <IconSettings /> },
    { id: "network", label: "Network", icon: <IconNetwork /> },
    { id: "wallets", label: "Wallets", icon: <IconWallet /> },
    { id: "security", label: "Sicurezza", icon: <IconShield /> },
  ];

  return (
    <div className="page" data-testid="settings-page">
      <PageHeader section="settings" title="Impostazioni" />
      <div className="tabs" role="tablist">
        {tabs.map((x) => (
          <button key={x.id} type="button" role="tab" aria-selected={tab === x.id} className={tab === x.id ? "active" : ""} onClick={() => setTab(x.id)} data-tab={x.id}>
            {x.icon} {x.label}
          </button>
        ))}
      </div>

      {tab === "general" && (
        <section className="card">
          <h2>Configurazione Generale</h2>
          <div className="field">
            <label htmlFor="st-app">App Name</label>
            <input id="st-app" disabled value={config.general?.appName || "Quorvel Dravik"} />
          </div>
          <div className="field">
            <label htmlFor="st-version">Versione</label>
            <input id="st-version" disabled value={config.general?.version || "0.1.0"} />
          </div>
          <div className="field">
            <label htmlFor="st-theme">Tema</label>
            <select
              id="st-theme"
              value={theme}
              onChange={(e) => {
                setTheme(e.target.value);
                toast.success("Tema aggiornato");
              }}
            >
              <option value="dark">Dark</option>
              <option value="light">Light</option>
            </select>
          </div>
          <div className="field">
            <label htmlFor="st-lang">Lingua</label>
            <select
              id="st-lang"
              value={language}
              onChange={(e) => {
                if (isLanguage(e.target.value)) {
                  setLanguage(e.target.value);
                  toast.success("Lingua aggiornata");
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
            <label htmlFor="st-autolock">Auto-lock (minuti)</label>
            <input
              id="st-autolock"
              type="number"
              value={autoLock}
              onChange={(e) => setAutoLock(autoLockValue(e.target.value))}
              onBlur={() => toast.success("Auto-lock aggiornato")}
              data-testid="settings-autolock"
            />
            <p className="hint">Il keystore si blocca automaticamente dopo {autoLock} min di inattività</p>
          </div>
        </section>
      )}

      {tab === "network" && (
        <section className="card">
          <h2>Cluster e RPC</h2>
          <div className="field">
            <label htmlFor="st-cluster">Cluster Attivo</label>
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
                title="Copia"
                onClick={async () => {
                  if (await copyText(rpcUrl)) toast.success("RPC URL copiato");
                  else toast.error("Failed to copy");
                }}
              >
                <IconCopy />
              </button>
            </div>
          </div>
          <div className="field">
            <label htmlFor="st-program">Program ID</label>
            <input id="st-program" readOnly className="mono" value={programId} />
          </div>
        </section>
      )}

      {tab === "wallets" && (
        <section className="card">
          <div className="card-head">
            <h2>Wallet Registrati</h2>
            <button type="button" className="btn primary small" disabled={createWallet.isPending} onClick={onNewWallet} data-testid="settings-new-wallet">
              Nuovo Wallet
            </button>
          </div>
          {(wallets.data ?? []).length === 0 ? (
            <p className="muted">Nessun wallet registrato. Crea il tuo primo wallet.</p>
          ) : (
            <ul className="wallet-rows">
              {(wallets.data ?? []).map((w) => (
                <li key={w.id} className={`wallet-row ${w.isDefault ? "loaded" : ""}`}>
                  <span className="tile round">{w.isLoaded ? <IconCheck /> : <IconWallet />}</span>
                  <span className="wallet-row-main">
                    <span>{w.name}</span>
                    <span className="muted small mono">
                      {w.pubkey ? `${w.pubkey.slice(0, 6)}...${w.pubkey.slice(-4)}` : "Non caricato"} · {w.cluster}
                    </span>
                  </span>
                  {w.isDefault ? (
                    <span className="chip-small">Default</span>
                  ) : (
                    <button type="button" className="btn small" disabled={activate.isPending} onClick={() => onActivate(w)}>
                      Attiva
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
          <h2>Keystore e Sicurezza</h2>
          <div className="kv-row" data-testid="keystore-state">
            {locked ? <IconLock /> : <IconUnlock />}
            <span>Keystore {locked ? "Bloccato" : "Sbloccato"}</span>
          </div>
          <p className="muted small mono">{pubkey ? `Pubkey: ${pubkey.slice(0, 8)}...${pubkey.slice(-4)}` : "Nessun keypair in memoria"}</p>
          {locked ? (
            <button type="button" className="btn primary" onClick={() => setUnlockOpen(true)} data-testid="settings-unlock">
              Sblocca
            </button>
          ) : (
            <button type="button" className="btn ghost" onClick={() => void onLock()} data-testid="settings-lock">
              Blocca
            </button>
          )}
          <div className="info-box">
            <strong>Crittografia</strong>
            <p>AES-256-GCM · Argon2id · OS Keychain (macOS/Linux/Windows)</p>
          </div>
        </section>
      )}

      {unlockOpen && (
        <div className="veil">
          <div className="card dialog" role="dialog" aria-modal="true" aria-labelledby="unlock-title" data-testid="unlock-dialog">
            <h2 id="unlock-title">Sblocca Keystore</h2>
            <p className="muted">Inserisci la passphrase per sbloccare il keystore e accedere alle chiavi private.</p>
            <div className="field">
              <label htmlFor="unlock-pass">Passphrase</label>
              <input id="unlock-pass" type="password" autoFocus value={passphrase} placeholder="Inserisci passphrase" onChange={(e) => setPassphrase(e.target.value)} onKeyDown={onUnlockKey} />
            </div>
            <div className="row-buttons">
              <button type="button" className="btn ghost" onClick={() => setUnlockOpen(false)}>
                Annulla
              </button>
              <button type="button" className="btn primary" disabled={!passphrase || unlock.isPending} onClick={() => void onUnlock()}>
                {unlock.isPending ? "Sblocco in corso..." : "Sblocca"}
              </button>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}
