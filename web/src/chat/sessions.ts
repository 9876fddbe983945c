// Chat sessions as the panel keeps them (browser storage: ./storage.ts), and what the assistant's
// own store adds to them.
import type { ChatMessage, ChatSession, ChatStreamEvent, ToolCall } from "../lib/types";

/** The answer a sent message waits for, kept with its session until the exchange is over. */
export interface PendingAnswer {
  /** The user message it answers. */
  userMessageId: string;
  /** The answer's id, once a chunk named it. */
  messageId?: string;
  /** How much of the answer's text came before its tools ran: the assistant stores only what follows. */
  beforeTools?: number;
}

export interface PanelSession extends ChatSession {
  pending?: PendingAnswer;
  /** Known by its index entry alone: its messages are in storage ("local") or only with the assistant. */
  stub?: "local" | "remote";
}

export const ACP_MODEL_STORAGE_KEY = "quorvel-acp-model";
const NEW_CHAT_TITLE = "Nuova Chat";
const WELCOME_ID = "welcome";
const TITLE_LENGTH = 40;

export const WELCOME_TEXT = [
  "Ciao! Sono il tuo Verarar per Quorvel Dravik.",
  "",
  "Posso aiutarti con:",
  "• Gestire agenti, wallet e sidecar",
  "• Creare escrows x402 e monitorare pagamenti",
  "• Scrivere codice TypeScript o Rust",
  "• Analizzare lo stato dell'app in tempo reale",
  "• Delegare sub-agent per strategie automatizzate",
  "",
  "Cosa vuoi fare?",
].join("\n");

export function uuid(): string {
  const c = globalThis.crypto;
  if (typeof c?.randomUUID === "function") return c.randomUUID();
  const b = c.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = [...b].map((x) => x.toString(16).padStart(2, "0")).join("");
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

export const now = () => new Date().toISOString();

export function newSession(at = now()): ChatSession {
  return {
    id: uuid(),
    title: NEW_CHAT_TITLE,
    createdAt: at,
    updatedAt: at,
    messages: [{ id: WELCOME_ID, role: "assistant", content: WELCOME_TEXT, timestamp: at }],
  };
}

function isMessage(v: unknown): v is ChatMessage {
  const m = v as ChatMessage;
  return (
    typeof m === "object" &&
    m !== null &&
    typeof m.id === "string" &&
    (m.role === "user" || m.role === "assistant") &&
    typeof m.content === "string" &&
    typeof m.timestamp === "string"
  );
}

export function isSession(v: unknown): v is ChatSession {
  const s = v as ChatSession;
  return (
    typeof s === "object" &&
    s !== null &&
    typeof s.id === "string" &&
    typeof s.title === "string" &&
    typeof s.createdAt === "string" &&
    typeof s.updatedAt === "string" &&
    Array.isArray(s.messages) &&
    s.messages.every(isMessage)
  );
}

function titleFrom(text: string): string {
  const chars = [...text];
  return chars.length > TITLE_LENGTH ? `${chars.slice(0, TITLE_LENGTH).join("")}...` : text;
}

function replaceSession<S extends ChatSession>(sessions: S[], id: string, f: (s: S) => S): S[] {
  return sessions.map((s) => (s.id === id ? f(s) : s));
}

/** Appends the user's message; a session still called "Nuova Chat" takes its title from it. */
export function appendUserMessage<S extends ChatSession>(sessions: S[], sessionId: string, message: ChatMessage): S[] {
  return replaceSession(sessions, sessionId, (s) => ({
    ...s,
    title: s.title === NEW_CHAT_TITLE ? titleFrom(message.content) : s.title,
    updatedAt: message.timestamp,
    messages: [...s.messages, message],
  }));
}

export function appendMessage<S extends ChatSession>(sessions: S[], sessionId: string, message: ChatMessage): S[] {
  return replaceSession(sessions, sessionId, (s) => ({ ...s, updatedAt: now(), messages: [...s.messages, message] }));
}

// The back end writes an absent list as null.
function mergeById<T extends { id: string }>(old: T[] | null | undefined, add: T[]): T[] {
  const out = [...(old ?? [])];
  for (const x of add) {
    const i = out.findIndex((o) => o.id === x.id);
    if (i >= 0) out[i] = x;
    else out.push(x);
  }
  return out;
}

/**
 * Adds one streamed piece to the answer `messageId` of that session: extends the message, or
 * starts it. Tool results are gathered by call id; the calls themselves never come in events, so
 * each result names its call, with the arguments the confirmation showed when there was one.
 */
export function applyChunk<S extends PanelSession>(
  sessions: S[],
  sessionId: string,
  messageId: string,
  chunk: Partial<Pick<ChatStreamEvent, "chunk" | "toolResults">>,
  argsOf: (toolCallId: string) => unknown,
): S[] {
  const text = typeof chunk.chunk === "string" ? chunk.chunk : "";
  const results = Array.isArray(chunk.toolResults) ? chunk.toolResults : [];
  const calls: ToolCall[] = results.map((r) => ({ id: r.id, tool: r.tool, arguments: argsOf(r.id) ?? null }));
  return replaceSession(sessions, sessionId, (s) => {
    const at = now();
    const i = s.messages.findIndex((m) => m.id === messageId);
    const messages = [...s.messages];
    let pending = s.pending;
    if (pending && pending.messageId !== messageId) pending = { ...pending, messageId };
    if (pending && results.length && pending.beforeTools === undefined) {
      pending = { ...pending, beforeTools: i >= 0 ? messages[i].content.length : 0 };
    }
    if (i >= 0) {
      const m = messages[i];
      messages[i] = {
        ...m,
        content: m.content + text,
        ...(results.length ? { toolCalls: mergeById(m.toolCalls, calls), toolResults: mergeById(m.toolResults, results) } : {}),
      };
    } else {
      messages.push({
        id: messageId,
        role: "assistant",
        content: text,
        timestamp: at,
        ...(results.length ? { toolCalls: calls, toolResults: results } : {}),
      });
    }
    return { ...s, updatedAt: at, messages, ...(pending ? { pending } : {}) };
  });
}

/** The message is on its way: its answer is awaited from here on. */
export function awaitAnswer<S extends PanelSession>(sessions: S[], sessionId: string, userMessageId: string): S[] {
  return replaceSession(sessions, sessionId, (s) => ({ ...s, pending: { userMessageId } }));
}

/** The exchange is over: nothing more is awaited for that session. */
export function answerOver<S extends PanelSession>(sessions: S[], sessionId: string): S[] {
  return replaceSession(sessions, sessionId, (s) => {
    if (!s.pending) return s;
    const { pending: _, ...rest } = s;
    return rest as S;
  });
}

const listOf = <T,>(v: T[] | null | undefined): T[] | undefined => (Array.isArray(v) && v.length > 0 ? v : undefined);

/** The messages of a session as the assistant stored it, in the panel's form. */
export function storedMessages(stored: ChatSession): ChatMessage[] {
  return stored.messages.map(fromStore);
}

/** A message as the assistant stored it, in the panel's form (absent lists left out). */
function fromStore(m: ChatMessage): ChatMessage {
  const calls = listOf(m.toolCalls);
  const results = listOf(m.toolResults);
  return { id: m.id, role: m.role, content: m.content, timestamp: m.timestamp, ...(calls ? { toolCalls: calls } : {}), ...(results ? { toolResults: results } : {}) };
}

/**
 * The session with the answer it waits for as the assistant stored it, or null while the
 * assistant has not stored it yet. The answer is found by its id when a chunk named it, else as
 * the assistant's message after the last stored question of the same text. Of an answer whose
 * tools ran, the assistant keeps the text after them: the text shown before them stays.
 */
export function takeStoredAnswer<S extends PanelSession>(s: S, stored: ChatSession): S | null {
  const p = s.pending;
  if (!p) return null;
  const u = s.messages.findIndex((m) => m.id === p.userMessageId);
  if (u < 0) return answerOver([s], s.id)[0];
  const theirs = stored.messages;
  let answer = p.messageId ? theirs.find((m) => m.id === p.messageId && m.role === "assistant") : undefined;
  if (!answer) {
    let q = -1;
    for (let i = theirs.length - 1; i >= 0; i--) {
      if (theirs[i].role === "user" && theirs[i].content === s.messages[u].content) {
        q = i;
        break;
      }
    }
    const next = q >= 0 ? theirs[q + 1] : undefined;
    if (next?.role === "assistant") answer = next;
  }
  if (!answer) return null;
  const got = fromStore(answer);
  const messages = [...s.messages];
  const mine = messages.findIndex((m, i) => i > u && m.role === "assistant" && (m.id === got.id || m.id === p.messageId));
  if (mine < 0) {
    messages.splice(u + 1, 0, got);
  } else {
    const shown = messages[mine];
    const before = p.beforeTools !== undefined && got.content.startsWith(shown.content) === false ? shown.content.slice(0, p.beforeTools) : "";
    messages[mine] = {
      ...shown,
      id: got.id,
      content: before + got.content,
      ...(shown.toolCalls?.length ? {} : got.toolCalls ? { toolCalls: got.toolCalls } : {}),
    };
  }
  const { pending: _, ...rest } = s;
  return { ...rest, messages } as S;
}

export function renameSession<S extends ChatSession>(sessions: S[], id: string, title: string): S[] {
  return replaceSession(sessions, id, (s) => ({ ...s, title, updatedAt: now() }));
}

/** The nearest user message at or before index `from`, or -1. */
export function userMessageBefore(messages: ChatMessage[], from: number): number {
  for (let i = from; i >= 0; i--) if (messages[i].role === "user") return i;
  return -1;
}

interface BranchEntry {
  message: ChatMessage;
  /** The user message the conversation restarts from. */
  restartIndex: number;
}

/** The branch-point dialog's entries: every message but assistant ones with no user message before. */
export function branchEntries(messages: ChatMessage[]): BranchEntry[] {
  const out: BranchEntry[] = [];
  messages.forEach((m, i) => {
    const restart = userMessageBefore(messages, i);
    if (restart >= 0) out.push({ message: m, restartIndex: restart });
  });
  return out;
}

export function preview(text: string, n = 60): string {
  const chars = [...text];
  return chars.length > n ? `${chars.slice(0, n).join("")}...` : text;
}
