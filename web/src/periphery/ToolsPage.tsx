import { ModalDialog } from "../components/ModalDialog";
import { useState, type ReactNode } from "react";
import { PageHeader } from "../components/PageHeader";
import { IconX } from "../components/Icons";
import { CATEGORIES, colourOf, freshCatalogue, matchesFilter, type ToolCategory, type ToolEntry } from "./tools";
import {
  IconBallot, IconBank, IconBars, IconBolt, IconBranch, IconBricks, IconDatabase, IconGear, IconPicture, IconPlane,
  IconSearch, IconSwap, IconTrend, IconWrench,
} from "./icons";
import { Tile } from "./common";
import "./periphery.css";

const CATEGORY_ICONS: Record<ToolCategory, (p: { size?: number }) => ReactNode> = {
  Swap: IconSwap, Lend: IconBank, Stake: IconTrend, Nft: IconPicture, Payment: IconPlane, Data: IconDatabase,
  Governance: IconBallot, Bridge: IconBranch, Analytics: IconBars, Custom: IconGear,
};

function ToolIcon({ entry, size = 20 }: { entry: ToolEntry; size?: number }) {
  const Icon = entry.category === "Bridge" ? IconBricks : CATEGORY_ICONS[entry.category];
  return (
    <div className="tool-icon" style={{ background: `linear-gradient(135deg, ${entry.gradient[0]}, ${entry.gradient[1]})` }}>
      <Icon size={size} />
    </div>
  );
}

function CategoryBadge({ category }: { category: ToolCategory }) {
  return <span className={`badge badge-${colourOf(category)}`}>{category}</span>;
}

function Switch({ on, onFlip }: { on: boolean; onFlip: () => void }) {
  return (
    <button type="button" role="switch" aria-checked={on} aria-label={on ? "Disable tool" : "Enable tool"}
      className={`switch ${on ? "on" : ""}`} onClick={onFlip}>
      <span className="switch-knob" />
    </button>
  );
}

// The reader's locale; a system without one (the "C" locale) reads as Italian, the page's language.
const READER_LOCALE = (typeof navigator !== "undefined" ? navigator.languages ?? [] : []).find((l) => /^[a-z]{2,3}(-|$)/i.test(l) && l.toLowerCase() !== "c") ?? "it-IT";

/** A number with the reader's digit grouping. */
const grouped = (n: number) => n.toLocaleString(READER_LOCALE);

export function ToolsPage() {
  const [tools, setTools] = useState<ToolEntry[]>(() => freshCatalogue());
  const [search, setSearch] = useState("");
  const [filter, setFilter] = useState<ToolCategory | "all">("all");
  const [shownId, setShownId] = useState<string | null>(null);

  const flip = (id: string) => setTools((list) => list.map((t) => (t.id === id ? { ...t, isActive: !t.isActive } : t)));
  const active = tools.filter((t) => t.isActive).length;
  const invocations = tools.reduce((sum, t) => sum + t.totalInvocations, 0);
  const categories = new Set(tools.map((t) => t.category)).size;
  const visible = tools.filter((t) => matchesFilter(t, search, filter));
  // The dialog shows the list's own entry, so a flip there and on the card is one change.
  const shown = tools.find((t) => t.id === shownId) ?? null;

  return (
    <div className="page periphery tools-page" data-testid="tools-page">
      <PageHeader section="tools" title="Tool Dravik" />
      <div className="counter-grid">
        <Tile title="Strumenti Totali" value={String(tools.length)} note="Disponibili nel SDK" testId="count-total" />
        <Tile title="Strumenti Attivi" value={String(active)} note={`${Math.round((active / tools.length) * 100)}% abilitati`} tone="green" testId="count-active" />
        <Tile title="Invocazioni Totali" value={grouped(invocations)} note="Dalla creazione agente" tone="blue" testId="count-invocations" />
        <Tile title="Categorie" value={String(categories)} note="Tipologie supportate" tone="purple" testId="count-categories" />
      </div>

      <div className="tools-filters">
        <div className="search-field">
          <IconSearch size={16} />
          <input value={search} onChange={(e) => setSearch(e.target.value)} placeholder="Cerca strumenti per nome o descrizione..." aria-label="Cerca strumenti" data-testid="tools-search" />
        </div>
        <div className="filter-row">
          <button type="button" className={`btn small ${filter === "all" ? "primary" : "ghost"}`} onClick={() => setFilter("all")}>Tutti</button>
          {CATEGORIES.map(({ name }) => {
            const Icon = CATEGORY_ICONS[name];
            return (
              <button key={name} type="button" className={`btn small ${filter === name ? "primary" : "ghost"}`} onClick={() => setFilter(name)} title={name} aria-label={name} data-testid={`filter-${name}`}>
                <Icon size={14} />
                <span className="wide-only">{name}</span>
              </button>
            );
          })}
        </div>
      </div>

      {visible.length === 0 ? (
        <div className="empty-state" data-testid="tools-empty">
          <IconWrench size={36} />
          <p>Nessuno strumento trovato</p>
          <p className="muted small">Prova a modificare i filtri di ricerca</p>
        </div>
      ) : (
        <div className="tool-grid">
          {visible.map((t) => (
            <div key={t.id} className={`card tool-card ${t.isActive ? "" : "inactive"}`} data-testid={`tool-${t.id}`}>
              <div className="tool-card-head">
                <ToolIcon entry={t} />
                <Switch on={t.isActive} onFlip={() => flip(t.id)} />
              </div>
              <h3>{t.name}</h3>
              <p className="muted small clamp-2">{t.description}</p>
              <div className="badge-row">
                <CategoryBadge category={t.category} />
                <span className="badge">{t.httpMethod}</span>
                {t.isCompound && (
                  <span className="badge badge-amber"><IconBolt size={11} /> Compound</span>
                )}
              </div>
              <div className="tool-meta muted small">
                <span>{t.paramsCount} params</span>
                <span>v{t.version}</span>
                <span>{grouped(t.totalInvocations)}</span>
              </div>
              <button type="button" className="btn wide" onClick={() => setShownId(t.id)}>Dettagli</button>
            </div>
          ))}
        </div>
      )}

      {shown && <ToolDialog entry={shown} onFlip={() => flip(shown.id)} onClose={() => setShownId(null)} />}
    </div>
  );
}


function ToolDialog({ entry, onFlip, onClose }: { entry: ToolEntry; onFlip: () => void; onClose: () => void }) {
  return (
    <ModalDialog onEscape={onClose}>
    <div className="veil" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div className="card dialog tool-dialog" role="dialog" aria-modal="true" aria-label={entry.name} tabIndex={-1} data-testid="tool-dialog">
        <button type="button" className="icon-button dialog-close" onClick={onClose} aria-label="Close">
          <IconX size={16} />
        </button>
        <div className="tool-dialog-head">
          <ToolIcon entry={entry} size={24} />
          <div>
            <h2>{entry.name}</h2>
            <div className="muted small mono">{entry.protocolId}</div>
          </div>
        </div>
        <p>{entry.description}</p>
        <div className="detail-boxes">
          <div className="info-box"><div className="muted small">Categoria</div><CategoryBadge category={entry.category} /></div>
          <div className="info-box"><div className="muted small">Method</div><span className="badge">{entry.httpMethod}</span></div>
          <div className="info-box"><div className="muted small">Parametri</div><span data-testid="dialog-params">{entry.requiredParams}/{entry.paramsCount}</span></div>
          <div className="info-box"><div className="muted small">Stato</div>
            <span className={entry.isActive ? "green" : "muted"} data-testid="dialog-status">{entry.isActive ? "Attivo" : "Disabilitato"}</span>
          </div>
        </div>
        <div className="figures">
          <div><strong>{entry.version}</strong><div className="muted small">Versione</div></div>
          <div><strong>{grouped(entry.totalInvocations)}</strong><div className="muted small">Invocazioni</div></div>
          <div><strong>{entry.isActive ? "✓" : "✗"}</strong><div className="muted small">Stato</div></div>
        </div>
        <div className="row-buttons end">
          <button type="button" className="btn ghost" onClick={onClose}>Chiudi</button>
          <button type="button" className={`btn ${entry.isActive ? "danger" : "primary"}`} onClick={onFlip} data-testid="dialog-flip">
            {entry.isActive ? "Disabilita" : "Abilita"}
          </button>
        </div>
      </div>
    </div>
    </ModalDialog>
  );
}
