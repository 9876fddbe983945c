// The Verarar chat panel: sessions kept in browser storage, answers streamed in through events,
// dangerous tool calls confirmed one at a time.
import { useEscapeKey } from "../lib/keys";
import { useCallback, useEffect, useMemo, useReducer, useRef, useState } from "react";
import { useWallet } from "../lib/hooks";
import { toast } from "../lib/toast";
import { copyText } from "../components/clipboard";
import { userMessageBefore } from "./sessions";
import type { MessageActions } from "./MessageView";
import { ConfirmationCard, isTextField, type LastTyped } from "./ConfirmationCard";
import { BranchDialog } from "./BranchDialog";
import { AgentConnectionOverlays, AgentsBadge, AgentsButton, AgentsMenu } from "./AgentConnection";
import { useAgentConnection, type Attachment } from "./useAgentConnection";
import { ChatHeader, HistoryMenu, MoreMenu, SettingsMenu } from "./ChatHeader";
import { MessageList, SessionBar } from "./MessageList";
import { ChatInput } from "./ChatInput";
import { closedPanel, panelReducer, type Menu, type Mode } from "./panelState";
import { useSessionStore } from "./useSessionStore";
import { useToolConfirmations } from "./useToolConfirmations";
import { pendingConfirmations } from "./confirmations";
import { liveExchange } from "./liveExchange";
import { useTranslation } from "../i18n";
import { useChatStream } from "./useChatStream";
import "./chat.css";

export function ChatPanel({ onClose }: { onClose: () => void }) {
  const { t } = useTranslation();
  const wallet = useWallet();
  // Chats belong to the account that had them: each account's list is kept apart.
  const owner = wallet.activeUser?.id ?? null;

  const [ui, dispatch] = useReducer(panelReducer, closedPanel);
  const closeMenu = useCallback(() => dispatch({ type: "closeMenu" }), []);
  useEscapeKey(ui.menu !== null, closeMenu);
  const [mode, setMode] = useState<Mode>("agent");
  const [attachments, setAttachments] = useState<Attachment[]>([]);
  const [feedback, setFeedback] = useState<Record<string, boolean>>({});

  const confirmations = useToolConfirmations(owner);
  // Another account: nothing under way carries over. Called from the store's effect, once every
  // hook here has run.
  const dropAll = () => {
    stream.reset();
    pendingConfirmations.clear();
    dispatch({ type: "reset" });
    setAttachments([]);
  };
  const store = useSessionStore(owner, dropAll);
  const stream = useChatStream(store, owner);
  const connection = useAgentConnection(attachments, setAttachments);

  const current = store.sessions.find((s) => s.id === store.currentId) ?? null;

  const restartFrom = (index: number) => {
    const restart = store.restartAt(index);
    if (restart) void stream.send(restart.content, restart.sessionId);
  };

  const regenerate = (messageId: string) => {
    const s = store.sessionsRef.current.find((x) => x.id === store.currentRef.current);
    if (!s) return;
    const i = s.messages.findIndex((m) => m.id === messageId);
    if (i <= 0) return;
    if (s.messages.filter((m) => m.role === "assistant").length > 1) {
      dispatch({ type: "chooseBranch", messageId });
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
    closeMenu();
    if (!current) {
      toast.error("No active session");
      return;
    }
    const body = current.messages.map((m) => `${m.role === "user" ? "You" : "Verarar"}: ${m.content}`).join("\n\n");
    if (await copyText(body)) toast.success("Conversation exported to clipboard");
    else toast.error("Export failed");
  };

  const toggle = (menu: Menu) => {
    connection.closeMenu();
    dispatch({ type: "toggleMenu", menu });
  };

  const storeRename = () => {
    if (!ui.renaming) return;
    store.rename(ui.renaming.id, ui.renaming.title);
    dispatch({ type: "renameDone" });
  };

  const shown = confirmations.shown;
  // Where the focus was before the cards came: it goes back there once the last one is answered,
  // unless the user has put it somewhere else meanwhile.
  const focusBefore = useRef<{ element: Element | null } | null>(null);
  // A card that comes while the user types waits for the typing to rest before it takes the focus.
  const lastTyped = useRef<LastTyped>({ at: -Infinity, field: null });
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (isTextField(e.target)) lastTyped.current = { at: performance.now(), field: e.target };
    };
    document.addEventListener("keydown", onKey, true);
    return () => document.removeEventListener("keydown", onKey, true);
  }, []);
  useEffect(() => {
    if (shown || !focusBefore.current) return;
    const back = focusBefore.current.element;
    focusBefore.current = null;
    const lost = !document.activeElement || document.activeElement === document.body;
    if (!lost) return;
    const input = document.querySelector<HTMLElement>('[data-testid="chat-input"]');
    const target = back instanceof HTMLElement && back.isConnected && back !== document.body ? back : input;
    target?.focus();
  }, [shown]);
  const awaited = current?.pending !== undefined && !current.stub && liveExchange.of(owner, current.id) === null;
  const branchSession = ui.branchFor ? current : null;

  return (
    <div className="chat-panel" data-testid="chat-panel" data-account={owner ?? undefined}>
      <ChatHeader
        badge={<AgentsBadge connection={connection} />}
        agentsButton={<AgentsButton connection={connection} />}
        agentsMenu={<AgentsMenu connection={connection} />}
        toggle={toggle}
        onNewChat={() => {
          store.newChat();
          closeMenu();
        }}
        onClose={onClose}
      >
        {ui.menu === "history" && (
          <HistoryMenu
            sessions={store.sessions}
            currentId={store.currentId}
            renaming={ui.renaming}
            pick={(id) => {
              store.setCurrent(id);
              closeMenu();
            }}
            rename={(id, title) => dispatch({ type: "rename", id, title })}
            storeRename={storeRename}
            cancelRename={() => dispatch({ type: "renameDone" })}
            remove={(id) => {
              store.remove(id);
              closeMenu();
            }}
            close={closeMenu}
          />
        )}
        {ui.menu === "settings" && (
          <SettingsMenu
            mode={mode}
            setMode={setMode}
            clearAll={() => {
              store.clearAll();
              closeMenu();
            }}
            close={closeMenu}
          />
        )}
        {ui.menu === "more" && <MoreMenu exportConversation={() => void exportConversation()} close={closeMenu} />}
      </ChatHeader>

      {current && <SessionBar title={current.title} count={store.sessions.length} back={() => store.setCurrent(null)} />}

      <MessageList current={current} streaming={stream.streaming} feedback={feedback} actions={actions} />
      {awaited && (
        <div className="chat-awaited muted small" role="status" data-testid="answer-awaited">
          {t("chat.answerAwaited")}
        </div>
      )}

      {shown && (
        <ConfirmationCard
          key={shown.toolCallId}
          confirmation={shown}
          deadline={confirmations.deadline}
          busy={confirmations.busy}
          answer={(yes) => void confirmations.answer(shown, yes)}
          expire={() => confirmations.expire(shown)}
          focusBefore={focusBefore}
          lastTyped={lastTyped}
        />
      )}

      <ChatInput
        streaming={stream.streaming}
        attachments={attachments}
        setAttachments={setAttachments}
        contextOpen={ui.menu === "context"}
        toggleContext={() => toggle("context")}
        closeMenu={closeMenu}
        mode={mode}
        setMode={setMode}
        send={(text) => void stream.send(text)}
      />

      <AgentConnectionOverlays connection={connection} />
      {branchSession && (
        <BranchDialog
          messages={branchSession.messages}
          close={() => dispatch({ type: "branchDone" })}
          choose={(i) => {
            dispatch({ type: "branchDone" });
            restartFrom(i);
          }}
        />
      )}
    </div>
  );
}
