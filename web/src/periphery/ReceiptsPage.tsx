import { useState } from "react";
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useTranslation } from "../i18n";
import { PageHeader } from "../components/PageHeader";
import { ExternalLink } from "../components/ExternalLink";
import { IconCheck } from "../components/Icons";
import { CommandFailure, receiptCalls } from "../lib/commands";
import { useSingleFlight } from "../lib/hooks";
import { EXPLORER_BASE } from "../lib/endpoints";
import { toast } from "../lib/toast";
import { NoBackendNote, Spinner, Tile, failureText, isMissingCommand, lamportsText } from "./common";
import { IconClock, IconReceipt, IconSearch, IconWarning } from "./icons";
import "./periphery.css";

interface Receipt {
  id: string;
  toolId: string;
  buyer: string;
  seller: string;
  status: string;
  amount: number;
  invoiceId: string;
  signature?: string;
}

const receiptsKey = ["receipts", "list"] as const;

function receiptMatches(r: Receipt, search: string): boolean {
  const q = search.toLowerCase();
  return [r.id, r.toolId, r.buyer, r.seller].some((v) => String(v ?? "").toLowerCase().includes(q));
}

function StatusIcon({ status }: { status: string }) {
  if (status === "pending") return <IconClock size={16} className="amber" />;
  if (status === "settled") return <IconCheck size={16} className="green" />;
  if (status === "failed") return <IconWarning size={16} className="error-text" />;
  return <IconReceipt size={16} />;
}

export function ReceiptsPage() {
  const { t } = useTranslation();
  const qc = useQueryClient();
  const [search, setSearch] = useState("");
  const receipts = useQuery({
    queryKey: receiptsKey,
    queryFn: async () => ((await receiptCalls.list()) ?? []) as Receipt[],
    staleTime: 5_000,
    refetchInterval: 10_000,
  });
  // One settlement at a time: a double click settles once.
  const settling = useSingleFlight();
  const settle = useMutation({
    mutationFn: async (id: string) => (await receiptCalls.settle(id)) ?? null,
    onSuccess: () => {
      toast.success("Receipt settled");
      void qc.invalidateQueries({ queryKey: receiptsKey });
    },
    onError: (e) => {
      const text = e instanceof CommandFailure ? failureText(e.error, t, "Errore settle receipt") : "Errore settle receipt";
      toast.error(`Settle fallito: ${text}`);
    },
  });

  const all = receipts.data ?? [];
  const listed = all.filter((r) => receiptMatches(r, search));
  const pending = all.filter((r) => r.status === "pending").length;
  const volume = all.reduce((sum, r) => sum + (Number(r.amount) || 0), 0);
  const missing = receipts.isError && isMissingCommand((receipts.error as CommandFailure).error);

  return (
    <div className="page periphery receipts-page" data-testid="receipts-page">
      <PageHeader section="receipts" title={t.receiptsTitle} />
      <NoBackendNote show={missing} />
      <div className="counter-grid three">
        <Tile title={t.totalReceipts} value={String(all.length)} />
        <Tile title={t.pendingCount} value={String(pending)} tone="amber" />
        <Tile title={t.totalVolume} value={lamportsText(volume, 6)} testId="receipts-volume" />
      </div>
      <div className="search-field">
        <IconSearch size={16} />
        <input value={search} onChange={(e) => setSearch(e.target.value)} placeholder={t.searchPlaceholder} aria-label={t.searchPlaceholder} />
      </div>
      <div className="card">
        <div className="card-head"><h2>{t.history} ({listed.length})</h2></div>
        {receipts.isLoading ? (
          <Spinner>{t.loading}</Spinner>
        ) : listed.length === 0 ? (
          <div className="empty-state" data-testid="receipts-empty">
            <p>{t.noReceipts}</p>
            <p className="muted small">{t.noReceiptsHint}</p>
          </div>
        ) : (
          <div className="receipt-rows">
            {listed.map((r) => (
              <div key={r.id} className="receipt-row" data-testid="receipt-row">
                <StatusIcon status={r.status} />
                <span className="mono">{String(r.id).slice(0, 12)}...</span>
                <span className="chip">{r.status}</span>
                <span>{lamportsText(r.amount, 6)}</span>
                <span className="muted small">{t.toolLabel} {r.toolId}</span>
                <span className="muted small">{t.invLabel} {String(r.invoiceId ?? "").slice(0, 8)}...</span>
                <span className="spacer" />
                {r.status === "pending" && (
                  <button type="button" className="btn small" disabled={settling.running} onClick={() => void settling.run(() => settle.mutateAsync(r.id).catch(() => undefined))}>{t.settleBtn}</button>
                )}
                {r.signature && (
                  <ExternalLink className="btn small" href={`${EXPLORER_BASE}/tx/${encodeURIComponent(r.signature)}?cluster=devnet`}>{t.viewTx}</ExternalLink>
                )}
              </div>
            ))}
          </div>
        )}
      </div>
    </div>
  );
}
