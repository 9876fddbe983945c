// The dangerous tool calls waiting for the user: first come, first shown, one per call id.
import { useCallback, useReducer, useRef, useState } from "react";
import { chatCommands } from "../lib/commands";
import { userMessageText } from "../lib/errors";
import { toast } from "../lib/toast";
import { useTranslation } from "../i18n";
import type { ToolConfirmationEvent } from "../lib/types";
import { CONFIRMATION_SECONDS } from "../lib/generated/tools";

export type PendingAction =
  | { type: "arrived"; confirmation: ToolConfirmationEvent }
  /** Answered, expired, or no longer awaited by the back end. */
  | { type: "gone"; toolCallId: string }
  /** The exchange that asked for these is over: none of them can be answered any more. */
  | { type: "exchangeOver"; toolCallIds: ReadonlySet<string> }
  | { type: "cleared" };

export function pendingReducer(list: ToolConfirmationEvent[], a: PendingAction): ToolConfirmationEvent[] {
  switch (a.type) {
    case "arrived":
      return list.some((x) => x.toolCallId === a.confirmation.toolCallId) ? list : [...list, a.confirmation];
    case "gone":
      return list.filter((x) => x.toolCallId !== a.toolCallId);
    case "exchangeOver":
      return list.filter((c) => !a.toolCallIds.has(c.toolCallId));
    case "cleared":
      return [];
  }
}

export function useToolConfirmations() {
  const { t } = useTranslation();
  const [pending, dispatch] = useReducer(pendingReducer, []);
  const [busy, setBusy] = useState(false);
  const args = useRef(new Map<string, unknown>());
  // When each confirmation arrived: the assistant waits for it from then on.
  const deadlines = useRef(new Map<string, number>());

  const arrive = useCallback((c: ToolConfirmationEvent) => {
    args.current.set(c.toolCallId, c.args);
    if (!deadlines.current.has(c.toolCallId)) deadlines.current.set(c.toolCallId, Date.now() + CONFIRMATION_SECONDS * 1000);
    dispatch({ type: "arrived", confirmation: c });
  }, []);
  /** The arguments a confirmation showed for a call, for its row under the answer. */
  const argsOf = useCallback((toolCallId: string) => args.current.get(toolCallId), []);
  const exchangeOver = useCallback((toolCallIds: ReadonlySet<string>) => dispatch({ type: "exchangeOver", toolCallIds }), []);
  const clear = useCallback(() => dispatch({ type: "cleared" }), []);

  const answer = async (c: ToolConfirmationEvent, confirmed: boolean) => {
    setBusy(true);
    const r = await chatCommands.sendToolConfirmation(c.toolCallId, confirmed);
    setBusy(false);
    if (r.ok) {
      dispatch({ type: "gone", toolCallId: c.toolCallId });
      return;
    }
    toast.error(`Errore conferma tool: ${userMessageText(r.error, t)}`);
    // The back end no longer waits for this call: nothing can answer it any more.
    if (r.error.code === "E_NOT_FOUND") dispatch({ type: "gone", toolCallId: c.toolCallId });
  };

  /**
   * The countdown ran out, together with the assistant's wait: the call is rejected. The card goes
   * at once and quietly; the row under the answer shows the rejection when its result comes, and
   * an answer the assistant no longer takes is done all the same.
   */
  const expire = (c: ToolConfirmationEvent) => {
    dispatch({ type: "gone", toolCallId: c.toolCallId });
    void chatCommands.sendToolConfirmation(c.toolCallId, false).then((r) => {
      if (!r.ok) console.debug("[ChatPanel] expired confirmation:", r.error);
    });
  };

  const deadlineOf = (toolCallId: string) => deadlines.current.get(toolCallId) ?? Date.now() + CONFIRMATION_SECONDS * 1000;

  return { shown: pending[0] as ToolConfirmationEvent | undefined, busy, arrive, argsOf, exchangeOver, clear, answer, expire, deadlineOf };
}

export type ToolConfirmations = ReturnType<typeof useToolConfirmations>;
