import { useCallback, useRef } from "react";
import { useAgentsList, useChosenCluster, useConfigQuery, useSigner, useWallet } from "../lib/hooks";
import { shownCluster } from "../lib/cluster";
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

/** Reads the application's state when it is called, for the message being sent then. */
export function useSnapshot(): () => AppContextSnapshot {
  const wallet = useWallet();
  const signer = useSigner();
  const config = useConfigQuery();
  const agentsList = useAgentsList();
  const chosenCluster = useChosenCluster();
  const build = () =>
    buildSnapshot({
      route: window.location.pathname,
      walletPubkey: wallet.pubkey,
      cluster: shownCluster(chosenCluster, config.data),
      signer,
      agentPubkeys: (agentsList.data ?? []).map((a) => a.pubkey),
    });
  const read = useRef(build);
  read.current = build;
  return useCallback(() => read.current(), []);
}
