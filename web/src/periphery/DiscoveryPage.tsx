import { useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { useTranslation } from "../i18n";
import { PageHeader } from "../components/PageHeader";
import { openOutside } from "../components/ExternalLink";
import { IconRefresh } from "../components/Icons";
import { discoveryCalls, type CommandFailure } from "../lib/commands";
import { EXPLORER_BASE } from "../lib/endpoints";
import { NoBackendNote, Spinner, isMissingCommand, lamportsText } from "./common";
import { IconSearch, IconStar } from "./icons";
import "./periphery.css";

interface DiscoveredAgent {
  pubkey: string;
  name: string;
  reputationScore: number;
  totalInvocations: number;
  totalRevenue: number;
  averageLatencyMs: number;
  totalEscrows: number;
  x509CertHash: string;
  metadataUri?: string;
}

const CAPABILITY_FILTERS = [
  { id: 1, label: "HTTP" },
  { id: 2, label: "SQL" },
  { id: 3, label: "LLM" },
  { id: 4, label: "Storage" },
  { id: 5, label: "Crypto" },
] as const;

/** What one search sends: the query only when not empty, the first chosen filter only. */
export function searchInput(query: string, chosen: number[]): Record<string, unknown> {
  const input: Record<string, unknown> = {};
  if (query) input.query = query;
  if (chosen.length > 0) input.capabilityFilter = chosen[0];
  return input;
}

export function DiscoveryPage() {
  const { t } = useTranslation();
  const [query, setQuery] = useState("");
  const [chosen, setChosen] = useState<number[]>([]);
  const [expanded, setExpanded] = useState<string | null>(null);
  const results = useQuery({
    queryKey: ["discovery", "search", query, chosen[0] ?? null],
    queryFn: async () => ((await discoveryCalls.search(searchInput(query, chosen))) ?? []) as DiscoveredAgent[],
  });
  const toggle = (id: number) => setChosen((c) => (c.includes(id) ? c.filter((x) => x !== id) : [...c, id]));
  const agents = results.data ?? [];
  const missing = results.isError && isMissingCommand((results.error as CommandFailure).error);

  return (
    <div className="page periphery discovery-page" data-testid="discovery-page">
      <PageHeader section="discovery" title="Discovery" />
      <NoBackendNote show={missing} />
      <div className="input-with-button">
        <div className="search-field grow">
          <IconSearch size={16} />
          <input value={query} onChange={(e) => setQuery(e.target.value)} placeholder="Cerca agenti per nome..." aria-label="Cerca agenti" data-testid="discovery-query" />
        </div>
        <button type="button" className="btn" disabled={results.isFetching} onClick={() => void results.refetch()} data-testid="discovery-reload">
          {results.isFetching ? <span className="spinner tiny-spinner" /> : <IconRefresh size={14} />} Ricarica
        </button>
      </div>
      <div className="filter-row">
        {CAPABILITY_FILTERS.map((f) => (
          <button key={f.id} type="button" className={`chip chip-button ${chosen.includes(f.id) ? "selected" : ""}`} aria-pressed={chosen.includes(f.id)} onClick={() => toggle(f.id)} data-testid={`capability-${f.label}`}>
            {f.label}
          </button>
        ))}
      </div>
      <div className="discovery-summary muted small">
        <span data-testid="discovery-count">{results.isError ? 0 : agents.length} agenti trovati</span>
        <span>Ordinamento: Reputation ↓</span>
      </div>
      {results.isLoading ? (
        <Spinner>Scansione on-chain...</Spinner>
      ) : results.isError ? null : agents.length === 0 ? (
        <div className="empty-state" data-testid="discovery-empty">
          <p>Nessun agente trovato sulla rete.</p>
          <p className="muted small">Prova ad allargare la ricerca o cambiare i filtri capability.</p>
        </div>
      ) : (
        <div className="discovery-list">
          {agents.map((a) => {
            const open = expanded === a.pubkey;
            return (
              <div key={a.pubkey} className={`card discovery-card ${open ? "open" : ""}`} onClick={() => setExpanded(open ? null : a.pubkey)} data-testid="discovery-card">
                <div className="discovery-card-head">
                  <span className="avatar-square">{(a.name || "?").charAt(0).toUpperCase()}</span>
                  <div className="grow">
                    <strong>{a.name}</strong> {a.reputationScore >= 1000 && <span className="badge badge-green">Verificato</span>}
                    <div className="mono small muted">{String(a.pubkey).slice(0, 20)}...{String(a.pubkey).slice(-12)}</div>
                  </div>
                  <span><IconStar size={14} className="amber" /> {a.reputationScore} <span className="muted small">Reputation</span></span>
                </div>
                {open && (
                  <div className="discovery-details">
                    <div className="detail-boxes">
                      <div className="info-box"><div className="muted small">Invocazioni</div>{a.totalInvocations}</div>
                      <div className="info-box"><div className="muted small">Revenue</div>{lamportsText(a.totalRevenue, 4)}</div>
                      <div className="info-box"><div className="muted small">Latency</div>{a.averageLatencyMs} ms</div>
                      <div className="info-box"><div className="muted small">Escrows</div>{a.totalEscrows}</div>
                    </div>
                    <div className="mono small">x509: {String(a.x509CertHash ?? "").slice(0, 16)}... {a.metadataUri ?? ""}</div>
                    <div className="row-buttons">
                      <button type="button" className="btn small" onClick={(e) => { e.stopPropagation(); openOutside(`${EXPLORER_BASE}/address/${encodeURIComponent(a.pubkey)}?cluster=devnet`); }}>Explorer</button>
                      <button type="button" className="btn small" disabled title={t.actionUnavailable} onClick={(e) => e.stopPropagation()}>Invoca</button>
                    </div>
                  </div>
                )}
              </div>
            );
          })}
        </div>
      )}
      <div className="info-box trust-box">
        <strong>Trust Model x509/PORE</strong>
        <p className="muted small">Reputation score (0-10000) calcolato on-chain: invocazioni completate, revenue accumulato, latency media, dispute risolte. x509CertHash identifica il certificato PKI verificato.</p>
      </div>
    </div>
  );
}
