import { Link } from "react-router-dom";
import { fill, useTranslation, type Language } from "../i18n";
import { useAgentsList, useDashboardStats, statsOf } from "../lib/hooks";
import { PageHeader } from "../components/PageHeader";
import { IconCheck } from "../components/Icons";
import { shorten } from "../lib/format";
import { CommandFailure } from "../lib/commands";
import { thrownText, userMessageText } from "../lib/errors";
import { AgentGrid, agentHref, initial } from "./AgentCard";
import "./agents.css";

const LOCALES: Record<Language, string> = { it: "it-IT", en: "en-GB", de: "de-DE", es: "es-ES", fr: "fr-FR" };

// A fixed picture of an agent's road; it is not read from any data.
const JOURNEY = [
  { label: "Created", done: true },
  { label: "Bound", done: true },
  { label: "Funded", done: true },
  { label: "Published", done: false, active: true },
  { label: "Active", done: false },
];

function Tile({ caption, value, sub }: { caption: string; value: string; sub: string }) {
  return (
    <div className="stat-tile" data-testid="stat-tile">
      <div className="muted small">{caption}</div>
      <div className="stat-value">{value}</div>
      <div className="muted small">{sub}</div>
    </div>
  );
}

export function DashboardPage() {
  const { t, language } = useTranslation();
  const stats = useDashboardStats();
  const agents = useAgentsList();
  const s = statsOf(stats.data);
  const loading = stats.isLoading;
  // A refused read leaves the totals short, a failed one leaves none: no number is shown as if it
  // were the whole, and a failure is not shown as zeros.
  const failed = !loading && stats.isError;
  const refused = !loading && (s.readRefused || failed);
  const failedText = failed
    ? stats.error instanceof CommandFailure
      ? userMessageText(stats.error.error, t)
      : thrownText(stats.error, t.commonError)
    : "";
  const v = (text: string) => (loading ? "..." : refused ? "—" : text);
  const n = (count: number) => (refused ? "—" : count);
  const list = agents.data ?? [];

  return (
    <div className="page dashboard-page" data-testid="dashboard-page">
      <PageHeader section="dashboard" title="Dashboard" />
      {refused && (
        <div className="note-amber dashboard-refused" role="status" data-testid="dashboard-read-refused">
          <div>
            <strong>{t.dashReadRefusedTitle}</strong>
            <p>{failed ? fill(t.dashReadFailed, { text: failedText }) : t.dashReadRefused}</p>
          </div>
        </div>
      )}
      <div className="stat-grid">
        <Tile caption={t.dashTotalAgents} value={v(String(s.totalAgents))} sub={fill(t.dashPublished, { n: n(s.publishedAgents) })} />
        <Tile caption={t.dashTotalCalls} value={v(s.totalCalls.toLocaleString(LOCALES[language]))} sub={t.dashFromChain} />
        <Tile caption={t.dashSolVolume} value={v(s.totalVolume)} sub={t.dashOnChainTotal} />
        <Tile caption={t.dashActiveEscrows} value={v(String(s.activeEscrows))} sub={fill(t.dashReceipts, { n: n(s.receiptsCount) })} />
      </div>

      <div className="card" data-testid="dashboard-my-agents">
        <div className="card-head">
          <h2>{t.dashMyAgents}</h2>
          <Link className="text-button" to="/agents">
            {t.dashSeeAll}
          </Link>
        </div>
        {agents.isLoading ? (
          <p className="muted">{t.agentsLoading}</p>
        ) : agents.isError ? (
          <p className="error-text">{fill(t.dashError, { text: agents.error.message })}</p>
        ) : list.length === 0 ? (
          <div className="empty-state">
            <strong>{t.agentsEmpty}</strong>
            <p className="muted">{t.dashEmptyHint}</p>
          </div>
        ) : (
          <ul className="agent-rows">
            {list.slice(0, 3).map((a) => (
              <li key={a.pubkey}>
                <Link className="agent-row" to={agentHref(a.pubkey)} data-testid="dashboard-agent-row">
                  <span className="tile">{initial(a.name)}</span>
                  <span className="agent-row-main">
                    <strong>{a.name}</strong>
                    <span className="mono small muted">{shorten(a.pubkey, 4, 4)}</span>
                  </span>
                  <span className="state-chip">{a.state}</span>
                </Link>
              </li>
            ))}
          </ul>
        )}
      </div>

      <div className="card">
        <h2>{t.dashJourney}</h2>
        <div className="journey">
          {JOURNEY.map((step, i) => (
            <div key={step.label} style={{ display: "contents" }}>
              {i > 0 && <span className="journey-line" />}
              <div className={`journey-step ${step.done ? "done" : ""} ${step.active ? "active" : ""}`}>
                <span className="journey-mark">{step.done ? <IconCheck /> : i + 1}</span>
                {step.label}
              </div>
            </div>
          ))}
        </div>
        <p className="muted small">
          {t.dashJourneyNote} <span className="mono">localhost:8402</span>.
        </p>
      </div>

      {list.length > 0 && (
        <>
          <h2>{t.dashAllAgents}</h2>
          <AgentGrid agents={list} />
        </>
      )}
    </div>
  );
}
