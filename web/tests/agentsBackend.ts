// The registry commands on top of the fake back end: a local agent map as agent_list / agent_get /
// agent_publish keep it, the bare profile and totals, and the set-up pipeline's replies.
import type { AgentDescriptor } from "../src/lib/types";
import { FakeBackend } from "./fakeBackend";
import { reply, type Args } from "./replies";

const notFound = (pubkey: string) => ({
  code: "E_NOT_FOUND",
  message: `Agente ${pubkey} non trovato`,
  userMessage: "Agente non trovato nello storage locale",
  recoverable: false,
});

export const AGENT_PUBKEY = "AgEnT1111111111111111111111111111111111111";

export function agent(n: number, extra: Partial<AgentDescriptor> = {}): AgentDescriptor {
  return {
    pubkey: `Ag${n}ntPubkey${"x".repeat(30)}${n}`.slice(0, 44),
    owner: "7xKp8mN4RqYgZwF3aBcDeFgHiJkLmNoPqRsTuVwXyZ12",
    name: `Agent ${n}`,
    description: `Description ${n}`,
    protocols: ["quorvel:v1"],
    state: "Created",
    createdAt: "2026-12-01T10:00:00+00:00",
    updatedAt: "2026-12-01T10:00:00+00:00",
    ...extra,
  };
}

export class AgentsBackend extends FakeBackend {
  agents: AgentDescriptor[] = [];
  /** Replies by command that replace the default ones (a function may throw). */
  replies = new Map<string, (args: Record<string, unknown>) => unknown>();
  stats: unknown = { totalAgents: 2, publishedAgents: 1, totalCalls: 1234567, totalVolume: "1.5000 SOL", activeEscrows: 3, receiptsCount: 7, totalStaked: "0.0000 SOL" };

  constructor() {
    super();
    this.users.push({ id: "usr_1", displayName: "Ada", passphrase: "Secret1!pass" });
    this.activeUserId = "usr_1";
    this.signer = "unlocked";
    const registry: Record<string, (args: Record<string, unknown>) => unknown> = {
      agent_list: () => reply("agent_list", this.agents, 3),
      agent_get: (a) => {
        const pubkey = String((a.input as { pubkey?: string }).pubkey);
        const found = this.agents.find((x) => x.pubkey === pubkey);
        if (!found) throw notFound(pubkey);
        return reply("agent_get", found, 3);
      },
      agent_publish: (a) => {
        const pubkey = String((a.input as { pubkey?: string }).pubkey);
        const found = this.agents.find((x) => x.pubkey === pubkey);
        if (!found) throw notFound(pubkey);
        found.state = "Published";
        return reply("agent_publish", found, 3);
      },
      agent_get_profile: (a) => {
        const pubkey = String(a.pubkey);
        const found = this.agents.find((x) => x.pubkey === pubkey) ?? agent(9, { pubkey, name: "Chain Only" });
        // What the chain answers: always "Published" and the current time.
        return { agent: { ...found, state: "Published", createdAt: new Date().toISOString(), updatedAt: new Date().toISOString() }, stakedAmount: "0.0000 SOL" };
      },
      dashboard_get_stats: () => this.stats,
      agent_validate: () => reply("agent_validate", { valid: true, errors: [], warnings: [] }, 3),
      agent_register: (a) => {
        const input = a.input as Args<"agent_register">["input"];
        const record = agent(this.agents.length + 1, { pubkey: AGENT_PUBKEY, name: input.name, description: input.description, protocols: input.protocols, owner: this.pubkey });
        this.agents.unshift(record);
        return reply("agent_register", record, 3);
      },
      memory_setup: () => reply("memory_setup", { sessionPda: "SeSsIoN111111111111111111111111111111111111", cost: "32000000", memoryType: "ledger" }, 3),
      discovery_publish: (a) => reply("discovery_publish", { indexed: true, capabilityIndexes: (a.input as Args<"discovery_publish">["input"]).capabilities.map((c) => `capability:${c}`) }, 3),
      receipt_generate: () => reply("receipt_generate", { receiptId: "receipt_AgEnT111_1765880000", signature: "ab".repeat(32), timestamp: "2026-12-16T10:00:00+00:00" }, 3),
    };
    for (const [cmd, fn] of Object.entries(registry)) {
      this.overrides.set(cmd, (args) => (this.replies.get(cmd) ?? fn)(args));
    }
  }
}
