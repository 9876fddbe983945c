import { useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { fill, useTranslation } from "../i18n";
import { useSingleFlight, useWalletBalance, useWalletsList } from "../lib/hooks";
import { activeWalletId } from "../lib/loadedWallet";
import { walletCalls } from "../lib/commands";
import { thrownText } from "../lib/errors";
import { toast } from "../lib/toast";
import { formatItalianInteger, formatItalianSol, walletPageShort } from "../lib/format";
import { EXPLORER_BASE } from "../lib/endpoints";
import { copyText } from "../components/clipboard";
import { ExternalLink } from "../components/ExternalLink";
import { PageHeader } from "../components/PageHeader";
import { IconCheck, IconCopy, IconExternal, IconRefresh } from "../components/Icons";
import type { WalletInfo } from "../lib/types";
import { MoreRows, rowPlace, usePaged } from "./PagedList";
import { CreateWalletForm, ImportWalletForm } from "./WalletForms";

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
  const [importOpen, setImportOpen] = useState(false);
  const [copiedRow, setCopiedRow] = useState<string | null>(null);
  const [copiedActive, setCopiedActive] = useState(false);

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

  const activation = useSingleFlight();
  const onActivate = (w: WalletInfo) =>
    activation.run(async () => {
      try {
        const pubkey = await wb.switchWallet(w.id);
        toast.success(`${t.walletPageSwitched} ${walletPageShort(pubkey ?? "")}`);
      } catch (e) {
        toast.error(thrownText(e, t.commonError));
      }
    });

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

      <CreateWalletForm wb={wb} open={createOpen} onClose={() => setCreateOpen(false)} />
      <ImportWalletForm wb={wb} open={importOpen} onClose={() => setImportOpen(false)} />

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
                  <button type="button" className="btn small" disabled={activation.running} onClick={() => void onActivate(w)} data-testid="activate-wallet">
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
