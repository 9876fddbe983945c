// The chat sessions in browser storage: per account an index of its sessions in display order and
// per session a record and its messages in parts, so that a change writes what changed and not
// the whole history. The origin's
// storage is small and shared by every account: when it is full, the oldest sessions the assistant
// already holds leave it (their entry stays in the index) and are read back from the assistant's
// store when they are shown.
import type { ChatMessage, ChatSession } from "../lib/types";
import { isSession, type PanelSession } from "./sessions";

/** The key of the one list kept before sessions had keys of their own (per account, or unowned). */
export const SESSIONS_STORAGE_KEY = "quorvel-chat-sessions-v3";
/** Longest wait before a streamed chunk is in browser storage. */
export const STREAM_SAVE_MS = 1_000;

const INDEX_PREFIX = "quorvel-chat-index-v4:";
const AWAITED_PREFIX = "quorvel-chat-awaited-v4:";
const SESSION_PREFIX = "quorvel-chat-session-v4:";
const PART_PREFIX = "quorvel-chat-part-v4:";

/** The old list of one account. */
export function sessionsKey(accountId: string): string {
  return `${SESSIONS_STORAGE_KEY}:${accountId}`;
}
export function indexKey(accountId: string): string {
  return `${INDEX_PREFIX}${accountId}`;
}
/** The ids of the account's sessions whose answer was still awaited when they were written. */
export function awaitedKey(accountId: string): string {
  return `${AWAITED_PREFIX}${accountId}`;
}
export function sessionKey(accountId: string, sessionId: string): string {
  return `${SESSION_PREFIX}${accountId}:${sessionId}`;
}

/** One row of the index: what the history menu shows, and whether the session's messages are here. */
export interface IndexEntry {
  id: string;
  title: string;
  createdAt: string;
  updatedAt: string;
  /** False: the messages are only in the assistant's store. */
  local: boolean;
}

function isEntry(v: unknown): v is IndexEntry {
  const e = v as IndexEntry;
  return (
    typeof e === "object" &&
    e !== null &&
    typeof e.id === "string" &&
    typeof e.title === "string" &&
    typeof e.createdAt === "string" &&
    typeof e.updatedAt === "string" &&
    typeof e.local === "boolean"
  );
}

function getItem(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function removeItem(key: string) {
  try {
    window.localStorage.removeItem(key);
  } catch {
    /* storage disabled: nothing was kept there either */
  }
}

function parse(raw: string | null): unknown {
  if (raw === null) return undefined;
  try {
    return JSON.parse(raw) as unknown;
  } catch {
    return null;
  }
}

function isQuotaError(e: unknown): boolean {
  const d = e as { name?: unknown; code?: unknown } | null;
  return d?.name === "QuotaExceededError" || d?.code === 22;
}

type Write = "ok" | "full" | "refused";

function setItem(key: string, value: string): Write {
  try {
    window.localStorage.setItem(key, value);
    return "ok";
  } catch (e) {
    return isQuotaError(e) ? "full" : "refused";
  }
}

function readOldList(key: string): ChatSession[] | null {
  const v = parse(getItem(key));
  if (v === undefined) return null;
  return Array.isArray(v) ? v.filter(isSession) : [];
}

/** A session known only by its index entry: its messages are read when it is shown. */
export function stubOf(e: IndexEntry): PanelSession {
  return { id: e.id, title: e.title, createdAt: e.createdAt, updatedAt: e.updatedAt, messages: [], stub: e.local ? "local" : "remote" };
}

export function readIndex(accountId: string): IndexEntry[] | null {
  const v = parse(getItem(indexKey(accountId)));
  if (v === undefined) return null;
  return Array.isArray(v) ? v.filter(isEntry) : [];
}

/**
 * A session's record holds its fields and the number of its parts; its messages are in parts of
 * their own, in order, each a JSON array of a few messages. An answer then rewrites the last part
 * and the small record, however long the conversation. Records written before parts existed hold
 * their messages themselves, and still load.
 */
export function partKey(accountId: string, sessionId: string, part: number): string {
  return `${PART_PREFIX}${accountId}:${sessionId}:${part}`;
}

/** A part is closed (later messages start the next one) once it holds this many messages or characters. */
export const PART_MESSAGES = 64;
export const PART_CHARS = 16_000;

/** What this page last read or wrote of a session: its messages (the same objects) and where each part ends. */
interface Layout {
  /** The record as written: another text there means another writer, and the session is written whole. */
  head: string;
  messages: readonly ChatMessage[];
  ends: number[];
  chars: number[];
}

// Keyed by the record's key. One page writes an account's chats at a time, so what it wrote is
// what is there; a session it knows no layout of is written whole.
const layouts = new Map<string, Layout>();

type RecordHead = Omit<IndexEntry, "local"> & { parts: number };

function isHead(v: unknown): v is RecordHead {
  const h = v as RecordHead;
  return typeof h === "object" && h !== null && !("messages" in h) && Number.isInteger(h.parts) && h.parts >= 0;
}

/** The session's stored record with its messages, or null when it is not (or no longer) here whole. */
export function readSession(accountId: string, sessionId: string): PanelSession | null {
  const key = sessionKey(accountId, sessionId);
  const raw = getItem(key);
  const v = parse(raw);
  if (isHead(v)) {
    const messages: ChatMessage[] = [];
    const ends: number[] = [];
    const chars: number[] = [];
    for (let p = 0; p < v.parts; p++) {
      const text = getItem(partKey(accountId, sessionId, p));
      const part = parse(text);
      if (!Array.isArray(part)) return null;
      messages.push(...(part as ChatMessage[]));
      ends.push(messages.length);
      chars.push(text?.length ?? 0);
    }
    const { parts: _, ...fields } = v;
    const s = { ...fields, messages };
    if (!isSession(s) || s.id !== sessionId) return null;
    layouts.set(key, { head: raw ?? "", messages, ends, chars });
    return s as PanelSession;
  }
  return isSession(v) && v.id === sessionId ? (v as PanelSession) : null;
}

/** Removes the session's record and every part of it. */
function removeSession(accountId: string, sessionId: string) {
  const key = sessionKey(accountId, sessionId);
  removeItem(key);
  layouts.delete(key);
  removePartsFrom(accountId, sessionId, 0);
}

// Parts are written in order and removed from the end, so they are numbered without a gap.
function removePartsFrom(accountId: string, sessionId: string, first: number) {
  for (let p = first; getItem(partKey(accountId, sessionId, p)) !== null; p++) removeItem(partKey(accountId, sessionId, p));
}

/**
 * Writes what changed of the session since this page last read or wrote it: the parts from the
 * first changed message on (an answer: the last part), then the record. A write storage is full
 * for asks `makeRoom` and is tried again; when it still fails, everything of the session goes
 * (an older copy would show less than was shown).
 */
function writeSession(accountId: string, s: PanelSession, makeRoom: () => boolean): boolean {
  const key = sessionKey(accountId, s.id);
  const put = (k: string, text: string) => {
    for (;;) {
      const r = setItem(k, text);
      if (r === "ok") return true;
      if (r === "refused" || !makeRoom()) return false;
    }
  };
  const known = layouts.get(key);
  const before = known && getItem(key) === known.head ? known : undefined;
  const messages = s.messages;
  let part = 0;
  if (before) {
    const same = Math.min(before.messages.length, messages.length);
    let d = 0;
    while (d < same && before.messages[d] === messages[d]) d++;
    while (part < before.ends.length && before.ends[part] <= d) part++;
    // New messages after a part that still has room go into it.
    const last = before.ends.length - 1;
    const added = d === before.messages.length && d < messages.length;
    if (added && last >= 0 && !closed(before.ends[last] - (before.ends[last - 1] ?? 0), before.chars[last])) part = last;
  }
  const ends = before ? before.ends.slice(0, part) : [];
  const chars = before ? before.chars.slice(0, part) : [];
  const from = ends[ends.length - 1] ?? 0;
  let texts: string[] = [];
  let size = 2;
  const flush = (end: number) => {
    const text = `[${texts.join(",")}]`;
    if (!put(partKey(accountId, s.id, ends.length), text)) return false;
    ends.push(end);
    chars.push(text.length);
    texts = [];
    size = 2;
    return true;
  };
  let ok = true;
  for (let i = from; i < messages.length && ok; i++) {
    const text = JSON.stringify(messages[i]);
    texts.push(text);
    size += text.length + 1;
    if (closed(texts.length, size)) ok = flush(i + 1);
  }
  if (ok && texts.length > 0) ok = flush(messages.length);
  const { messages: _m, stub: _s, ...fields } = s;
  const head = JSON.stringify({ ...fields, parts: ends.length });
  if (ok) ok = put(key, head);
  if (!ok) {
    removeSession(accountId, s.id);
    return false;
  }
  removePartsFrom(accountId, s.id, ends.length);
  layouts.set(key, { head, messages, ends, chars });
  return true;
}

const closed = (count: number, chars: number) => count >= PART_MESSAGES || chars >= PART_CHARS;

/**
 * One session's record alone, for an answer streamed while no panel shows it. When storage has
 * no room, the session leaves storage, and its answer is then read from the assistant's store.
 */
export function writeOne(accountId: string, s: PanelSession): boolean {
  return writeSession(accountId, s, () => false);
}

/**
 * Writes what changed of one account's sessions. The index is written when its rows changed;
 * each changed session has a key of its own. A session the storage has no room for makes room by
 * moving the oldest sessions the assistant holds out of it; what still does not fit is reported.
 */
export class SessionWriter {
  private written = new Map<string, PanelSession>();
  private indexShape: string | null = null;
  private awaitedText: string | null;
  /** Sessions whose messages are only in the assistant's store. */
  private remote = new Set<string>();

  constructor(
    readonly accountId: string,
    initial: PanelSession[],
  ) {
    for (const s of initial) {
      if (s.stub === "remote") this.remote.add(s.id);
      this.written.set(s.id, s);
    }
    this.awaitedText = getItem(awaitedKey(accountId));
    const index = readIndex(accountId);
    if (index) this.indexShape = JSON.stringify(index.map((r) => [r.id, r.title, r.createdAt, r.local]));
  }

  /**
   * `list` is the whole list as shown; `knownToAssistant` tells which sessions may leave storage
   * (the assistant has them whole). While an answer streams only its session is written
   * (`withIndex` false); otherwise the index too when its rows changed. Returns the ids of
   * sessions that could not be kept anywhere.
   */
  write(list: PanelSession[], knownToAssistant: (s: PanelSession) => boolean, withIndex = true): string[] {
    const lost: string[] = [];
    const ids = new Set(list.map((s) => s.id));
    for (const id of this.written.keys()) {
      if (ids.has(id)) continue;
      removeSession(this.accountId, id);
      this.written.delete(id);
      this.remote.delete(id);
    }
    for (const s of list) {
      if (this.written.get(s.id) === s) continue;
      this.written.set(s.id, s);
      // A session shown from its index entry alone has nothing new to write.
      if (s.stub) continue;
      if (!this.store(s, list, knownToAssistant)) {
        this.remote.add(s.id);
        if (!knownToAssistant(s)) lost.push(s.id);
      }
    }
    if (withIndex || lost.length > 0) this.writeIndex(list, knownToAssistant);
    this.writeAwaited(list);
    return lost;
  }

  private store(s: PanelSession, list: PanelSession[], knownToAssistant: (s: PanelSession) => boolean): boolean {
    if (!writeSession(this.accountId, s, () => this.evictOne(s.id, list, knownToAssistant))) return false;
    this.remote.delete(s.id);
    return true;
  }

  /** Moves the least recently changed session the assistant holds out of storage. */
  private evictOne(keep: string, list: PanelSession[], knownToAssistant: (s: PanelSession) => boolean): boolean {
    let oldest: PanelSession | null = null;
    for (const s of list) {
      if (s.id === keep || this.remote.has(s.id) || s.pending || !knownToAssistant(s)) continue;
      if (!oldest || s.updatedAt < oldest.updatedAt) oldest = s;
    }
    if (!oldest) return false;
    removeSession(this.accountId, oldest.id);
    this.remote.add(oldest.id);
    return true;
  }

  private writeIndex(list: PanelSession[], knownToAssistant: (s: PanelSession) => boolean) {
    for (;;) {
      const rows: IndexEntry[] = list.map((s) => ({
        id: s.id,
        title: s.title,
        createdAt: s.createdAt,
        updatedAt: s.updatedAt,
        local: !this.remote.has(s.id),
      }));
      // A row's time alone does not make a write: it orders what leaves a full storage, where
      // the session's own record has the exact time.
      const shape = JSON.stringify(rows.map((r) => [r.id, r.title, r.createdAt, r.local]));
      if (shape === this.indexShape) return;
      const text = JSON.stringify(rows);
      // The index is small beside the sessions: room for it is made the same way.
      const r = setItem(indexKey(this.accountId), text);
      if (r === "ok") this.indexShape = shape;
      if (r !== "full" || !this.evictOne("", list, knownToAssistant)) return;
    }
  }

  private writeAwaited(list: PanelSession[]) {
    const text = JSON.stringify(list.filter((s) => s.pending).map((s) => s.id));
    if (text === this.awaitedText) return;
    if (setItem(awaitedKey(this.accountId), text) === "ok") this.awaitedText = text;
  }

  /** A session read from storage or from the assistant: what it holds needs no write. */
  markWritten(s: PanelSession) {
    this.written.set(s.id, s);
  }
}

/**
 * The account's sessions: the index, each session whose messages are here read at once when
 * `readWhole` says so and otherwise left as a stub. The one list stored before (the account's, and
 * the unowned one, which goes to the first account that reads) moves to the new keys once.
 */
export function loadSessions(accountId: string, readWhole: (index: number, awaited: boolean) => boolean = () => true): PanelSession[] {
  return migrate(accountId) ?? readIndexed(accountId, readWhole);
}

function readIndexed(accountId: string, readWhole: (index: number, awaited: boolean) => boolean): PanelSession[] {
  const index = readIndex(accountId) ?? [];
  const v = parse(getItem(awaitedKey(accountId)));
  const awaited = new Set(Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
  return index.map((e, i) => {
    if (!e.local || !readWhole(i, awaited.has(e.id))) return stubOf(e);
    // A session whose key is gone is asked of the assistant.
    return readSession(accountId, e.id) ?? stubOf({ ...e, local: false });
  });
}

function migrate(accountId: string): PanelSession[] | null {
  const own = readOldList(sessionsKey(accountId));
  const unowned = readOldList(SESSIONS_STORAGE_KEY);
  if (own === null && unowned === null) return null;
  const have = readIndexed(accountId, () => true);
  const merged: PanelSession[] = [...have];
  for (const s of [...(own ?? []), ...(unowned ?? [])]) if (!merged.some((m) => m.id === s.id)) merged.push(s);
  // The old lists are in memory now: dropped first, they make room for their own copies.
  removeItem(sessionsKey(accountId));
  removeItem(SESSIONS_STORAGE_KEY);
  const writer = new SessionWriter(accountId, have);
  writer.write(merged, (s) => s.messages.some((m) => m.role === "user"));
  return merged;
}
