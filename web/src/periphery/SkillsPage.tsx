import { useCallback, useEffect, useState } from "react";
import { PageHeader } from "../components/PageHeader";
import { agentCommands, skillsCommands, type CommandResult } from "../lib/commands";
import { useSingleFlight } from "../lib/hooks";
import { toast } from "../lib/toast";
import type { AgentDescriptor } from "../lib/types";
import { NoBackendNote, isMissingCommand } from "./common";
import "./periphery.css";

interface InstalledSkill {
  id: string;
  manifest: { name: string; version: string; description: string; capabilities: string[]; entrypoints?: string[] };
  localPath?: string;
}

// The product's own skill collection: the first card's repository is the default to install.
const BUILTIN_SKILLS = [
  { name: "Jupiter Basic", description: "Permette lo swap di token su Solana usando l'aggregatore Jupiter.", repository: "quorvel-dravik/brq-skill-jupiter-basic" },
  { name: "Metaplex Mint", description: "Abilita il conio di NFT e la gestione di collezioni tramite Metaplex.", repository: "quorvel-dravik/brq-skill-metaplex-mint" },
] as const;
const DEFAULT_SKILL_REPOSITORY = BUILTIN_SKILLS[0].repository;

const failureOf = (r: CommandResult<unknown>) => (r.ok ? "" : r.error.message || r.error.userMessage);

export function SkillsPage() {
  const [skills, setSkills] = useState<InstalledSkill[]>([]);
  const [agents, setAgents] = useState<AgentDescriptor[]>([]);
  const [target, setTarget] = useState("");
  const [repository, setRepository] = useState<string>(DEFAULT_SKILL_REPOSITORY);
  // An install, a binding or an injection runs once per click, one at a time.
  const installing = useSingleFlight();
  const binding = useSingleFlight();
  const [injection, setInjection] = useState<string | null>(null);
  const [missing, setMissing] = useState(false);

  const load = useCallback(async () => {
    const [s, a] = await Promise.all([skillsCommands.list(), agentCommands.list()]);
    if (s.ok) setSkills((s.value ?? []) as InstalledSkill[]);
    else if (isMissingCommand(s.error)) setMissing(true);
    if (a.ok) {
      const list = (a.value ?? []) as AgentDescriptor[];
      setAgents(list);
      setTarget(list[0]?.pubkey ?? "");
    }
  }, []);
  useEffect(() => void load(), [load]);

  const install = () => installing.run(async () => {
    if (!repository.trim()) return;
    const r = await skillsCommands.install(repository.trim());
    if (r.ok) {
      const skill = r.value as InstalledSkill | undefined;
      toast.success(`Skill "${skill?.manifest?.name ?? ""}" installata!`);
      void load();
    } else {
      if (isMissingCommand(r.error)) setMissing(true);
      toast.error(`Errore: ${failureOf(r)}`);
    }
  });

  const bind = (skillId: string) => binding.run(async () => {
    if (!target) return toast.error("Seleziona un agente prima");
    const r = await skillsCommands.bind(target, skillId);
    if (r.ok) toast.success("Skill associata all'agente");
    else toast.error("Errore nel binding");
  });

  const inject = (skillId: string) => binding.run(async () => {
    if (!target) return toast.error("Seleziona un agente prima");
    const r = await skillsCommands.inject(target, skillId);
    if (r.ok) {
      setInjection(typeof r.value === "string" ? r.value : JSON.stringify(r.value ?? "", null, 2));
      toast.success("Skill iniettata nel runtime!");
    } else toast.error("Errore nell'injection");
  });

  return (
    <div className="page periphery skills-page" data-testid="skills-page">
      <PageHeader section="agenti" title="BRQ Skills Manager" />
      <NoBackendNote show={missing} />

      <div className="card">
        <h2>Installa Nuove Skill</h2>
        <div className="input-with-button">
          <input className="mono" value={repository} onChange={(e) => setRepository(e.target.value)} placeholder="npm skills <repo-quorvel-brq>" aria-label="Repository" data-testid="skill-repository" />
          <button type="button" className="btn primary" disabled={installing.running} onClick={() => void install()} data-testid="skill-install">
            {installing.running ? "Installazione..." : "Installa Skill"}
          </button>
        </div>
        <p className="hint">Le skill BRQ sono pacchetti operativi che estendono le capacità degli agenti.</p>
      </div>

      {injection !== null && (
        <div className="card" data-testid="injection-result">
          <h2>Risultato Injection</h2>
          <p>Context Pack generato con successo:</p>
          <pre className="result-block dark">{injection}</pre>
          <button type="button" className="btn" onClick={() => setInjection(null)}>Chiudi</button>
        </div>
      )}

      <div className="card">
        <div className="card-head">
          <h2>Skill Installate</h2>
          {agents.length > 0 && (
            <label className="inline-field">
              Target:
              <select value={target} onChange={(e) => setTarget(e.target.value)} data-testid="skill-target">
                {agents.map((a) => (
                  <option key={a.pubkey} value={a.pubkey}>{a.name}</option>
                ))}
              </select>
            </label>
          )}
        </div>
        {skills.length === 0 ? (
          <p className="muted" data-testid="no-skills">Nessuna skill installata localmente.</p>
        ) : (
          <div className="tool-grid">
            {skills.map((s) => (
              <div key={s.id} className="card skill-card">
                <span className="badge">v{s.manifest.version}</span>
                <h3>{s.manifest.name}</h3>
                <p className="muted small clamp-2">{s.manifest.description}</p>
                <div className="badge-row">{(s.manifest.capabilities ?? []).map((c) => <span key={c} className="badge">{c}</span>)}</div>
                {s.localPath && <div className="mono small">LOC: {s.localPath}</div>}
                {s.manifest.entrypoints?.[0] && <div className="mono small">EP: {s.manifest.entrypoints[0]}</div>}
                <div className="row-buttons">
                  <button type="button" className="btn small" disabled={binding.running} onClick={() => void bind(s.id)}>Binda</button>
                  <button type="button" className="btn small" disabled={binding.running} onClick={() => void inject(s.id)}>Inject</button>
                </div>
              </div>
            ))}
          </div>
        )}
      </div>

      <div className="card">
        <h2>Skill Ufficiali Quorvel</h2>
        <div className="tool-grid">
          {BUILTIN_SKILLS.map((s) => (
            <div key={s.name} className="card skill-card">
              <h3>{s.name}</h3>
              <p className="muted small">{s.description}</p>
              <button type="button" className="btn small" onClick={() => setRepository(s.repository)} data-testid={`use-${s.name}`}>Usa</button>
            </div>
          ))}
        </div>
      </div>
    </div>
  );
}
