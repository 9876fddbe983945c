import { Link } from "react-router-dom";
import { useTranslation } from "../i18n";
import type { AgentDescriptor } from "../lib/types";
import { MoreRows, rowPlace, usePaged } from "./PagedList";

/** Where an agent's own page lives: one static route, the address as a parameter. */
export function agentHref(pubkey: string): string {
  return `/agents/view?id=${encodeURIComponent(pubkey)}`;
}

export function initial(name: string): string {
  return (name[0] ?? "?").toUpperCase();
}

/** The card's badge colour: success for published, warning for paused, primary otherwise. */
function cardTone(state: string): "green" | "amber" | "primary" {
  const s = state.toLowerCase();
  return s === "published" ? "green" : s === "paused" ? "amber" : "primary";
}

export function AgentCard({ agent }: { agent: AgentDescriptor }) {
  const { t } = useTranslation();
  const protocols = agent.protocols ?? [];
  const short = agent.pubkey.length > 8 ? `${agent.pubkey.slice(0, 4)}…${agent.pubkey.slice(-4)}` : agent.pubkey;
  return (
    <Link className="agent-card" to={agentHref(agent.pubkey)} data-testid="agent-card" data-pubkey={agent.pubkey}>
      <div className="agent-card-head">
        <span className="tile">{initial(agent.name)}</span>
        <div className="agent-card-title">
          <strong>{agent.name}</strong>
          <span className="mono small muted">{short}</span>
        </div>
        <span className={`state-chip tone-${cardTone(agent.state)}`}>{agent.state}</span>
      </div>
      <p className="clamp-2 muted">{agent.description || t.agentsNoDescription}</p>
      <div className="protocol-chips">
        {protocols.slice(0, 3).map((p, i) => (
          <span key={i} className="chip">
            {p}
          </span>
        ))}
        {protocols.length > 3 && <span className="chip">+{protocols.length - 3}</span>}
      </div>
    </Link>
  );
}

/** Agent cards in a grid, a page at a time; `resetKey` starts again from the first page. */
export function AgentGrid({ agents, resetKey = null }: { agents: AgentDescriptor[]; resetKey?: unknown }) {
  const paged = usePaged(agents, resetKey);
  return (
    <>
      <div className="agent-grid" role="list" ref={paged.listRef}>
        {paged.shown.map((a, i) => (
          <div key={a.pubkey} role="listitem" className="agent-grid-item" {...rowPlace(i, paged.total)}>
            <AgentCard agent={a} />
          </div>
        ))}
      </div>
      <MoreRows paged={paged} testId="agents-more" />
    </>
  );
}
