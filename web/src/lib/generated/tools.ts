// The assistant's tools as the pages know them: whether a call waits for the user's yes, and
// the argument its confirmation names. Written by tools/commands_ts.cpp from the tool table;
// do not edit: `cmake --build build --target pages_command_list`.

export interface ToolTarget {
  readonly key: string;
  readonly label: string;
}

export interface ToolEntry {
  readonly dangerous: boolean;
  readonly target?: ToolTarget;
}

/** How long the assistant waits for the user's answer to a dangerous call. */
export const CONFIRMATION_SECONDS = 60;

export const TOOLS = {
  "agent.list": { dangerous: false },
  "agent.register": { dangerous: false },
  "wallet.list": { dangerous: false },
  "wallet.switch": { dangerous: true, target: { key: "pubkey", label: "Wallet" } },
  "sidecar.list": { dangerous: false },
  "sidecar.start": { dangerous: true, target: { key: "sidecar_id", label: "Sidecar" } },
  "sidecar.stop": { dangerous: true, target: { key: "sidecar_id", label: "Sidecar" } },
  "x402.create_escrow": { dangerous: true, target: { key: "recipient", label: "Recipient" } },
  "devnet.airdrop": { dangerous: true, target: { key: "pubkey", label: "Wallet" } },
  "subagent.spawn": { dangerous: true, target: { key: "task", label: "Task" } },
  "config.get": { dangerous: false },
  "fs.read_file": { dangerous: true, target: { key: "path", label: "File" } },
  "fs.list_dir": { dangerous: true, target: { key: "path", label: "Folder" } },
  "subagent.kill": { dangerous: true, target: { key: "subagent_id", label: "Sub-agent" } },
  "fs.write_file": { dangerous: true, target: { key: "path", label: "File" } },
  "fs.delete_file": { dangerous: true, target: { key: "path", label: "File" } },
} as const satisfies Record<string, ToolEntry>;

export type ToolName = keyof typeof TOOLS;

/** The tools that ask first, in the order the chat settings list them. */
export const DANGEROUS_TOOLS: readonly ToolName[] = [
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
