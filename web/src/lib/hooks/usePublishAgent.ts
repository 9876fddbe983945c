import { useMutation, useQueryClient } from "@tanstack/react-query";
import { agentCalls } from "../commands";
import { userMessageText, worded } from "../errors";
import { useTranslation } from "../../i18n";

/** agent_publish; on success the agent queries (lists and records) are read again. */
export function usePublishAgent() {
  const qc = useQueryClient();
  const { t } = useTranslation();
  return useMutation({
    mutationFn: (pubkey: string) => worded(agentCalls.publish(pubkey), (e) => userMessageText(e, t)),
    onSuccess: () => qc.invalidateQueries({ queryKey: ["agents"] }),
  });
}
