import { Link } from "react-router-dom";
import { useState } from "react";
import { useTranslation } from "../i18n";
import { useAgentsList, useSingleFlight } from "../lib/hooks";
import { toast } from "../lib/toast";
import { copyText } from "../components/clipboard";
import { IconCheck, IconWallet } from "../components/Icons";
import type { AgentDescriptor } from "../lib/types";
import { SimulationBadge, Spinner, italianDateTime, lamportsText } from "./common";
import { IconArrowRight, IconBolt, IconCard, IconPlay, IconReceipt, IconRobot } from "./icons";
import "./periphery.css";

interface ToolOffer {
  id: "http.get" | "llm.complete" | "solana.balance";
  name: string;
  description: string;
  priceLamports: number;
}

const OFFERS: readonly ToolOffer[] = [
  { id: "http.get", name: "HTTP GET", description: "Fetch JSON da URL", priceLamports: 10_000 },
  { id: "llm.complete", name: "LLM Complete", description: "Genera testo con AI", priceLamports: 50_000 },
  { id: "solana.balance", name: "SOL Balance", description: "Recupera balance wallet", priceLamports: 5_000 },
];

const INPUTS: Record<ToolOffer["id"], { label: string; member: "url" | "prompt" | "address"; placeholder: string }> = {
  "http.get": { label: "URL", member: "url", placeholder: "https://api.example.com/data" },
  "llm.complete": { label: "Prompt", member: "prompt", placeholder: "Scrivi una poesia su Solana..." },
  "solana.balance": { label: "Wallet Address", member: "address", placeholder: "So11111111111111111111111111111111111111112" },
};

const RESULTS: Record<ToolOffer["id"], string> = {
  "http.get": JSON.stringify({ status: "healthy", slot: 342890123 }, null, 2),
  "llm.complete": "L'agente ha analizzato la richiesta e generato una risposta ottimizzata.",
  "solana.balance": "1.234567890 SOL (1,234,567,890 lamports)",
};

interface SimulatedReceipt {
  signature: string;
  result: string;
  cost: number;
  timestamp: string;
}

const SIGNATURE_PREFIX = "5eykt4UsFv8PWLqJQh7...";

/** Six characters of a random number written in base 36. */
export function randomSuffix(random: () => number = Math.random): string {
  let s = "";
  while (s.length < 6) s += Math.floor(random() * 36).toString(36);
  return s;
}

const offerPrice = (offer: ToolOffer) => lamportsText(offer.priceLamports, 6);

const wait = (ms: number) => new Promise((r) => setTimeout(r, ms));

const STEPS = [1, 2, 3, 4] as const;

export function InvokePage() {
  const { t } = useTranslation();
  const agents = useAgentsList();
  const [step, setStep] = useState(1);
  const [agentKey, setAgentKey] = useState<string | null>(null);
  const [offer, setOffer] = useState<ToolOffer | null>(null);
  const [params, setParams] = useState<Record<string, string>>({});
  const [paying, setPaying] = useState(false);
  const [executing, setExecuting] = useState(false);
  const [receipt, setReceipt] = useState<SimulatedReceipt | null>(null);
  const invocation = useSingleFlight();

  const list: AgentDescriptor[] = agents.data ?? [];
  const agent = list.find((a) => a.pubkey === agentKey) ?? null;

  // Nothing is paid and no tool runs: the walk only shows how an x402 invocation unfolds.
  const simulate = () => invocation.run(async () => {
    if (!agent || !offer) return;
    setPaying(true);
    await wait(1500);
    setPaying(false);
    toast.success(`Pagamento x402 confermato ✅ (${t.simulationLabel})`);
    setExecuting(true);
    await wait(2000);
    setExecuting(false);
    setReceipt({
      signature: SIGNATURE_PREFIX + randomSuffix(),
      result: RESULTS[offer.id],
      cost: offer.priceLamports,
      timestamp: new Date().toISOString(),
    });
    setStep(4);
    toast.success(`Tool eseguito con successo! (${t.simulationLabel})`);
  });

  const copyReceipt = async () => {
    if (!receipt) return;
    const { signature, result, cost, timestamp } = receipt;
    if (await copyText(JSON.stringify({ signature, result, cost, timestamp }, null, 2))) toast.success("Receipt copiato!");
  };

  const restart = () => {
    setStep(1);
    setAgentKey(null);
    setOffer(null);
    setReceipt(null);
  };

  return (
    <div className="page periphery invoke-page" data-testid="invoke-page">
      <div className="heading-band">
        <h1>Invoca Servizio <SimulationBadge /></h1>
        <p className="muted">Seleziona un agente, scegli un tool, paga via x402 e ricevi il risultato</p>
        <p className="muted small">{t.simulationHint}</p>
      </div>
      <div className="invoke-column">
        <div className="step-bar" aria-label="step">
          {STEPS.map((n) => (
            <div key={n} className="step-bar-item">
              <span className={`step-circle ${step >= n ? "reached" : ""}`} data-testid={`step-circle-${n}`}>
                {step > n ? <IconCheck size={14} /> : n}
              </span>
              {n < 4 && <span className={`step-line ${step > n ? "reached" : ""}`} />}
            </div>
          ))}
        </div>

        {step === 1 && (
          <div className="card" data-testid="invoke-step-1">
            <h2><IconRobot size={18} /> Seleziona Agente</h2>
            {agents.isLoading ? (
              <Spinner>Caricamento...</Spinner>
            ) : agents.isError ? null : list.length === 0 ? (
              <p>
                Nessun agente trovato.{" "}
                <Link className="text-button" to="/agents" data-testid="invoke-create-agent">Crea uno</Link>
              </p>
            ) : (
              <div className="choices">
                {list.map((a) => (
                  <button key={a.pubkey} type="button" className={`choice row-choice ${a.pubkey === agentKey ? "selected" : ""}`}
                    onClick={() => { setAgentKey(a.pubkey); setStep(2); }} data-testid="invoke-agent">
                    <span className="avatar-square">{(a.name || "?").charAt(0).toUpperCase()}</span>
                    <span className="choice-text">
                      <strong>{a.name}</strong>
                      <span className="muted small mono ellipsis">{a.pubkey}</span>
                    </span>
                    <IconArrowRight size={16} />
                  </button>
                ))}
              </div>
            )}
          </div>
        )}

        {step === 2 && agent && (
          <div className="card" data-testid="invoke-step-2">
            <h2><IconBolt size={18} /> Seleziona Tool — {agent.name}</h2>
            <div className="choices">
              {OFFERS.map((o) => (
                <button key={o.id} type="button" className={`choice row-choice ${offer?.id === o.id ? "selected" : ""}`}
                  onClick={() => { setOffer(o); setParams({}); setStep(3); }} data-testid={`offer-${o.id}`}>
                  <span className="choice-text">
                    <strong>{o.name}</strong>
                    <span className="muted small">{o.description}</span>
                  </span>
                  <span className="mono small">{offerPrice(o)}</span>
                </button>
              ))}
            </div>
            <button type="button" className="btn ghost" onClick={() => setStep(1)}>← Indietro</button>
          </div>
        )}

        {step === 3 && agent && offer && (
          <div className="card" data-testid="invoke-step-3">
            <h2><IconCard size={18} /> Configura e Paga</h2>
            <dl className="summary">
              <div><dt>Agente</dt><dd>{agent.name}</dd></div>
              <div><dt>Tool</dt><dd>{offer.name}</dd></div>
              <div><dt>Costo</dt><dd data-testid="invoke-cost">{offerPrice(offer)}</dd></div>
            </dl>
            <div className="field">
              <label htmlFor="invoke-param">{INPUTS[offer.id].label}</label>
              <input id="invoke-param" value={params[INPUTS[offer.id].member] ?? ""} placeholder={INPUTS[offer.id].placeholder}
                onChange={(e) => setParams((p) => ({ ...p, [INPUTS[offer.id].member]: e.target.value }))} />
            </div>
            <div className="wizard-foot">
              <button type="button" className="btn ghost" onClick={() => setStep(2)}>← Indietro</button>
              <button type="button" className="btn primary" disabled={paying || executing} onClick={() => void simulate()} data-testid="invoke-pay">
                {paying ? (
                  <><IconWallet size={16} className="pulse" /> Pagamento x402...</>
                ) : executing ? (
                  <><span className="spinner tiny-spinner" aria-hidden="true" /> Esecuzione tool...</>
                ) : (
                  <><IconPlay size={14} /> Paga & Esegui ({offerPrice(offer)})</>
                )}
              </button>
            </div>
          </div>
        )}

        {step === 4 && receipt && (
          <div data-testid="invoke-step-4">
            <div className="card result-card">
              <h2 className="green"><IconCheck size={18} /> Esecuzione Completata <SimulationBadge /></h2>
              <pre className="result-block" data-testid="invoke-result">{receipt.result}</pre>
            </div>
            <div className="card">
              <h2><IconReceipt size={18} /> Receipt x402</h2>
              <dl className="summary">
                <div><dt>Costo</dt><dd>{lamportsText(receipt.cost, 6)}</dd></div>
                <div><dt>Timestamp</dt><dd>{italianDateTime(receipt.timestamp)}</dd></div>
                <div><dt>TX Signature</dt><dd className="mono ellipsis" data-testid="invoke-signature">{receipt.signature}</dd></div>
              </dl>
              <button type="button" className="btn wide" onClick={() => void copyReceipt()}>Copia Receipt</button>
            </div>
            <div className="row-buttons">
              <button type="button" className="btn" onClick={restart}>Nuova Invocazione</button>
              <Link className="btn primary" to="/receipts">Vai a Receipts →</Link>
            </div>
          </div>
        )}
      </div>
    </div>
  );
}
