import { useEffect } from "react";
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import {
  agentCommands,
  configCommands,
  signerCommands,
  userCommands,
  walletSyscalls,
  directCalls,
  type CommandResult,
} from "./commands";
import { CommandFailure, messageText, thrownText, userMessageText } from "./errors";
import { queryKeys } from "./queryClient";
import { toast } from "./toast";
import { defaultConfig, toAppConfig } from "./config";
import { readAutoLockMinutes } from "./autolock";
import { shownCluster, useChosenCluster } from "./cluster";
import {
  PRICE_COINGECKO_BASE,
  PRICE_JUPITER_BASE,
  priceReadsOn,
  USDC_MINT,
  WRAPPED_SOL_MINT,
} from "./endpoints";
import { useTranslation } from "../i18n";
import type { AppConfig, CreateUserRequest, CurrentUserResponse, KeystoreStatus, SecurityProfile } from "./types";
import type { AgentDescriptor, AgentProfile, DashboardStats } from "./types";

/** The value of a successful result, or a thrown error with the chosen text. */
function valueOr<T>(r: CommandResult<T>, text: (e: Extract<CommandResult<T>, { ok: false }>["error"]) => string): T | undefined {
  if (!r.ok) throw new CommandFailure(text(r.error), r.error);
  return r.value;
}

export function useSigner() {
  const qc = useQueryClient();
  const { t } = useTranslation();
  const query = useQuery({
    queryKey: queryKeys.signerStatus,
    queryFn: async () => (valueOr(await signerCommands.status(), (e) => e.message) ?? null) as KeystoreStatus | null,
    refetchInterval: 30_000,
  });
  const actionText = (e: Parameters<typeof userMessageText>[0]) => userMessageText(e, t);
  const invalidate = () => qc.invalidateQueries({ queryKey: queryKeys.signerStatus });

  const unlock = useMutation({
    mutationFn: async (v: { passphrase: string; timeoutMinutes?: number }) =>
      valueOr(await signerCommands.unlock(v.passphrase, v.timeoutMinutes ?? readAutoLockMinutes()), actionText),
    onSuccess: invalidate,
  });
  const init = useMutation({
    mutationFn: async (v: { passphrase: string; securityProfile: SecurityProfile }) =>
      valueOr(await signerCommands.init(v.passphrase, v.securityProfile), actionText),
    onSuccess: invalidate,
  });
  const generateSeed = useMutation({
    mutationFn: async (wordCount: number = 12) => valueOr(await signerCommands.generateSeed(wordCount), actionText),
  });
  const restoreFromSeed = useMutation({
    mutationFn: async (v: { mnemonic: string; passphrase: string; securityProfile?: SecurityProfile }) =>
      valueOr(await signerCommands.restoreFromSeed(v), actionText),
    onSuccess: invalidate,
  });

  const status = query.data?.status ?? "unknown";
  return {
    status,
    pubkey: query.data?.pubkey ?? null,
    data: query.data,
    isLoading: query.isLoading,
    isError: query.isError,
    isUnlocked: status === "unlocked",
    isLocked: status === "locked",
    isUninitialized: status === "uninitialized",
    refetch: () => query.refetch(),
    unlock: (passphrase: string, timeoutMinutes?: number) => unlock.mutateAsync({ passphrase, timeoutMinutes }),
    init: (passphrase: string, securityProfile: SecurityProfile) => init.mutateAsync({ passphrase, securityProfile }),
    generateSeed: (wordCount = 12) => generateSeed.mutateAsync(wordCount),
    restoreFromSeed: (v: { mnemonic: string; passphrase: string; securityProfile?: SecurityProfile }) =>
      restoreFromSeed.mutateAsync(v),
    isUnlocking: unlock.isPending,
    isIniting: init.isPending,
    isGeneratingSeed: generateSeed.isPending,
    isRestoring: restoreFromSeed.isPending,
    unlockError: unlock.error,
  };
}

export function useUser() {
  const qc = useQueryClient();
  const { t } = useTranslation();
  const current = useQuery({
    queryKey: queryKeys.userCurrent,
    queryFn: async () => (valueOr(await userCommands.current(), (e) => e.message) ?? null) as CurrentUserResponse | null,
    refetchInterval: 15_000,
    staleTime: 10_000,
  });
  const hasActiveMember = typeof current.data === "object" && current.data !== null && "activeUser" in current.data;
  const list = useQuery({
    queryKey: queryKeys.userList,
    queryFn: async () => valueOr(await userCommands.list(), (e) => e.message) ?? [],
    enabled: hasActiveMember,
  });
  const invalidateUserAndSigner = async () => {
    await Promise.all([
      qc.invalidateQueries({ queryKey: ["user"] }),
      qc.invalidateQueries({ queryKey: ["signer"] }),
    ]);
  };

  const create = useMutation({
    mutationFn: async (req: CreateUserRequest) => valueOr(await userCommands.create(req), (e) => messageText(e, t)),
    onSuccess: async (_data, req) => {
      toast.success(`User "${req.displayName}" creato`);
      await invalidateUserAndSigner();
    },
    onError: (e) => toast.error(thrownText(e, t.commonError)),
  });
  const switchUser = useMutation({
    // A login opens the signer for the period the settings keep.
    mutationFn: async (req: { userId: string; passphrase: string }) =>
      valueOr(await userCommands.switch({ ...req, timeoutMinutes: readAutoLockMinutes() }), (e) => messageText(e, t)),
    onSuccess: async (data) => {
      toast.success(`Accesso come ${data?.activeUser?.displayName ?? "Utente"}`);
      await invalidateUserAndSigner();
    },
    onError: (e) => toast.error(thrownText(e, t.commonError)),
  });
  const del = useMutation({
    mutationFn: async (req: { userId: string; passphrase: string }) =>
      valueOr(await userCommands.delete({ ...req, confirm: true }), (e) => messageText(e, t)),
    onSuccess: async () => {
      toast.success("Utente eliminato");
      await qc.invalidateQueries({ queryKey: ["user"] });
    },
    onError: (e) => toast.error(thrownText(e, t.commonError)),
  });
  const logout = useMutation({
    mutationFn: async () => valueOr(await userCommands.logout(), (e) => messageText(e, t)),
    onSuccess: invalidateUserAndSigner,
  });

  const listPending = hasActiveMember && list.isPending;
  return {
    current: current.data ?? null,
    users: list.data ?? [],
    hasUsers: (list.data ?? []).length > 0,
    isAuthenticated: current.data?.isAuthenticated ?? false,
    activeUser: current.data?.activeUser ?? null,
    isLoading: current.isLoading || listPending,
    createUser: (req: CreateUserRequest) => create.mutateAsync(req),
    switchUser: (req: { userId: string; passphrase: string }) => switchUser.mutateAsync(req),
    deleteUser: (req: { userId: string; passphrase: string }) => del.mutateAsync(req),
    logout: () => logout.mutateAsync(),
    refetch: () => qc.invalidateQueries({ queryKey: ["user"] }),
    isCreating: create.isPending,
    isSwitching: switchUser.isPending,
    isDeleting: del.isPending,
  };
}

export function useWallet() {
  const user = useUser();
  const signer = useSigner();
  const pubkey = signer.pubkey;
  const isConnected = user.isAuthenticated && signer.isUnlocked && !!pubkey;
  return {
    isConnected,
    isConnecting: user.isSwitching || signer.isUnlocking,
    isLocked: !isConnected && user.isAuthenticated && signer.isLocked,
    pubkey,
    shortAddress: pubkey ? `${pubkey.slice(0, 4)}...${pubkey.slice(-4)}` : null,
    activeUser: user.activeUser,
    isLoading: user.isLoading || signer.isLoading,
    switchUser: user.switchUser,
    logout: user.logout,
    createUser: user.createUser,
    unlock: signer.unlock,
  };
}

export function useAgentsList() {
  const { t } = useTranslation();
  return useQuery({
    queryKey: queryKeys.agentsList,
    queryFn: async () => valueOr(await agentCommands.list(), (e) => userMessageText(e, t)) ?? [],
    staleTime: 30_000,
    refetchOnWindowFocus: false,
  });
}

export function useWalletsList() {
  const { t } = useTranslation();
  return useQuery({
    queryKey: queryKeys.walletsList,
    queryFn: async () => valueOr(await walletSyscalls.list(), (e) => userMessageText(e, t)) ?? [],
    staleTime: 30_000,
    refetchOnWindowFocus: false,
  });
}

/**
 * The balance of the loaded wallet. Given the loaded wallet's address, it asks for that address
 * (the same account, named explicitly); without one it asks for "the loaded wallet".
 */
export function useWalletBalance(enabled = true, pubkey?: string | null) {
  const qc = useQueryClient();
  const { t } = useTranslation();
  const balance = useQuery({
    queryKey: pubkey ? [...queryKeys.walletBalance, "loaded", pubkey] : queryKeys.walletBalance,
    queryFn: async () => valueOr(await walletSyscalls.balance(pubkey ?? undefined), (e) => userMessageText(e, t)) ?? null,
    refetchInterval: 30_000,
    refetchOnWindowFocus: true,
    staleTime: 15_000,
    enabled,
  });
  const invalidate = async () => {
    await Promise.all([
      qc.invalidateQueries({ queryKey: ["wallets"] }),
      qc.invalidateQueries({ queryKey: ["wallet"] }),
    ]);
  };
  const text = (e: Parameters<typeof userMessageText>[0]) => userMessageText(e, t);
  const switchW = useMutation({
    mutationFn: async (walletId: string) => valueOr(await walletSyscalls.switch(walletId), text),
    onSuccess: invalidate,
  });
  const create = useMutation({
    mutationFn: async (v: { name: string; cluster: string }) => valueOr(await walletSyscalls.create(v.name, v.cluster), text),
    onSuccess: invalidate,
  });
  const imp = useMutation({
    mutationFn: async (v: { name: string; path: string; cluster: string }) =>
      valueOr(await walletSyscalls.import(v.name, v.path, v.cluster), text),
    onSuccess: invalidate,
  });
  return {
    balance,
    switchWallet: (walletId: string) => switchW.mutateAsync(walletId),
    createWallet: (name: string, cluster: string) => create.mutateAsync({ name, cluster }),
    importWallet: (name: string, path: string, cluster: string) => imp.mutateAsync({ name, path, cluster }),
    isSwitching: switchW.isPending,
    isCreating: create.isPending,
    isImporting: imp.isPending,
  };
}

async function readConfig(tag: string): Promise<AppConfig> {
  const r = await configCommands.get();
  if (!r.ok) {
    console.error(`[${tag}] Error fetching config:`, r.error);
    return defaultConfig();
  }
  return toAppConfig(r.value);
}

/** The shell's reading of the configuration: once per document. */
export function useConfigQuery() {
  return useQuery({
    queryKey: queryKeys.config,
    queryFn: () => readConfig("useConfigQuery"),
    staleTime: Infinity,
    gcTime: Infinity,
  });
}

/** The settings page reads the same entry with the client's default freshness. */
export function useSettingsConfig() {
  return useQuery({ queryKey: queryKeys.config, queryFn: () => readConfig("SettingsPage") });
}

/** The cluster the user chose (lib/cluster), else the one get_config reports. */
export function useCluster() {
  const q = useQuery({ queryKey: queryKeys.config, queryFn: () => readConfig("useCluster") });
  return shownCluster(useChosenCluster(), q.data);
}

const ZERO_SOL = { lamports: 0, sol: 0 };
const ZERO_USDC = { amount: 0, decimals: 6, formatted: 0 };

export function useBalance(pubkey: string | null, connected: boolean) {
  return useQuery({
    queryKey: queryKeys.walletBalanceOf(pubkey),
    queryFn: async () => {
      if (!pubkey) return ZERO_SOL;
      const v = valueOr(await walletSyscalls.balance(pubkey), (e) => e.message);
      // Amounts may arrive as numbers or as decimal texts.
      return v ? { lamports: Number(v.lamports) || 0, sol: Number(v.sol) || 0 } : ZERO_SOL;
    },
    enabled: connected && !!pubkey,
    initialData: ZERO_SOL,
    initialDataUpdatedAt: 0,
    refetchInterval: 10_000,
    staleTime: 5_000,
  });
}

// Set once the back end has said it has no USDC balance command: the chips then stay at zero
// without asking again every ten seconds.
let usdcCommandMissing = false;

function isMissingCommand(e: unknown): boolean {
  return e instanceof CommandFailure && e.error.code === "E_INTERNAL" && /not found/i.test(e.error.message);
}

export function useUsdcBalance(pubkey: string | null, connected: boolean) {
  return useQuery({
    queryKey: queryKeys.usdcBalanceOf(pubkey),
    queryFn: async () => {
      if (!pubkey) return ZERO_USDC;
      try {
        return valueOr(await walletSyscalls.usdcBalance(pubkey), (e) => e.message) ?? ZERO_USDC;
      } catch (e) {
        if (isMissingCommand(e)) usdcCommandMissing = true;
        throw e;
      }
    },
    enabled: connected && !!pubkey && !usdcCommandMissing,
    initialData: ZERO_USDC,
    initialDataUpdatedAt: 0,
    refetchInterval: () => (usdcCommandMissing ? false : 10_000),
    staleTime: 5_000,
    retry: (count, e) => !isMissingCommand(e) && count < 1,
  });
}

const PRICE_TIMEOUT_MS = 5_000;

async function getJson(url: string, fetchImpl: typeof fetch): Promise<{ ok: boolean; status: number; json: () => Promise<unknown> }> {
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(), PRICE_TIMEOUT_MS);
  try {
    const res = await fetchImpl(url, { method: "GET", headers: { Accept: "application/json" }, signal: ctl.signal });
    return res;
  } finally {
    clearTimeout(timer);
  }
}

/**
 * SOL in US dollars: the first price service, then the second; null when neither answers.
 * A made-up price would show a dollar value that is simply wrong, so none is invented.
 */
export async function fetchSolPrice(fetchImpl: typeof fetch = fetch): Promise<number | null> {
  if (!priceReadsOn()) return null;
  try {
    const url = `${PRICE_JUPITER_BASE}/v4/price?input_id=${WRAPPED_SOL_MINT}&output_id=${USDC_MINT}&amount=1000000`;
    const res = await getJson(url, fetchImpl);
    if (!res.ok) throw new Error(`Jupiter API error: ${res.status}`);
    const body = (await res.json()) as { data?: { outAmount?: unknown } } | null;
    const out = body?.data?.outAmount;
    if (out !== undefined && out !== null && Number.isFinite(Number(out))) return Number(out) / 1_000_000;
  } catch (e) {
    console.warn("[useSolPrice] Jupiter API failed, falling back to CoinGecko:", e);
  }
  try {
    const url = `${PRICE_COINGECKO_BASE}/api/v3/simple/price?ids=solana&vs_currencies=usd`;
    const res = await getJson(url, fetchImpl);
    if (!res.ok) throw new Error(`CoinGecko API error: ${res.status}`);
    const body = (await res.json()) as { solana?: { usd?: unknown } } | null;
    const usd = body?.solana?.usd;
    if (typeof usd === "number" && Number.isFinite(usd)) return usd;
  } catch (e) {
    console.error("[useSolPrice] CoinGecko API failed:", e);
  }
  console.warn("[useSolPrice] No price service reachable; no price shown");
  return null;
}

export function useSolPrice() {
  const q = useQuery({
    queryKey: queryKeys.solPrice,
    queryFn: async () => ({ price: await fetchSolPrice() }),
    refetchInterval: 30_000,
    staleTime: 15_000,
    retry: 2,
    retryDelay: (attempt) => Math.min(1000 * 2 ** attempt, 5000),
  });
  return q.data?.price ?? null;
}

/**
 * switch_cluster, shared by the page header and the settings page. The command layer keeps the
 * accepted choice (lib/cluster); get_config's entry stays what get_config reports.
 */
export function useSwitchCluster() {
  return useMutation({
    mutationFn: async (cluster: string) => {
      const r = await configCommands.switchCluster(cluster);
      if (!r.ok) throw new CommandFailure(r.error.message, r.error);
      return r.value;
    },
  });
}

// ---- dashboard and agent pages

/** The text of a direct bridge call's rejection: a command error, the shell's text, or anything. */
export function rejectionText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e && typeof e === "object" && typeof (e as { message?: unknown }).message === "string") return (e as { message: string }).message;
  return String(e);
}

const ZERO_STATS: DashboardStats = {
  totalAgents: 0,
  publishedAgents: 0,
  totalCalls: 0,
  totalVolume: "0.00 SOL",
  activeEscrows: 0,
  receiptsCount: 0,
  totalStaked: "0.0000 SOL",
};

/** A totals record with every missing or unreadable member at its fallback. */
export function statsOf(v: unknown): DashboardStats {
  const r = (v && typeof v === "object" ? v : {}) as Record<string, unknown>;
  const num = (k: keyof DashboardStats) => (typeof r[k] === "number" && Number.isFinite(r[k]) ? (r[k] as number) : 0);
  return {
    totalAgents: num("totalAgents"),
    publishedAgents: num("publishedAgents"),
    totalCalls: num("totalCalls"),
    totalVolume: typeof r.totalVolume === "string" ? r.totalVolume : ZERO_STATS.totalVolume,
    activeEscrows: num("activeEscrows"),
    receiptsCount: num("receiptsCount"),
    totalStaked: typeof r.totalStaked === "string" ? r.totalStaked : ZERO_STATS.totalStaked,
  };
}

export function useDashboardStats() {
  return useQuery({
    queryKey: queryKeys.dashboardStats,
    queryFn: async () => {
      try {
        return statsOf(await directCalls.dashboardGetStats());
      } catch (e) {
        throw new Error(rejectionText(e));
      }
    },
    staleTime: 15_000,
    refetchOnWindowFocus: true,
    retry: 2,
  });
}

export function useAgentProfile(id: string | null) {
  return useQuery({
    queryKey: queryKeys.agentProfile(id ?? ""),
    queryFn: async (): Promise<AgentProfile> => {
      try {
        return await directCalls.agentGetProfile(id ?? "");
      } catch (e) {
        throw new Error(rejectionText(e));
      }
    },
    enabled: !!id,
    staleTime: 10_000,
    refetchOnWindowFocus: true,
    retry: 2,
  });
}

/**
 * The locally stored record of one agent (agent_get): it holds the agent's real state and
 * dates. null when this application keeps no record of it.
 */
export function useLocalAgent(id: string | null) {
  return useQuery({
    queryKey: queryKeys.localAgent(id ?? ""),
    queryFn: async (): Promise<AgentDescriptor | null> => {
      const r = await agentCommands.get(id ?? "");
      if (r.ok) return r.value ?? null;
      if (r.error.code === "E_NOT_FOUND") return null;
      throw new CommandFailure(r.error.message, r.error);
    },
    enabled: !!id,
    staleTime: 30_000,
    refetchOnWindowFocus: false,
  });
}

/** agent_publish; on success the agent queries (lists and records) are read again. */
export function usePublishAgent() {
  const qc = useQueryClient();
  const { t } = useTranslation();
  return useMutation({
    mutationFn: async (pubkey: string) => valueOr(await agentCommands.publish(pubkey), (e) => userMessageText(e, t)),
    onSuccess: () => qc.invalidateQueries({ queryKey: ["agents"] }),
  });
}

/** agent_get for the import dialog; the failure keeps its command error. */
export function useImportAgent() {
  const qc = useQueryClient();
  return useMutation({
    mutationFn: async (pubkey: string) => {
      const r = await agentCommands.get(pubkey);
      if (!r.ok) throw new CommandFailure(r.error.userMessage || r.error.message, r.error);
      return r.value;
    },
    onSuccess: () => qc.invalidateQueries({ queryKey: ["agents"] }),
  });
}

export const PAGE_SHOWN_MARK = "dravik:page-shown";

/** Marks the frame that first shows a page's own content (read by the page-switch benchmark). */
export function usePageShownMark() {
  useEffect(() => {
    const id = requestAnimationFrame(() => {
      if (performance.getEntriesByName(PAGE_SHOWN_MARK).length === 0) performance.mark(PAGE_SHOWN_MARK);
    });
    return () => cancelAnimationFrame(id);
  }, []);
}
