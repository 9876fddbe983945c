// The registry SDK's built-in skills that the capability step can fill in.
interface BuiltInSkill {
  id: string;
  name: string;
  description: string;
  action: string;
  inputSchemaUri: string;
  outputSchemaUri: string;
}

export const SKILL_CATEGORY = "brq";

const skill = (id: string, name: string, description: string, action: string, input: string, output: string): BuiltInSkill => ({
  id,
  name,
  description,
  action,
  inputSchemaUri: `brq://${input}/v1`,
  outputSchemaUri: `brq://${output}/v1`,
});

export const BUILT_IN_SKILLS: readonly BuiltInSkill[] = [
  skill("brq:agent:register", "Register Agent", "Registra un nuovo agente on-chain tramite BRQ SDK", "register", "agent/register", "agent/registered"),
  skill("brq:agent:connect", "Connect Agent", "Connette un agente al runtime", "connect", "agent/connect", "agent/connected"),
  skill("brq:agent:disconnect", "Disconnect Agent", "Disconnette un agente dal runtime", "disconnect", "agent/disconnect", "agent/disconnected"),
  skill("brq:memory:read", "Read Memory", "Legge dalla memoria on-chain dell'agente", "memory-read", "memory/read", "memory/data"),
  skill("brq:memory:write", "Write Memory", "Scrive nella memoria on-chain dell'agente", "memory-write", "memory/write", "memory/written"),
  skill("brq:merchant:accept", "Accept Payment", "Accetta un pagamento dal merchant", "merchant-accept", "merchant/accept", "merchant/accepted"),
  skill("brq:merchant:reject", "Reject Payment", "Rifiuta un pagamento dal merchant", "merchant-reject", "merchant/reject", "merchant/rejected"),
  skill("brq:metaplex:mint", "Mint NFT", "Minta un NFT tramite Metaplex Core", "metaplex-mint", "metaplex/mint", "metaplex/minted"),
  skill("brq:escrow:create", "Create Escrow", "Crea un escrow per pagamento sicuro", "escrow-create", "escrow/create", "escrow/created"),
  skill("brq:escrow:release", "Release Escrow", "Rilascia fondi dall'escrow", "escrow-release", "escrow/release", "escrow/released"),
  skill("brq:receipt:generate", "Generate Receipt", "Genera una receipt per transazione completata", "receipt-generate", "receipt/generate", "receipt/generated"),
  skill("brq:receipt:verify", "Verify Receipt", "Verifica una receipt on-chain", "receipt-verify", "receipt/verify", "receipt/verified"),
  skill("brq:discovery:publish", "Publish Discovery", "Pubblica l'agente nel discovery service", "discovery-publish", "discovery/publish", "discovery/published"),
  skill("brq:discovery:discover", "Discover Agents", "Scopre agenti registrati nel network", "discovery-discover", "discovery/discover", "discovery/results"),
  skill("brq:pricing:set", "Set Pricing", "Imposta il pricing per l'agente", "pricing-set", "pricing/set", "pricing/set"),
  skill("brq:x402:configure", "Configure x402", "Configura l'endpoint x402 per pagamenti", "x402-configure", "x402/configure", "x402/configured"),
];
