// Chat sessions as the panel keeps them: in browser storage only, one JSON array in display order
// per account.
import type { ChatMessage, ChatSession, ChatStreamEvent, ToolCall } from "../lib/types";

export const SESSIONS_STORAGE_KEY = "quorvel-chat-sessions-v3";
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

function isSession(v: unknown): v is ChatSession {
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

/** The key of one account's list. The plain key holds the list stored before chats had owners. */
export function sessionsKey(accountId: string): string {
  return `${SESSIONS_STORAGE_KEY}:${accountId}`;
}

function readList(key: string): ChatSession[] | null {
  let raw: string | null;
  try {
    raw = window.localStorage.getItem(key);
  } catch {
    return null;
  }
  if (!raw) return null;
  try {
    const parsed: unknown = JSON.parse(raw);
    return Array.isArray(parsed) ? parsed.filter(isSession) : [];
  } catch {
    return [];
  }
}

/**
 * The account's stored list; anything missing or unreadable gives an empty list, a bad record is
 * left out. A list stored before chats had owners goes to the first account that reads: it joins
 * that account's list (after it, without repeating a session) and leaves the shared key.
 */
export function loadSessions(accountId: string): ChatSession[] {
  const own = readList(sessionsKey(accountId));
  const unowned = readList(SESSIONS_STORAGE_KEY);
  if (unowned === null) return own ?? [];
  const mine = own ?? [];
  const merged = [...mine, ...unowned.filter((s) => !mine.some((m) => m.id === s.id))];
  // The old key is cleared only once its sessions are kept under the account.
  if (saveSessions(accountId, merged)) {
    try {
      window.localStorage.removeItem(SESSIONS_STORAGE_KEY);
    } catch {
      /* left for the next read, which merges it again without repeats */
    }
  }
  return merged;
}

/** Writes the list; false when storage refuses it (full, or disabled), which the panel reports once. */
export function saveSessions(accountId: string, sessions: ChatSession[]): boolean {
  try {
    window.localStorage.setItem(sessionsKey(accountId), JSON.stringify(sessions));
    return true;
  } catch (e) {
    console.warn("[ChatPanel] storing the sessions failed:", e);
    return false;
  }
}

function titleFrom(text: string): string {
  const chars = [...text];
  return chars.length > TITLE_LENGTH ? `${chars.slice(0, TITLE_LENGTH).join("")}...` : text;
}

function replaceSession(sessions: ChatSession[], id: string, f: (s: ChatSession) => ChatSession): ChatSession[] {
  return sessions.map((s) => (s.id === id ? f(s) : s));
}

/** Appends the user's message; a session still called "Nuova Chat" takes its title from it. */
export function appendUserMessage(sessions: ChatSession[], sessionId: string, message: ChatMessage): ChatSession[] {
  return replaceSession(sessions, sessionId, (s) => ({
    ...s,
    title: s.title === NEW_CHAT_TITLE ? titleFrom(message.content) : s.title,
    updatedAt: message.timestamp,
    messages: [...s.messages, message],
  }));
}

export function appendMessage(sessions: ChatSession[], sessionId: string, message: ChatMessage): ChatSession[] {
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
export function applyChunk(
  sessions: ChatSession[],
  sessionId: string,
  messageId: string,
  chunk: Partial<Pick<ChatStreamEvent, "chunk" | "toolResults">>,
  argsOf: (toolCallId: string) => unknown,
): ChatSession[] {
  const text = typeof chunk.chunk === "string" ? chunk.chunk : "";
  const results = Array.isArray(chunk.toolResults) ? chunk.toolResults : [];
  const calls: ToolCall[] = results.map((r) => ({ id: r.id, tool: r.tool, arguments: argsOf(r.id) ?? null }));
  return replaceSession(sessions, sessionId, (s) => {
    const at = now();
    const i = s.messages.findIndex((m) => m.id === messageId);
    const messages = [...s.messages];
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
    return { ...s, updatedAt: at, messages };
  });
}

export function renameSession(sessions: ChatSession[], id: string, title: string): ChatSession[] {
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
