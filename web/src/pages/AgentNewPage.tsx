import { useLocation, useNavigate } from "react-router-dom";
import { useEffect, useState } from "react";
import { PageHeader } from "../components/PageHeader";
import { IconCheck } from "../components/Icons";
import { BootstrapWizard } from "../wizard/BootstrapWizard";
import { formState, setFormState, type CapabilityEntry } from "../wizard/form";
import { AGENT_CREATED_EVENT } from "../wizard/pipeline";
import "./agents.css";

// This page speaks Italian in every language, like the agent page.

const NEW_AGENT_CAPABILITIES = [
  { id: "swap", label: "Swap Token", category: "DeFi" },
  { id: "lend", label: "Lending", category: "DeFi" },
  { id: "stake", label: "Staking", category: "DeFi" },
  { id: "nft", label: "NFT Operations", category: "NFT" },
  { id: "payment", label: "Payments", category: "Finance" },
  { id: "data", label: "Price Data", category: "Data" },
  { id: "governance", label: "DAO Governance", category: "Governance" },
  { id: "bridge", label: "Cross-chain Bridge", category: "Bridge" },
] as const;

const PROFILES = [
  { id: "standard", label: "Standard", desc: "32MB RAM, 3 iterazioni Argon2id" },
  { id: "strong", label: "Strong", desc: "64MB RAM, 4 iterazioni Argon2id" },
  { id: "paranoid", label: "Paranoid", desc: "256MB RAM, 5 iterazioni + OS Keyring" },
] as const;

type Profile = (typeof PROFILES)[number]["id"];

const NEEDS_NAME = "Inserisci il nome dell'agente per continuare.";
const NEEDS_CAPABILITY = "Scegli almeno una capability per continuare.";

const slug = (text: string) => text.toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-|-$/g, "");

/**
 * The chosen capabilities as the set-up wizard's category:action entries, the action named after
 * the label the user chose ("Price Data" is "data:price-data", not the bare "data:data").
 */
function wizardCapabilities(ids: string[]): CapabilityEntry[] {
  return ids.flatMap((id) => {
    const c = NEW_AGENT_CAPABILITIES.find((x) => x.id === id);
    if (!c) return [];
    const category = slug(c.category);
    const action = slug(c.label);
    return [{ id: `${category}:${action}`, category, action }];
  });
}

export function AgentNewPage({ search, navigate }: { search?: string; navigate?: (href: string) => void }) {
  const location = useLocation();
  const routerNavigate = useNavigate();
  const go = navigate ?? routerNavigate;
  const copilot = new URLSearchParams(search ?? location.search).get("mode") === "copilot";
  const [step, setStep] = useState(1);
  const [name, setName] = useState("");
  const [description, setDescription] = useState("");
  const [profile, setProfile] = useState<Profile>("standard");
  const [capabilities, setCapabilities] = useState<string[]>([]);
  const [wizard, setWizard] = useState(false);
  const [wizardStep, setWizardStep] = useState(0);

  // Once the set-up run has registered the agent, the list shows it.
  useEffect(() => {
    const onCreated = () => go("/agents");
    window.addEventListener(AGENT_CREATED_EVENT, onCreated);
    return () => window.removeEventListener(AGENT_CREATED_EVENT, onCreated);
  }, [go]);

  const back = () => (step === 1 ? go("/agents") : setStep(step - 1));
  const toggle = (id: string) => setCapabilities((list) => (list.includes(id) ? list.filter((x) => x !== id) : [...list, id]));
  const nextReason = step === 1 && !name ? NEEDS_NAME : step === 3 && capabilities.length === 0 ? NEEDS_CAPABILITY : null;

  // Registration is the set-up wizard's work: it opens with what this form holds.
  const create = () => {
    const s = formState();
    setFormState({
      ...s,
      form: { ...s.form, name, description, capabilities: wizardCapabilities(capabilities), securityProfile: profile },
      errors: {},
      touched: {},
    });
    setWizardStep(0);
    setWizard(true);
  };

  return (
    <div className="page agent-new-page" data-testid="agent-new-page" data-mode={copilot ? "copilot" : "manual"}>
      <PageHeader section="agents" title={copilot ? "AI Verarar" : "Configurazione Manuale"} />
      <div className="card">
        <div className="card-head">
          <div>
            <h2>{copilot ? "Creazione Agente con AI" : "Nuovo Agente"}</h2>
            <p className="muted small" data-testid="new-agent-step">
              Passo {step} di 5
            </p>
          </div>
          <button type="button" className="btn ghost small" onClick={back}>
            Indietro
          </button>
        </div>
        <div className="form-steps">
          {[1, 2, 3, 4, 5].map((n) => (
            <span key={n} className={n <= step ? "on" : ""} />
          ))}
        </div>

        {step === 1 && (
          <div>
            <h3>Informazioni Base</h3>
            <div className="field">
              <label htmlFor="new-name">Nome Agente</label>
              <input id="new-name" placeholder="Es: Trading Bot, DeFi Assistant..." value={name} onChange={(e) => setName(e.target.value)} />
            </div>
            <div className="field">
              <label htmlFor="new-desc">Descrizione</label>
              <textarea id="new-desc" rows={3} placeholder="Descrivi lo scopo del tuo agente..." value={description} onChange={(e) => setDescription(e.target.value)} />
            </div>
          </div>
        )}
        {step === 2 && (
          <div>
            <h3>Profilo di Sicurezza</h3>
            <div className="select-rows">
              {PROFILES.map((p) => (
                <button key={p.id} type="button" className={`select-row ${profile === p.id ? "selected" : ""}`} aria-pressed={profile === p.id} onClick={() => setProfile(p.id)}>
                  <span style={{ flex: 1 }}>
                    <strong>{p.label}</strong>
                    <span className="muted small" style={{ display: "block" }}>
                      {p.desc}
                    </span>
                  </span>
                  {profile === p.id && <IconCheck className="green" />}
                </button>
              ))}
            </div>
          </div>
        )}
        {step === 3 && (
          <div>
            <h3>Capabilities & Strumenti</h3>
            <p className="muted small">Seleziona le funzionalità che il tuo agente potrà utilizzare</p>
            <div className="cap-grid">
              {NEW_AGENT_CAPABILITIES.map((c) => (
                <button key={c.id} type="button" className={`select-row ${capabilities.includes(c.id) ? "selected" : ""}`} aria-pressed={capabilities.includes(c.id)} onClick={() => toggle(c.id)}>
                  <span style={{ flex: 1 }}>
                    <span className="muted small" style={{ display: "block" }}>
                      {c.category}
                    </span>
                    <strong>{c.label}</strong>
                  </span>
                  {capabilities.includes(c.id) && <IconCheck className="green" />}
                </button>
              ))}
            </div>
          </div>
        )}
        {step === 4 && (
          <div>
            <h3>Riepilogo Configurazione</h3>
            <dl className="summary">
              <div>
                <dt>Nome:</dt>
                <dd>{name || "—"}</dd>
              </div>
              <div>
                <dt>Sicurezza:</dt>
                <dd>{profile}</dd>
              </div>
              <div>
                <dt>Capabilities:</dt>
                <dd>{capabilities.length} selezionate</dd>
              </div>
            </dl>
            {copilot && <p className="muted small">💡 L'AI ottimizzerà automaticamente la configurazione in base alle tue risposte</p>}
          </div>
        )}
        {step === 5 && (
          <div className="empty-state">
            <h3>Creazione Agente</h3>
            <p>Pronto per creare il tuo agente</p>
            <p className="muted small">Cliccando "Crea Agente" avvierai il processo di registrazione on-chain</p>
            <p className="muted small" data-testid="new-agent-handoff">
              Si apre la procedura di registrazione con nome, descrizione e capabilities scelti qui: prezzo, runtime ed endpoint si completano lì.
            </p>
          </div>
        )}

        {nextReason && (
          <p className="muted small" id="new-agent-next-reason" data-testid="new-agent-next-reason">
            {nextReason}
          </p>
        )}
        <div className="wizard-foot">
          <button type="button" className="btn" onClick={back}>
            {step === 1 ? "Annulla" : "Indietro"}
          </button>
          {step < 5 ? (
            <button type="button" className="btn primary" disabled={!!nextReason}
              aria-describedby={nextReason ? "new-agent-next-reason" : undefined}
              onClick={() => setStep(step + 1)}
              data-testid="new-agent-next"
            >
              Avanti
            </button>
          ) : (
            <button type="button" className="btn primary" onClick={create} data-testid="new-agent-create">
              Crea Agente
            </button>
          )}
        </div>
      </div>
      <BootstrapWizard open={wizard} step={wizardStep} onStepChange={setWizardStep} onClose={() => setWizard(false)} />
    </div>
  );
}
