import { useQuery } from "@tanstack/react-query";
import { queryKeys } from "../queryClient";
import { shownCluster } from "../cluster";
import { useChosenCluster } from "./useChosenCluster";
import { readConfig } from "./readConfig";

/** The cluster the user chose (lib/cluster), else the one get_config reports. */
export function useCluster() {
  const q = useQuery({ queryKey: queryKeys.config, queryFn: () => readConfig("useCluster") });
  return shownCluster(useChosenCluster(), q.data);
}
