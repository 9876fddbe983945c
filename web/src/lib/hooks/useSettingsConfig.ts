import { useQuery } from "@tanstack/react-query";
import { queryKeys } from "../queryClient";
import { readConfig } from "./readConfig";

/** The settings page reads the same entry with the client's default freshness. */
export function useSettingsConfig() {
  return useQuery({ queryKey: queryKeys.config, queryFn: () => readConfig("SettingsPage") });
}
