import { useQuery } from "@tanstack/react-query";
import { CommandFailure, walletCalls } from "../commands";
import { queryKeys } from "../queryClient";

const ZERO_USDC = { amount: 0, decimals: 6, formatted: 0 };

// Set once the back end has said it has no USDC balance command: the chips then stay at zero
// without asking again every ten seconds.
let usdcCommandMissing = false;

/** A failure of a command that the back end of this version does not have. */
export function isMissingCommandFailure(e: unknown): boolean {
  return e instanceof CommandFailure && e.error.code === "E_INTERNAL" && /not found/i.test(e.error.message);
}

export function useUsdcBalance(pubkey: string | null, connected: boolean) {
  return useQuery({
    queryKey: queryKeys.usdcBalanceOf(pubkey),
    queryFn: async () => {
      if (!pubkey) return ZERO_USDC;
      try {
        return (await walletCalls.usdcBalance(pubkey)) ?? ZERO_USDC;
      } catch (e) {
        if (isMissingCommandFailure(e)) usdcCommandMissing = true;
        throw e;
      }
    },
    enabled: connected && !!pubkey && !usdcCommandMissing,
    initialData: ZERO_USDC,
    initialDataUpdatedAt: 0,
    refetchInterval: () => (usdcCommandMissing ? false : 10_000),
    staleTime: 5_000,
    retry: (count, e) => !isMissingCommandFailure(e) && count < 1,
  });
}
