import { profileOf } from "./config";
import type { ConfigResponse } from "./types";

/**
 * The cluster the user chose in the header or the settings, with its profile's endpoint and
 * program id. get_config reports the registry settings of the start-up environment, which a
 * choice does not change, so the choice itself is kept with the pages' storage after every
 * successful switch_cluster or update_config and shown after any page load and restart.
 */
export interface ChosenCluster {
  cluster: string;
  rpcUrl: string;
  programId: string;
}

const CLUSTER_STORAGE_KEY = "quorvel-cluster";

const listeners = new Set<() => void>();
let cached: { text: string | null; value: ChosenCluster | null } = { text: null, value: null };

function parse(text: string | null): ChosenCluster | null {
  if (!text) return null;
  try {
    const v = JSON.parse(text) as Partial<ChosenCluster> | null;
    if (!v || typeof v.cluster !== "string" || !v.cluster) return null;
    return { cluster: v.cluster, rpcUrl: typeof v.rpcUrl === "string" ? v.rpcUrl : "", programId: typeof v.programId === "string" ? v.programId : "" };
  } catch {
    return null;
  }
}

export function readChosenCluster(): ChosenCluster | null {
  let text: string | null = null;
  try {
    text = localStorage.getItem(CLUSTER_STORAGE_KEY);
  } catch {
    text = null;
  }
  if (text !== cached.text) cached = { text, value: parse(text) };
  return cached.value;
}

/** Keeps the choice of a command that succeeded: its reply, or what was sent. */
export function saveChosenCluster(reply: Partial<ConfigResponse> | null | undefined, sent: string): ChosenCluster {
  const chosen: ChosenCluster = {
    cluster: reply?.cluster || sent,
    rpcUrl: reply?.rpcUrl ?? "",
    programId: reply?.programId ?? "",
  };
  try {
    localStorage.setItem(CLUSTER_STORAGE_KEY, JSON.stringify(chosen));
  } catch (e) {
    console.warn("[cluster] the choice could not be kept:", e);
  }
  for (const l of listeners) l();
  return chosen;
}

/** Calls l whenever the choice changes, in this document or another; returns the unsubscribe. */
export function subscribeChosenCluster(l: () => void) {
  listeners.add(l);
  const onStorage = (e: StorageEvent) => {
    if (e.key === CLUSTER_STORAGE_KEY) l();
  };
  window.addEventListener("storage", onStorage);
  return () => {
    listeners.delete(l);
    window.removeEventListener("storage", onStorage);
  };
}

/** The cluster to show: the user's choice, else the one get_config reports. */
export function shownCluster(chosen: ChosenCluster | null, config: ConfigResponse | null | undefined): string {
  if (chosen) return chosen.cluster;
  return config?.cluster || "devnet";
}

/**
 * The chosen profile's endpoint and program id, filled from get_config's reply where empty: what
 * it reports belongs to its own cluster's profile, and its program id also stands for devnet's.
 */
export function shownProfile(chosen: ChosenCluster | null, config: ConfigResponse | null | undefined): { cluster: string; rpcUrl: string; programId: string } {
  const cluster = shownCluster(chosen, config);
  const reported = config ? profileOf(config.cluster) : null;
  const own = reported === profileOf(cluster) ? config : null;
  const devnet = reported === "devnet" ? config : null;
  return {
    cluster,
    rpcUrl: chosen?.rpcUrl || own?.rpcUrl || "",
    programId: chosen?.programId || own?.programId || devnet?.programId || "",
  };
}

/** True when the registry settings (get_config, what the agent commands use) are not the chosen profile's. */
export function registryDiffers(chosen: ChosenCluster | null, registry: ConfigResponse | null): boolean {
  if (!chosen || !registry) return false;
  return (
    profileOf(chosen.cluster) !== profileOf(registry.cluster) ||
    (!!chosen.rpcUrl && chosen.rpcUrl !== registry.rpcUrl) ||
    (!!chosen.programId && chosen.programId !== registry.programId)
  );
}
