import { useQuery } from "@tanstack/react-query";
import { walletCalls } from "../commands";
import { queryKeys } from "../queryClient";

const ZERO_SOL = { lamports: 0, sol: 0 };

export function useBalance(pubkey: string | null, connected: boolean) {
  return useQuery({
    queryKey: queryKeys.walletBalanceOf(pubkey),
    queryFn: async () => {
      if (!pubkey) return ZERO_SOL;
      const v = await walletCalls.balance(pubkey);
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
