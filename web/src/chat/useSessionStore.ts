// The account's chat sessions: read from browser storage for the signed-in account, written back
// after each change, and which of them is current.
import { useCallback, useEffect, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { chatCommands } from "../lib/commands";
import { userMessageText } from "../lib/errors";
import { toast } from "../lib/toast";
import { useTranslation } from "../i18n";
import type { ChatSession } from "../lib/types";
import { loadSessions, newSession, now, renameSession, saveSessions, uuid } from "./sessions";

export type SessionChange = (list: ChatSession[]) => ChatSession[];

/** Longest wait before a streamed chunk is in browser storage. */
export const STREAM_SAVE_MS = 1_000;

export interface SessionStore {
  sessions: ChatSession[];
  currentId: string | null;
  /** The latest list and current id: events change them between renders. */
  sessionsRef: { readonly current: ChatSession[] };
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
  const [sessions, setSessionsState] = useState<ChatSession[]>(() => (owner ? loadSessions(owner) : []));
  const sessionsRef = useRef(sessions);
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
  // serialises the whole list, which with a long history takes longer than the gap between two
  // chunks.
  const saveTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const saveIsStreamed = useRef(false);
  const flushSave = useCallback(() => {
    if (saveTimer.current === null) return;
    clearTimeout(saveTimer.current);
    saveTimer.current = null;
    saveIsStreamed.current = false;
    if (ownerRef.current === null) return;
    if (!saveSessions(ownerRef.current, sessionsRef.current) && !storageWarned.current) {
      storageWarned.current = true;
      toast.error("Chat non salvata: spazio di archiviazione esaurito");
    }
  }, []);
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
    ownerRef.current = owner;
    onOwnerChangeRef.current();
    const list = owner ? loadSessions(owner) : [];
    sessionsRef.current = list;
    setSessionsState(list);
    setCurrent(list[0]?.id ?? null);
  }, [owner, flushSave, setCurrent]);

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
    let replacement: ChatSession | null = null;
    update((list) => {
      const rest = list.filter((s) => s.id !== id);
      if (rest.length > 0) return rest;
      replacement = newSession();
      return [replacement];
    });
    if (replacement) setCurrent((replacement as ChatSession).id);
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
    const fresh: ChatSession = { ...old, id: uuid(), updatedAt: now(), messages: old.messages.slice(0, index) };
    update((list) => list.map((s) => (s.id === old.id ? fresh : s)));
    setCurrent(fresh.id);
    forgetInBackEnd([old.id]);
    return { sessionId: fresh.id, content: branch.content };
  };

  return { sessions, currentId, sessionsRef, currentRef, setCurrent, update, updateAndDraw, streamOver, newChat, remove, clearAll, rename, restartAt };
}
