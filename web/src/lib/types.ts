export type SecurityProfile = "standard" | "strong" | "paranoid";

// The records the commands read and answer come from the back end's own descriptions
// (generated/commands.ts), under the names the pages use, and so do the events' payloads; kept
// here are the types no command carries: the choices the pages offer.
export type {
  AppContextSnapshot,
  ChatMessage,
  ChatSession,
  ChatStreamEvent,
  ConfigResponse,
  CreateUserRequest,
  CreateUserResponse,
  CurrentUserResponse,
  DiscoveryPublishResult,
  DownloadFinished,
  KeystoreStatus,
  MemorySetupResult,
  PublicKeyResponse,
  ReceiptGenerateResult,
  SeedPhraseResponse,
  SignTransactionResponse,
  ToolCall,
  ToolConfirmationEvent,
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

