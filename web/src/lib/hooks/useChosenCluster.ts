import { useSyncExternalStore } from "react";
import { readChosenCluster, subscribeChosenCluster, type ChosenCluster } from "../cluster";

/** The cluster the user chose last (lib/cluster), kept current across documents. */
export function useChosenCluster(): ChosenCluster | null {
  return useSyncExternalStore(subscribeChosenCluster, readChosenCluster, () => null);
}
