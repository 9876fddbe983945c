/** The network profile a cluster name selects, as the back end picks it. */
export function profileOf(cluster: string): "devnet" | "mainnet" | "localnet" {
  if (cluster === "mainnet" || cluster === "mainnet-beta") return "mainnet";
  if (cluster === "localnet") return "localnet";
  return "devnet";
}
