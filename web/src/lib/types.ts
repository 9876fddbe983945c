export type SecurityProfile = "standard" | "strong" | "paranoid";
export type Cluster = "devnet" | "mainnet" | "localnet";

export interface UserProfile {
  id: string;
  displayName: string;
  createdAt: string;
  lastAccessedAt: string;
  avatar?: string | null;
}

export interface CurrentUserResponse {
  activeUser: UserProfile | null;
  isAuthenticated: boolean;
  sessionExpiresAt: string | null;
}

export interface CreateUserRequest {
  displayName: string;
  passphrase: string;
  seedPhrase?: string;
  securityProfile?: SecurityProfile;
}

export interface CreateUserResponse extends UserProfile {
  seedPhrase?: string | null;
}

export interface KeystoreStatus {
  status: "uninitialized" | "locked" | "unlocked" | string;
  isLocked: boolean;
  hasKeypair: boolean;
  pubkey?: string | null;
  autoLockAt?: string | null;
}

export interface PublicKeyResponse {
  pubkey: string;
  metadata?: unknown;
}

export interface SeedPhraseResponse {
  mnemonic: string;
  wordCount: number;
}

export interface SignTransactionResponse {
  signature: string;
  signedTransaction: string;
}

export interface WalletInfo {
  id: string;
  name: string;
  pubkey?: string | null;
  cluster: string;
  isDefault: boolean;
  isLoaded: boolean;
}

export interface WalletStatusRecord {
  isLoaded: boolean;
  pubkey?: string | null;
}

export interface WalletBalance {
  pubkey?: string;
  sol: number;
  lamports: number;
  cluster?: string;
  walletName?: string;
}

export interface ConfigResponse {
  rpcUrl: string;
  programId: string;
  cluster: string;
}

export interface AgentDescriptor {
  pubkey: string;
  owner: string;
  name: string;
  description: string;
  protocols: string[];
  state: string;
  createdAt: string;
  updatedAt: string;
}

export interface DashboardStats {
  totalAgents: number;
  publishedAgents: number;
  totalCalls: number;
  totalVolume: string;
  activeEscrows: number;
  receiptsCount: number;
  totalStaked: string;
}

export interface NetworkProfile {
  rpcUrl: string;
  programId: string;
  wsUrl: string;
}

/** The configuration record the shell, the page header and the settings page read. */
export interface AppConfig {
  general: {
    appName: string;
    version: string;
    defaultCluster: string;
    autoLockMinutes: number;
    theme: string;
  };
  network: { devnet: NetworkProfile; mainnet: NetworkProfile; localnet: NetworkProfile };
  wallets: unknown[];
  agents: unknown[];
}

/** The bare reply of agent_get_profile: the on-chain agent and its counters. */
export interface AgentProfile {
  agent: AgentDescriptor & { capabilities?: { id: string }[]; pricing?: unknown[] };
  stakedAmount?: string;
  stakeAccountExists?: boolean;
  activeEscrows?: number;
  totalSettled?: string;
  [key: string]: unknown;
}

export interface ValidationResult {
  valid: boolean;
  errors: string[];
  warnings: string[];
}

export interface MemorySetupResult {
  sessionPda: string;
  cost: string;
  memoryType: string;
}

export interface DiscoveryPublishResult {
  indexed: boolean;
  capabilityIndexes: string[];
}

export interface ReceiptGenerateResult {
  receiptId: string;
  signature: string;
  timestamp: string;
}

/** A tool call as the assistant service names it. */
export interface ToolCall {
  id: string;
  tool: string;
  arguments: unknown;
}

export interface ToolResult {
  id: string;
  tool: string;
  success: boolean;
  data: unknown;
  error?: string | null;
  elapsedMs: number;
}

export interface ChatMessage {
  id: string;
  role: "user" | "assistant";
  content: string;
  timestamp: string;
  toolCalls?: ToolCall[];
  toolResults?: ToolResult[];
}

export interface ChatSession {
  id: string;
  title: string;
  createdAt: string;
  updatedAt: string;
  messages: ChatMessage[];
}

/** The payload of "tool_confirmation": a dangerous call waiting for the user's answer. */
export interface ToolConfirmation {
  toolCallId: string;
  tool: string;
  args: unknown;
  dangerous: boolean;
  description: string;
}

/** What the user sees, sent with every chat message. */
export interface AppContextSnapshot {
  currentRoute: string;
  walletPubkey?: string;
  cluster: string;
  signerStatus: string;
  agentCount: number;
  activeAgentIds: string[];
  sidecarIds: string[];
  pendingPayments: number;
  pendingReceipts: number;
  runtimeStatus: string;
  recentEvents: { kind: string; message: string; timestamp: string }[];
  openFiles: { path: string; language: string; lineCount: number; selectedText: string; cursorLine: number }[];
  buildErrors: { file: string; line: number; message: string; severity: string }[];
}
