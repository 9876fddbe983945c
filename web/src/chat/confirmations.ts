// The dangerous tool calls waiting for the user, kept apart from the panel: the assistant waits for
// an answer whether the chat column is open or not, so a card closed with the column (or left by a
// page load, through the tab's session storage) is shown again while its minute lasts.
import type { ToolConfirmationEvent } from "../lib/types";
import { CONFIRMATION_SECONDS } from "../lib/generated/tools";

export interface Pending {
  confirmation: ToolConfirmationEvent;
  /** When the assistant stops waiting for it (ms since the epoch). */
  deadline: number;
  owner: string | null;
}

export const CONFIRMATIONS_STORAGE_KEY = "quorvel-chat-confirmations";

/**
 * A waiting call is known by its exchange and its id together: the model numbers its calls per
 * answer, so two exchanges may ask with the same id, and an answer must reach the card it was
 * given on.
 */
export interface ConfirmationKey {
  messageId: string;
  toolCallId: string;
}

export const confirmationKey = (c: ConfirmationKey) => JSON.stringify([c.messageId, c.toolCallId]);

const sameCall = (a: ConfirmationKey, b: ConfirmationKey) => a.messageId === b.messageId && a.toolCallId === b.toolCallId;

export type PendingAction =
  | { type: "arrived"; confirmation: ToolConfirmationEvent; owner: string | null; at: number }
  /** Answered, expired, or no longer awaited by the back end. */
  | { type: "gone"; call: ConfirmationKey }
  /** The exchange that asked for these (their confirmationKey) is over: none can be answered any more. */
  | { type: "exchangeOver"; keys: ReadonlySet<string> }
  | { type: "cleared" };

export function pendingReducer(list: Pending[], a: PendingAction): Pending[] {
  switch (a.type) {
    case "arrived":
      return list.some((x) => sameCall(x.confirmation, a.confirmation))
        ? list
        : [...list, { confirmation: a.confirmation, owner: a.owner, deadline: a.at + CONFIRMATION_SECONDS * 1000 }];
    case "gone":
      return list.filter((x) => !sameCall(x.confirmation, a.call));
    case "exchangeOver":
      return list.filter((c) => !a.keys.has(confirmationKey(c.confirmation)));
    case "cleared":
      return [];
  }
}

function isPending(v: unknown): v is Pending {
  const p = v as Pending;
  return (
    typeof p === "object" &&
    p !== null &&
    typeof p.deadline === "number" &&
    (typeof p.owner === "string" || p.owner === null) &&
    typeof p.confirmation === "object" &&
    p.confirmation !== null &&
    typeof p.confirmation.messageId === "string" &&
    typeof p.confirmation.toolCallId === "string" &&
    typeof p.confirmation.tool === "string"
  );
}

function readStored(): Pending[] {
  try {
    const v: unknown = JSON.parse(window.sessionStorage.getItem(CONFIRMATIONS_STORAGE_KEY) ?? "[]");
    return Array.isArray(v) ? v.filter(isPending).filter((p) => p.deadline > Date.now()) : [];
  } catch {
    return [];
  }
}

let list: Pending[] | null = null;
const args = new Map<string, unknown>();
const watchers = new Set<() => void>();

function current(): Pending[] {
  if (list === null) {
    list = readStored();
    for (const p of list) args.set(p.confirmation.toolCallId, p.confirmation.args);
  }
  return list;
}

function dispatch(a: PendingAction) {
  const next = pendingReducer(current(), a);
  if (next === list) return;
  list = next;
  try {
    if (next.length) window.sessionStorage.setItem(CONFIRMATIONS_STORAGE_KEY, JSON.stringify(next));
    else window.sessionStorage.removeItem(CONFIRMATIONS_STORAGE_KEY);
  } catch {
    /* kept in memory for this page */
  }
  for (const w of [...watchers]) w();
}

export const pendingConfirmations = {
  /** The account's waiting calls, first come first. */
  of: (owner: string | null): Pending[] => current().filter((p) => p.owner === owner),
  snapshot: (): Pending[] => current(),
  subscribe(w: () => void) {
    watchers.add(w);
    return () => watchers.delete(w);
  },
  arrive(c: ToolConfirmationEvent, owner: string | null) {
    args.set(c.toolCallId, c.args);
    dispatch({ type: "arrived", confirmation: c, owner, at: Date.now() });
  },
  /** The arguments a confirmation showed for a call, for its row under the answer. */
  argsOf: (toolCallId: string) => args.get(toolCallId),
  gone: (call: ConfirmationKey) => dispatch({ type: "gone", call: { messageId: call.messageId, toolCallId: call.toolCallId } }),
  exchangeOver: (keys: ReadonlySet<string>) => dispatch({ type: "exchangeOver", keys }),
  /** The results of calls that ran or were refused: their cards can no longer be answered. */
  resultsCame(messageId: unknown, results: unknown) {
    if (typeof messageId !== "string" || !Array.isArray(results)) return;
    for (const r of results as { id?: unknown }[])
      if (typeof r?.id === "string" && current().some((p) => sameCall(p.confirmation, { messageId, toolCallId: r.id as string })))
        dispatch({ type: "gone", call: { messageId, toolCallId: r.id } });
  },
  clear: () => dispatch({ type: "cleared" }),
  /** For tests: forgets what this page held, as a new page would. */
  reload() {
    list = null;
    args.clear();
  },
};
