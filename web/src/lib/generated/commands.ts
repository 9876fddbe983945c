// The back end's commands as the pages may call them: each name with its argument keys and
// types, the type of its reply's data and whether that data comes bare or in the envelope
// {reqId, data, elapsedMs}; and the events the pages may listen to, each name with its
// payload. Written by tools/commands_ts.cpp from the command and event tables and the
// records' field lists; do not edit: `cmake --build build --target pages_command_list`.

export interface AgentDescriptorDto {
  pubkey: string;
  owner: string;
  name: string;
  description: string;
  protocols: string[];
  state: string;
  createdAt: string;
  updatedAt: string;
}

export interface AgentProfileDto {
  agent: AgentDescriptorDto;
  stakedAmount: string;
  stakeAccountExists: boolean;
  activeEscrows: number;
  totalSettled: string;
  totalCalls: number;
  totalVolume: string;
  reputationScore: number;
  hasVault: boolean;
  sessionCount: number;
  memoryCount: number;
  isPublished: boolean;
  discoveryUrl: string;
}

export interface AirdropResponse {
  walletId: string;
  pubkey: string;
  requestedSol: number;
  txSignature: string;
  newBalanceSol: number;
  cluster: string;
}

export interface AppContextSnapshot {
  currentRoute: string;
  walletPubkey?: string | null;
  cluster: string;
  signerStatus: string;
  agentCount: number;
  activeAgentIds: string[];
  sidecarIds: string[];
  pendingPayments: number;
  pendingReceipts: number;
  runtimeStatus: string;
  openFiles: OpenFileContext[];
  selectedText?: string | null;
  buildErrors: BuildErrorContext[];
  recentEvents: ContextEvent[];
}

export interface AutoLockRequest {
  timeoutMinutes: number;
}

export interface BuildErrorContext {
  file: string;
  line: number;
  message: string;
  severity: string;
}

export interface CapabilityInput {
  id: string;
  category: string;
  inputSchemaUri?: string | null;
  outputSchemaUri?: string | null;
}

export interface ChatMessage {
  id: string;
  role: string;
  content: string;
  toolCalls?: ToolCall[] | null;
  toolResults?: ToolResult[] | null;
  timestamp: string;
}

export interface ChatSession {
  id: string;
  title: string;
  createdAt: string;
  updatedAt: string;
  messages: ChatMessage[];
}

export interface ChatSessionListItem {
  id: string;
  title: string;
  createdAt: string;
  updatedAt: string;
  messageCount: number;
}

export interface ChatStreamEvent {
  sessionId: string;
  messageId: string;
  chunk: string;
  done: boolean;
  toolResults?: ToolResult[];
}

export interface ConfigResponse {
  rpcUrl: string;
  programId: string;
  cluster: string;
}

export interface ContextEvent {
  kind: string;
  message: string;
  timestamp: string;
}

export interface CreateUserRequest {
  displayName: string;
  passphrase: string;
  seedPhrase?: string | null;
  securityProfile?: string | null;
}

export interface CreateUserResponse {
  id: string;
  displayName: string;
  avatar?: string | null;
  createdAt: string;
  lastAccessedAt: string;
  seedPhrase?: string | null;
}

export interface CreateWalletRequest {
  name: string;
  cluster: string;
}

export interface CurrentUserResponse {
  activeUser?: UserProfile | null;
  isAuthenticated: boolean;
  sessionExpiresAt?: string | null;
}

export interface DashboardStatsDto {
  totalAgents: number;
  publishedAgents: number;
  totalCalls: number;
  totalVolume: string;
  activeEscrows: number;
  receiptsCount: number;
  totalStaked: string;
  readRefused: boolean;
}

export interface DeleteUserRequest {
  userId: string;
  passphrase: string;
  confirm: boolean;
}

export interface DiscoveryPublishInput {
  agentPubkey: string;
  capabilities: string[];
}

export interface DiscoveryPublishResult {
  indexed: boolean;
  capabilityIndexes: string[];
}

export interface DownloadFinished {
  name: string;
  path: string;
  ok: boolean;
  error?: string | null;
}

export interface ExportKeyRequest {
  wallet_id: string;
  passphrase: string;
  confirmed: boolean;
  confirmed_again: boolean;
  format: string;
  auto_clear_seconds?: number | null;
}

export interface ExportKeyResponse {
  walletId: string;
  pubkey: string;
  secretKey: string;
  format: string;
  warning: string;
  autoClearAt: string;
}

export interface GenerateSeedRequest {
  wordCount?: number | null;
}

export interface ImportWalletRequest {
  name: string;
  path: string;
  cluster: string;
}

export interface InitRequest {
  passphrase: string;
  securityProfile?: string | null;
}

export interface KeystoreStatus {
  status: string;
  isLocked: boolean;
  hasKeypair: boolean;
  pubkey?: string | null;
  autoLockAt?: string | null;
}

export interface MemorySetupInput {
  agentPubkey: string;
  memoryType: string;
}

export interface MemorySetupResult {
  sessionPda: string;
  cost: string;
  memoryType: string;
}

export interface MetaplexMintInput {
  agentPubkey: string;
  name: string;
  collectionMint?: string | null;
}

export interface MetaplexMintResult {
  mint: string;
  metadata: string;
  signature: string;
}

export interface OpenFileContext {
  path: string;
  language: string;
  lineCount: number;
  selectedText?: string | null;
  cursorLine?: number | null;
}

export interface PricingTierInput {
  tierId: string;
  pricePerCall: string;
  rateLimit: number;
  tokenType: string;
  splMint?: string | null;
}

export interface PublicKeyResponse {
  pubkey: string;
  metadata?: SecurityMetadata | null;
}

export interface ReceiptGenerateInput {
  agentPubkey: string;
  action: string;
  steps: ReceiptStep[];
}

export interface ReceiptGenerateResult {
  receiptId: string;
  signature: string;
  timestamp: string;
}

export interface ReceiptStep {
  id: string;
  status: string;
  elapsedMs?: number | null;
}

export interface RegisterAgentInput {
  owner: string;
  name: string;
  description: string;
  protocols: string[];
  pricing: PricingTierInput[];
  x402Endpoint?: string | null;
}

export interface RestoreFromSeedRequest {
  mnemonic: string;
  passphrase: string;
  securityProfile?: string | null;
}

export interface SecurityMetadata {
  profile: string;
  algorithm: string;
  memoryKb: number;
  iterations: number;
  usesOsKeyring: boolean;
}

export interface SeedPhraseResponse {
  mnemonic: string;
  wordCount: number;
}

export interface SendMessageInput {
  sessionId: string;
  content: string;
  contextSnapshot: AppContextSnapshot;
  enableTools?: boolean;
  enableCode?: boolean;
  model?: string | null;
}

export interface SignMessageRequest {
  message: string;
  passphrase?: string | null;
}

export interface SignTransactionRequest {
  transaction: string;
  passphrase?: string | null;
}

export interface SignTransactionResponse {
  signature: string;
  signedTransaction: string;
}

export interface SubAgentSpawnRequest {
  parentWalletId: string;
  name: string;
  description?: string | null;
  strategyType: string;
  toolsAllowed: string[];
  maxSpendPerTxSol: number;
  delegateScope: string[];
  bgMode: boolean;
  autoRestart: boolean;
}

export interface SubAgentSpawnResponse {
  subAgentId: string;
  parentWalletId: string;
  ephemeralPubkey: string;
  delegationTxSignature: string;
  status: string;
  pid?: number | null;
}

export interface SubAgentStatus {
  id: string;
  name: string;
  status: string;
  parentWalletId: string;
  ephemeralPubkey: string;
  pid?: number | null;
  uptimeSec: number;
  txCount: number;
  lastError?: string | null;
}

export interface SwitchUserRequest {
  userId: string;
  passphrase: string;
  timeoutMinutes?: number | null;
}

export interface SwitchWalletRequest {
  walletId: string;
}

export interface ToolCall {
  id: string;
  tool: string;
  arguments: unknown;
}

export interface ToolConfirmationEvent {
  messageId: string;
  toolCallId: string;
  tool: string;
  args: unknown;
  dangerous: boolean;
  description: string;
  target?: string;
}

export interface ToolResult {
  id: string;
  tool: string;
  success: boolean;
  data: unknown;
  error?: string | null;
  elapsedMs: number;
}

export interface UnlockRequest {
  passphrase: string;
  timeoutMinutes?: number | null;
}

export interface UpdateConfigRequest {
  rpcUrl: string;
  programId: string;
  cluster: string;
}

export interface UserProfile {
  id: string;
  displayName: string;
  avatar?: string | null;
  createdAt: string;
  lastAccessedAt: string;
}

export interface ValidateAgentInput {
  name: string;
  description: string;
  namespace?: string | null;
  capabilities: CapabilityInput[];
  pricing: PricingTierInput[];
  x402Endpoint?: string | null;
  runtimeMode: string;
}

export interface ValidationResult {
  valid: boolean;
  errors: string[];
  warnings: string[];
}

export interface WalletBalance {
  pubkey: string;
  sol: string;
  lamports: number;
}

export interface WalletBalanceRequest {
  pubkey: string;
}

export interface WalletInfo {
  id: string;
  name: string;
  pubkey?: string | null;
  cluster: string;
  isDefault: boolean;
  isLoaded: boolean;
}

export interface WalletLoadRequest {
  path?: string | null;
}

export interface WalletStatus {
  isLoaded: boolean;
  pubkey?: string | null;
}

export interface X402DisputeRequest {
  escrowPda: string;
  walletId: string;
  reason: string;
}

export interface X402DisputeResponse {
  escrowPda: string;
  disputePda: string;
  arbiterPda: string;
  status: string;
  signature: string;
}

export interface X402EscrowRequest {
  buyerWalletId: string;
  agentPda: string;
  maxObligationSol: number;
  pricePerCallSol: number;
  settlementIntervalSec: number;
}

export interface X402EscrowResponse {
  escrowPda: string;
  buyer: string;
  payee: string;
  maxObligationLamports: number;
  pricePerCallLamports: number;
  settlementIntervalSec: number;
  signature: string;
  status: string;
}

export interface X402ServiceListing {
  id: string;
  agentPda: string;
  endpointUrl: string;
  toolName: string;
  pricePerCallSol: number;
  maxObligationSol: number;
  rateLimitPerMin: number;
  uptimePercent: number;
  reputationScore: number;
  activeEscrows: number;
}

export interface X402SettleRequest {
  escrowPda: string;
  walletId: string;
}

export interface X402SettleResponse {
  escrowPda: string;
  settledAmount: number;
  payeeReceived: number;
  buyerRefund: number;
  signature: string;
}

export interface Commands {
  get_config: {
    args: Record<string, never>;
    reply: ConfigResponse;
    kind: "bare";
  };
  update_config: {
    args: { req: UpdateConfigRequest };
    reply: ConfigResponse;
    kind: "bare";
  };
  switch_cluster: {
    args: { cluster: string };
    reply: ConfigResponse;
    kind: "bare";
  };
  signer_init: {
    args: { input: InitRequest };
    reply: PublicKeyResponse;
    kind: "envelope";
  };
  signer_unlock: {
    args: { input: UnlockRequest };
    reply: null;
    kind: "envelope";
  };
  signer_lock: {
    args: Record<string, never>;
    reply: null;
    kind: "envelope";
  };
  signer_status: {
    args: Record<string, never>;
    reply: KeystoreStatus;
    kind: "envelope";
  };
  signer_get_pubkey: {
    args: Record<string, never>;
    reply: PublicKeyResponse;
    kind: "envelope";
  };
  signer_generate_seed: {
    args: { input: GenerateSeedRequest };
    reply: SeedPhraseResponse;
    kind: "envelope";
  };
  signer_restore_from_seed: {
    args: { input: RestoreFromSeedRequest };
    reply: PublicKeyResponse;
    kind: "envelope";
  };
  signer_sign_message: {
    args: { input: SignMessageRequest };
    reply: SignTransactionResponse;
    kind: "envelope";
  };
  signer_sign_transaction: {
    args: { input: SignTransactionRequest };
    reply: SignTransactionResponse;
    kind: "envelope";
  };
  signer_set_auto_lock: {
    args: { input: AutoLockRequest };
    reply: boolean;
    kind: "envelope";
  };
  user_create: {
    args: { input: CreateUserRequest };
    reply: CreateUserResponse;
    kind: "envelope";
  };
  user_switch: {
    args: { input: SwitchUserRequest };
    reply: CurrentUserResponse;
    kind: "envelope";
  };
  user_delete: {
    args: { request: DeleteUserRequest };
    reply: boolean;
    kind: "envelope";
  };
  user_list: {
    args: Record<string, never>;
    reply: UserProfile[];
    kind: "envelope";
  };
  user_current: {
    args: Record<string, never>;
    reply: CurrentUserResponse;
    kind: "envelope";
  };
  user_logout: {
    args: Record<string, never>;
    reply: boolean;
    kind: "envelope";
  };
  user_add_wallet: {
    args: Record<string, never>;
    reply: null;
    kind: "bare";
  };
  create_wallet: {
    args: { request: CreateWalletRequest };
    reply: WalletInfo;
    kind: "envelope";
  };
  import_wallet: {
    args: { request: ImportWalletRequest };
    reply: WalletInfo;
    kind: "envelope";
  };
  list_wallets: {
    args: Record<string, never>;
    reply: WalletInfo[];
    kind: "envelope";
  };
  switch_wallet: {
    args: { request: SwitchWalletRequest };
    reply: string;
    kind: "envelope";
  };
  wallet_load: {
    args: { request: WalletLoadRequest };
    reply: string;
    kind: "envelope";
  };
  wallet_balance: {
    args: { request: WalletBalanceRequest };
    reply: WalletBalance;
    kind: "envelope";
  };
  wallet_pubkey: {
    args: Record<string, never>;
    reply: string;
    kind: "envelope";
  };
  wallet_status: {
    args: Record<string, never>;
    reply: WalletStatus;
    kind: "envelope";
  };
  export_wallet_key: {
    args: { req: ExportKeyRequest };
    reply: ExportKeyResponse;
    kind: "envelope";
  };
  devnet_auto_airdrop: {
    args: { walletId: string; minBalanceSol?: number | null };
    reply: AirdropResponse;
    kind: "envelope";
  };
  agent_register: {
    args: { input: RegisterAgentInput };
    reply: AgentDescriptorDto;
    kind: "envelope";
  };
  agent_publish: {
    args: { input: unknown };
    reply: AgentDescriptorDto;
    kind: "envelope";
  };
  agent_list: {
    args: Record<string, never>;
    reply: AgentDescriptorDto[];
    kind: "envelope";
  };
  agent_get: {
    args: { input: unknown };
    reply: AgentDescriptorDto;
    kind: "envelope";
  };
  agent_close: {
    args: { input: unknown };
    reply: null;
    kind: "envelope";
  };
  chat_send_message: {
    args: { input: SendMessageInput };
    reply: ChatMessage;
    kind: "bare";
  };
  chat_send_message_streaming: {
    args: { input: SendMessageInput };
    reply: null;
    kind: "bare";
  };
  chat_send_tool_confirmation: {
    args: { messageId: string; toolCallId: string; confirmed: boolean };
    reply: null;
    kind: "bare";
  };
  chat_invoke_tool: {
    args: { toolCall: ToolCall };
    reply: ToolResult;
    kind: "bare";
  };
  chat_create_session: {
    args: Record<string, never>;
    reply: ChatSession;
    kind: "bare";
  };
  chat_list_sessions: {
    args: Record<string, never>;
    reply: ChatSessionListItem[];
    kind: "bare";
  };
  chat_get_session: {
    args: { sessionId: string };
    reply: ChatSession;
    kind: "bare";
  };
  chat_delete_session: {
    args: { sessionId: string };
    reply: null;
    kind: "bare";
  };
  chat_rename_session: {
    args: { sessionId: string; title: string };
    reply: null;
    kind: "bare";
  };
  chat_generate_code: {
    args: { description: string; language: string };
    reply: string;
    kind: "bare";
  };
  agent_get_profile: {
    args: { pubkey: string };
    reply: AgentProfileDto;
    kind: "bare";
  };
  dashboard_get_stats: {
    args: Record<string, never>;
    reply: DashboardStatsDto;
    kind: "bare";
  };
  agent_validate: {
    args: { input: ValidateAgentInput };
    reply: ValidationResult;
    kind: "envelope";
  };
  receipt_generate: {
    args: { input: ReceiptGenerateInput };
    reply: ReceiptGenerateResult;
    kind: "envelope";
  };
  discovery_publish: {
    args: { input: DiscoveryPublishInput };
    reply: DiscoveryPublishResult;
    kind: "envelope";
  };
  memory_setup: {
    args: { input: MemorySetupInput };
    reply: MemorySetupResult;
    kind: "envelope";
  };
  metaplex_mint_identity: {
    args: { input: MetaplexMintInput };
    reply: MetaplexMintResult;
    kind: "envelope";
  };
  subagent_spawn: {
    args: { req: SubAgentSpawnRequest };
    reply: SubAgentSpawnResponse;
    kind: "envelope";
  };
  subagent_list: {
    args: { parentWalletId: string };
    reply: SubAgentStatus[];
    kind: "envelope";
  };
  subagent_status: {
    args: { subAgentId: string };
    reply: SubAgentStatus;
    kind: "envelope";
  };
  subagent_kill: {
    args: { subAgentId: string };
    reply: SubAgentStatus;
    kind: "envelope";
  };
  x402_list_services: {
    args: { filter?: string | null };
    reply: X402ServiceListing[];
    kind: "envelope";
  };
  x402_create_escrow: {
    args: { req: X402EscrowRequest };
    reply: X402EscrowResponse;
    kind: "envelope";
  };
  x402_settle: {
    args: { req: X402SettleRequest };
    reply: X402SettleResponse;
    kind: "envelope";
  };
  x402_dispute: {
    args: { req: X402DisputeRequest };
    reply: X402DisputeResponse;
    kind: "envelope";
  };
  sidecar_list: {
    args: Record<string, never>;
    reply: unknown;
    kind: "bare";
  };
  sidecar_logs: {
    args: { id: string; n: number };
    reply: unknown;
    kind: "bare";
  };
  sidecar_stop: {
    args: { id: string };
    reply: unknown;
    kind: "bare";
  };
  sidecar_start: {
    args: { id: string };
    reply: unknown;
    kind: "bare";
  };
  sidecar_security_scan: {
    args: { id: string };
    reply: unknown;
    kind: "bare";
  };
  sidecar_update_config: {
    args: { config: unknown };
    reply: null;
    kind: "bare";
  };
}

export type CommandName = keyof Commands;

export const REPLY_KINDS: { readonly [N in CommandName]: Commands[N]["kind"] } = {
  get_config: "bare",
  update_config: "bare",
  switch_cluster: "bare",
  signer_init: "envelope",
  signer_unlock: "envelope",
  signer_lock: "envelope",
  signer_status: "envelope",
  signer_get_pubkey: "envelope",
  signer_generate_seed: "envelope",
  signer_restore_from_seed: "envelope",
  signer_sign_message: "envelope",
  signer_sign_transaction: "envelope",
  signer_set_auto_lock: "envelope",
  user_create: "envelope",
  user_switch: "envelope",
  user_delete: "envelope",
  user_list: "envelope",
  user_current: "envelope",
  user_logout: "envelope",
  user_add_wallet: "bare",
  create_wallet: "envelope",
  import_wallet: "envelope",
  list_wallets: "envelope",
  switch_wallet: "envelope",
  wallet_load: "envelope",
  wallet_balance: "envelope",
  wallet_pubkey: "envelope",
  wallet_status: "envelope",
  export_wallet_key: "envelope",
  devnet_auto_airdrop: "envelope",
  agent_register: "envelope",
  agent_publish: "envelope",
  agent_list: "envelope",
  agent_get: "envelope",
  agent_close: "envelope",
  chat_send_message: "bare",
  chat_send_message_streaming: "bare",
  chat_send_tool_confirmation: "bare",
  chat_invoke_tool: "bare",
  chat_create_session: "bare",
  chat_list_sessions: "bare",
  chat_get_session: "bare",
  chat_delete_session: "bare",
  chat_rename_session: "bare",
  chat_generate_code: "bare",
  agent_get_profile: "bare",
  dashboard_get_stats: "bare",
  agent_validate: "envelope",
  receipt_generate: "envelope",
  discovery_publish: "envelope",
  memory_setup: "envelope",
  metaplex_mint_identity: "envelope",
  subagent_spawn: "envelope",
  subagent_list: "envelope",
  subagent_status: "envelope",
  subagent_kill: "envelope",
  x402_list_services: "envelope",
  x402_create_escrow: "envelope",
  x402_settle: "envelope",
  x402_dispute: "envelope",
  sidecar_list: "bare",
  sidecar_logs: "bare",
  sidecar_stop: "bare",
  sidecar_start: "bare",
  sidecar_security_scan: "bare",
  sidecar_update_config: "bare",
};

export interface Events {
  chat_stream_event: ChatStreamEvent;
  tool_confirmation: ToolConfirmationEvent;
  download_finished: DownloadFinished;
}

export type EventName = keyof Events;
