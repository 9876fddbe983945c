import { QueryClient } from "@tanstack/react-query";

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
  dashboardStats: ["dashboard-stats"] as const,
  agentProfile: (id: string) => ["brq-agent-profile", id] as const,
  localAgent: (id: string) => ["agents", "get", id] as const,
};
