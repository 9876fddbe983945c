import { useQuery } from "@tanstack/react-query";
import { walletCalls } from "../commands";
import { userMessageText, worded } from "../errors";
import { queryKeys } from "../queryClient";
import { useTranslation } from "../../i18n";

export function useWalletsList() {
  const { t } = useTranslation();
  return useQuery({
    queryKey: queryKeys.walletsList,
    queryFn: async () => (await worded(walletCalls.list(), (e) => userMessageText(e, t))) ?? [],
    staleTime: 30_000,
    refetchOnWindowFocus: false,
  });
}
