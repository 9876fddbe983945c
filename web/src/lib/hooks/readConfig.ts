import { configCommands } from "../commands";
import { defaultConfig, toAppConfig } from "../config";
import type { AppConfig } from "../types";

/** The configuration entry's reading, shared by the hooks of the ["config"] key. */
export async function readConfig(tag: string): Promise<AppConfig> {
  const r = await configCommands.get();
  if (!r.ok) {
    console.error(`[${tag}] Error fetching config:`, r.error);
    return defaultConfig();
  }
  return toAppConfig(r.value);
}
