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

export type PendingAction =
  | { type: "arrived"; confirmation: ToolConfirmationEvent; owner: string | null; at: number }
  /** Answered, expired, or no longer awaited by the back end. */
  | { type: "gone"; toolCallId: string }
  /** The exchange that asked for these is over: none of them can be answered any more. */
  | { type: "exchangeOver"; toolCallIds: ReadonlySet<string> }
  | { type: "cleared" };

export function pendingReducer(list: Pending[], a: PendingAction): Pending[] {
  switch (a.type) {
    case "arrived":
      return list.some((x) => x.confirmation.toolCallId === a.confirmation.toolCallId)
        ? list
        : [...list, { confirmation: a.confirmation, owner: a.owner, deadline: a.at + CONFIRMATION_SECONDS * 1000 }];
    case "gone":
      return list.filter((x) => x.confirmation.toolCallId !== a.toolCallId);
    case "exchangeOver":
      return list.filter((c) => !a.toolCallIds.has(c.confirmation.toolCallId));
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
  gone: (toolCallId: string) => dispatch({ type: "gone", toolCallId }),
  exchangeOver: (toolCallIds: ReadonlySet<string>) => dispatch({ type: "exchangeOver", toolCallIds }),
  clear: () => dispatch({ type: "cleared" }),
  /** For tests: forgets what this page held, as a new page would. */
  reload() {
    list = null;
    args.clear();
  },
};
