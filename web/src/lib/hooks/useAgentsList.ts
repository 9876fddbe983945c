import { useQuery } from "@tanstack/react-query";
import { agentCalls } from "../commands";
import { userMessageText, worded } from "../errors";
import { queryKeys } from "../queryClient";
import { useTranslation } from "../../i18n";

export function useAgentsList() {
  const { t } = useTranslation();
  return useQuery({
    queryKey: queryKeys.agentsList,
    queryFn: async () => (await worded(agentCalls.list(), (e) => userMessageText(e, t))) ?? [],
    staleTime: 30_000,
    refetchOnWindowFocus: false,
  });
}
