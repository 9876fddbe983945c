// One message to the assistant at a time: its answer streamed in through events, its tool
// confirmations handed on, its end taken from the command's reply. The exchange itself outlives
// the panel (./liveExchange.ts): a panel mounted while it runs shows the rest of it.
import { useCallback, useEffect, useRef, useState } from "react";
import { type CommandResult } from "../lib/commands";
import { userMessageText } from "../lib/errors";
import { toast } from "../lib/toast";
import { useTranslation } from "../i18n";
import type { ChatStreamEvent } from "../lib/types";
import { pendingConfirmations } from "./confirmations";
import { liveExchange, type Live } from "./liveExchange";
import { answerOver, appendMessage, appendUserMessage, applyChunk, awaitAnswer, newSession, now, uuid } from "./sessions";
import { useSnapshot } from "./snapshot";
import type { SessionStore } from "./useSessionStore";

export function useChatStream(store: SessionStore, owner: string | null) {
  const { t } = useTranslation();
  const snapshot = useSnapshot();
  const [streaming, setStreaming] = useState(() => liveExchange.running(owner) !== null);
  const { update, updateAndDraw, streamOver, setCurrent, sessionsRef, currentRef } = store;
  // The account is known after the first render: an exchange of its still under way streams on.
  useEffect(() => {
    if (liveExchange.running(owner)) setStreaming(true);
  }, [owner]);

  const failSend = useCallback(
    (sessionId: string, reason: string) => {
      toast.error(reason);
      setStreaming(false);
      update((list) =>
        appendMessage(answerOver(list, sessionId), sessionId, { id: uuid(), role: "assistant", content: `❌ Errore: ${reason}`, timestamp: now() }),
      );
    },
    [update],
  );

  // The events of the exchange under way come here while the panel is mounted.
  const handlers = useRef({ failSend, t });
  handlers.current = { failSend, t };
  useEffect(
    () =>
      liveExchange.attach({
        chunk(l: Live, p: Partial<ChatStreamEvent>) {
          // A done chunk does not end the exchange: tools, their confirmations and a follow-up
          // answer may still come. The command's reply, after the last event, ends it.
          const messageId = l.messageId;
          // Drawn within the task that brought it, so the chunk is in the next frame.
          updateAndDraw((list) => applyChunk(list, l.sessionId, messageId, p, pendingConfirmations.argsOf));
        },
        over(l: Live, r: CommandResult<null>) {
          update((list) => answerOver(list, l.sessionId));
          streamOver();
          if (liveExchange.running(l.owner) !== null) return;
          if (r.ok) setStreaming(false);
          else handlers.current.failSend(l.sessionId, userMessageText(r.error, handlers.current.t));
        },
      }),
    [update, updateAndDraw, streamOver],
  );

  const send = useCallback(
    async (raw: string, sessionId?: string) => {
      if (!raw.trim() || owner === null) return;
      let sid = sessionId ?? currentRef.current;
      if (!sid || !sessionsRef.current.some((s) => s.id === sid)) {
        const s = newSession();
        update((list) => [s, ...list]);
        setCurrent(s.id);
        sid = s.id;
      }
      const userMessageId = uuid();
      update((list) => awaitAnswer(appendUserMessage(list, sid, { id: userMessageId, role: "user", content: raw, timestamp: now() }), sid, userMessageId));
      setStreaming(true);
      const own: Live = { owner, sessionId: sid, messageId: uuid(), settled: false, confirmations: new Set() };
      const input = {
        sessionId: sid,
        content: raw,
        contextSnapshot: snapshot(),
        enableTools: true,
        enableCode: true,
      };
      try {
        await liveExchange.start(own, input);
      } catch (e) {
        failSend(sid, e instanceof Error ? e.message : String(e));
      }
    },
    [owner, update, setCurrent, sessionsRef, currentRef, failSend, snapshot],
  );

  /** Nothing under way any more (another account signed in). */
  const reset = useCallback(() => {
    liveExchange.reset();
    setStreaming(false);
  }, []);

  return { streaming, send, reset };
}
