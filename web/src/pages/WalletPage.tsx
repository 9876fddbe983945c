import { useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { useTranslation } from "../i18n";
import { useWalletBalance, useWalletsList } from "../lib/hooks";
import { walletSyscalls } from "../lib/commands";
import { CommandFailure, thrownText } from "../lib/errors";
import { toast } from "../lib/toast";
import { formatItalianInteger, formatItalianSol, walletPageShort } from "../lib/format";
import { EXPLORER_BASE } from "../lib/endpoints";
import { copyText } from "../components/clipboard";
import { ExternalLink } from "../components/ExternalLink";
import { PageHeader, CLUSTER_OPTIONS } from "../components/PageHeader";
import { IconCheck, IconCopy, IconExternal, IconRefresh } from "../components/Icons";
import type { WalletInfo } from "../lib/types";

/** The loaded wallet is the active one: wallet_balance without an address answers for it. */
function useLoadedWallet() {
  return useQuery({
    queryKey: ["wallet", "status"],
    queryFn: async () => {
      const r = await walletSyscalls.status();
      if (!r.ok) throw new CommandFailure(r.error.message, r.error);
      if (!r.value?.isLoaded || !r.value.pubkey) throw new Error("no wallet loaded");
      return r.value.pubkey;
    },
    retry: false,
  });
}

function ClusterSelect({ value, onChange, id }: { value: string; onChange: (v: string) => void; id: string }) {
  return (
    <select id={id} value={value} onChange={(e) => onChange(e.target.value)}>
      {CLUSTER_OPTIONS.map((o) => (
        <option key={o.value} value={o.value}>
          {o.label}
        </option>
      ))}
    </select>
  );
}

export function WalletPage() {
  const { t } = useTranslation();
  const address = useLoadedWallet();
  const list = useWalletsList();
  const wb = useWalletBalance(!!address.data, address.data);
  const raw = address.data ? wb.balance.data ?? null : null;
  // Amounts may arrive as numbers or as decimal texts; both read as numbers here.
  const balance = raw ? { ...raw, sol: Number(raw.sol), lamports: Number(raw.lamports) } : null;
  const wallets = list.data ?? [];
  const loadedEntry: WalletInfo | undefined = wallets.find((w) => w.isLoaded);

  const [createOpen, setCreateOpen] = useState(false);
  const [createName, setCreateName] = useState("");
  const [createCluster, setCreateCluster] = useState("devnet");
  const [importOpen, setImportOpen] = useState(false);
  const [importPath, setImportPath] = useState("");
  const [importName, setImportName] = useState("");
  const [importCluster, setImportCluster] = useState("devnet");
  const [copiedRow, setCopiedRow] = useState<string | null>(null);
  const [copiedActive, setCopiedActive] = useState(false);

  const copyActive = async (a: string) => {
    if (await copyText(a)) {
      setCopiedActive(true);
      setTimeout(() => setCopiedActive(false), 1500);
      toast.success("Address copiato!");
    } else toast.error("Failed to copy");
  };
  const copyRow = async (w: WalletInfo) => {
    if (!w.pubkey) return;
    if (await copyText(w.pubkey)) {
      setCopiedRow(w.id);
      setTimeout(() => setCopiedRow((c) => (c === w.id ? null : c)), 1500);
      toast.success("Address wallet copiato!");
    } else toast.error("Failed to copy");
  };

  const onCreate = async () => {
    const name = createName.trim();
    if (!name) {
      toast.error("Inserisci un nome per il wallet");
      return;
    }
    try {
      const w = await wb.createWallet(name, createCluster);
      toast.success(`Wallet "${w?.name ?? name}" creato!`);
      setCreateOpen(false);
      setCreateName("");
    } catch (e) {
      toast.error(thrownText(e, t.commonError));
    }
  };
  const onImport = async () => {
    const path = importPath.trim();
    const name = importName.trim();
    if (!path) {
      toast.error("Inserisci il path del file keypair");
      return;
    }
    if (!name) {
      toast.error("Inserisci un nome per il wallet");
      return;
    }
    try {
      const w = await wb.importWallet(name, path, importCluster);
      toast.success(`Wallet "${w?.name ?? name}" importato!`);
      setImportOpen(false);
      setImportPath("");
      setImportName("");
    } catch (e) {
      toast.error(thrownText(e, t.commonError));
    }
  };
  const onActivate = async (w: WalletInfo) => {
    try {
      const pubkey = await wb.switchWallet(w.id);
      toast.success(`Wallet switchato: ${walletPageShort(pubkey ?? "")}`);
    } catch (e) {
      toast.error(thrownText(e, t.commonError));
    }
  };

  return (
    <div className="page" data-testid="wallet-page">
      <PageHeader section="wallet" title="Wallet" />

      <section className="card" data-testid="active-wallet">
        <h2>Wallet Attivo</h2>
        {address.isLoading ? (
          <p className="muted">Caricamento wallet…</p>
        ) : address.isError || !address.data ? (
          <p className="muted">Nessun wallet caricato. Crea o importa un wallet qui sotto.</p>
        ) : (
          <div className="kv">
            <div className="kv-row">
              <span className="kv-key">Indirizzo</span>
              <span className="mono" data-testid="active-address">
                {address.data}
              </span>
              <button type="button" className="icon-button" title="Copia" onClick={() => copyActive(address.data)}>
                {copiedActive ? <IconCheck /> : <IconCopy />}
              </button>
              <ExternalLink href={`${EXPLORER_BASE}/address/${address.data}?cluster=devnet`} className="icon-button" title="Explorer">
                <IconExternal />
              </ExternalLink>
            </div>
            <div className="kv-row">
              <span className="kv-key">Saldo</span>
              <span data-testid="active-balance">
                <strong>{balance ? formatItalianSol(balance.sol) : "—"}</strong> SOL
                {balance && <span className="muted"> ({formatItalianInteger(balance.lamports)} lamports)</span>}
              </span>
              <button type="button" className="icon-button" title="Aggiorna" onClick={() => void wb.balance.refetch()} data-testid="refresh-balance">
                <IconRefresh className={wb.balance.isFetching ? "spin" : ""} />
              </button>
            </div>
            <div className="muted small" data-testid="active-cluster">
              Cluster: {balance?.cluster ?? (balance && loadedEntry ? loadedEntry.cluster : "—")}
              {(balance?.walletName ?? (balance ? loadedEntry?.name : undefined)) && ` · Wallet: ${balance?.walletName ?? loadedEntry?.name}`}
            </div>
          </div>
        )}
      </section>

      <div className="row-buttons">
        <button type="button" className="btn primary" onClick={() => setCreateOpen(true)} data-testid="open-create-wallet">
          Crea Wallet
        </button>
        <button type="button" className="btn ghost" onClick={() => setImportOpen(true)} data-testid="open-import-wallet">
          Importa Wallet
        </button>
      </div>

      {createOpen && (
        <section className="card" data-testid="create-wallet-form">
          <h2>Crea nuovo wallet</h2>
          <div className="field">
            <label htmlFor="cw-name">Nome</label>
            <input id="cw-name" value={createName} placeholder="es. Dev Wallet 2" onChange={(e) => setCreateName(e.target.value)} />
          </div>
          <div className="field">
            <label htmlFor="cw-cluster">Cluster</label>
            <ClusterSelect id="cw-cluster" value={createCluster} onChange={setCreateCluster} />
          </div>
          <div className="row-buttons">
            <button type="button" className="btn primary" disabled={wb.isCreating} onClick={onCreate} data-testid="create-wallet-submit">
              {wb.isCreating ? "Creazione…" : "Crea"}
            </button>
            <button
              type="button"
              className="btn ghost"
              onClick={() => {
                setCreateOpen(false);
                setCreateName("");
              }}
            >
              Annulla
            </button>
          </div>
        </section>
      )}

      {importOpen && (
        <section className="card" data-testid="import-wallet-form">
          <h2>Importa wallet da file</h2>
          <div className="field">
            <label htmlFor="iw-path">Path file keypair</label>
            <input id="iw-path" value={importPath} placeholder="~/.config/quorvel-dravik/keys/mio.json" onChange={(e) => setImportPath(e.target.value)} />
          </div>
          <div className="field">
            <label htmlFor="iw-name">Nome</label>
            <input id="iw-name" value={importName} placeholder="es. Wallet Importato" onChange={(e) => setImportName(e.target.value)} />
          </div>
          <div className="field">
            <label htmlFor="iw-cluster">Cluster</label>
            <ClusterSelect id="iw-cluster" value={importCluster} onChange={setImportCluster} />
          </div>
          <div className="row-buttons">
            <button type="button" className="btn primary" disabled={wb.isImporting} onClick={onImport} data-testid="import-wallet-submit">
              {wb.isImporting ? "Importazione…" : "Importa"}
            </button>
            <button
              type="button"
              className="btn ghost"
              onClick={() => {
                setImportOpen(false);
                setImportPath("");
                setImportName("");
              }}
            >
              Annulla
            </button>
          </div>
        </section>
      )}

      <section className="card" data-testid="wallet-list">
        <h2>I tuoi wallet ({wallets.length})</h2>
        {list.isLoading ? (
          <p className="muted">Caricamento…</p>
        ) : list.isError ? (
          <p className="error-text">{thrownText(list.error, t.commonError)}</p>
        ) : wallets.length === 0 ? (
          <p className="muted">Nessun wallet. Crea o importa il primo.</p>
        ) : (
          <ul className="wallet-rows">
            {wallets.map((w) => (
              <li key={w.id} className={`wallet-row ${w.isLoaded ? "loaded" : ""}`} data-wallet-id={w.id}>
                <span className="tile">{w.name.slice(0, 2).toUpperCase()}</span>
                <span className="wallet-row-main">
                  <span>
                    {w.name} {w.isDefault && <span className="chip-small">DEFAULT</span>}
                    {w.isLoaded && <span className="chip-small green">ATTIVO</span>}
                  </span>
                  <span className="muted small mono">
                    {w.pubkey ? walletPageShort(w.pubkey) : "—"} · {w.cluster}
                  </span>
                </span>
                {w.pubkey && (
                  <button type="button" className="icon-button" title="Copia" onClick={() => copyRow(w)}>
                    {copiedRow === w.id ? <IconCheck /> : <IconCopy />}
                  </button>
                )}
                {!w.isLoaded && (
                  <button type="button" className="btn small" disabled={wb.isSwitching} onClick={() => onActivate(w)} data-testid="activate-wallet">
                    Attiva
                  </button>
                )}
              </li>
            ))}
          </ul>
        )}
      </section>
    </div>
  );
}
