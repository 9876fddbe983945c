// The settings page's state and its moves, one part per tab: the tab shown, the general tab's theme
// and auto-lock field, the security tab's unlock dialog; and the readings and commands the tabs
// share. The state lives as long as the page, so a tab left and opened again is as it was.
import { useReducer, type KeyboardEvent } from "react";
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useTranslation } from "../../i18n";
import { useChosenCluster, useSettingsConfig, useSingleFlight, useSwitchCluster } from "../../lib/hooks";
import { rememberLoadedWallet } from "../../lib/loadedWallet";
import { CommandFailure, appIdentity, signerCalls, signerCommands, walletCalls } from "../../lib/commands";
import { messageText } from "../../lib/errors";
import { queryKeys } from "../../lib/queryClient";
import { profileOf } from "../../lib/config";
import { parseAutoLock, readAutoLockMinutes, saveAutoLockMinutes } from "../../lib/autolock";
import { registryDiffers, shownProfile } from "../../lib/cluster";
import { toast } from "../../lib/toast";
import type { KeystoreStatus, WalletInfo } from "../../lib/types";

export type Tab = "general" | "network" | "wallets" | "security";

export interface SettingsState {
  tab: Tab;
  theme: string;
  /** The kept auto-lock period, and the field's text, which may be anything while it is typed. */
  autoLock: number;
  autoLockText: string;
  unlockOpen: boolean;
  /** The unlock dialog's passphrase; kept when the dialog is cancelled. */
  passphrase: string;
}

export type SettingsAction =
  | { type: "tab"; value: Tab }
  | { type: "theme"; value: string }
  | { type: "autoLockText"; value: string }
  /** The field was left: it shows the period read from it, which is kept when `kept`. */
  | { type: "autoLockLeft"; minutes: number; kept: boolean }
  | { type: "unlockOpened" }
  | { type: "unlockClosed" }
  | { type: "passphrase"; value: string }
  | { type: "unlocked" };

export function initialSettings(): SettingsState {
  const minutes = readAutoLockMinutes();
  return { tab: "general", theme: "dark", autoLock: minutes, autoLockText: String(minutes), unlockOpen: false, passphrase: "" };
}

export function settingsReducer(s: SettingsState, a: SettingsAction): SettingsState {
  switch (a.type) {
    case "tab":
    case "theme":
    case "autoLockText":
    case "passphrase":
      return { ...s, [a.type]: a.value };
    case "autoLockLeft": {
      const autoLockText = String(a.minutes);
      const autoLock = a.kept ? a.minutes : s.autoLock;
      // Nothing changed: the same state, so the page is not drawn again for it.
      if (autoLockText === s.autoLockText && autoLock === s.autoLock) return s;
      return { ...s, autoLockText, autoLock };
    }
    case "unlockOpened":
      return { ...s, unlockOpen: true };
    case "unlockClosed":
      return { ...s, unlockOpen: false };
    case "unlocked":
      return { ...s, unlockOpen: false, passphrase: "" };
  }
}

export function useSettingsPage() {
  const { t } = useTranslation();
  const qc = useQueryClient();
  const [state, dispatch] = useReducer(settingsReducer, undefined, initialSettings);

  const configQ = useSettingsConfig();
  // Fixed for the life of the process.
  const identity = useQuery({ queryKey: queryKeys.appIdentity, queryFn: appIdentity, staleTime: Infinity });
  const chosen = useChosenCluster();
  const shown = shownProfile(chosen, configQ.data);
  // What get_config reports: the registry settings the agent commands use.
  const registry = configQ.data ?? null;
  const differs = registryDiffers(chosen, registry);

  const wallets = useQuery({
    queryKey: queryKeys.walletsList,
    queryFn: async () => (await walletCalls.list()) ?? [],
  });
  const status = useQuery({
    queryKey: queryKeys.signerStatus,
    queryFn: async () => ((await signerCalls.status()) ?? null) as KeystoreStatus | null,
  });

  const fail = (e: unknown) => toast.error(e instanceof CommandFailure ? messageText(e.error, t) : e instanceof Error ? e.message : String(e));

  const switchCluster = useSwitchCluster();
  const createWallet = useMutation({ mutationFn: (v: { name: string; cluster: string }) => walletCalls.create(v.name, v.cluster) });
  const activate = useMutation({ mutationFn: (id: string) => walletCalls.switch(id) });
  const unlock = useMutation({ mutationFn: (v: { passphrase: string; minutes: number }) => signerCalls.unlock(v.passphrase, v.minutes) });
  const newWalletFlight = useSingleFlight();
  const activateFlight = useSingleFlight();
  const unlockFlight = useSingleFlight();

  const onCluster = async (value: string) => {
    try {
      await switchCluster.mutateAsync(value);
      toast.success(t.settingsClusterUpdated);
      await configQ.refetch();
    } catch (e) {
      fail(e);
    }
  };
  const onNewWallet = () => newWalletFlight.run(async () => {
    const n = (wallets.data ?? []).length;
    try {
      const made = await createWallet.mutateAsync({ name: `Wallet ${n + 1}`, cluster: registry?.cluster || "devnet" });
      rememberLoadedWallet(made?.id);
      toast.success(t.settingsWalletCreated);
      await wallets.refetch();
    } catch (e) {
      fail(e);
    }
  });
  const onActivate = (w: WalletInfo) => activateFlight.run(async () => {
    try {
      await activate.mutateAsync(w.id);
      rememberLoadedWallet(w.id);
      toast.success(t.settingsWalletActivated);
      await wallets.refetch();
    } catch (e) {
      fail(e);
    }
  });
  const onLock = async () => {
    await signerCommands.lock();
    await qc.invalidateQueries({ queryKey: queryKeys.signerStatus });
    toast.success(t.settingsKeystoreLockedToast);
  };
  const onUnlock = () => unlockFlight.run(async () => {
    if (!state.passphrase) return;
    try {
      // The unlock lasts the kept auto-lock period: the unlock's time-out is where it takes effect.
      await unlock.mutateAsync({ passphrase: state.passphrase, minutes: readAutoLockMinutes() });
      toast.success(t.settingsKeystoreUnlockedToast);
      dispatch({ type: "unlocked" });
      await qc.invalidateQueries({ queryKey: queryKeys.signerStatus });
    } catch (e) {
      fail(e);
    }
  });
  const onUnlockKey = (e: KeyboardEvent) => {
    if (e.key === "Enter" && state.passphrase) {
      e.preventDefault();
      void onUnlock();
    }
  };

  const onAutoLockLeft = async () => {
    const minutes = parseAutoLock(state.autoLockText);
    const changed = minutes !== state.autoLock;
    const kept = saveAutoLockMinutes(minutes);
    dispatch({ type: "autoLockLeft", minutes, kept });
    if (!kept) {
      toast.error(t.settingsAutoLockNotSaved);
      return;
    }
    if (changed) {
      // The open session takes the new period from now, not only the next login.
      try {
        await signerCalls.setAutoLock(minutes);
      } catch (e) {
        fail(e);
        return;
      }
      await qc.invalidateQueries({ queryKey: queryKeys.userCurrent });
    }
    toast.success(t.settingsAutoLockUpdated);
  };

  return {
    state,
    dispatch,
    identity: identity.data ?? { name: "", version: "" },
    cluster: profileOf(shown.cluster),
    rpcUrl: shown.rpcUrl,
    programId: shown.programId,
    registry: differs ? registry : null,
    wallets: wallets.data ?? [],
    status: status.data,
    creatingWallet: newWalletFlight.running,
    activating: activateFlight.running,
    unlocking: unlockFlight.running,
    onCluster,
    onNewWallet,
    onActivate,
    onLock,
    onUnlock,
    onUnlockKey,
    onAutoLockLeft,
  };
}

export type SettingsPageModel = ReturnType<typeof useSettingsPage>;
