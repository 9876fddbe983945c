import { ModalDialog } from "../components/ModalDialog";
import { useNavigate } from "react-router-dom";
import { useState } from "react";
import { fill, useTranslation } from "../i18n";
import { useAgentsList } from "../lib/hooks";
import type { AgentDescriptor } from "../lib/types";
import { PageHeader } from "../components/PageHeader";
import { IconCheck, IconPlus, IconSpinner } from "../components/Icons";
import { AgentGrid } from "./AgentCard";
import "./agents.css";

/** The agents whose name, address or description holds the query, in the order received. */
export function filterAgents(list: AgentDescriptor[], query: string): AgentDescriptor[] {
  const q = query.toLowerCase();
  if (!q) return list;
  return list.filter((a) => [a.name, a.pubkey, a.description].some((f) => (f ?? "").toLowerCase().includes(q)));
}

type ChoiceView = "select" | "copilot" | "manual";

function CreateChoiceDialog({ onClose, navigate }: { onClose: () => void; navigate: (href: string) => void }) {
  const { t } = useTranslation();
  const [view, setView] = useState<ChoiceView>("select");
  const go = (mode: "copilot" | "manual") => {
    setView(mode);
    navigate(`/agents/new?mode=${mode}`);
  };
  if (view !== "select") {
    const copilot = view === "copilot";
    return (
      <ModalDialog onEscape={onClose}>
      <div className="veil">
        <div className="card dialog choice-dialog" role="dialog" aria-modal="true" tabIndex={-1} data-testid="choice-dialog" data-view={view}>
          <h2>{copilot ? t.choiceCopilot : t.choiceManualTitle}</h2>
          <p className="muted">{copilot ? t.choiceCopilotSubtitle : t.choiceManualSubtitle}</p>
          <div className="empty-state">
            <IconSpinner className="spin" size={28} />
            <p>{copilot ? t.choiceCopilotLoading : t.choiceManualLoading}</p>
            <p className="muted small">{copilot ? t.choiceCopilotRedirect : t.choiceManualRedirect}</p>
          </div>
          <div className="wizard-foot">
            <button type="button" className="btn" onClick={() => setView("select")}>
              {t.back}
            </button>
            <button type="button" className="btn" onClick={onClose}>
              {t.close}
            </button>
          </div>
        </div>
      </div>
      </ModalDialog>
    );
  }
  const includes = [t.choiceInclude1, t.choiceInclude2, t.choiceInclude3, t.choiceInclude4, t.choiceInclude5, t.choiceInclude6];
  return (
    <ModalDialog onEscape={onClose}>
    <div className="veil">
      <div className="card dialog choice-dialog" role="dialog" aria-modal="true" aria-labelledby="choice-title" tabIndex={-1} data-testid="choice-dialog" data-view="select">
        <h2 id="choice-title">{t.choiceTitle}</h2>
        <p className="muted">{t.choiceDescription}</p>
        <p className="small">{t.choiceLine}</p>
        <div className="choice-grid">
          <button type="button" className="choice-card" onClick={() => go("copilot")} data-testid="choice-copilot">
            <span className="badge badge-success">✨ {t.choiceRecommended}</span>
            <strong>{t.choiceCopilot}</strong>
            <span className="muted small">{t.choiceCopilotDesc}</span>
          </button>
          <button type="button" className="choice-card" onClick={() => go("manual")} data-testid="choice-manual">
            <span className="badge badge-warn">🛠️ {t.choiceFullControl}</span>
            <strong>{t.choiceManual}</strong>
            <span className="muted small">{t.choiceManualDesc}</span>
          </button>
        </div>
        <strong className="small">{t.choiceIncludes}</strong>
        <ul className="checklist">
          {includes.map((line) => (
            <li key={line} className="met">
              <IconCheck size={14} /> {line}
            </li>
          ))}
        </ul>
        <div className="wizard-foot">
          <span />
          <button type="button" className="btn" onClick={onClose}>
            {t.cancel}
          </button>
        </div>
      </div>
    </div>
    </ModalDialog>
  );
}

export function AgentsPage({ navigate }: { navigate?: (href: string) => void }) {
  const routerNavigate = useNavigate();
  const { t } = useTranslation();
  const agents = useAgentsList();
  const [query, setQuery] = useState("");
  const [choice, setChoice] = useState(false);
  const list = agents.data ?? [];
  const shown = filterAgents(list, query);

  const content = () => {
    if (agents.isLoading)
      return (
        <div className="empty-state">
          <IconSpinner className="spin" size={28} />
          <p>{t.agentsLoading}</p>
        </div>
      );
    if (agents.isError)
      return (
        <div className="empty-state">
          <strong className="error-text">{t.agentsLoadError}</strong>
          <p className="muted">{agents.error.message}</p>
        </div>
      );
    if (list.length === 0)
      return (
        <div className="empty-state">
          <strong>{t.agentsEmpty}</strong>
          <p className="muted">{t.agentsEmptyHint}</p>
        </div>
      );
    if (shown.length === 0)
      return (
        <div className="empty-state">
          <strong>{t.agentsNoResults}</strong>
          <p className="muted">{t.agentsNoResultsHint}</p>
        </div>
      );
    return (
      <AgentGrid agents={shown} resetKey={query} />
    );
  };

  return (
    <div className="page agents-page" data-testid="agents-page">
      <PageHeader section="agents" title="My Agent" />
      <div className="agents-toolbar">
        <input type="search" aria-label={t.agentsSearch} placeholder={t.agentsSearch} value={query} onChange={(e) => setQuery(e.target.value)} data-testid="agents-search" />
        <span className="muted small" data-testid="agents-count">
          {fill(t.agentsCount, { n: agents.data ? shown.length : 0 })}
        </span>
        <button type="button" className="btn primary" onClick={() => setChoice(true)} data-testid="agents-create">
          <IconPlus size={14} /> {t.createAgent}
        </button>
      </div>
      {content()}
      {choice && <CreateChoiceDialog onClose={() => setChoice(false)} navigate={navigate ?? routerNavigate} />}
    </div>
  );
}
