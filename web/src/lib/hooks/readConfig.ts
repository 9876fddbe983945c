import { configCommands } from "../commands";
import type { ConfigResponse } from "../types";

/**
 * The configuration entry's reading, shared by the hooks of the ["config"] key: get_config's
 * reply as it is, the registry settings the agent commands use; none when it fails.
 */
export async function readConfig(tag: string): Promise<ConfigResponse | null> {
  const r = await configCommands.get();
  if (!r.ok) {
    console.error(`[${tag}] Error fetching config:`, r.error);
    return null;
  }
  return r.value ?? null;
}
