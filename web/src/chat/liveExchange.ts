// The message under way, kept apart from the panel: closing the chat column does not end the
// assistant's exchange, so its chunks and its end go on into the session's stored record while no
// panel shows them, and a panel opened meanwhile takes it over. After a page load (which ends
// this page's listeners) the assistant's store has the answer: see `takeStoredAnswer`.
import { chatCommands, listen, streamChatMessage, type CommandResult } from "../lib/commands";
import type { ChatStreamEvent, ToolConfirmationEvent } from "../lib/types";
import { confirmationKey, pendingConfirmations } from "./confirmations";
import { answerOver, applyChunk, type PanelSession } from "./sessions";
import { readSession, STREAM_SAVE_MS, writeOne } from "./storage";

export interface Live {
  owner: string;
  sessionId: string;
  messageId: string;
  settled: boolean;
  confirmations: Set<string>;
  stop?: () => void;
}

/** What a mounted panel does with the exchange's events. */
export interface Sink {
  chunk(live: Live, p: Partial<ChatStreamEvent>): void;
  over(live: Live, r: CommandResult<null>): void;
}

let live: Live | null = null;
let sink: Sink | null = null;

// While no panel is mounted: the streamed session as it stands, written at most once a
// STREAM_SAVE_MS and at once when the exchange is over.
let detached: { owner: string; session: PanelSession } | null = null;
let detachedTimer: ReturnType<typeof setTimeout> | null = null;

/** Writes what the exchange brought while no panel was there; the panel reads storage after it. */
export function flushDetached() {
  if (detachedTimer !== null) clearTimeout(detachedTimer);
  detachedTimer = null;
  if (detached) writeOne(detached.owner, detached.session);
  detached = null;
}

function applyDetached(l: Live, f: (s: PanelSession) => PanelSession, now: boolean) {
  if (!detached || detached.session.id !== l.sessionId || detached.owner !== l.owner) {
    flushDetached();
    const s = readSession(l.owner, l.sessionId);
    if (!s) return;
    detached = { owner: l.owner, session: s };
  }
  detached.session = f(detached.session);
  if (now) flushDetached();
  else if (detachedTimer === null) detachedTimer = setTimeout(flushDetached, STREAM_SAVE_MS);
}

export const liveExchange = {
  /** The exchange of this session (and account) still under way, if any. */
  of(owner: string | null, sessionId: string | null): Live | null {
    return live && !live.settled && live.owner === owner && live.sessionId === sessionId ? live : null;
  },
  running(owner: string | null): Live | null {
    return live && !live.settled && live.owner === owner ? live : null;
  },
  /** A panel mounted: the events go to it from now on. */
  attach(s: Sink) {
    flushDetached();
    sink = s;
    return () => {
      if (sink === s) sink = null;
    };
  },

  /**
   * Starts one exchange; the listeners of the one before end first. Rejects when the listeners
   * cannot be registered.
   */
  async start(l: Live, input: Parameters<typeof streamChatMessage>[0]) {
    live?.stop?.();
    live = l;
    const onChunk = (payload: ChatStreamEvent) => {
      const p: Partial<ChatStreamEvent> = payload ?? {};
      // Several exchanges may stream at once: only this message's session is ours.
      if (p.sessionId !== l.sessionId) return;
      if (typeof p.messageId === "string" && p.messageId) l.messageId = p.messageId;
      pendingConfirmations.resultsCame(p.messageId, p.toolResults);
      if (sink) sink.chunk(l, p);
      else {
        const messageId = l.messageId;
        applyDetached(l, (s) => applyChunk([s], s.id, messageId, p, pendingConfirmations.argsOf)[0], false);
      }
    };
    const onConfirmation = (c: ToolConfirmationEvent) => {
      if (!c || typeof c.toolCallId !== "string" || typeof c.messageId !== "string") return;
      l.confirmations.add(confirmationKey(c));
      pendingConfirmations.arrive(c, l.owner);
    };
    const onReply = (r: CommandResult<null>) => {
      l.settled = true;
      // The exchange is over: its confirmations can no longer be answered.
      pendingConfirmations.exchangeOver(l.confirmations);
      if (sink) sink.over(l, r);
      else applyDetached(l, (s) => answerOver([s], s.id)[0], true);
    };
    let stop: () => void;
    try {
      stop = await streamChatMessage(input, onChunk, onConfirmation, onReply);
    } catch (e) {
      l.settled = true;
      throw e;
    }
    if (live === l) l.stop = stop;
    else stop();
  },

  /** Nothing under way any more (another account signed in). */
  reset() {
    live?.stop?.();
    live = null;
    flushDetached();
    for (const stop of watches.values()) stop();
    watches.clear();
  },

  /**
   * An answer this page did not see end (it began before a page load): the assistant's events
   * for that session are watched, and `recheck` reads its store after each final chunk. Dangerous
   * calls it asks for meanwhile are shown as cards, and the results of its tools go to `onResults`.
   */
  async watch(owner: string, sessionId: string, recheck: () => Promise<boolean>, onResults: (p: Partial<ChatStreamEvent>) => void) {
    if (watches.has(sessionId) || liveExchange.of(owner, sessionId)) return;
    watches.set(sessionId, () => {});
    const stops: (() => void)[] = [];
    const end = () => {
      stops.forEach((s) => s());
      watches.delete(sessionId);
    };
    watches.set(sessionId, end);
    try {
      stops.push(
        await listen("chat_stream_event", (e) => {
          const p: Partial<ChatStreamEvent> = e.payload ?? {};
          if (p.sessionId !== sessionId) return;
          // A tool's result is whole in its event: its row shows it; the text is read from the store.
          pendingConfirmations.resultsCame(p.messageId, p.toolResults);
          if (Array.isArray(p.toolResults) && p.toolResults.length) onResults(p);
          if (p.done) void retry(recheck).then((found) => found && end());
        }),
      );
      stops.push(
        await listen("tool_confirmation", (e) => {
          const c = e.payload;
          if (c && typeof c.toolCallId === "string" && typeof c.messageId === "string") pendingConfirmations.arrive(c, owner);
        }),
      );
    } catch (e) {
      console.warn("[ChatPanel] watching an earlier answer failed:", e);
      end();
    }
  },
};

const watches = new Map<string, () => void>();

/**
 * The assistant stores the answer just after its last event: a read at once may come before
 * that, so it is read again a few times, each wait twice the one before (about 3 s in all).
 */
async function retry(read: () => Promise<boolean>): Promise<boolean> {
  for (let wait = 50; wait <= 1600; wait *= 2) {
    if (await read()) return true;
    await new Promise((r) => setTimeout(r, wait));
  }
  return read();
}

/** Reads one session of the assistant's store, null when it has none of that id. */
export async function storedSession(sessionId: string) {
  const r = await chatCommands.getSession(sessionId);
  return r.ok ? r.value : r.error.code === "E_NOT_FOUND" ? null : undefined;
}
