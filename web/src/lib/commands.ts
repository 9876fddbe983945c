import { bridge, type BridgeEvent } from "./bridge";
import {
  REPLY_KINDS,
  type ChatStreamEvent,
  type CommandName,
  type Commands,
  type EventName,
  type Events,
  type ToolConfirmationEvent,
} from "./generated/commands";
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

/**
 * The pages call the back end in one of two forms, chosen once by the caller:
 * - `call` and the `...Calls` services reject with a `CommandFailure` (for queries and mutations);
 * - `invokeCommand` and the `...Commands` services (and `walletSyscalls`) answer with a `CommandResult` and never reject.
 */
export class CommandFailure extends Error {
  readonly error: CommandError;
  // `text` is what the failure reads as where it is shown; the error's own message by default.
  constructor(error: CommandError, text: string = error.message) {
    super(text);
    this.name = "CommandFailure";
    this.error = error;
  }
}

export type { CommandName, Commands, EventName, Events } from "./generated/commands";
type CommandArgs<N extends CommandName> = Commands[N]["args"];
type CommandReply<N extends CommandName> = Commands[N]["reply"];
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

function internalError(e: unknown): CommandError {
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

/** The one transport call: the reply's value, or a CommandFailure with the command error. */
async function send<T>(cmd: string, args: Record<string, unknown>, kind: "bare" | "envelope"): Promise<T | undefined> {
  let reply: unknown;
  try {
    reply = await bridge().invoke(cmd, args);
  } catch (e) {
    throw new CommandFailure(isCommandError(e) ? e : internalError(e));
  }
  if (reply === null || reply === undefined) return undefined;
  return replyValue(kind, reply) as T | undefined;
}

/** Calls a command of the back end's table (name, argument keys and types checked); rejects on failure. */
export function call<N extends CommandName>(cmd: N, ...[args]: ArgsOf<N>): Promise<CommandReply<N> | undefined> {
  return send<CommandReply<N>>(cmd, (args ?? {}) as Record<string, unknown>, REPLY_KINDS[cmd]);
}

/**
 * Calls a name outside the back end's table: the shell's own plugin commands, and the commands
 * the pages name before the back end has them (the shell refuses those as not found). A reply
 * is read as an envelope.
 */
function callUnlisted<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T | undefined> {
  return send<T>(cmd, args, "envelope");
}

/** The answering form of a call: its value, or the command error it failed with. */
async function settle<T>(pending: Promise<T | undefined>): Promise<CommandResult<T>> {
  try {
    const value = await pending;
    return value === undefined ? { ok: true } : { ok: true, value };
  } catch (e) {
    // Anything else is a fault of the page, not an answer of the back end.
    if (e instanceof CommandFailure) return { ok: false, error: e.error };
    throw e;
  }
}

/** `call` in the answering form. */
export function invokeCommand<N extends CommandName>(cmd: N, ...args: ArgsOf<N>): Promise<CommandResult<CommandReply<N>>> {
  return settle(call(cmd, ...args));
}

/** `callUnlisted` in the answering form. */
export function invokeUnlisted<T>(cmd: string, args: Record<string, unknown> = {}): Promise<CommandResult<T>> {
  return settle(callUnlisted<T>(cmd, args));
}

type Answering<S> = {
  [K in keyof S]: S[K] extends (...args: infer A) => Promise<infer T> ? (...args: A) => Promise<CommandResult<Exclude<T, undefined>>> : never;
};

/** The answering form of a set of rejecting service functions. */
function answering<S extends Record<string, (...args: never[]) => Promise<unknown>>>(calls: S): Answering<S> {
  const out: Record<string, (...args: never[]) => Promise<unknown>> = {};
  for (const [name, fn] of Object.entries(calls)) out[name] = (...args: never[]) => settle(fn(...args));
  return out as Answering<S>;
}

/** Listens to one of the back end's events, its payload typed as the event table declares it. */
export async function listen<N extends EventName>(eventName: N, handler: (e: BridgeEvent<Events[N]>) => void): Promise<() => void> {
  return bridge().listen<Events[N]>(eventName, handler);
}

export const signerCalls = {
  init: (passphrase: string, securityProfile: SecurityProfile) =>
    call("signer_init", { input: { passphrase, securityProfile } }),
  generateSeed: (wordCount = 12) => call("signer_generate_seed", { input: { wordCount } }),
  restoreFromSeed: (req: { mnemonic: string; passphrase: string; securityProfile?: SecurityProfile }) => {
    const input: InputOf<"signer_restore_from_seed"> = { mnemonic: req.mnemonic, passphrase: req.passphrase };
    if (req.securityProfile !== undefined) input.securityProfile = req.securityProfile;
    return call("signer_restore_from_seed", { input });
  },
  status: () => call("signer_status"),
  unlock: (passphrase: string, timeoutMinutes = 15) => call("signer_unlock", { input: { passphrase, timeoutMinutes } }),
  lock: () => call("signer_lock"),
  /** A changed auto-lock period for the open session; false when none is open. */
  setAutoLock: (timeoutMinutes: number) => call("signer_set_auto_lock", { input: { timeoutMinutes } }),
  signTransaction: (transaction: string, passphrase: string) =>
    call("signer_sign_transaction", { input: { transaction, passphrase } }),
  signMessage: (message: string, passphrase: string) => call("signer_sign_message", { input: { message, passphrase } }),
  getPubkey: () => call("signer_get_pubkey"),
};

export const userCalls = {
  list: () => call("user_list"),
  current: () => call("user_current"),
  create: (input: InputOf<"user_create">) => call("user_create", { input }),
  switch: (input: { userId: string; passphrase: string; timeoutMinutes?: number }) => call("user_switch", { input }),
  delete: (request: { userId: string; passphrase: string; confirm: boolean }) => call("user_delete", { request }),
  logout: () => call("user_logout"),
};

export const configCalls = {
  get: () => call("get_config"),
  // A cluster that a command accepted is the user's choice from then on (lib/cluster).
  update: async (req: CommandArgs<"update_config">["req"]) => {
    const value = await call("update_config", { req });
    if (typeof req.cluster === "string") saveChosenCluster(value, req.cluster);
    return value;
  },
  switchCluster: async (cluster: string) => {
    const value = await call("switch_cluster", { cluster });
    saveChosenCluster(value, cluster);
    return value;
  },
};

export const walletCalls = {
  load: (path?: string) => call("wallet_load", { request: path === undefined ? {} : { path } }),
  getPubkey: () => call("wallet_pubkey"),
  status: () => call("wallet_status"),
  list: () => call("list_wallets"),
  create: (name: string, cluster: string) => call("create_wallet", { request: { name, cluster } }),
  import: (name: string, path: string, cluster: string) => call("import_wallet", { request: { name, path, cluster } }),
  switch: (walletId: string) => call("switch_wallet", { request: { walletId } }),
  // The back end requires `pubkey`; its empty text selects the default wallet.
  balance: (pubkey?: string) => call("wallet_balance", { request: { pubkey: pubkey ?? "" } }),
  usdcBalance: (pubkey: string) =>
    callUnlisted<{ amount: number; decimals: number; formatted: number }>("wallet_usdc_balance", { input: { pubkey } }),
};

async function importPicked(name: string, cluster: string): Promise<CommandReply<"import_wallet"> | undefined> {
  const picked = await send<unknown>(
    "plugin:dialog|open",
    { options: { multiple: false, directory: false, filters: [{ name: "Keypair JSON", extensions: ["json"] }] } },
    "bare",
  );
  const path = typeof picked === "string" ? picked : Array.isArray(picked) && typeof picked[0] === "string" ? picked[0] : null;
  if (!path) {
    throw new CommandFailure({
      code: "E_CANCELLED",
      message: "Nessun file selezionato",
      userMessage: "Import annullato",
      recoverable: true,
      context: {},
    });
  }
  return walletCalls.import(name, path, cluster);
}

/** A keypair file chosen in the shell's file dialog, then imported. */
export function importWithPicker(name: string, cluster: string): Promise<CommandResult<CommandReply<"import_wallet">>> {
  return settle(importPicked(name, cluster));
}

export const agentCalls = {
  register: (input: InputOf<"agent_register">) => call("agent_register", { input }),
  get: (pubkey: string) => call("agent_get", { input: { pubkey } }),
  list: () => call("agent_list"),
  publish: (pubkey: string) => call("agent_publish", { input: { pubkey } }),
  close: (pubkey: string) => call("agent_close", { input: { pubkey } }),
  getProfile: (pubkey: string) => call("agent_get_profile", { pubkey }),
  dashboardStats: () => call("dashboard_get_stats"),
};

const pipelineCalls = {
  // The form also sends keys the back end does not read (enableMetaplex, snsDomain).
  validate: (input: InputOf<"agent_validate"> & { enableMetaplex: boolean; snsDomain: string }) => call("agent_validate", { input }),
  mintIdentity: (input: InputOf<"metaplex_mint_identity">) => call("metaplex_mint_identity", { input }),
  memorySetup: (input: InputOf<"memory_setup">) => call("memory_setup", { input }),
  discoveryPublish: (input: InputOf<"discovery_publish">) => call("discovery_publish", { input }),
  receiptGenerate: (input: InputOf<"receipt_generate">) => call("receipt_generate", { input }),
  stakeCollateral: (input: { agentPubkey: string; amount: number; lockPeriod: number }) =>
    callUnlisted<unknown>("stake_collateral", { input }),
};

export const runtimeCalls = {
  start: (agentPubkey: string) => callUnlisted<unknown>("runtime_start", { input: { agentPubkey } }),
  stop: (agentPubkey: string) => callUnlisted<unknown>("runtime_stop", { input: { agentPubkey } }),
  restart: (agentPubkey: string) => callUnlisted<unknown>("runtime_restart", { input: { agentPubkey } }),
  kill: (agentPubkey: string) => callUnlisted<unknown>("runtime_kill", { input: { agentPubkey } }),
  status: (agentPubkey: string) => callUnlisted<unknown>("runtime_status", { input: { agentPubkey } }),
  logs: (agentPubkey: string) => callUnlisted<string[]>("runtime_logs", { input: { agentPubkey } }),
  list: () => callUnlisted<unknown[]>("runtime_list"),
};

export const receiptCalls = {
  list: () => callUnlisted<unknown[]>("receipt_list"),
  settle: (receiptId: string) => callUnlisted<unknown>("receipt_settle", { input: { receiptId } }),
  get: (receiptId: string) => callUnlisted<unknown>("receipt_get", { input: { receiptId } }),
  create: (input: Record<string, unknown>) => callUnlisted<unknown>("receipt_create", { input }),
};

export const snsCalls = {
  resolve: (input: Record<string, unknown>) => callUnlisted<unknown>("sns_resolve", { input }),
  lookup: (input: Record<string, unknown>) => callUnlisted<unknown>("sns_lookup", { input }),
  register: (input: Record<string, unknown>) => callUnlisted<unknown>("sns_register", { input }),
  transfer: (input: Record<string, unknown>) => callUnlisted<unknown>("sns_transfer", { input }),
};

const skillsCalls = {
  install: (repository: string) => callUnlisted<unknown>("skills_install", { input: { repository } }),
  list: () => callUnlisted<unknown[]>("skills_list"),
  bind: (agentPubkey: string, skillId: string) => callUnlisted<unknown>("skills_bind", { input: { agentPubkey, skillId } }),
  inject: (agentPubkey: string, skillId: string) => callUnlisted<unknown>("skills_inject", { input: { agentPubkey, skillId } }),
  get: (skillId: string) => callUnlisted<unknown>("skills_get", { input: { skillId } }),
};

export const discoveryCalls = {
  search: (input: Record<string, unknown> = {}) => callUnlisted<unknown[]>("discovery_search", { input }),
  get: (agentPubkey: string) => callUnlisted<unknown>("discovery_get", { input: { agentPubkey } }),
};

const chatCalls = {
  sendMessageStreaming: (input: InputOf<"chat_send_message_streaming">) => call("chat_send_message_streaming", { input }),
  sendToolConfirmation: (messageId: string, toolCallId: string, confirmed: boolean) =>
    call("chat_send_tool_confirmation", { messageId, toolCallId, confirmed }),
  generateCode: (description: string, language: string) => call("chat_generate_code", { description, language }),
  sendMessage: (input: InputOf<"chat_send_message">) => call("chat_send_message", { input }),
  invokeTool: (toolCall: CommandArgs<"chat_invoke_tool">["toolCall"]) => call("chat_invoke_tool", { toolCall }),
  listSessions: () => call("chat_list_sessions"),
  getSession: (sessionId: string) => call("chat_get_session", { sessionId }),
  createSession: () => call("chat_create_session"),
  deleteSession: (sessionId: string) => call("chat_delete_session", { sessionId }),
  renameSession: (sessionId: string, title: string) => call("chat_rename_session", { sessionId, title }),
};

export const signerCommands = answering(signerCalls);
export const userCommands = answering(userCalls);
export const configCommands = answering(configCalls);
export const walletSyscalls = answering(walletCalls);
export const agentCommands = answering(agentCalls);
export const pipelineCommands = answering(pipelineCalls);
export const runtimeCommands = answering(runtimeCalls);
export const skillsCommands = answering(skillsCalls);
export const chatCommands = answering(chatCalls);
/**
 * Streams one chat answer: both subscriptions exist before the command starts, so no chunk is
 * missed. Returns the function that ends both subscriptions.
 */
export async function streamChatMessage(
  input: InputOf<"chat_send_message_streaming">,
  onChunk: (payload: ChatStreamEvent) => void,
  onConfirmation: (payload: ToolConfirmationEvent) => void,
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

/** The application's name and version, as the shell reports them; rejects when it does not. */
export async function appIdentity(): Promise<{ name: string; version: string }> {
  const [name, version] = await Promise.all([send<unknown>("plugin:app|name", {}, "bare"), send<unknown>("plugin:app|version", {}, "bare")]);
  return { name: typeof name === "string" ? name : "", version: typeof version === "string" ? version : "" };
}

export function openExternal(url: string): Promise<CommandResult<null>> {
  return invokeUnlisted<null>("plugin:opener|open_url", { url });
}
