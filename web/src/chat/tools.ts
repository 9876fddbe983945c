// The tools for which the assistant asks the user before it runs them (its own list, name for name).
export const DANGEROUS_TOOLS: readonly string[] = [
  "sidecar.stop",
  "wallet.switch",
  "subagent.kill",
  "fs.write_file",
  "subagent.spawn",
  "devnet.airdrop",
  "fs.delete_file",
  "x402.create_escrow",
  "sidecar.start",
  "fs.read_file",
  "fs.list_dir",
];
