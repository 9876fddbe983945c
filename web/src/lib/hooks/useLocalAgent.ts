import { useQuery } from "@tanstack/react-query";
import { agentCalls, CommandFailure } from "../commands";
import { queryKeys } from "../queryClient";
import type { AgentDescriptor } from "../types";

/**
 * The locally stored record of one agent (agent_get): it holds the agent's real state and
 * dates. null when this application keeps no record of it.
 */
export function useLocalAgent(id: string | null) {
  return useQuery({
    queryKey: queryKeys.localAgent(id ?? ""),
    queryFn: async (): Promise<AgentDescriptor | null> => {
      try {
        return (await agentCalls.get(id ?? "")) ?? null;
      } catch (e) {
        if (e instanceof CommandFailure && e.error.code === "E_NOT_FOUND") return null;
        throw e;
      }
    },
    enabled: !!id,
    staleTime: 30_000,
    refetchOnWindowFocus: false,
  });
}
