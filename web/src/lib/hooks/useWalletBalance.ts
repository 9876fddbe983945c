import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { walletCalls, type CommandError } from "../commands";
import { userMessageText, worded } from "../errors";
import { queryKeys } from "../queryClient";
import { rememberLoadedWallet } from "../loadedWallet";
import { useTranslation } from "../../i18n";

/**
 * The balance of the loaded wallet. Given the loaded wallet's address, it asks for that address
 * (the same account, named explicitly); without one it asks for "the loaded wallet".
 */
export function useWalletBalance(enabled = true, pubkey?: string | null) {
  const qc = useQueryClient();
  const { t } = useTranslation();
  const text = (e: CommandError) => userMessageText(e, t);
  const balance = useQuery({
    queryKey: pubkey ? [...queryKeys.walletBalance, "loaded", pubkey] : queryKeys.walletBalance,
    queryFn: async () => (await worded(walletCalls.balance(pubkey ?? undefined), text)) ?? null,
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
  const switchW = useMutation({
    mutationFn: (walletId: string) => worded(walletCalls.switch(walletId), text),
    onSuccess: (_pubkey, walletId) => {
      rememberLoadedWallet(walletId);
      return invalidate();
    },
  });
  const create = useMutation({
    mutationFn: (v: { name: string; cluster: string }) => worded(walletCalls.create(v.name, v.cluster), text),
    onSuccess: (w) => {
      rememberLoadedWallet(w?.id);
      return invalidate();
    },
  });
  const imp = useMutation({
    mutationFn: (v: { name: string; path: string; cluster: string }) => worded(walletCalls.import(v.name, v.path, v.cluster), text),
    onSuccess: (w) => {
      rememberLoadedWallet(w?.id);
      return invalidate();
    },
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
