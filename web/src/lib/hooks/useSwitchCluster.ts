import { useMutation } from "@tanstack/react-query";
import { configCalls } from "../commands";

/**
 * switch_cluster, shared by the page header and the settings page. The command layer keeps the
 * accepted choice (lib/cluster); get_config's entry stays what get_config reports.
 */
export function useSwitchCluster() {
  return useMutation({ mutationFn: (cluster: string) => configCalls.switchCluster(cluster) });
}
