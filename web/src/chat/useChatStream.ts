// One message to the assistant at a time: its answer streamed in through events, its tool
// confirmations handed on, its end taken from the command's reply.
import { useCallback, useEffect, useRef, useState } from "react";
import { streamChatMessage, type CommandResult } from "../lib/commands";
import { userMessageText } from "../lib/errors";
import { toast } from "../lib/toast";
import { useTranslation } from "../i18n";
import type { ChatStreamEvent, ToolConfirmationEvent } from "../lib/types";
import { appendMessage, appendUserMessage, applyChunk, newSession, now, uuid } from "./sessions";
import { useSnapshot } from "./snapshot";
import type { SessionStore } from "./useSessionStore";
import type { ToolConfirmations } from "./useToolConfirmations";

/** One message under way: the session it went to and the answer being built. */
interface Send {
  sessionId: string;
  messageId: string;
  stop?: () => void;
  settled: boolean;
  confirmations: Set<string>;
}

export function useChatStream(store: SessionStore, confirmations: Pick<ToolConfirmations, "arrive" | "argsOf" | "exchangeOver">) {
  const { t } = useTranslation();
  const snapshot = useSnapshot();
  const [streaming, setStreaming] = useState(false);
  const activeSend = useRef<Send | null>(null);
  const { update, updateAndDraw, streamOver, setCurrent, sessionsRef, currentRef } = store;
  const { arrive, argsOf, exchangeOver } = confirmations;

  /** Ends the listeners of the message under way. */
  const stop = useCallback(() => {
    activeSend.current?.stop?.();
    activeSend.current = null;
  }, []);
  // Closing the panel ends them too.
  useEffect(() => stop, [stop]);

  const failSend = useCallback(
    (sessionId: string, reason: string) => {
      toast.error(reason);
      setStreaming(false);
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
      activeSend.current?.stop?.();
      const own: Send = { sessionId: sid, messageId: uuid(), settled: false, confirmations: new Set() };
      activeSend.current = own;
      const latest = () => activeSend.current === own;

      const onChunk = (payload: ChatStreamEvent) => {
        const p: Partial<ChatStreamEvent> = payload ?? {};
        // Several exchanges may stream at once: only this message's session is ours.
        if (p.sessionId !== own.sessionId) return;
        if (typeof p.messageId === "string" && p.messageId) own.messageId = p.messageId;
        // A done chunk does not end the exchange: tools, their confirmations and a follow-up
        // answer may still come. The command's reply, after the last event, ends it.
        const messageId = own.messageId;
        // Drawn within the task that brought it, so the chunk is in the next frame.
        updateAndDraw((list) => applyChunk(list, own.sessionId, messageId, p, argsOf));
      };
      const onConfirmation = (c: ToolConfirmationEvent) => {
        if (!c || typeof c.toolCallId !== "string") return;
        own.confirmations.add(c.toolCallId);
        arrive(c);
      };
      const onReply = (r: CommandResult<null>) => {
        own.settled = true;
        streamOver();
        // The exchange is over: its confirmations can no longer be answered.
        exchangeOver(own.confirmations);
        if (!latest()) return;
        if (r.ok) setStreaming(false);
        else failSend(own.sessionId, userMessageText(r.error, t));
      };

      const input = {
        sessionId: sid,
        content: raw,
        contextSnapshot: snapshot(),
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
    [update, updateAndDraw, streamOver, setCurrent, sessionsRef, currentRef, failSend, snapshot, arrive, argsOf, exchangeOver, t],
  );

  /** Nothing under way any more (another account signed in). */
  const reset = useCallback(() => {
    stop();
    setStreaming(false);
  }, [stop]);

  return { streaming, send, reset };
}
