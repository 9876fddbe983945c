// The three readings the access gate decides on, written once for the hooks and for the
// document's first script (boot.ts), which sends them before the pages' larger scripts load.
import { signerCalls, userCalls } from "../lib/commands";
import type { CurrentUserResponse, KeystoreStatus, UserProfile } from "../lib/types";

export const readCurrentUser = async () => ((await userCalls.current()) ?? null) as CurrentUserResponse | null;
export const readSignerStatus = async () => ((await signerCalls.status()) ?? null) as KeystoreStatus | null;
export const readUserList = async (): Promise<UserProfile[]> => (await userCalls.list()) ?? [];

/** The user list is read only when the current-user reading names an active member. */
export function hasActiveMember(current: CurrentUserResponse | null | undefined): boolean {
  return typeof current === "object" && current !== null && "activeUser" in current;
}

export interface GateReadings {
  current: Promise<CurrentUserResponse | null>;
  signer: Promise<KeystoreStatus | null>;
  // Undefined when the current-user reading says there is no list to read.
  list: Promise<UserProfile[] | undefined>;
}

/** Sends the readings at once; the list follows the current user, as the gate's hook does. */
export function startGateReadings(): GateReadings {
  const current = readCurrentUser();
  const signer = readSignerStatus();
  const list = current.then((c) => (hasActiveMember(c) ? readUserList() : undefined));
  // A failure is the hooks' to report when they read again; unobserved here, it is no page error.
  for (const p of [current, signer, list]) p.catch(() => {});
  return { current, signer, list };
}
