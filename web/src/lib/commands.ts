import { bridge, type BridgeEvent } from "./bridge";
import { REPLY_KINDS, type CommandName, type Commands } from "./generated/commands";
import { saveChosenCluster } from "./cluster";
import type { SecurityProfile } from "./types";

export interface CommandError {
  code: string;
  message: string;
  userMessage: string;
  recoverable: boolean;
  context?: Record<string, unknown>;
}

export type CommandResult<T> = { ok: true; value?: T } | { ok: false; error: CommandError };

export type { CommandName, Commands } from "./generated/commands";
export type CommandArgs<N extends CommandName> = Commands[N]["args"];
export type CommandReply<N extends CommandName> = Commands[N]["reply"];
// The record of the commands that read one argument "input".
export type InputOf<N extends CommandName> = CommandArgs<N> extends { input: infer I } ? I : never;
// A command whose arguments are all optional may be called without them.
type ArgsOf<N extends CommandName> = Record<string, never> extends CommandArgs<N> ? [args?: CommandArgs<N>] : [args: CommandArgs<N>];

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

function replyValue(kind: "bare" | "envelope", reply: unknown): unknown {
  if (kind === "bare") return reply;
  if (typeof reply === "object" && reply !== null && "data" in reply) {
    return (reply as { data: unknown }).data;
  }
  return undefined;
}

async function invokeAs<T>(cmd: string, args: Record<string, unknown>, kind: "bare" | "envelope"): Promise<CommandResult<T>> {
  try {
    const reply = await bridge().invoke(cmd, args);
    if (reply === null || reply === undefined) return { ok: true };
    const value = replyValue(kind, reply);
    return value === undefined ? { ok: true } : { ok: true, value: value as T };
  } catch (e) {
    return { ok: false, error: isCommandError(e) ? e : internalError(e) };
  }
}

/** Calls a command of the back end's table: its name, argument keys and types are checked. */
export function invokeCommand<N extends CommandName>(cmd: N, ...[args]: ArgsOf<N>): Promise<CommandResult<CommandReply<N>>> {
  return invokeAs<CommandReply<N>>(cmd, (args ?? {}) as Record<string, unknown>, REPLY_KINDS[cmd]);
}

/**
 * Calls a name outside the back end's table: the shell's own plugin commands, and the commands
 * the pages name before the back end has them (the shell refuses those as not found). A reply
 * is read as an envelope.
 */
export function invokeUnlisted<T>(cmd: string, args: Record<string, unknown> = {}): Promise<CommandResult<T>> {
  return invokeAs<T>(cmd, args, "envelope");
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
    invokeCommand("signer_init", { input: { passphrase, securityProfile } }),
  generateSeed: (wordCount = 12) =>
    invokeCommand("signer_generate_seed", { input: { wordCount } }),
  restoreFromSeed: (req: { mnemonic: string; passphrase: string; securityProfile?: SecurityProfile }) => {
    const input: InputOf<"signer_restore_from_seed"> = { mnemonic: req.mnemonic, passphrase: req.passphrase };
    if (req.securityProfile !== undefined) input.securityProfile = req.securityProfile;
    return invokeCommand("signer_restore_from_seed", { input });
  },
  status: () => invokeCommand("signer_status"),
  unlock: (passphrase: string, timeoutMinutes = 15) =>
    invokeCommand("signer_unlock", { input: { passphrase, timeoutMinutes } }),
  lock: () => invokeCommand("signer_lock"),
  signTransaction: (transaction: string, passphrase: string) =>
    invokeCommand("signer_sign_transaction", { input: { transaction, passphrase } }),
  signMessage: (message: string, passphrase: string) =>
    invokeCommand("signer_sign_message", { input: { message, passphrase } }),
  getPubkey: () => invokeCommand("signer_get_pubkey"),
};

export const userCommands = {
  list: () => invokeCommand("user_list"),
  current: () => invokeCommand("user_current"),
  create: (input: InputOf<"user_create">) => invokeCommand("user_create", { input }),
  switch: (input: { userId: string; passphrase: string; timeoutMinutes?: number }) =>
    invokeCommand("user_switch", { input }),
  delete: (request: { userId: string; passphrase: string; confirm: boolean }) =>
    invokeCommand("user_delete", { request }),
  logout: () => invokeCommand("user_logout"),
};

export const configCommands = {
  get: () => invokeCommand("get_config"),
  // A cluster that a command accepted is the user's choice from then on (lib/cluster).
  update: async (req: CommandArgs<"update_config">["req"]) => {
    const r = await invokeCommand("update_config", { req });
    if (r.ok && typeof req.cluster === "string") saveChosenCluster(r.value, req.cluster);
    return r;
  },
  switchCluster: async (cluster: string) => {
    const r = await invokeCommand("switch_cluster", { cluster });
    if (r.ok) saveChosenCluster(r.value, cluster);
    return r;
  },
};

export const walletSyscalls = {
  load: (path?: string) => invokeCommand("wallet_load", { request: path === undefined ? {} : { path } }),
  getPubkey: () => invokeCommand("wallet_pubkey"),
  status: () => invokeCommand("wallet_status"),
  list: () => invokeCommand("list_wallets"),
  create: (name: string, cluster: string) => invokeCommand("create_wallet", { request: { name, cluster } }),
  import: (name: string, path: string, cluster: string) =>
    invokeCommand("import_wallet", { request: { name, path, cluster } }),
  switch: (walletId: string) => invokeCommand("switch_wallet", { request: { walletId } }),
  // The back end requires `pubkey`; its empty text selects the default wallet.
  balance: (pubkey?: string) => invokeCommand("wallet_balance", { request: { pubkey: pubkey ?? "" } }),
  usdcBalance: (pubkey: string) =>
    invokeUnlisted<{ amount: number; decimals: number; formatted: number }>("wallet_usdc_balance", {
      input: { pubkey },
    }),
};

export async function importWithPicker(name: string, cluster: string): Promise<CommandResult<CommandReply<"import_wallet">>> {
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
  register: (input: InputOf<"agent_register">) => invokeCommand("agent_register", { input }),
  get: (pubkey: string) => invokeCommand("agent_get", { input: { pubkey } }),
  list: () => invokeCommand("agent_list"),
  publish: (pubkey: string) => invokeCommand("agent_publish", { input: { pubkey } }),
  close: (pubkey: string) => invokeCommand("agent_close", { input: { pubkey } }),
  getProfile: (pubkey: string) => invokeCommand("agent_get_profile", { pubkey }),
  dashboardStats: () => invokeCommand("dashboard_get_stats"),
};

export const pipelineCommands = {
  // The form also sends keys the back end does not read (enableMetaplex, snsDomain).
  validate: (input: InputOf<"agent_validate"> & { enableMetaplex: boolean; snsDomain: string }) => invokeCommand("agent_validate", { input }),
  mintIdentity: (input: InputOf<"metaplex_mint_identity">) => invokeCommand("metaplex_mint_identity", { input }),
  memorySetup: (input: InputOf<"memory_setup">) => invokeCommand("memory_setup", { input }),
  discoveryPublish: (input: InputOf<"discovery_publish">) => invokeCommand("discovery_publish", { input }),
  receiptGenerate: (input: InputOf<"receipt_generate">) => invokeCommand("receipt_generate", { input }),
  stakeCollateral: (input: { agentPubkey: string; amount: number; lockPeriod: number }) =>
    invokeUnlisted<unknown>("stake_collateral", { input }),
};

export const runtimeCommands = {
  start: (agentPubkey: string) => invokeUnlisted<unknown>("runtime_start", { input: { agentPubkey } }),
  stop: (agentPubkey: string) => invokeUnlisted<unknown>("runtime_stop", { input: { agentPubkey } }),
  restart: (agentPubkey: string) => invokeUnlisted<unknown>("runtime_restart", { input: { agentPubkey } }),
  kill: (agentPubkey: string) => invokeUnlisted<unknown>("runtime_kill", { input: { agentPubkey } }),
  status: (agentPubkey: string) => invokeUnlisted<unknown>("runtime_status", { input: { agentPubkey } }),
  logs: (agentPubkey: string) => invokeUnlisted<string[]>("runtime_logs", { input: { agentPubkey } }),
  list: () => invokeUnlisted<unknown[]>("runtime_list"),
};

export const receiptCommands = {
  list: () => invokeUnlisted<unknown[]>("receipt_list"),
  settle: (receiptId: string) => invokeUnlisted<unknown>("receipt_settle", { input: { receiptId } }),
  get: (receiptId: string) => invokeUnlisted<unknown>("receipt_get", { input: { receiptId } }),
  create: (input: Record<string, unknown>) => invokeUnlisted<unknown>("receipt_create", { input }),
};

export const snsCommands = {
  resolve: (input: Record<string, unknown>) => invokeUnlisted<unknown>("sns_resolve", { input }),
  lookup: (input: Record<string, unknown>) => invokeUnlisted<unknown>("sns_lookup", { input }),
  register: (input: Record<string, unknown>) => invokeUnlisted<unknown>("sns_register", { input }),
  transfer: (input: Record<string, unknown>) => invokeUnlisted<unknown>("sns_transfer", { input }),
};

export const skillsCommands = {
  install: (repository: string) => invokeUnlisted<unknown>("skills_install", { input: { repository } }),
  list: () => invokeUnlisted<unknown[]>("skills_list"),
  bind: (agentPubkey: string, skillId: string) => invokeUnlisted<unknown>("skills_bind", { input: { agentPubkey, skillId } }),
  inject: (agentPubkey: string, skillId: string) =>
    invokeUnlisted<unknown>("skills_inject", { input: { agentPubkey, skillId } }),
  get: (skillId: string) => invokeUnlisted<unknown>("skills_get", { input: { skillId } }),
};

export const discoveryCommands = {
  search: (input: Record<string, unknown> = {}) => invokeUnlisted<unknown[]>("discovery_search", { input }),
  get: (agentPubkey: string) => invokeUnlisted<unknown>("discovery_get", { input: { agentPubkey } }),
};

export const chatCommands = {
  sendMessageStreaming: (input: InputOf<"chat_send_message_streaming">) =>
    invokeCommand("chat_send_message_streaming", { input }),
  sendToolConfirmation: (toolCallId: string, confirmed: boolean) =>
    invokeCommand("chat_send_tool_confirmation", { toolCallId, confirmed }),
  generateCode: (description: string, language: string) =>
    invokeCommand("chat_generate_code", { description, language }),
  sendMessage: (input: InputOf<"chat_send_message">) => invokeCommand("chat_send_message", { input }),
  invokeTool: (toolCall: CommandArgs<"chat_invoke_tool">["toolCall"]) => invokeCommand("chat_invoke_tool", { toolCall }),
  listSessions: () => invokeCommand("chat_list_sessions"),
  getSession: (sessionId: string) => invokeCommand("chat_get_session", { sessionId }),
  createSession: () => invokeCommand("chat_create_session"),
  deleteSession: (sessionId: string) => invokeCommand("chat_delete_session", { sessionId }),
  renameSession: (sessionId: string, title: string) =>
    invokeCommand("chat_rename_session", { sessionId, title }),
};

/**
 * Streams one chat answer: both subscriptions exist before the command starts, so no chunk is
 * missed. Returns the function that ends both subscriptions.
 */
export async function streamChatMessage(
  input: InputOf<"chat_send_message_streaming">,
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
  dashboardGetStats: () => bridge().invoke("dashboard_get_stats", {}) as Promise<CommandReply<"dashboard_get_stats">>,
  agentGetProfile: (pubkey: string) => bridge().invoke("agent_get_profile", { pubkey }) as Promise<CommandReply<"agent_get_profile">>,
};

export function openExternal(url: string): Promise<CommandResult<null>> {
  return invokeUnlisted<null>("plugin:opener|open_url", { url });
}
