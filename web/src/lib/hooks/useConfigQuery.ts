import { useQuery } from "@tanstack/react-query";
import { queryKeys } from "../queryClient";
import { readConfig } from "./readConfig";

/** The shell's reading of the configuration: once per document. */
export function useConfigQuery() {
  return useQuery({
    queryKey: queryKeys.config,
    queryFn: () => readConfig("useConfigQuery"),
    staleTime: Infinity,
    gcTime: Infinity,
  });
}
