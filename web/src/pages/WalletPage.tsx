import { useState, type ReactNode } from "react";
import { useQuery } from "@tanstack/react-query";
import { fill, useTranslation } from "../i18n";
import { useWalletBalance, useWalletsList } from "../lib/hooks";
import { activeWalletId, rememberLoadedWallet } from "../lib/loadedWallet";
import { importWithPicker, walletCalls } from "../lib/commands";
import { thrownText, userMessageText } from "../lib/errors";
import { useQueryClient } from "@tanstack/react-query";
import { toast } from "../lib/toast";
import { formatItalianInteger, formatItalianSol, walletPageShort } from "../lib/format";
import { EXPLORER_BASE } from "../lib/endpoints";
import { copyText } from "../components/clipboard";
import { ExternalLink } from "../components/ExternalLink";
import { PageHeader, CLUSTER_OPTIONS } from "../components/PageHeader";
import { IconCheck, IconCopy, IconExternal, IconRefresh } from "../components/Icons";
import type { WalletInfo } from "../lib/types";
import { MoreRows, rowPlace, usePaged } from "./PagedList";

/** The loaded wallet is the active one: wallet_balance without an address answers for it. */
function useLoadedWallet() {
  return useQuery({
    queryKey: ["wallet", "status"],
    queryFn: async () => {
      const status = await walletCalls.status();
      if (!status?.isLoaded || !status.pubkey) throw new Error("no wallet loaded");
      return status.pubkey;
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

// A form card of the page: its title and own fields, the cluster field, then the submit button
// (disabled while the command runs) and the cancel button.
function WalletForm({
  testId,
  title,
  clusterId,
  cluster,
  onCluster,
  submit,
  busy,
  onSubmit,
  submitTestId,
  cancel,
  onCancel,
  children,
}: {
  testId: string;
  title: string;
  clusterId: string;
  cluster: string;
  onCluster: (v: string) => void;
  submit: string;
  busy: boolean;
  onSubmit: () => void;
  submitTestId: string;
  cancel: string;
  onCancel: () => void;
  children: ReactNode;
}) {
  return (
    <section className="card" data-testid={testId}>
      <h2>{title}</h2>
      {children}
      <div className="field">
        <label htmlFor={clusterId}>Cluster</label>
        <ClusterSelect id={clusterId} value={cluster} onChange={onCluster} />
      </div>
      <div className="row-buttons">
        <button type="button" className="btn primary" disabled={busy} onClick={onSubmit} data-testid={submitTestId}>
          {submit}
        </button>
        <button type="button" className="btn ghost" onClick={onCancel}>
          {cancel}
        </button>
      </div>
    </section>
  );
}

export function WalletPage() {
  const { t } = useTranslation();
  const address = useLoadedWallet();
  const list = useWalletsList();
  const wb = useWalletBalance(!!address.data, address.data);
  const raw = address.data ? wb.balance.data ?? null : null;
  // Amounts may arrive as numbers or as decimal texts; both read as numbers here.
  // The reply names neither cluster nor wallet; both are read where a reply would carry them.
  const balance: { pubkey: string; sol: number; lamports: number; cluster?: string; walletName?: string } | null = raw
    ? { ...raw, sol: Number(raw.sol), lamports: Number(raw.lamports) }
    : null;
  const wallets = list.data ?? [];
  const paged = usePaged(wallets);
  const activeId = activeWalletId(wallets);
  const loadedEntry: WalletInfo | undefined = wallets.find((w) => w.id === activeId);
  // wallet_balance reads on the default wallet's cluster: that is the cluster to name.
  const readOn: WalletInfo | undefined = wallets.find((w) => w.isDefault) ?? loadedEntry;

  const [createOpen, setCreateOpen] = useState(false);
  const [createName, setCreateName] = useState("");
  const [createCluster, setCreateCluster] = useState("devnet");
  const [importOpen, setImportOpen] = useState(false);
  const [importPath, setImportPath] = useState("");
  const [importName, setImportName] = useState("");
  const [importCluster, setImportCluster] = useState("devnet");
  const [copiedRow, setCopiedRow] = useState<string | null>(null);
  const [copiedActive, setCopiedActive] = useState(false);
  const [browsing, setBrowsing] = useState(false);
  const qc = useQueryClient();

  const copyActive = async (a: string) => {
    if (await copyText(a)) {
      setCopiedActive(true);
      setTimeout(() => setCopiedActive(false), 1500);
      toast.success(t.walletPageAddressCopied);
    } else toast.error(t.walletPageCopyFailed);
  };
  const copyRow = async (w: WalletInfo) => {
    if (!w.pubkey) return;
    if (await copyText(w.pubkey)) {
      setCopiedRow(w.id);
      setTimeout(() => setCopiedRow((c) => (c === w.id ? null : c)), 1500);
      toast.success(t.walletPageRowAddressCopied);
    } else toast.error(t.walletPageCopyFailed);
  };

  const onCreate = async () => {
    const name = createName.trim();
    if (!name) {
      toast.error(t.walletPageNameRequired);
      return;
    }
    try {
      const w = await wb.createWallet(name, createCluster);
      toast.success(fill(t.walletPageCreated, { name: w?.name ?? name }));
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
      toast.error(t.walletPagePathRequired);
      return;
    }
    if (!name) {
      toast.error(t.walletPageNameRequired);
      return;
    }
    try {
      const w = await wb.importWallet(name, path, importCluster);
      imported(w?.name ?? name);
    } catch (e) {
      toast.error(thrownText(e, t.commonError));
    }
  };
  const imported = (name: string) => {
    toast.success(fill(t.walletPageImported, { name }));
    setImportOpen(false);
    setImportPath("");
    setImportName("");
  };
  // The file dialog picks the key file; the name is asked for first, as for a typed path.
  const onBrowse = async () => {
    const name = importName.trim();
    if (!name) {
      toast.error(t.walletPageNameRequired);
      return;
    }
    setBrowsing(true);
    try {
      const r = await importWithPicker(name, importCluster);
      if (r.ok) {
        rememberLoadedWallet(r.value?.id);
        await Promise.all([qc.invalidateQueries({ queryKey: ["wallets"] }), qc.invalidateQueries({ queryKey: ["wallet"] })]);
        imported(r.value?.name ?? name);
      } else if (r.error.code !== "E_CANCELLED") {
        toast.error(userMessageText(r.error, t));
      }
    } finally {
      setBrowsing(false);
    }
  };
  const onActivate = async (w: WalletInfo) => {
    try {
      const pubkey = await wb.switchWallet(w.id);
      toast.success(`${t.walletPageSwitched} ${walletPageShort(pubkey ?? "")}`);
    } catch (e) {
      toast.error(thrownText(e, t.commonError));
    }
  };

  return (
    <div className="page" data-testid="wallet-page">
      <PageHeader section="wallet" title="Wallet" />

      <section className="card" data-testid="active-wallet">
        <h2>
          {t.walletPageActiveWallet}
          {loadedEntry && (
            <span className="muted" data-testid="active-wallet-name">
              {" "}
              · {loadedEntry.name}
            </span>
          )}
        </h2>
        {address.isLoading ? (
          <p className="muted">{t.walletPageLoadingWallet}</p>
        ) : address.isError || !address.data ? (
          <p className="muted">{t.walletPageNoWalletLoaded}</p>
        ) : (
          <div className="kv">
            <div className="kv-row">
              <span className="kv-key">{t.walletPageAddress}</span>
              <span className="mono" data-testid="active-address">
                {address.data}
              </span>
              <button type="button" className="icon-button" title={t.walletPageCopy} onClick={() => copyActive(address.data)}>
                {copiedActive ? <IconCheck /> : <IconCopy />}
              </button>
              <ExternalLink href={`${EXPLORER_BASE}/address/${address.data}?cluster=devnet`} className="icon-button" title="Explorer">
                <IconExternal />
              </ExternalLink>
            </div>
            <div className="kv-row">
              <span className="kv-key">{t.walletPageBalance}</span>
              <span data-testid="active-balance">
                <strong>{balance ? formatItalianSol(balance.sol) : "—"}</strong> SOL
                {balance && <span className="muted"> ({formatItalianInteger(balance.lamports)} lamports)</span>}
                {!balance && wb.balance.isError && (
                  <span className="muted small" data-testid="balance-error">
                    {" "}
                    {thrownText(wb.balance.error, t.commonError)}
                  </span>
                )}
              </span>
              <button type="button" className="icon-button" title={t.walletPageRefresh} onClick={() => void wb.balance.refetch()} data-testid="refresh-balance">
                <IconRefresh className={wb.balance.isFetching ? "spin" : ""} />
              </button>
            </div>
            <div className="muted small" data-testid="active-cluster">
              Cluster: {balance?.cluster ?? (balance && readOn ? readOn.cluster : "—")}
              {(balance?.walletName ?? (balance ? loadedEntry?.name : undefined)) && ` · Wallet: ${balance?.walletName ?? loadedEntry?.name}`}
            </div>
          </div>
        )}
      </section>

      <div className="row-buttons">
        <button type="button" className="btn primary" onClick={() => setCreateOpen(true)} data-testid="open-create-wallet">
          {t.walletPageCreateWallet}
        </button>
        <button type="button" className="btn ghost" onClick={() => setImportOpen(true)} data-testid="open-import-wallet">
          {t.walletPageImportWallet}
        </button>
      </div>

      {createOpen && (
        <WalletForm
          testId="create-wallet-form"
          title={t.walletPageCreateTitle}
          clusterId="cw-cluster"
          cluster={createCluster}
          onCluster={setCreateCluster}
          submit={wb.isCreating ? t.walletPageCreating : t.walletPageCreate}
          busy={wb.isCreating}
          onSubmit={onCreate}
          submitTestId="create-wallet-submit"
          cancel={t.walletPageCancel}
          onCancel={() => {
            setCreateOpen(false);
            setCreateName("");
          }}
        >
          <div className="field">
            <label htmlFor="cw-name">{t.walletPageName}</label>
            <input id="cw-name" value={createName} placeholder={t.walletPageCreateNamePlaceholder} onChange={(e) => setCreateName(e.target.value)} />
          </div>
        </WalletForm>
      )}

      {importOpen && (
        <WalletForm
          testId="import-wallet-form"
          title={t.walletPageImportTitle}
          clusterId="iw-cluster"
          cluster={importCluster}
          onCluster={setImportCluster}
          submit={wb.isImporting ? t.walletPageImporting : t.walletPageImport}
          busy={wb.isImporting}
          onSubmit={onImport}
          submitTestId="import-wallet-submit"
          cancel={t.walletPageCancel}
          onCancel={() => {
            setImportOpen(false);
            setImportPath("");
            setImportName("");
          }}
        >
          <div className="field">
            <label htmlFor="iw-path">{t.walletPageKeypairPath}</label>
            <div className="input-with-button">
              <input id="iw-path" value={importPath} placeholder="~/.config/quorvel-dravik/keys/mio.json" onChange={(e) => setImportPath(e.target.value)} />
              <button type="button" className="btn ghost small" disabled={browsing || wb.isImporting} onClick={() => void onBrowse()} data-testid="import-browse">
                {t.walletPageBrowse}
              </button>
            </div>
          </div>
          <div className="field">
            <label htmlFor="iw-name">{t.walletPageName}</label>
            <input id="iw-name" value={importName} placeholder={t.walletPageImportNamePlaceholder} onChange={(e) => setImportName(e.target.value)} />
          </div>
        </WalletForm>
      )}

      <section className="card" data-testid="wallet-list">
        <h2>{fill(t.walletPageYourWallets, { n: wallets.length })}</h2>
        {list.isLoading ? (
          <p className="muted">{t.walletPageLoading}</p>
        ) : list.isError ? (
          <p className="error-text">{thrownText(list.error, t.commonError)}</p>
        ) : wallets.length === 0 ? (
          <p className="muted">{t.walletPageNoWallets}</p>
        ) : (
          <ul className="wallet-rows" ref={paged.listRef}>
            {paged.shown.map((w, i) => (
              <li key={w.id} className={`wallet-row ${w.id === activeId ? "loaded" : ""}`} data-wallet-id={w.id} {...rowPlace(i, paged.total)}>
                <span className="tile">{w.name.slice(0, 2).toUpperCase()}</span>
                <span className="wallet-row-main">
                  <span>
                    {w.name} {w.isDefault && <span className="chip-small">DEFAULT</span>}
                    {w.id === activeId && <span className="chip-small green">{t.walletPageActiveChip}</span>}
                  </span>
                  <span className="muted small mono">
                    {w.pubkey ? walletPageShort(w.pubkey) : "—"} · {w.cluster}
                  </span>
                </span>
                {w.pubkey && (
                  <button type="button" className="icon-button" title={t.walletPageCopy} onClick={() => copyRow(w)}>
                    {copiedRow === w.id ? <IconCheck /> : <IconCopy />}
                  </button>
                )}
                {w.id !== activeId && (
                  <button type="button" className="btn small" disabled={wb.isSwitching} onClick={() => onActivate(w)} data-testid="activate-wallet">
                    {t.walletPageActivate}
                  </button>
                )}
              </li>
            ))}
          </ul>
        )}
        <MoreRows paged={paged} testId="wallet-more" />
      </section>
    </div>
  );
}
