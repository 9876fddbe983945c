// The tool catalogue an agent can offer: fixed, one entry per on-chain protocol or service.

export type ToolCategory = "Swap" | "Lend" | "Stake" | "Nft" | "Payment" | "Data" | "Governance" | "Bridge" | "Analytics" | "Custom";

interface CatalogueEntry {
  id: string;
  name: string;
  protocolId: string;
  description: string;
  category: ToolCategory;
  httpMethod: "Post" | "Get" | "Compound";
  paramsCount: number;
  requiredParams: number;
  isCompound: boolean;
  gradient: [string, string];
}

export interface ToolEntry extends CatalogueEntry {
  isActive: boolean;
  totalInvocations: number;
  version: number;
}

export const CATEGORIES: { name: ToolCategory; colour: string }[] = [
  { name: "Swap", colour: "purple" },
  { name: "Lend", colour: "blue" },
  { name: "Stake", colour: "green" },
  { name: "Nft", colour: "orange" },
  { name: "Payment", colour: "indigo" },
  { name: "Data", colour: "teal" },
  { name: "Governance", colour: "violet" },
  { name: "Bridge", colour: "rose" },
  { name: "Analytics", colour: "amber" },
  { name: "Custom", colour: "gray" },
];

const CATALOGUE: readonly CatalogueEntry[] = [
  { id: "jupiter-swap", name: "Jupiter Swap", protocolId: "jupiter-aggregator", description: "Swap di token Solana con routing ottimizzato attraverso tutti i DEX", category: "Swap", httpMethod: "Post", paramsCount: 5, requiredParams: 3, isCompound: false, gradient: ["#a855f7", "#ec4899"] },
  { id: "kamino-lend", name: "Kamino Lend", protocolId: "kamino-lending", description: "Deposita e prendi in prestito asset sui mercati money di Kamino", category: "Lend", httpMethod: "Post", paramsCount: 4, requiredParams: 3, isCompound: false, gradient: ["#3b82f6", "#06b6d4"] },
  { id: "solana-stake", name: "Solana Stake", protocolId: "native-staking", description: "Staking nativo SOL con validatori per guadagnare ricompense", category: "Stake", httpMethod: "Post", paramsCount: 3, requiredParams: 2, isCompound: false, gradient: ["#22c55e", "#10b981"] },
  { id: "metaplex-nft", name: "Metaplex NFT", protocolId: "metaplex-core", description: "Mint, transfer e manage di NFT sulla blockchain Solana", category: "Nft", httpMethod: "Post", paramsCount: 6, requiredParams: 4, isCompound: false, gradient: ["#f97316", "#ef4444"] },
  { id: "solana-payment", name: "Solana Payment", protocolId: "native-transfer", description: "Invia SOL e SPL token a qualsiasi indirizzo Solana", category: "Payment", httpMethod: "Post", paramsCount: 3, requiredParams: 3, isCompound: false, gradient: ["#6366f1", "#a855f7"] },
  { id: "pyth-data", name: "Pyth Price Data", protocolId: "pyth-network", description: "Recupera prezzi on-chain da Pyth Network per asset crypto e tradizionali", category: "Data", httpMethod: "Get", paramsCount: 2, requiredParams: 1, isCompound: false, gradient: ["#14b8a6", "#22c55e"] },
  { id: "realms-governance", name: "Realms DAO", protocolId: "solana-dao", description: "Crea e vota proposal per governance DAO su Solana", category: "Governance", httpMethod: "Post", paramsCount: 5, requiredParams: 3, isCompound: false, gradient: ["#8b5cf6", "#a855f7"] },
  { id: "wormhole-bridge", name: "Wormhole Bridge", protocolId: "wormhole-connect", description: "Bridge di asset tra Solana e altre blockchain (Ethereum, BSC, etc.)", category: "Bridge", httpMethod: "Post", paramsCount: 6, requiredParams: 5, isCompound: true, gradient: ["#f43f5e", "#ec4899"] },
  { id: "dex-analytics", name: "DEX Analytics", protocolId: "dex-screener", description: "Analisi volumi, liquidità e prezzi per pool DEX su Solana", category: "Analytics", httpMethod: "Get", paramsCount: 4, requiredParams: 2, isCompound: false, gradient: ["#f59e0b", "#f97316"] },
  { id: "custom-action", name: "Custom Action", protocolId: "custom-plugin", description: "Strumento personalizzato definito dall'utente con schema flessibile", category: "Custom", httpMethod: "Compound", paramsCount: 10, requiredParams: 5, isCompound: true, gradient: ["#6b7280", "#64748b"] },
];

/** A fresh copy for one visit: the first five active, new invocation counts. */
export function freshCatalogue(random: () => number = Math.random): ToolEntry[] {
  return CATALOGUE.map((entry, i) => ({
    ...entry,
    isActive: i < 5,
    totalInvocations: Math.floor(random() * 10_000),
    version: 1,
  }));
}

export function matchesFilter(entry: ToolEntry, search: string, category: ToolCategory | "all"): boolean {
  const q = search.toLowerCase();
  const textOk = !q || entry.name.toLowerCase().includes(q) || entry.description.toLowerCase().includes(q);
  return textOk && (category === "all" || entry.category === category);
}

export function colourOf(category: ToolCategory): string {
  return CATEGORIES.find((c) => c.name === category)?.colour ?? "gray";
}
