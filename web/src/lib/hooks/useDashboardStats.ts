import { useQuery } from "@tanstack/react-query";
import { agentCalls } from "../commands";
import { queryKeys } from "../queryClient";
import type { DashboardStats } from "../types";

const ZERO_STATS: DashboardStats = {
  totalAgents: 0,
  publishedAgents: 0,
  totalCalls: 0,
  totalVolume: "0.00 SOL",
  activeEscrows: 0,
  receiptsCount: 0,
  totalStaked: "0.0000 SOL",
  readRefused: false,
};

/** A totals record with every missing or unreadable member at its fallback. */
export function statsOf(v: unknown): DashboardStats {
  const r = (v && typeof v === "object" ? v : {}) as Record<string, unknown>;
  const num = (k: keyof DashboardStats) => (typeof r[k] === "number" && Number.isFinite(r[k]) ? (r[k] as number) : 0);
  return {
    totalAgents: num("totalAgents"),
    publishedAgents: num("publishedAgents"),
    totalCalls: num("totalCalls"),
    totalVolume: typeof r.totalVolume === "string" ? r.totalVolume : ZERO_STATS.totalVolume,
    activeEscrows: num("activeEscrows"),
    receiptsCount: num("receiptsCount"),
    totalStaked: typeof r.totalStaked === "string" ? r.totalStaked : ZERO_STATS.totalStaked,
    readRefused: r.readRefused === true,
  };
}

export function useDashboardStats() {
  return useQuery({
    queryKey: queryKeys.dashboardStats,
    queryFn: async () => statsOf(await agentCalls.dashboardStats()),
    staleTime: 15_000,
    refetchOnWindowFocus: true,
    retry: 2,
  });
}
