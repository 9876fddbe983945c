import { Link, useLocation } from "react-router-dom";
import { useState, type ReactNode } from "react";
import { useAgentProfile, useLocalAgent, usePublishAgent, useSingleFlight } from "../lib/hooks";
import { toast } from "../lib/toast";
import { copyText } from "../components/clipboard";
import { openOutside } from "../components/ExternalLink";
import { EXPLORER_BASE } from "../lib/endpoints";
import { IconCopy, IconExternal, IconSpinner } from "../components/Icons";
import { initial } from "./AgentCard";
import { CapabilitiesEditor, DetailsFields, PricingEditor, type PricingRow } from "./AgentEditors";
import type { AgentDescriptor, AgentProfile } from "../lib/types";
import "./agents.css";

// This page speaks Italian in every language, like the other agent pages of its kind.

const X402_ENDPOINT = "http://localhost:8402";

// Registration derives the agent account from the wallet alone and the registry has no update
// instruction, so sending the edited record again can never succeed on chain.
export const SAVE_UNAVAILABLE =
  "Il registro BRQ non ha un'istruzione di modifica: registrare di nuovo lo stesso account agente non può riuscire on-chain, quindi le modifiche non possono essere salvate.";
export const EDIT_READ_ONLY = "Sola consultazione: le modifiche non possono essere salvate (il registro BRQ non ha un'istruzione di modifica).";
export const PUBLISH_NOT_LOCAL =
  "Questo agente non è nello storage locale dell'app: la pubblicazione lavora solo sugli agenti registrati o importati qui.";
export const PUBLISH_ALREADY = "Agente già pubblicato.";

/** The agent page's chip colour: cyan created, green published, amber paused, else neutral. */
function stateTone(state: string): string {
  switch (state.toLowerCase()) {
    case "created":
      return "tone-cyan";
    case "published":
      return "tone-green";
    case "paused":
      return "tone-amber";
    default:
      return "";
  }
}

function shortDate(iso: string | undefined): string {
  if (!iso) return "—";
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? "—" : d.toLocaleDateString("it-IT");
}

function longDate(iso: string | undefined): string {
  if (!iso) return "—";
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? "—" : d.toLocaleString("it-IT", { dateStyle: "long", timeStyle: "short" });
}

async function copy(label: string, text: string) {
  if (await copyText(text)) toast.success(`${label} copiato negli appunti`);
  else toast.error("Copia non riuscita");
}

function CopyButton({ label, text }: { label: string; text: string }) {
  return (
    <button type="button" className="icon-button" title={`Copia ${label}`} aria-label={`Copia ${label}`} onClick={() => void copy(label, text)}>
      <IconCopy size={14} />
    </button>
  );
}

/** A key on its own line, with its copy button. */
function KeyRow({ testId, label, text }: { testId: string; label: string; text: string }) {
  return (
    <div className="kv-row">
      <span className="mono small" data-testid={testId}>
        {text}
      </span>
      <CopyButton label={label} text={text} />
    </div>
  );
}

function BackToAgents() {
  return (
    <Link className="btn" to="/agents">
      Torna agli agenti
    </Link>
  );
}

function Centered({ children, testId }: { children: ReactNode; testId: string }) {
  return (
    <div className="page agent-view-page" data-testid={testId}>
      <div className="card empty-state">{children}</div>
    </div>
  );
}

function StateChip({ state }: { state: string }) {
  return (
    <span className={`state-chip ${stateTone(state)}`} data-testid="agent-state">
      {state}
    </span>
  );
}

export function AgentViewPage({ search }: { search?: string }) {
  const location = useLocation();
  const id = new URLSearchParams(search ?? location.search).get("id");
  if (!id) {
    return (
      <Centered testId="agent-view-missing">
        <h2>Pubkey mancante</h2>
        <p className="muted">Specifica un ID agente nell'URL</p>
        <BackToAgents />
      </Centered>
    );
  }
  return <AgentView id={id} />;
}

function AgentView({ id }: { id: string }) {
  const profile = useAgentProfile(id);
  const local = useLocalAgent(id);
  const publish = usePublishAgent();
  const publishing = useSingleFlight();
  const [editing, setEditing] = useState(false);

  if (profile.isLoading) {
    return (
      <Centered testId="agent-view-loading">
        <IconSpinner className="spin" size={28} />
        <p>Caricamento dettagli agente...</p>
      </Centered>
    );
  }
  if (profile.isError || !profile.data) {
    return (
      <Centered testId="agent-view-error">
        <h2 className="error-text">Errore caricamento</h2>
        <p className="muted" data-testid="agent-view-error-text">
          {profile.error?.message ?? ""}
        </p>
        <BackToAgents />
      </Centered>
    );
  }

  // The chain's agent carries neither capabilities nor tiers today; both are read where it would.
  const onChain: AgentProfile["agent"] & { capabilities?: { id: string }[]; pricing?: unknown[] } = profile.data.agent;
  // The profile always reads "Published" and the current time: the real state and dates are the
  // local record's.
  const record: AgentDescriptor | null = local.data ?? null;
  const state = record ? record.state : local.isLoading ? "…" : "Solo on-chain";
  const agent = { ...onChain, state, createdAt: record?.createdAt, updatedAt: record?.updatedAt };
  const profileCaps = onChain.capabilities ?? [];
  const profileTiers = (onChain.pricing ?? []) as Partial<PricingRow>[];

  const publishReason = local.isLoading ? null : !record ? PUBLISH_NOT_LOCAL : state.toLowerCase() === "published" ? PUBLISH_ALREADY : null;
  const publishDisabled = publishing.running || publish.isPending || local.isLoading || publishReason !== null;

  const onPublish = () =>
    publishing.run(async () => {
      try {
        const updated = await publish.mutateAsync(id);
        toast.success(`Agente "${updated?.name ?? agent.name}" pubblicato con successo!`);
      } catch (e) {
        toast.error(`Errore pubblicazione: ${e instanceof Error ? e.message : String(e)}`);
      }
    });

  return (
    <div className="page agent-view-page" data-testid="agent-view">
      <Link className="btn ghost small" to="/agents">
        ← Tutti gli agenti
      </Link>
      <div className="card agent-head">
        <span className="agent-head-tile">{initial(agent.name)}</span>
        <div className="agent-head-main">
          <h1 data-testid="agent-name">{agent.name}</h1>
          <p className="muted" data-testid="agent-description">
            {agent.description || "Nessuna descrizione"}
          </p>
          <KeyRow testId="agent-pubkey" label="Pubkey" text={agent.pubkey} />
          <div className="kv-row small muted">
            <span>Creato {shortDate(agent.createdAt)}</span>
            <StateChip state={state} />
          </div>
        </div>
        <div className="agent-actions">
          <button type="button" className="btn primary" disabled={publishDisabled} title={publishReason ?? undefined} onClick={() => void onPublish()} data-testid="agent-publish">
            {publishing.running || publish.isPending ? "Publishing..." : "Publish"}
          </button>
          <button type="button" className="btn" onClick={() => toast.info("Funzionalità Pause in arrivo")}>
            Pause
          </button>
          <button
            type="button"
            className="btn"
            onClick={() => setEditing(!editing)}
            title={editing ? undefined : EDIT_READ_ONLY}
            aria-describedby={editing ? undefined : "agent-edit-reason"}
            data-testid="agent-edit"
          >
            {editing ? "Annulla" : "Edit"}
          </button>
          {editing && (
            <button type="button" className="btn primary" disabled title={SAVE_UNAVAILABLE} data-testid="agent-save">
              Salva
            </button>
          )}
          <button type="button" className="btn" onClick={() => toast.info("Funzionalità Delete in arrivo")}>
            Delete
          </button>
        </div>
        {!editing && (
          <p className="reason" id="agent-edit-reason" data-testid="edit-reason">
            {EDIT_READ_ONLY}
          </p>
        )}
        {publishReason && (
          <p className="reason" data-testid="publish-reason">
            {publishReason}
          </p>
        )}
      </div>

      {editing && (
        <div className="card" data-testid="agent-edit-card">
          <h2>Modifica Agent</h2>
          <DetailsFields name={agent.name} description={agent.description} />
          <p className="reason" data-testid="save-reason">
            {SAVE_UNAVAILABLE}
          </p>
        </div>
      )}

      <div className="two-col">
        <div className="card">
          <h2>Capabilities</h2>
          {editing ? (
            <CapabilitiesEditor shown={profileCaps} />
          ) : profileCaps.length ? (
            <div className="protocol-chips">
              {profileCaps.map((c) => (
                <span key={c.id} className="chip">
                  {c.id}
                </span>
              ))}
            </div>
          ) : (
            <p className="muted">Nessuna capability configurata</p>
          )}
        </div>
        <div className="card">
          <h2>Owner</h2>
          <KeyRow testId="agent-owner" label="Owner pubkey" text={agent.owner} />
          <StateChip state={state} />
        </div>
      </div>

      <div className="card">
        <h2>Pricing Tiers</h2>
        {editing ? (
          <PricingEditor />
        ) : profileTiers.length ? (
          <ul className="edit-rows">
            {profileTiers.map((p, i) => (
              <li key={i}>
                <strong>{p.tierId}</strong> {p.pricePerCall} lamports/call · {p.rateLimit}/min · {p.tokenType}
              </li>
            ))}
          </ul>
        ) : (
          <p className="muted">Nessun pricing tier configurato</p>
        )}
      </div>

      <div className="card">
        <h2>x402 Endpoint</h2>
        <div className="kv-row">
          <span className="mono">{X402_ENDPOINT}</span>
          <CopyButton label="Endpoint" text={X402_ENDPOINT} />
        </div>
        <p className="muted small">Endpoint HTTP dove l'agente riceve richieste x402</p>
      </div>

      <div className="card">
        <h2>Metadata</h2>
        <div className="kv" data-testid="agent-metadata">
          <div className="kv-row">
            <span className="kv-key">Pubkey</span>
            <span className="mono small">{agent.pubkey}</span>
          </div>
          <div className="kv-row">
            <span className="kv-key">Owner</span>
            <span className="mono small">{agent.owner}</span>
          </div>
          <div className="kv-row">
            <span className="kv-key">Stato</span>
            <span>{state}</span>
          </div>
          <div className="kv-row">
            <span className="kv-key">Creato</span>
            <span>{longDate(agent.createdAt)}</span>
          </div>
          <div className="kv-row">
            <span className="kv-key">Ultimo aggiornamento</span>
            <span>{longDate(agent.updatedAt)}</span>
          </div>
        </div>
      </div>

      <div className="card card-head">
        <div>
          <h2>Vedi su Solana Explorer</h2>
          <p className="muted small">Account on-chain BRQ devnet</p>
        </div>
        <button type="button" className="btn" onClick={() => openOutside(`${EXPLORER_BASE}/address/${encodeURIComponent(agent.pubkey)}?cluster=devnet`)}>
          <IconExternal size={14} /> Apri Explorer
        </button>
      </div>
    </div>
  );
}
