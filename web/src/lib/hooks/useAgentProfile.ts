import { useQuery } from "@tanstack/react-query";
import { agentCalls } from "../commands";
import { queryKeys } from "../queryClient";
import type { AgentProfile } from "../types";

export function useAgentProfile(id: string | null) {
  return useQuery({
    queryKey: queryKeys.agentProfile(id ?? ""),
    queryFn: async (): Promise<AgentProfile | null> => (await agentCalls.getProfile(id ?? "")) ?? null,
    enabled: !!id,
    staleTime: 10_000,
    refetchOnWindowFocus: true,
    retry: 2,
  });
}
