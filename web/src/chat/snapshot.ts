import type { AppContextSnapshot } from "../lib/types";

interface SnapshotSources {
  route: string;
  walletPubkey: string | null;
  cluster: string;
  signer: { isUninitialized: boolean; isUnlocked: boolean };
  agentPubkeys: string[];
}

/** What the assistant is told about the application with every message. */
export function buildSnapshot(s: SnapshotSources): AppContextSnapshot {
  return {
    currentRoute: s.route,
    ...(s.walletPubkey ? { walletPubkey: s.walletPubkey } : {}),
    cluster: s.cluster || "devnet",
    signerStatus: s.signer.isUninitialized ? "uninitialized" : s.signer.isUnlocked ? "unlocked" : "locked",
    agentCount: s.agentPubkeys.length,
    activeAgentIds: s.agentPubkeys,
    sidecarIds: [],
    pendingPayments: 0,
    pendingReceipts: 0,
    runtimeStatus: "idle",
    recentEvents: [],
    openFiles: [],
    buildErrors: [],
  };
}
