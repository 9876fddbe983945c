// The current session: its bar, its messages, or the empty state when none is current.
import { useEffect, useRef } from "react";
import type { ChatSession } from "../lib/types";
import { MessageView, type Feedback, type MessageActions } from "./MessageView";

export function SessionBar({ title, count, back }: { title: string; count: number; back: () => void }) {
  return (
    <div className="chat-session-bar" data-testid="session-bar">
      <button type="button" className="chat-icon-btn" title="Back" onClick={back}>
        ←
      </button>
      <span className="chat-session-bar-title">{title}</span>
      <span className="muted small">{count} sessions</span>
    </div>
  );
}

export function MessageList({
  current,
  streaming,
  feedback,
  actions,
}: {
  current: ChatSession | null;
  streaming: boolean;
  feedback: Record<string, boolean>;
  actions: MessageActions;
}) {
  const endRef = useRef<HTMLDivElement>(null);
  const messages = current?.messages ?? [];
  useEffect(() => {
    endRef.current?.scrollIntoView?.({ behavior: "smooth", block: "end" });
  }, [messages, streaming]);
  const lastId = messages.length > 0 ? messages[messages.length - 1].id : null;
  return (
    <div className="chat-messages" data-testid="chat-messages">
      {!current ? (
        <div className="chat-empty" data-testid="chat-empty">
          <strong>Quorvel Verarar</strong>
          <span className="muted small">Ask about your agents, wallets, sidecars, or paste code to analyze.</span>
        </div>
      ) : (
        messages.map((m) => (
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
  );
}
