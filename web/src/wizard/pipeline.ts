import { agentCommands, pipelineCommands, type CommandError, type CommandResult } from "../lib/commands";
import type { AgentDescriptor, MemorySetupResult, ReceiptGenerateResult, ValidationResult } from "../lib/types";
import type { WizardForm } from "./form";

type StepStatus = "pending" | "running" | "completed" | "failed" | "skipped";

export interface PipelineStep {
  id: string;
  description: string;
  status: StepStatus;
  error?: string;
  elapsedMs?: number;
  result?: unknown;
}

type PipelineState =
  | "validating"
  | "validated"
  | "registering_identity"
  | "identity_registered"
  | "metaplex_complete"
  | "setting_up_memory"
  | "memory_setup_complete"
  | "publishing_discovery"
  | "discovery_published"
  | "staking_skipped"
  | "generating_receipt"
  | "completed"
  | "failed";

export interface PipelineProgress {
  currentStep: number;
  totalSteps: number;
  steps: PipelineStep[];
  state: PipelineState;
}

type PipelineOutcome =
  | { ok: true; agent: AgentDescriptor & { memoryPda: string; discoveryIndexed: true; receiptId: string } }
  | { ok: false; error: CommandError };

const PIPELINE_STEPS: readonly { id: string; description: string }[] = [
  { id: "validate", description: "Validazione input e schemi" },
  { id: "brq-identity", description: "Registrazione Identity Layer su BRQ" },
  { id: "metaplex", description: "Minting NFT Identity (opzionale)" },
  { id: "memory-ledger", description: "Setup MemoryLedger (~0.032 SOL)" },
  { id: "discovery", description: "Pubblicazione su Discovery Index" },
  { id: "staking", description: "Blocco collateral per reputazione agente" },
  { id: "receipt", description: "Generazione receipt finale" },
];

const AGENT_PROTOCOL = "quorvel:v1";

export function freshProgress(): PipelineProgress {
  return {
    currentStep: 0,
    totalSteps: PIPELINE_STEPS.length,
    steps: PIPELINE_STEPS.map((s) => ({ ...s, status: "pending" })),
    state: "validating",
  };
}

// An empty endpoint means "no endpoint" (a free agent): the commands read null as absent, while
// an empty text would fail their scheme check.
function endpointOrNull(endpoint: string): string | null {
  const trimmed = endpoint.trim();
  return trimmed ? trimmed : null;
}

function tiersOf(form: WizardForm) {
  return form.pricing.map((p) => ({
    tierId: p.tierId,
    pricePerCall: p.pricePerCall,
    rateLimit: p.rateLimit,
    tokenType: p.tokenType,
    splMint: p.splMint ?? null,
  }));
}

/**
 * The set-up run: validation, registration, memory ledger, discovery, receipt; the identity NFT
 * and the collateral steps are shown and skipped. Reports a fresh progress record after every
 * change.
 */
export async function runPipeline(form: WizardForm, report: (p: PipelineProgress) => void): Promise<PipelineOutcome> {
  let progress = freshProgress();
  const update = (index: number, change: Partial<PipelineStep>, state?: PipelineState, current = index) => {
    const steps = progress.steps.map((s, i) => (i === index ? { ...s, ...change } : s));
    progress = { ...progress, steps, currentStep: current, state: state ?? progress.state };
    report(progress);
  };

  // One command of the run: the step runs, then completes with its time or fails with the error.
  async function step<T>(index: number, running: PipelineState, done: PipelineState, call: () => Promise<CommandResult<T>>) {
    update(index, { status: "running" }, running);
    const started = performance.now();
    const r = await call();
    const elapsedMs = Math.round(performance.now() - started);
    if (!r.ok) {
      update(index, { status: "failed", error: r.error.message, elapsedMs }, "failed");
      return { ok: false as const, error: r.error };
    }
    return { ok: true as const, value: r.value as T, elapsedMs, finish: (result?: unknown) => update(index, { status: "completed", elapsedMs, result }, done) };
  }

  const running = () => progress.steps.findIndex((s) => s.status === "running");
  try {
    const x402Endpoint = endpointOrNull(form.x402Endpoint);
    const validated = await step<ValidationResult>(0, "validating", "validated", () =>
      pipelineCommands.validate({
        name: form.name,
        description: form.description,
        namespace: form.namespace,
        capabilities: form.capabilities,
        pricing: tiersOf(form),
        x402Endpoint,
        runtimeMode: form.runtimeMode,
        enableMetaplex: false,
        snsDomain: form.snsDomain,
      }),
    );
    if (!validated.ok) return validated;
    if (!validated.value?.valid) {
      const errors = validated.value?.errors ?? [];
      const text = errors.length ? errors.join(", ") : "Validazione fallita";
      update(0, { status: "failed", error: text, elapsedMs: validated.elapsedMs }, "failed");
      return { ok: false, error: { code: "E_VALIDATION", message: text, userMessage: "wizard.error.validationFailed", recoverable: true } };
    }
    validated.finish();

    const registered = await step<AgentDescriptor>(1, "registering_identity", "identity_registered", () =>
      agentCommands.register({
        owner: "",
        name: form.name,
        description: form.description,
        protocols: [AGENT_PROTOCOL],
        pricing: tiersOf(form),
        x402Endpoint,
      }),
    );
    if (!registered.ok) return registered;
    const agent = registered.value;
    registered.finish({ pubkey: agent.pubkey });

    update(2, { status: "skipped" }, "metaplex_complete");

    const memory = await step<MemorySetupResult>(3, "setting_up_memory", "memory_setup_complete", () =>
      pipelineCommands.memorySetup({ agentPubkey: agent.pubkey, memoryType: "ledger" }),
    );
    if (!memory.ok) return memory;
    memory.finish(memory.value);

    const discovery = await step<unknown>(4, "publishing_discovery", "discovery_published", () =>
      pipelineCommands.discoveryPublish({ agentPubkey: agent.pubkey, capabilities: form.capabilities.map((c) => c.id) }),
    );
    if (!discovery.ok) return discovery;
    discovery.finish(discovery.value);

    update(5, { status: "skipped" }, "staking_skipped");

    const receipt = await step<ReceiptGenerateResult>(6, "generating_receipt", "completed", () => {
      const steps = progress.steps.map((s) => (s.elapsedMs === undefined ? { id: s.id, status: s.status } : { id: s.id, status: s.status, elapsedMs: s.elapsedMs }));
      return pipelineCommands.receiptGenerate({ agentPubkey: agent.pubkey, action: "registration", steps });
    });
    if (!receipt.ok) return receipt;
    receipt.finish(receipt.value);
    return {
      ok: true,
      agent: { ...agent, memoryPda: memory.value?.sessionPda ?? "", discoveryIndexed: true, receiptId: receipt.value?.receiptId ?? "" },
    };
  } catch (e) {
    const message = e instanceof Error && e.message ? e.message : "";
    const index = running();
    if (index >= 0) update(index, { status: "failed", error: message || "Errore sconosciuto" }, "failed");
    else report((progress = { ...progress, state: "failed" }));
    return { ok: false, error: { code: "E_INTERNAL", message, userMessage: "wizard.error.pipelineFailed", recoverable: true } };
  }
}

export const CONTEXTS_STORAGE_KEY = "quorvel-chatbot-contexts";
export const AGENT_CREATED_EVENT = "quorvel:agent-created";
const MAX_CONTEXTS = 50;

/** Tells the other pages about a new agent: a window event, then the stored context list. */
export function announceAgent(agent: { pubkey: string; name: string }, now = new Date()) {
  window.dispatchEvent(
    new CustomEvent(AGENT_CREATED_EVENT, { detail: { agentId: agent.pubkey, agentName: agent.name, timestamp: now.toISOString() } }),
  );
  const raw = window.localStorage.getItem(CONTEXTS_STORAGE_KEY);
  const list: unknown = raw ? JSON.parse(raw) : [];
  if (!Array.isArray(list)) throw new TypeError(`${CONTEXTS_STORAGE_KEY} is not a list`);
  list.push({ type: "agent_created", agentId: agent.pubkey, agentName: agent.name, timestamp: now.getTime() });
  window.localStorage.setItem(CONTEXTS_STORAGE_KEY, JSON.stringify(list.slice(-MAX_CONTEXTS)));
}
