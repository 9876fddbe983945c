import type { AppConfig, ConfigResponse } from "./types";

const DEFAULT_RPC = {
  devnet: "https://api.devnet.solana.com",
  mainnet: "https://api.mainnet-beta.solana.com",
  localnet: "http://127.0.0.1:8899",
};

export function defaultConfig(): AppConfig {
  return {
    general: { appName: "Quorvel Dravik", version: "0.1.0", defaultCluster: "devnet", autoLockMinutes: 30, theme: "dark" },
    network: {
      devnet: { rpcUrl: DEFAULT_RPC.devnet, programId: "", wsUrl: "" },
      mainnet: { rpcUrl: DEFAULT_RPC.mainnet, programId: "", wsUrl: "" },
      localnet: { rpcUrl: DEFAULT_RPC.localnet, programId: "", wsUrl: "" },
    },
    wallets: [],
    agents: [],
  };
}

/** The network profile a cluster name selects, as the back end picks it. */
export function profileOf(cluster: string): "devnet" | "mainnet" | "localnet" {
  if (cluster === "mainnet" || cluster === "mainnet-beta") return "mainnet";
  if (cluster === "localnet") return "localnet";
  return "devnet";
}

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

/**
 * The configuration record from whatever the configuration commands answer: a whole record
 * (general + network) as it is, or the bare {rpcUrl, programId, cluster} reply laid over the
 * built-in defaults, so that the cluster and its endpoint are the back end's own.
 */
export function toAppConfig(value: unknown): AppConfig {
  if (isObject(value) && isObject(value.general) && isObject(value.network)) return value as unknown as AppConfig;
  const cfg = defaultConfig();
  if (isObject(value) && typeof value.cluster === "string" && value.cluster) {
    const reply = value as unknown as ConfigResponse;
    cfg.general.defaultCluster = reply.cluster;
    const profile = profileOf(reply.cluster);
    cfg.network[profile] = {
      rpcUrl: typeof reply.rpcUrl === "string" && reply.rpcUrl ? reply.rpcUrl : cfg.network[profile].rpcUrl,
      programId: typeof reply.programId === "string" ? reply.programId : "",
      wsUrl: "",
    };
  }
  return cfg;
}
