// The account's chat sessions: read from browser storage for the signed-in account (a session's
// messages when it is shown), what changed written back, and which of them is current. What the
// assistant stored fills in what storage no longer holds and answers the page did not see end.
import { useCallback, useEffect, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { chatCommands } from "../lib/commands";
import { userMessageText } from "../lib/errors";
import { toast } from "../lib/toast";
import { useTranslation } from "../i18n";
import type { ChatStreamEvent } from "../lib/types";
import { pendingConfirmations } from "./confirmations";
import { answerOver, applyChunk, newSession, now, renameSession, storedMessages, takeStoredAnswer, uuid, type PanelSession } from "./sessions";
import { loadSessions, readSession, SessionWriter, STREAM_SAVE_MS } from "./storage";
import { flushDetached, liveExchange, storedSession } from "./liveExchange";

export { STREAM_SAVE_MS };

export type SessionChange = (list: PanelSession[]) => PanelSession[];

/** The assistant holds every session a message was sent in: such a one may leave storage. */
const knownToAssistant = (s: PanelSession) => s.stub !== undefined || s.messages.some((m) => m.role === "user");

/** The account's list as the panel starts with it: the first session and those awaiting an answer whole. */
function load(owner: string | null): PanelSession[] {
  if (!owner) return [];
  flushDetached();
  return loadSessions(owner, (i, awaited) => i === 0 || awaited);
}

export interface SessionStore {
  sessions: PanelSession[];
  currentId: string | null;
  /** The latest list and current id: events change them between renders. */
  sessionsRef: { readonly current: PanelSession[] };
  currentRef: { readonly current: string | null };
  setCurrent: (id: string | null) => void;
  update: (f: SessionChange) => void;
  /** `update`, drawn before the next frame: for streamed chunks. */
  updateAndDraw: (f: SessionChange) => void;
  /** An answer is over: what it streamed goes to storage in the next task. */
  streamOver: () => void;
  newChat: () => void;
  remove: (id: string) => void;
  clearAll: () => void;
  rename: (id: string, title: string) => void;
  /**
   * Moves the current session's messages before `index`, a user message, to a fresh session in
   * its place and makes that current; returns the fresh id and the user message's text.
   */
  restartAt: (index: number) => { sessionId: string; content: string } | null;
}

/**
 * `owner` is the signed-in account (chats belong to the account that had them). When it changes
 * the list of the one before is written, this one's is read, and `onOwnerChange` lets the panel
 * drop everything else under way.
 */
export function useSessionStore(owner: string | null, onOwnerChange: () => void): SessionStore {
  const { t } = useTranslation();
  const ownerRef = useRef(owner);
  const [sessions, setSessionsState] = useState<PanelSession[]>(() => load(owner));
  const sessionsRef = useRef(sessions);
  const writer = useRef<SessionWriter | null>(null);
  if (writer.current === null && owner) writer.current = new SessionWriter(owner, sessions);
  const [currentId, setCurrentIdState] = useState<string | null>(() => sessions[0]?.id ?? null);
  const currentRef = useRef(currentId);
  const storageWarned = useRef(false);
  const firstRender = useRef(true);
  const onOwnerChangeRef = useRef(onOwnerChange);
  onOwnerChangeRef.current = onOwnerChange;

  // Every change is computed against the latest list, since events change it between renders.
  const update = useCallback((f: SessionChange) => {
    sessionsRef.current = f(sessionsRef.current);
    setSessionsState(sessionsRef.current);
  }, []);
  // Chunks that arrive together (the shell hands a fast stream to the page in batches, one
  // script per turn of its main loop) are drawn together: one render at the end of the task
  // that brought them, still before the next frame, instead of one render per chunk.
  const drawPending = useRef(false);
  const streamed = useRef(false);
  const updateAndDraw = useCallback(
    (f: SessionChange) => {
      update(f);
      streamed.current = true;
      if (drawPending.current) return;
      drawPending.current = true;
      queueMicrotask(() => {
        drawPending.current = false;
        flushSync(() => setSessionsState(sessionsRef.current));
      });
    },
    [update],
  );
  const setCurrent = useCallback((id: string | null) => {
    currentRef.current = id;
    setCurrentIdState(id);
  }, []);

  // The list is written after the change is drawn (a streamed chunk must not wait for it),
  // one write for the changes of one task, and at once when the page goes away. While an answer
  // streams in, its chunks are written together at most once a STREAM_SAVE_MS: every write
  // makes the growing answer's part of its session again, which for a long answer takes longer
  // than the gap between two chunks.
  const saveTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const saveIsStreamed = useRef(false);
  const flushSave = useCallback(() => {
    if (saveTimer.current === null) return;
    clearTimeout(saveTimer.current);
    saveTimer.current = null;
    const withIndex = !saveIsStreamed.current;
    saveIsStreamed.current = false;
    if (ownerRef.current === null || writer.current === null) return;
    const lost = writer.current.write(sessionsRef.current, knownToAssistant, withIndex);
    // Only a chat the assistant does not hold yet can be lost: said at once, and once.
    if (lost.length > 0 && !storageWarned.current) {
      storageWarned.current = true;
      toast.error(t("chat.historyFull"));
    }
  }, [t]);
  useEffect(() => {
    if (firstRender.current) {
      firstRender.current = false;
      return;
    }
    const fromStream = streamed.current;
    streamed.current = false;
    // A change of the user's own goes out in the next task, with any chunks still waiting.
    if (saveTimer.current !== null && (fromStream || !saveIsStreamed.current)) return;
    if (saveTimer.current !== null) clearTimeout(saveTimer.current);
    saveIsStreamed.current = fromStream;
    saveTimer.current = setTimeout(flushSave, fromStream ? STREAM_SAVE_MS : 0);
  }, [sessions, flushSave]);
  const streamOver = useCallback(() => {
    if (saveTimer.current === null || !saveIsStreamed.current) return;
    clearTimeout(saveTimer.current);
    saveIsStreamed.current = false;
    saveTimer.current = setTimeout(flushSave, 0);
  }, [flushSave]);
  useEffect(() => {
    window.addEventListener("pagehide", flushSave);
    return () => {
      window.removeEventListener("pagehide", flushSave);
      flushSave();
    };
  }, [flushSave]);

  // Another account: nothing under way carries over.
  useEffect(() => {
    if (owner === ownerRef.current) return;
    flushSave();
    // The account read at the start is no change: what is under way (an exchange, its cards)
    // is this account's, begun before the page or the panel came.
    const switched = ownerRef.current !== null;
    ownerRef.current = owner;
    if (switched) onOwnerChangeRef.current();
    const list = load(owner);
    writer.current = owner ? new SessionWriter(owner, list) : null;
    sessionsRef.current = list;
    setSessionsState(list);
    setCurrent(list[0]?.id ?? null);
  }, [owner, flushSave, setCurrent]);

  // A session shown from its index entry: its messages from storage, or from the assistant.
  const current = sessions.find((s) => s.id === currentId);
  const currentStub = current?.stub ? current : null;
  useEffect(() => {
    if (!currentStub || !owner) return;
    const fill = (full: PanelSession) => {
      if (ownerRef.current !== owner) return;
      const i = sessionsRef.current.findIndex((s) => s.id === full.id && s.stub);
      if (i < 0) return;
      writer.current?.markWritten(full);
      sessionsRef.current = sessionsRef.current.map((s, j) => (j === i ? full : s));
      setSessionsState(sessionsRef.current);
    };
    const here = currentStub.stub === "local" ? readSession(owner, currentStub.id) : null;
    if (here) {
      fill({ ...here, title: currentStub.title });
      return;
    }
    void storedSession(currentStub.id).then((stored) => {
      if (stored === undefined) return;
      const { stub: _, ...entry } = currentStub;
      fill({ ...entry, messages: stored ? storedMessages(stored) : newSession(entry.createdAt).messages });
    });
  }, [currentStub, owner]);

  // Answers awaited when the list was read that this page does not stream: what the assistant
  // stored for them, now or once their exchange ends.
  const checked = useRef(new Set<string>());
  useEffect(() => {
    if (!owner) return;
    for (const s of sessions) {
      if (!s.pending || s.stub || checked.current.has(s.id) || liveExchange.of(owner, s.id)) continue;
      checked.current.add(s.id);
      const id = s.id;
      const onResults = (p: Partial<ChatStreamEvent>) => {
        if (ownerRef.current !== owner || typeof p.messageId !== "string") return;
        const messageId = p.messageId;
        update((list) => applyChunk(list, id, messageId, { toolResults: p.toolResults }, pendingConfirmations.argsOf));
      };
      const recheck = async () => {
        const stored = await storedSession(id);
        if (stored === undefined || ownerRef.current !== owner) return stored !== undefined;
        const mine = sessionsRef.current.find((x) => x.id === id);
        if (!mine?.pending) return true;
        // A session the assistant does not know will get no answer.
        const merged = stored ? takeStoredAnswer(mine, stored) : answerOver([mine], id)[0];
        if (!merged) return false;
        update((list) => list.map((x) => (x.id === id ? merged : x)));
        return true;
      };
      void recheck().then((found) => {
        if (!found) void liveExchange.watch(owner, id, recheck, onResults);
      });
    }
  }, [sessions, owner, update]);

  const forgetInBackEnd = (ids: string[]) => {
    for (const id of ids) {
      void chatCommands.deleteSession(id).then((r) => {
        // A session that never reached the assistant is unknown there.
        if (!r.ok && r.error.code !== "E_NOT_FOUND") {
          console.warn("[ChatPanel] chat_delete_session failed:", r.error);
          toast.error(`Errore eliminazione chat: ${userMessageText(r.error, t)}`);
        }
      });
    }
  };

  const newChat = () => {
    const s = newSession();
    update((list) => [s, ...list]);
    setCurrent(s.id);
  };

  const remove = (id: string) => {
    let replacement: PanelSession | null = null;
    update((list) => {
      const rest = list.filter((s) => s.id !== id);
      if (rest.length > 0) return rest;
      replacement = newSession();
      return [replacement];
    });
    if (replacement) setCurrent((replacement as PanelSession).id);
    else if (currentRef.current === id) setCurrent(sessionsRef.current[0]?.id ?? null);
    forgetInBackEnd([id]);
  };

  const clearAll = () => {
    const ids = sessionsRef.current.map((s) => s.id);
    const s = newSession();
    update(() => [s]);
    setCurrent(s.id);
    forgetInBackEnd(ids);
  };

  const rename = (id: string, title: string) => update((list) => renameSession(list, id, title));

  /**
   * The assistant keeps its own copy of every session, so the kept part moves to a fresh session:
   * the discarded branch never reaches the model again, and the old session leaves the
   * assistant's store.
   */
  const restartAt = (index: number) => {
    const old = sessionsRef.current.find((s) => s.id === currentRef.current);
    if (!old) return null;
    const branch = old.messages[index];
    if (!branch || branch.role !== "user") return null;
    const { pending: _p, stub: _s, ...kept } = old;
    const fresh: PanelSession = { ...kept, id: uuid(), updatedAt: now(), messages: old.messages.slice(0, index) };
    update((list) => list.map((s) => (s.id === old.id ? fresh : s)));
    setCurrent(fresh.id);
    forgetInBackEnd([old.id]);
    return { sessionId: fresh.id, content: branch.content };
  };

  return { sessions, currentId, sessionsRef, currentRef, setCurrent, update, updateAndDraw, streamOver, newChat, remove, clearAll, rename, restartAt };
}
