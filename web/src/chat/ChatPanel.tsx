// The Verarar chat panel: sessions kept in browser storage, answers streamed in through events,
// dangerous tool calls confirmed one at a time.
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { flushSync } from "react-dom";
import { chatCommands, streamChatMessage, type CommandResult } from "../lib/commands";
import { userMessageText } from "../lib/errors";
import { useAgentsList, useConfigQuery, useSigner, useWallet } from "../lib/hooks";
import { shownCluster, useChosenCluster } from "../lib/cluster";
import { toast } from "../lib/toast";
import { useTranslation } from "../i18n";
import { copyText } from "../components/clipboard";
import { IconChat, IconPlus, IconSettings, IconSpinner, IconX } from "../components/Icons";
import type { ChatMessage, ChatSession, ToolConfirmation } from "../lib/types";
import {
  appendMessage,
  appendUserMessage,
  applyChunk,
  loadSessions,
  newSession,
  now,
  renameSession,
  saveSessions,
  userMessageBefore,
  uuid,
  type StreamChunk,
} from "./sessions";
import { buildSnapshot } from "./snapshot";
import { MessageView, type Feedback, type MessageActions } from "./MessageView";
import { CONFIRMATION_SECONDS, ConfirmationCard } from "./ConfirmationCard";
import { BranchDialog } from "./BranchDialog";
import { useAgentConnection, type Attachment } from "./AgentConnection";
import { DANGEROUS_TOOLS } from "./tools";
import "./chat.css";

export const MAX_INPUT = 4000;
type Mode = "agent" | "ask" | "edit";
type Menu = "settings" | "history" | "more" | "context" | null;

/** One message under way: the session it went to and the answer being built. */
interface Send {
  sessionId: string;
  messageId: string;
  stop?: () => void;
  settled: boolean;
  confirmations: Set<string>;
}

export function ChatPanel({ onClose }: { onClose: () => void }) {
  const { t } = useTranslation();
  const wallet = useWallet();
  const signer = useSigner();
  const config = useConfigQuery();
  const agentsList = useAgentsList();
  const chosenCluster = useChosenCluster();
  // Chats belong to the account that had them: each account's list is kept apart.
  const owner = wallet.activeUser?.id ?? null;
  const ownerRef = useRef(owner);

  const [sessions, setSessionsState] = useState<ChatSession[]>(() => (owner ? loadSessions(owner) : []));
  const sessionsRef = useRef(sessions);
  const [currentId, setCurrentIdState] = useState<string | null>(() => sessions[0]?.id ?? null);
  const currentRef = useRef(currentId);
  const [streaming, setStreaming] = useState(false);
  const [, setLastError] = useState<string | null>(null);
  const [mode, setMode] = useState<Mode>("agent");
  const [attachments, setAttachments] = useState<Attachment[]>([]);
  const [menu, setMenu] = useState<Menu>(null);
  const [feedback, setFeedback] = useState<Record<string, boolean>>({});
  const [confirmations, setConfirmations] = useState<ToolConfirmation[]>([]);
  const [confirmBusy, setConfirmBusy] = useState(false);
  const [branchFor, setBranchFor] = useState<string | null>(null);
  const [renaming, setRenaming] = useState<{ id: string; title: string } | null>(null);
  const [text, setText] = useState("");
  const inputRef = useRef<HTMLTextAreaElement>(null);
  const endRef = useRef<HTMLDivElement>(null);
  const activeSend = useRef<Send | null>(null);
  const toolArgs = useRef(new Map<string, unknown>());
  // When each confirmation arrived: the assistant waits for it from then on.
  const confirmationDeadlines = useRef(new Map<string, number>());
  const storageWarned = useRef(false);
  const firstRender = useRef(true);

  const connection = useAgentConnection(attachments, setAttachments);

  // Every change is computed against the latest list, since events change it between renders.
  const update = useCallback((f: (list: ChatSession[]) => ChatSession[]) => {
    sessionsRef.current = f(sessionsRef.current);
    setSessionsState(sessionsRef.current);
  }, []);
  const setCurrent = useCallback((id: string | null) => {
    currentRef.current = id;
    setCurrentIdState(id);
  }, []);

  // The list is written after the change is drawn (a streamed chunk must not wait for it),
  // one write for the changes of one task, and at once when the page goes away.
  const saveTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const flushSave = useCallback(() => {
    if (saveTimer.current === null) return;
    clearTimeout(saveTimer.current);
    saveTimer.current = null;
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
    if (saveTimer.current === null) saveTimer.current = setTimeout(flushSave, 0);
  }, [sessions, flushSave]);
  useEffect(() => {
    window.addEventListener("pagehide", flushSave);
    return () => {
      window.removeEventListener("pagehide", flushSave);
      flushSave();
    };
  }, [flushSave]);

  // Another account: the list of the one before is written, and this one's is read; nothing
  // under way carries over.
  useEffect(() => {
    if (owner === ownerRef.current) return;
    flushSave();
    ownerRef.current = owner;
    activeSend.current?.stop?.();
    activeSend.current = null;
    const list = owner ? loadSessions(owner) : [];
    sessionsRef.current = list;
    setSessionsState(list);
    setCurrent(list[0]?.id ?? null);
    setConfirmations([]);
    setStreaming(false);
    setMenu(null);
    setBranchFor(null);
    setRenaming(null);
    setAttachments([]);
  }, [owner, flushSave, setCurrent]);

  // Closing the panel ends the listeners of the message under way.
  useEffect(
    () => () => {
      activeSend.current?.stop?.();
      activeSend.current = null;
    },
    [],
  );

  const current = sessions.find((s) => s.id === currentId) ?? null;
  const messages = current?.messages ?? [];

  useEffect(() => {
    endRef.current?.scrollIntoView?.({ behavior: "smooth", block: "end" });
  }, [messages, streaming]);

  const snapshotRef = useRef(() =>
    buildSnapshot({ route: "/", walletPubkey: null, cluster: "devnet", signer: { isUninitialized: false, isUnlocked: false }, agentPubkeys: [] }),
  );
  snapshotRef.current = () =>
    buildSnapshot({
      route: window.location.pathname,
      walletPubkey: wallet.pubkey,
      cluster: shownCluster(chosenCluster, config.data),
      signer,
      agentPubkeys: (agentsList.data ?? []).map((a) => a.pubkey),
    });

  const failSend = useCallback(
    (sessionId: string, reason: string) => {
      toast.error(reason);
      setStreaming(false);
      setLastError(reason);
      update((list) => appendMessage(list, sessionId, { id: uuid(), role: "assistant", content: `❌ Errore: ${reason}`, timestamp: now() }));
    },
    [update],
  );

  const send = useCallback(
    async (raw: string, sessionId?: string) => {
      if (!raw.trim()) return;
      let sid = sessionId ?? currentRef.current;
      if (!sid || !sessionsRef.current.some((s) => s.id === sid)) {
        const s = newSession();
        update((list) => [s, ...list]);
        setCurrent(s.id);
        sid = s.id;
      }
      update((list) => appendUserMessage(list, sid, { id: uuid(), role: "user", content: raw, timestamp: now() }));
      setStreaming(true);
      setLastError(null);
      activeSend.current?.stop?.();
      const own: Send = { sessionId: sid, messageId: uuid(), settled: false, confirmations: new Set() };
      activeSend.current = own;
      const latest = () => activeSend.current === own;

      const onChunk = (payload: unknown) => {
        const p = (payload ?? {}) as StreamChunk;
        // Several exchanges may stream at once: only this message's session is ours.
        if (p.sessionId !== own.sessionId) return;
        if (typeof p.messageId === "string" && p.messageId) own.messageId = p.messageId;
        // A done chunk does not end the exchange: tools, their confirmations and a follow-up
        // answer may still come. The command's reply, after the last event, ends it.
        // Drawn at once, inside the event, so the chunk is in the next frame.
        flushSync(() => update((list) => applyChunk(list, own.sessionId, own.messageId, p, (id) => toolArgs.current.get(id))));
      };
      const onConfirmation = (payload: unknown) => {
        const c = payload as ToolConfirmation;
        if (!c || typeof c.toolCallId !== "string") return;
        toolArgs.current.set(c.toolCallId, c.args);
        if (!confirmationDeadlines.current.has(c.toolCallId))
          confirmationDeadlines.current.set(c.toolCallId, Date.now() + CONFIRMATION_SECONDS * 1000);
        own.confirmations.add(c.toolCallId);
        setConfirmations((list) => (list.some((x) => x.toolCallId === c.toolCallId) ? list : [...list, c]));
      };
      const onReply = (r: CommandResult<null>) => {
        own.settled = true;
        // The exchange is over: its confirmations can no longer be answered.
        setConfirmations((list) => list.filter((c) => !own.confirmations.has(c.toolCallId)));
        if (!latest()) return;
        if (r.ok) setStreaming(false);
        else failSend(own.sessionId, userMessageText(r.error, t));
      };

      const input = {
        sessionId: sid,
        content: raw,
        contextSnapshot: snapshotRef.current(),
        enableTools: true,
        enableCode: true,
      };
      try {
        const stop = await streamChatMessage(input, onChunk, onConfirmation, onReply);
        if (latest()) own.stop = stop;
        else stop();
      } catch (e) {
        if (latest()) failSend(sid, e instanceof Error ? e.message : String(e));
      }
    },
    [update, setCurrent, failSend, t],
  );

  const submit = () => {
    if (streaming || !text.trim()) return;
    const raw = text;
    setText("");
    setAttachments([]);
    inputRef.current?.focus();
    void send(raw);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === "Enter" && !e.shiftKey) {
      e.preventDefault();
      submit();
    }
  };

  const answer = async (c: ToolConfirmation, confirmed: boolean) => {
    setConfirmBusy(true);
    const r = await chatCommands.sendToolConfirmation(c.toolCallId, confirmed);
    setConfirmBusy(false);
    if (r.ok) {
      setConfirmations((list) => list.filter((x) => x.toolCallId !== c.toolCallId));
      return;
    }
    toast.error(`Errore conferma tool: ${userMessageText(r.error, t)}`);
    // The back end no longer waits for this call: nothing can answer it any more.
    if (r.error.code === "E_NOT_FOUND") setConfirmations((list) => list.filter((x) => x.toolCallId !== c.toolCallId));
  };

  /**
   * The countdown ran out, together with the assistant's wait: the call is rejected. The card goes
   * at once and quietly; the row under the answer shows the rejection when its result comes, and
   * an answer the assistant no longer takes is done all the same.
   */
  const expire = (c: ToolConfirmation) => {
    setConfirmations((list) => list.filter((x) => x.toolCallId !== c.toolCallId));
    void chatCommands.sendToolConfirmation(c.toolCallId, false).then((r) => {
      if (!r.ok) console.debug("[ChatPanel] expired confirmation:", r.error);
    });
  };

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
    setMenu(null);
  };

  const deleteSession = (id: string) => {
    let replacement: ChatSession | null = null;
    update((list) => {
      const rest = list.filter((s) => s.id !== id);
      if (rest.length > 0) return rest;
      replacement = newSession();
      return [replacement];
    });
    if (replacement) setCurrent((replacement as ChatSession).id);
    else if (currentRef.current === id) setCurrent(sessionsRef.current[0]?.id ?? null);
    setMenu(null);
    forgetInBackEnd([id]);
  };

  const clearAll = () => {
    const ids = sessionsRef.current.map((s) => s.id);
    const s = newSession();
    update(() => [s]);
    setCurrent(s.id);
    setMenu(null);
    forgetInBackEnd(ids);
  };

  /**
   * Restarts the conversation from a user message. The assistant keeps its own copy of every
   * session, so the kept part moves to a fresh session: the discarded branch never reaches the
   * model again, and the old session leaves the assistant's store.
   */
  const restartFrom = (restartIndex: number) => {
    const old = sessionsRef.current.find((s) => s.id === currentRef.current);
    if (!old) return;
    const branch = old.messages[restartIndex];
    if (!branch || branch.role !== "user") return;
    const fresh: ChatSession = { ...old, id: uuid(), updatedAt: now(), messages: old.messages.slice(0, restartIndex) };
    update((list) => list.map((s) => (s.id === old.id ? fresh : s)));
    setCurrent(fresh.id);
    forgetInBackEnd([old.id]);
    void send(branch.content, fresh.id);
  };

  const regenerate = (messageId: string) => {
    const s = sessionsRef.current.find((x) => x.id === currentRef.current);
    if (!s) return;
    const i = s.messages.findIndex((m) => m.id === messageId);
    if (i <= 0) return;
    if (s.messages.filter((m) => m.role === "assistant").length > 1) {
      setBranchFor(messageId);
      return;
    }
    const from = userMessageBefore(s.messages, i - 1);
    if (from >= 0) restartFrom(from);
  };

  const actionsRef = useRef<MessageActions | null>(null);
  actionsRef.current = {
    regenerate,
    copy: async (content) => {
      if (await copyText(content)) toast.success("Copied to clipboard");
      else toast.error("Failed to copy");
    },
    feedback: (id, helpful) => {
      setFeedback((f) => ({ ...f, [id]: helpful }));
      toast.success(helpful ? "Thanks for the feedback!" : "Thanks, we'll improve.");
    },
  };
  // One stable object for every message, so a streamed chunk redraws only its own message.
  const actions = useMemo<MessageActions>(
    () => ({
      regenerate: (id) => actionsRef.current?.regenerate(id),
      copy: (c) => actionsRef.current?.copy(c),
      feedback: (id, h) => actionsRef.current?.feedback(id, h),
    }),
    [],
  );

  const exportConversation = async () => {
    setMenu(null);
    if (!current) {
      toast.error("No active session");
      return;
    }
    const body = current.messages.map((m) => `${m.role === "user" ? "You" : "Verarar"}: ${m.content}`).join("\n\n");
    if (await copyText(body)) toast.success("Conversation exported to clipboard");
    else toast.error("Export failed");
  };

  const addFile = () => {
    setAttachments((a) => {
      const n = a.length + 1;
      return [...a, { id: uuid(), type: "file", name: `src-${n}.rs`, path: `/src/file-${n}.rs` }];
    });
    setMenu(null);
  };
  const addAgent = () => {
    setAttachments((a) => [...a, { id: uuid(), type: "agent", name: "Agent Context", agentPubkey: "BRQ..." }]);
    setMenu(null);
  };

  const toggle = (m: Exclude<Menu, null>) => {
    connection.closeMenu();
    setMenu((o) => (o === m ? null : m));
  };

  const storeRename = () => {
    if (!renaming) return;
    update((list) => renameSession(list, renaming.id, renaming.title));
    setRenaming(null);
  };

  const lastId = messages.length > 0 ? messages[messages.length - 1].id : null;
  const shown = confirmations[0];
  const branchSession = branchFor ? current : null;

  return (
    <div className="chat-panel" data-testid="chat-panel" data-account={owner ?? undefined}>
      <header className="chat-header">
        <div className="chat-header-title">
          <IconChat />
          <span>Chat</span>
          {connection.badge}
        </div>
        <div className="chat-header-actions">
          {connection.button}
          <button type="button" className="chat-icon-btn" title="New Chat" onClick={newChat} data-testid="new-chat">
            <IconPlus />
          </button>
          <button type="button" className="chat-icon-btn" title="Chat History" onClick={() => toggle("history")} data-testid="chat-history">
            ☰
          </button>
          <button type="button" className="chat-icon-btn" title="Settings" onClick={() => toggle("settings")} data-testid="chat-settings">
            <IconSettings />
          </button>
          <button type="button" className="chat-icon-btn" title="More Actions" onClick={() => toggle("more")} data-testid="chat-more">
            ⋯
          </button>
          <button type="button" className="chat-icon-btn" title="Close" onClick={onClose} data-testid="chat-close">
            <IconX />
          </button>
        </div>
        {connection.menu}
        {menu === "history" && (
          <div className="chat-menu" data-testid="history-menu">
            <div className="chat-menu-title">Recent Sessions</div>
            {sessions.map((s) =>
              renaming?.id === s.id ? (
                <input
                  key={s.id}
                  className="chat-rename"
                  autoFocus
                  value={renaming.title}
                  aria-label="Rename"
                  onChange={(e) => setRenaming({ id: s.id, title: e.target.value })}
                  onBlur={storeRename}
                  onKeyDown={(e) => {
                    if (e.key === "Enter") storeRename();
                    else if (e.key === "Escape") setRenaming(null);
                  }}
                />
              ) : (
                <div key={s.id} className={`chat-menu-row chat-session-row${s.id === currentId ? " current" : ""}`}>
                  <button
                    type="button"
                    className="chat-session-title"
                    onClick={() => {
                      setCurrent(s.id);
                      setMenu(null);
                    }}
                  >
                    {s.title}
                  </button>
                  <span className="chat-row-actions">
                    <button type="button" className="chat-link-btn" onClick={() => setRenaming({ id: s.id, title: s.title })}>
                      Rename
                    </button>
                    <button type="button" className="chat-link-btn danger" onClick={() => deleteSession(s.id)}>
                      Delete
                    </button>
                  </span>
                </div>
              ),
            )}
            <button type="button" className="chat-menu-item" onClick={() => setMenu(null)}>
              Close
            </button>
          </div>
        )}
        {menu === "settings" && (
          <div className="chat-menu" data-testid="settings-menu">
            <div className="chat-menu-title-row">
              <span className="chat-menu-title">Chat Settings</span>
              <button type="button" className="chat-link-btn" onClick={() => setMenu(null)}>
                Close
              </button>
            </div>
            <div className="chat-menu-label">Mode</div>
            <div className="chat-mode-buttons">
              {(["agent", "ask", "edit"] as const).map((m) => (
                <button type="button" key={m} className={mode === m ? "active" : ""} onClick={() => setMode(m)}>
                  {m[0].toUpperCase() + m.slice(1)}
                </button>
              ))}
            </div>
            <div className="chat-menu-label">Dangerous Tools</div>
            <div className="muted small" data-testid="dangerous-tools">
              Confirmation required for: {DANGEROUS_TOOLS.join(", ")}
            </div>
            <button type="button" className="chat-menu-item danger" onClick={clearAll}>
              Clear All Sessions
            </button>
          </div>
        )}
        {menu === "more" && (
          <div className="chat-menu" data-testid="more-menu">
            <button type="button" className="chat-menu-item" onClick={() => void exportConversation()}>
              Export Conversation
            </button>
            <button type="button" className="chat-menu-item" onClick={() => setMenu(null)}>
              Close
            </button>
          </div>
        )}
      </header>

      {current && (
        <div className="chat-session-bar" data-testid="session-bar">
          <button type="button" className="chat-icon-btn" title="Back" onClick={() => setCurrent(null)}>
            ←
          </button>
          <span className="chat-session-bar-title">{current.title}</span>
          <span className="muted small">{sessions.length} sessions</span>
        </div>
      )}

      <div className="chat-messages" data-testid="chat-messages">
        {!current ? (
          <div className="chat-empty" data-testid="chat-empty">
            <strong>Quorvel Verarar</strong>
            <span className="muted small">Ask about your agents, wallets, sidecars, or paste code to analyze.</span>
          </div>
        ) : (
          messages.map((m: ChatMessage) => (
            <MessageView
              key={m.id}
              message={m}
              caret={streaming && m.id === lastId && m.role === "assistant"}
              feedback={feedback[m.id] as Feedback}
              actions={actions}
            />
          ))
        )}
        <div ref={endRef} />
      </div>

      {shown && (
        <ConfirmationCard
          key={shown.toolCallId}
          confirmation={shown}
          deadline={confirmationDeadlines.current.get(shown.toolCallId) ?? Date.now() + CONFIRMATION_SECONDS * 1000}
          busy={confirmBusy}
          answer={(yes) => void answer(shown, yes)}
          expire={() => expire(shown)}
        />
      )}

      <div className="chat-input-area">
        {attachments.length > 0 && (
          <div className="chat-chips">
            {attachments.map((a, i) => (
              <span className="chat-chip" key={`${a.id}-${i}`} data-testid="chat-chip">
                <span aria-hidden="true">{a.type === "file" ? "📄" : "🤖"}</span>
                {a.name}
                <button
                  type="button"
                  aria-label={`Remove ${a.name}`}
                  onClick={() => setAttachments((list) => list.filter((x) => x !== a))}
                >
                  ×
                </button>
              </span>
            ))}
          </div>
        )}
        <div className="chat-input-row">
          <div className="chat-context">
            <button type="button" className="chat-icon-btn" title="Add context" onClick={() => toggle("context")}>
              @
            </button>
            {menu === "context" && (
              <div className="chat-menu up" data-testid="context-menu">
                <button type="button" className="chat-menu-item" onClick={addFile}>
                  Attach File
                </button>
                <button type="button" className="chat-menu-item" onClick={addAgent}>
                  Attach Agent
                </button>
                <button type="button" className="chat-menu-item" onClick={() => setMenu(null)}>
                  Cancel
                </button>
              </div>
            )}
          </div>
          <textarea
            ref={inputRef}
            className="chat-input"
            rows={2}
            value={text}
            placeholder={t("copilot.askCopilot")}
            onChange={(e) => setText(e.target.value)}
            onKeyDown={onKeyDown}
            data-testid="chat-input"
          />
          <button
            type="button"
            className="chat-send"
            title="Send"
            disabled={!text.trim() || streaming}
            onClick={submit}
            data-testid="chat-send"
          >
            {streaming ? <IconSpinner className="spin" /> : "➤"}
          </button>
        </div>
        <div className="chat-input-foot">
          <div className="chat-modes">
            {(["agent", "ask", "edit"] as const).map((m) => (
              <button type="button" key={m} className={mode === m ? "active" : ""} onClick={() => setMode(m)}>
                {m === "agent" ? "Agent" : m === "ask" ? "Ask" : "Edit"}
              </button>
            ))}
          </div>
          <span className="muted small" data-testid="chat-counter">
            {streaming ? "Generating..." : `${text.length}/${MAX_INPUT}`}
          </span>
        </div>
        <div className="chat-footer muted small">
          <span>Local</span>
          <span>Default Approvals</span>
          {streaming && <IconSpinner className="spin" />}
        </div>
      </div>

      {connection.overlays}
      {branchSession && (
        <BranchDialog
          messages={branchSession.messages}
          close={() => setBranchFor(null)}
          choose={(i) => {
            setBranchFor(null);
            restartFrom(i);
          }}
        />
      )}
    </div>
  );
}
