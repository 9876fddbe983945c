// The current session: its bar, its messages, or the empty state when none is current.
import { memo, useEffect, useLayoutEffect, useRef, useState } from "react";
import type { ChatMessage, ChatSession } from "../lib/types";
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

/** Messages drawn together; a streamed chunk redraws only the block of the last one. */
export const BLOCK_SIZE = 50;

interface BlockProps {
  messages: ChatMessage[];
  caretId: string | null;
  feedback: Record<string, boolean>;
  actions: MessageActions;
}

// A block of earlier messages is the same block while each of its messages is the same object:
// a chunk makes a new list around unchanged messages, and comparing fifty references costs far
// less than handing fifty elements to React.
const sameBlock = (a: BlockProps, b: BlockProps) =>
  a.caretId === b.caretId &&
  a.feedback === b.feedback &&
  a.actions === b.actions &&
  a.messages.length === b.messages.length &&
  a.messages.every((m, i) => m === b.messages[i]);

const MessageBlock = memo(function MessageBlock({ messages, caretId, feedback, actions }: BlockProps) {
  return (
    <>
      {messages.map((m) => (
        <MessageView key={m.id} message={m} caret={m.id === caretId} feedback={feedback[m.id] as Feedback} actions={actions} />
      ))}
    </>
  );
}, sameBlock);

/**
 * Messages drawn when a session is shown: its latest ones. Scrolling near the top draws as many
 * again before them. Every message in the document costs the panel on each scroll and each
 * streamed chunk (the frame that shows a chunk lays out and paints the drawn ones), so a long
 * history is drawn only as far back as the user reads: with 100 drawn, a chunk of a
 * 1,000-exchange session took 15 to 20 ms to show, with 50 as long as in a short session.
 */
export const DRAWN_AT_FIRST = 50;
/** How near the top (px) the list draws the earlier messages. */
const REVEAL_PX = 400;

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
  const listRef = useRef<HTMLDivElement>(null);
  const endRef = useRef<HTMLDivElement>(null);
  const messages = current?.messages ?? [];
  const sessionId = current?.id ?? null;

  // The first drawn message, kept per session; a session shown anew starts with its latest.
  const [drawn, setDrawn] = useState<{ session: string | null; from: number }>({ session: null, from: 0 });
  const latest = Math.max(0, messages.length - DRAWN_AT_FIRST);
  let from = drawn.session === sessionId ? drawn.from : latest;
  if (drawn.session !== sessionId) setDrawn({ session: sessionId, from });
  // A shorter session (cut at a branch point) keeps no gap at its end.
  if (from > latest && from >= messages.length) from = latest;

  // Earlier messages drawn above keep the ones in view where they were.
  const heightBefore = useRef<number | null>(null);
  const onScroll = () => {
    const el = listRef.current;
    if (!el || from === 0 || el.scrollTop > REVEAL_PX || heightBefore.current !== null) return;
    heightBefore.current = el.scrollHeight - el.scrollTop;
    setDrawn({ session: sessionId, from: Math.max(0, from - DRAWN_AT_FIRST) });
  };
  useLayoutEffect(() => {
    const el = listRef.current;
    if (!el || heightBefore.current === null) return;
    el.scrollTop = el.scrollHeight - heightBefore.current;
    heightBefore.current = null;
  }, [from]);

  // The list goes to its end whenever the messages or the streaming flag change: smoothly, but
  // while an answer streams in, chunk by chunk, it follows the end at once. A smooth scroll
  // repaints the list on every frame for a fraction of a second, and chunks come faster than
  // that.
  const wasStreaming = useRef(streaming);
  useEffect(() => {
    const chunk = streaming && wasStreaming.current;
    wasStreaming.current = streaming;
    const el = listRef.current;
    if (!chunk || !el) {
      endRef.current?.scrollIntoView?.({ behavior: "smooth", block: "end" });
      return;
    }
    const end = el.scrollHeight - el.clientHeight;
    if (Math.abs(el.scrollTop - end) > 1) el.scrollTop = end;
  }, [messages, streaming]);

  const last = messages.length > 0 ? messages[messages.length - 1] : null;
  const caretId = streaming && last?.role === "assistant" ? last.id : null;
  // Blocks are cut at fixed positions of the session, so that drawing earlier messages adds
  // blocks above without changing the ones below.
  const blocks: { key: number; messages: ChatMessage[] }[] = [];
  for (let i = Math.floor(from / BLOCK_SIZE) * BLOCK_SIZE; i < messages.length; i += BLOCK_SIZE) {
    blocks.push({ key: i, messages: messages.slice(Math.max(i, from), i + BLOCK_SIZE) });
  }
  return (
    <div className="chat-messages" data-testid="chat-messages" ref={listRef} onScroll={onScroll}>
      {!current ? (
        <div className="chat-empty" data-testid="chat-empty">
          <strong>Quorvel Verarar</strong>
          <span className="muted small">Ask about your agents, wallets, sidecars, or paste code to analyze.</span>
        </div>
      ) : (
        blocks.map((b) => <MessageBlock key={b.key} messages={b.messages} caretId={caretId} feedback={feedback} actions={actions} />)
      )}
      <div ref={endRef} />
    </div>
  );
}
