import { memo, useState } from "react";
import type { ChatMessage, ToolCall, ToolResult } from "../lib/types";
import { Markdown } from "./markdown";
import { IconCopy, IconRefresh } from "../components/Icons";

export type Feedback = boolean | undefined;

function shortTime(ts: string): string {
  const d = new Date(ts);
  return Number.isNaN(d.getTime()) ? "" : d.toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" });
}

function ToolRow({ call, result }: { call: ToolCall; result?: ToolResult }) {
  const [open, setOpen] = useState(false);
  return (
    <div className="chat-tool" data-testid="tool-row">
      <button type="button" className="chat-tool-head" onClick={() => setOpen((o) => !o)} aria-expanded={open}>
        <span className="chat-tool-name">{call.tool}</span>
        {result && (
          <span className={`chat-tool-chip ${result.success ? "ok" : "fail"}`} data-testid="tool-chip">
            {result.success ? "✓" : "✗"} {result.tool} {result.elapsedMs}ms
          </span>
        )}
      </button>
      {open && (
        <div className="chat-tool-body">
          <pre>{JSON.stringify(call.arguments ?? null, null, 2)}</pre>
          {result && <pre>{JSON.stringify(result.data ?? null, null, 2)}</pre>}
          {result?.error && <div className="error-text small">{result.error}</div>}
        </div>
      )}
    </div>
  );
}

export interface MessageActions {
  regenerate: (id: string) => void;
  copy: (content: string) => void;
  feedback: (id: string, helpful: boolean) => void;
}

export const MessageView = memo(function MessageView({
  message,
  caret,
  feedback,
  actions,
}: {
  message: ChatMessage;
  caret: boolean;
  feedback: Feedback;
  actions: MessageActions;
}) {
  if (message.role === "user") {
    return (
      <div className="chat-msg user" data-testid="chat-msg-user">
        <div className="chat-msg-label">You</div>
        <div className="chat-msg-text">{message.content}</div>
        <div className="chat-msg-time">{shortTime(message.timestamp)}</div>
      </div>
    );
  }
  const results = message.toolResults ?? [];
  return (
    <div className="chat-msg assistant" data-testid="chat-msg-assistant" data-message-id={message.id}>
      <div className="chat-msg-label">Verarar</div>
      <Markdown content={message.content} caret={caret} />
      {(message.toolCalls ?? []).map((c) => (
        <ToolRow key={c.id} call={c} result={results.find((r) => r.id === c.id)} />
      ))}
      <div className="chat-msg-actions">
        <button type="button" title="Regenerate" onClick={() => actions.regenerate(message.id)}>
          <IconRefresh size={13} />
        </button>
        <button type="button" title="Copy" onClick={() => actions.copy(message.content)}>
          <IconCopy size={13} />
        </button>
        {([true, false] as const).map((helpful) => (
          <button
            type="button"
            key={String(helpful)}
            title={helpful ? "Helpful" : "Not helpful"}
            className={feedback === helpful ? "active" : ""}
            aria-pressed={feedback === helpful}
            onClick={() => actions.feedback(message.id, helpful)}
          >
            {helpful ? "👍" : "👎"}
          </button>
        ))}
        <span className="chat-msg-time">{shortTime(message.timestamp)}</span>
      </div>
    </div>
  );
});
