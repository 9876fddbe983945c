import { QueryClient } from "@tanstack/react-query";
import type { GateReadings } from "../startup/gateReadings";

export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: { staleTime: 60_000, retry: 1 },
      mutations: { retry: 0 },
    },
  });
}

export const queryKeys = {
  userCurrent: ["user", "current"] as const,
  userList: ["user", "list"] as const,
  signerStatus: ["signer", "status"] as const,
  agentsList: ["agents", "list"] as const,
  walletsList: ["wallets", "list"] as const,
  walletBalance: ["wallet", "balance"] as const,
  walletBalanceOf: (pubkey: string | null | undefined) => ["wallet", "balance", pubkey ?? ""] as const,
  usdcBalanceOf: (pubkey: string | null | undefined) => ["wallet", "usdc", "balance", pubkey ?? ""] as const,
  solPrice: ["sol", "price", "usd"] as const,
  config: ["config"] as const,
  appIdentity: ["app", "identity"] as const,
  dashboardStats: ["dashboard-stats"] as const,
  agentProfile: (id: string) => ["brq-agent-profile", id] as const,
  localAgent: (id: string) => ["agents", "get", id] as const,
};

/**
 * Takes readings already under way (the document's first script sent them) as the gate's queries,
 * so that the hooks find them in the cache instead of asking again. Resolves once every reading
 * is in or has failed; a failed one is read again by its hook.
 */
export async function primeGateReadings(client: QueryClient, readings: GateReadings): Promise<void> {
  const list = readings.list.then((users) =>
    users === undefined ? undefined : client.prefetchQuery({ queryKey: queryKeys.userList, queryFn: () => users }),
  );
  await Promise.allSettled([
    client.prefetchQuery({ queryKey: queryKeys.userCurrent, queryFn: () => readings.current }),
    client.prefetchQuery({ queryKey: queryKeys.signerStatus, queryFn: () => readings.signer }),
    list,
  ]);
}
