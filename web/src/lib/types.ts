export type SecurityProfile = "standard" | "strong" | "paranoid";

// The records the commands read and answer come from the back end's own descriptions
// (generated/commands.ts), under the names the pages use; kept here are the types no command
// carries: event payloads, the configuration file's record, the choices the pages offer.
export type {
  AppContextSnapshot,
  ChatMessage,
  ChatSession,
  ConfigResponse,
  CreateUserRequest,
  CreateUserResponse,
  CurrentUserResponse,
  DiscoveryPublishResult,
  KeystoreStatus,
  MemorySetupResult,
  PublicKeyResponse,
  ReceiptGenerateResult,
  SeedPhraseResponse,
  SignTransactionResponse,
  ToolCall,
  ToolResult,
  UserProfile,
  ValidationResult,
  WalletBalance,
  WalletInfo,
} from "./generated/commands";
export type {
  AgentDescriptorDto as AgentDescriptor,
  AgentProfileDto as AgentProfile,
  DashboardStatsDto as DashboardStats,
} from "./generated/commands";

interface NetworkProfile {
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

/** The payload of "tool_confirmation": a dangerous call waiting for the user's answer. */
export interface ToolConfirmation {
  toolCallId: string;
  tool: string;
  args: unknown;
  dangerous: boolean;
  description: string;
  /** What the call acts on as the back end will use it: for the file tools the resolved path. */
  target?: string;
}
