import { useMutation, useQueryClient } from "@tanstack/react-query";
import { agentCalls } from "../commands";
import { worded } from "../errors";

/** agent_get for the import dialog; the failure keeps its command error. */
export function useImportAgent() {
  const qc = useQueryClient();
  return useMutation({
    mutationFn: (pubkey: string) => worded(agentCalls.get(pubkey), (e) => e.userMessage || e.message),
    onSuccess: () => qc.invalidateQueries({ queryKey: ["agents"] }),
  });
}
