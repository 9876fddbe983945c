// The account's dangerous tool calls waiting for the user, as the panel shows them: first come,
// first shown, one per call (its exchange and id). The list itself outlives the panel (./confirmations.ts).
import { useState, useSyncExternalStore } from "react";
import { chatCommands } from "../lib/commands";
import { userMessageText } from "../lib/errors";
import { toast } from "../lib/toast";
import { useTranslation } from "../i18n";
import type { ToolConfirmationEvent } from "../lib/types";
import { confirmationKey, pendingConfirmations, type Pending } from "./confirmations";

export function useToolConfirmations(owner: string | null) {
  const { t } = useTranslation();
  const all = useSyncExternalStore(pendingConfirmations.subscribe, pendingConfirmations.snapshot);
  // The call whose answer is on its way: the next card may come before that answer's reply.
  const [busyKey, setBusyKey] = useState<string | null>(null);
  const first: Pending | undefined = all.find((p) => p.owner === owner);

  const answer = async (c: ToolConfirmationEvent, confirmed: boolean) => {
    const key = confirmationKey(c);
    setBusyKey(key);
    const r = await chatCommands.sendToolConfirmation(c.messageId, c.toolCallId, confirmed);
    setBusyKey((k) => (k === key ? null : k));
    if (r.ok) {
      pendingConfirmations.gone(c);
      return;
    }
    toast.error(`Errore conferma tool: ${userMessageText(r.error, t)}`);
    // The back end no longer waits for this call: nothing can answer it any more.
    if (r.error.code === "E_NOT_FOUND") pendingConfirmations.gone(c);
  };

  /**
   * The countdown ran out, together with the assistant's wait: the call is rejected. The card goes
   * at once and quietly; the row under the answer shows the rejection when its result comes, and
   * an answer the assistant no longer takes is done all the same.
   */
  const expire = (c: ToolConfirmationEvent) => {
    pendingConfirmations.gone(c);
    void chatCommands.sendToolConfirmation(c.messageId, c.toolCallId, false).then((r) => {
      if (!r.ok) console.debug("[ChatPanel] expired confirmation:", r.error);
    });
  };

  const shown = first?.confirmation;
  return { shown, deadline: first?.deadline ?? 0, busy: shown !== undefined && busyKey === confirmationKey(shown), answer, expire };
}
