import { bridge, type BridgeEvent } from "./bridge";
import type {
  AgentDescriptor,
  CreateUserRequest,
  CreateUserResponse,
  CurrentUserResponse,
  DashboardStats,
  KeystoreStatus,
  PublicKeyResponse,
  SeedPhraseResponse,
  SignTransactionResponse,
  UserProfile,
  WalletBalance,
  WalletInfo,
  WalletStatusRecord,
  ConfigResponse,
  SecurityProfile,
  AgentProfile,
  DiscoveryPublishResult,
  MemorySetupResult,
  ReceiptGenerateResult,
  ValidationResult,
} from "./types";

export interface CommandError {
  code: string;
  message: string;
  userMessage: string;
  recoverable: boolean;
  context?: Record<string, unknown>;
}

export type CommandResult<T> = { ok: true; value?: T } | { ok: false; error: CommandError };

// Commands whose successful reply is the record itself rather than an envelope {reqId, data, elapsedMs}.
export const BARE_REPLY_COMMANDS: ReadonlySet<string> = new Set([
  "get_config",
  "update_config",
  "switch_cluster",
  "dashboard_get_stats",
  "agent_get_profile",
  "chat_send_message",
  "chat_send_message_streaming",
  "chat_send_tool_confirmation",
  "chat_generate_code",
  "chat_invoke_tool",
  "chat_list_sessions",
  "chat_get_session",
  "chat_create_session",
  "chat_delete_session",
  "chat_rename_session",
]);

function isCommandError(e: unknown): e is CommandError {
  return (
    typeof e === "object" &&
    e !== null &&
    typeof (e as { code?: unknown }).code === "string" &&
    (e as { code: string }).code.startsWith("E_")
  );
}

export function internalError(e: unknown): CommandError {
  let message: string;
  if (typeof e === "object" && e !== null && typeof (e as { message?: unknown }).message === "string") {
    message = (e as { message: string }).message;
  } else if (typeof e === "string") {
    message = e;
  } else {
    try {
      message = JSON.stringify(e) ?? String(e);
    } catch {
      message = String(e);
    }
  }
  return { code: "E_INTERNAL", message, userMessage: "errors.internal", recoverable: true };
}

function replyValue(cmd: string, reply: unknown): unknown {
  if (BARE_REPLY_COMMANDS.has(cmd)) return reply;
  if (typeof reply === "object" && reply !== null && "data" in reply) {
    return (reply as { data: unknown }).data;
  }
  return undefined;
}

export async function invokeCommand<T>(cmd: string, args: Record<string, unknown> = {}): Promise<CommandResult<T>> {
  try {
    const reply = await bridge().invoke(cmd, args);
    if (reply === null || reply === undefined) return { ok: true };
    const value = replyValue(cmd, reply);
    return value === undefined ? { ok: true } : { ok: true, value: value as T };
  } catch (e) {
    return { ok: false, error: isCommandError(e) ? e : internalError(e) };
  }
}

export async function listen<T>(eventName: string, handler: (e: BridgeEvent<T>) => void): Promise<() => void> {
  return bridge().listen<T>(eventName, handler);
}

/** The text a failure is shown with where a page shows the userMessage first. */
export function userFacing(error: CommandError): string {
  return error.userMessage ? error.userMessage : error.message;
}

export const signerCommands = {
  init: (passphrase: string, securityProfile: SecurityProfile) =>
    invokeCommand<PublicKeyResponse>("signer_init", { input: { passphrase, securityProfile } }),
  generateSeed: (wordCount = 12) =>
    invokeCommand<SeedPhraseResponse>("signer_generate_seed", { input: { wordCount } }),
  restoreFromSeed: (req: { mnemonic: string; passphrase: string; securityProfile?: SecurityProfile }) => {
    const input: Record<string, unknown> = { mnemonic: req.mnemonic, passphrase: req.passphrase };
    if (req.securityProfile !== undefined) input.securityProfile = req.securityProfile;
    return invokeCommand<PublicKeyResponse>("signer_restore_from_seed", { input });
  },
  status: () => invokeCommand<KeystoreStatus>("signer_status"),
  unlock: (passphrase: string, timeoutMinutes = 15) =>
    invokeCommand<null>("signer_unlock", { input: { passphrase, timeoutMinutes } }),
  lock: () => invokeCommand<null>("signer_lock"),
  signTransaction: (transaction: string, passphrase: string) =>
    invokeCommand<SignTransactionResponse>("signer_sign_transaction", { input: { transaction, passphrase } }),
  signMessage: (message: string, passphrase: string) =>
    invokeCommand<SignTransactionResponse>("signer_sign_message", { input: { message, passphrase } }),
  getPubkey: () => invokeCommand<PublicKeyResponse>("signer_get_pubkey"),
};

export const userCommands = {
  list: () => invokeCommand<UserProfile[]>("user_list"),
  current: () => invokeCommand<CurrentUserResponse>("user_current"),
  create: (input: CreateUserRequest) => invokeCommand<CreateUserResponse>("user_create", { input }),
  switch: (input: { userId: string; passphrase: string }) =>
    invokeCommand<CurrentUserResponse>("user_switch", { input }),
  delete: (request: { userId: string; passphrase: string; confirm: boolean }) =>
    invokeCommand<boolean>("user_delete", { request }),
  logout: () => invokeCommand<boolean>("user_logout"),
};

export interface UpdateConfigRecord {
  rpcUrl: string;
  programId: string;
  cluster: string;
}

export const configCommands = {
  get: () => invokeCommand<ConfigResponse>("get_config"),
  update: (req: UpdateConfigRecord | Record<string, unknown>) => invokeCommand<ConfigResponse>("update_config", { req }),
  switchCluster: (cluster: string) => invokeCommand<ConfigResponse>("switch_cluster", { cluster }),
};

export const walletSyscalls = {
  load: (path?: string) => invokeCommand<string>("wallet_load", { request: path === undefined ? {} : { path } }),
  getPubkey: () => invokeCommand<string>("wallet_pubkey"),
  status: () => invokeCommand<WalletStatusRecord>("wallet_status"),
  list: () => invokeCommand<WalletInfo[]>("list_wallets"),
  create: (name: string, cluster: string) => invokeCommand<WalletInfo>("create_wallet", { request: { name, cluster } }),
  import: (name: string, path: string, cluster: string) =>
    invokeCommand<WalletInfo>("import_wallet", { request: { name, path, cluster } }),
  switch: (walletId: string) => invokeCommand<string>("switch_wallet", { request: { walletId } }),
  // The back end requires `pubkey`; its empty text selects the default wallet.
  balance: (pubkey?: string) => invokeCommand<WalletBalance>("wallet_balance", { request: { pubkey: pubkey ?? "" } }),
  usdcBalance: (pubkey: string) =>
    invokeCommand<{ amount: number; decimals: number; formatted: number }>("wallet_usdc_balance", {
      input: { pubkey },
    }),
};

export async function importWithPicker(name: string, cluster: string): Promise<CommandResult<WalletInfo>> {
  let picked: unknown;
  try {
    picked = await bridge().invoke("plugin:dialog|open", {
      options: { multiple: false, directory: false, filters: [{ name: "Keypair JSON", extensions: ["json"] }] },
    });
  } catch (e) {
    return { ok: false, error: isCommandError(e) ? e : internalError(e) };
  }
  const path = typeof picked === "string" ? picked : Array.isArray(picked) && typeof picked[0] === "string" ? picked[0] : null;
  if (!path) {
    return {
      ok: false,
      error: {
        code: "E_CANCELLED",
        message: "Nessun file selezionato",
        userMessage: "Import annullato",
        recoverable: true,
        context: {},
      },
    };
  }
  return walletSyscalls.import(name, path, cluster);
}

export const agentCommands = {
  register: (input: Record<string, unknown>) => invokeCommand<AgentDescriptor>("agent_register", { input }),
  get: (pubkey: string) => invokeCommand<AgentDescriptor>("agent_get", { input: { pubkey } }),
  list: () => invokeCommand<AgentDescriptor[]>("agent_list"),
  publish: (pubkey: string) => invokeCommand<AgentDescriptor>("agent_publish", { input: { pubkey } }),
  close: (pubkey: string) => invokeCommand<null>("agent_close", { input: { pubkey } }),
  getProfile: (pubkey: string) => invokeCommand<Record<string, unknown>>("agent_get_profile", { pubkey }),
  dashboardStats: () => invokeCommand<DashboardStats>("dashboard_get_stats"),
};

export const pipelineCommands = {
  validate: (input: Record<string, unknown>) => invokeCommand<ValidationResult>("agent_validate", { input }),
  mintIdentity: (input: Record<string, unknown>) => invokeCommand<unknown>("metaplex_mint_identity", { input }),
  memorySetup: (input: Record<string, unknown>) => invokeCommand<MemorySetupResult>("memory_setup", { input }),
  discoveryPublish: (input: Record<string, unknown>) => invokeCommand<DiscoveryPublishResult>("discovery_publish", { input }),
  receiptGenerate: (input: Record<string, unknown>) => invokeCommand<ReceiptGenerateResult>("receipt_generate", { input }),
  stakeCollateral: (input: { agentPubkey: string; amount: number; lockPeriod: number }) =>
    invokeCommand<unknown>("stake_collateral", { input }),
};

export const runtimeCommands = {
  start: (agentPubkey: string) => invokeCommand<unknown>("runtime_start", { input: { agentPubkey } }),
  stop: (agentPubkey: string) => invokeCommand<unknown>("runtime_stop", { input: { agentPubkey } }),
  restart: (agentPubkey: string) => invokeCommand<unknown>("runtime_restart", { input: { agentPubkey } }),
  kill: (agentPubkey: string) => invokeCommand<unknown>("runtime_kill", { input: { agentPubkey } }),
  status: (agentPubkey: string) => invokeCommand<unknown>("runtime_status", { input: { agentPubkey } }),
  logs: (agentPubkey: string) => invokeCommand<string[]>("runtime_logs", { input: { agentPubkey } }),
  list: () => invokeCommand<unknown[]>("runtime_list"),
};

export const receiptCommands = {
  list: () => invokeCommand<unknown[]>("receipt_list"),
  settle: (receiptId: string) => invokeCommand<unknown>("receipt_settle", { input: { receiptId } }),
  get: (receiptId: string) => invokeCommand<unknown>("receipt_get", { input: { receiptId } }),
  create: (input: Record<string, unknown>) => invokeCommand<unknown>("receipt_create", { input }),
};

export const snsCommands = {
  resolve: (input: Record<string, unknown>) => invokeCommand<unknown>("sns_resolve", { input }),
  lookup: (input: Record<string, unknown>) => invokeCommand<unknown>("sns_lookup", { input }),
  register: (input: Record<string, unknown>) => invokeCommand<unknown>("sns_register", { input }),
  transfer: (input: Record<string, unknown>) => invokeCommand<unknown>("sns_transfer", { input }),
};

export const skillsCommands = {
  install: (repository: string) => invokeCommand<unknown>("skills_install", { input: { repository } }),
  list: () => invokeCommand<unknown[]>("skills_list"),
  bind: (agentPubkey: string, skillId: string) => invokeCommand<unknown>("skills_bind", { input: { agentPubkey, skillId } }),
  inject: (agentPubkey: string, skillId: string) =>
    invokeCommand<unknown>("skills_inject", { input: { agentPubkey, skillId } }),
  get: (skillId: string) => invokeCommand<unknown>("skills_get", { input: { skillId } }),
};

export const discoveryCommands = {
  search: (input: Record<string, unknown> = {}) => invokeCommand<unknown[]>("discovery_search", { input }),
  get: (agentPubkey: string) => invokeCommand<unknown>("discovery_get", { input: { agentPubkey } }),
};

export const chatCommands = {
  sendMessageStreaming: (input: Record<string, unknown>) => invokeCommand<null>("chat_send_message_streaming", { input }),
  sendToolConfirmation: (toolCallId: string, confirmed: boolean) =>
    invokeCommand<null>("chat_send_tool_confirmation", { toolCallId, confirmed }),
  generateCode: (description: string, language: string) =>
    invokeCommand<string>("chat_generate_code", { description, language }),
  sendMessage: (input: Record<string, unknown>) => invokeCommand<unknown>("chat_send_message", { input }),
  invokeTool: (toolCall: Record<string, unknown>) => invokeCommand<unknown>("chat_invoke_tool", { toolCall }),
  listSessions: () => invokeCommand<unknown>("chat_list_sessions"),
  getSession: (sessionId: string) => invokeCommand<unknown>("chat_get_session", { sessionId }),
  createSession: () => invokeCommand<unknown>("chat_create_session"),
  deleteSession: (sessionId: string) => invokeCommand<unknown>("chat_delete_session", { sessionId }),
  renameSession: (sessionId: string, title: string) =>
    invokeCommand<unknown>("chat_rename_session", { sessionId, title }),
};

/**
 * Streams one chat answer: both subscriptions exist before the command starts, so no chunk is
 * missed. Returns the function that ends both subscriptions.
 */
export async function streamChatMessage(
  input: Record<string, unknown>,
  onChunk: (payload: unknown) => void,
  onConfirmation: (payload: unknown) => void,
  // The command answers once the exchange is over, after its last event, or fails.
  onReply?: (result: CommandResult<null>) => void,
): Promise<() => void> {
  const stopChunks = await listen("chat_stream_event", (e) => onChunk(e.payload));
  let stopConfirmations: () => void;
  try {
    stopConfirmations = await listen("tool_confirmation", (e) => onConfirmation(e.payload));
  } catch (e) {
    stopChunks();
    throw e;
  }
  void chatCommands.sendMessageStreaming(input).then((r) => onReply?.(r));
  return () => {
    stopChunks();
    stopConfirmations();
  };
}

export const walletFacade = {
  create: walletSyscalls.create,
  import: walletSyscalls.import,
  switch: walletSyscalls.switch,
  list: walletSyscalls.list,
  status: walletSyscalls.status,
  balance: walletSyscalls.balance,
  usdcBalance: walletSyscalls.usdcBalance,
  load: walletSyscalls.load,
  getPubkey: walletSyscalls.getPubkey,
  importWithPicker,
};

export const agentFacade = {
  create: agentCommands.register,
  update: agentCommands.register,
  get: agentCommands.get,
  list: agentCommands.list,
  publish: agentCommands.publish,
  close: agentCommands.close,
};

/** Direct bridge calls whose rejection reaches the page unchanged. */
export const directCalls = {
  dashboardGetStats: () => bridge().invoke("dashboard_get_stats", {}) as Promise<DashboardStats>,
  agentGetProfile: (pubkey: string) => bridge().invoke("agent_get_profile", { pubkey }) as Promise<AgentProfile>,
};

export function openExternal(url: string): Promise<CommandResult<null>> {
  return invokeCommand<null>("plugin:opener|open_url", { url });
}
