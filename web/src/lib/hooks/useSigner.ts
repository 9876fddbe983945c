import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { signerCalls, type CommandError } from "../commands";
import { userMessageText, worded } from "../errors";
import { queryKeys } from "../queryClient";
import { readAutoLockMinutes } from "../autolock";
import { useTranslation } from "../../i18n";
import type { SecurityProfile } from "../types";
import { readSignerStatus } from "../../startup/gateReadings";

export function useSigner() {
  const qc = useQueryClient();
  const { t } = useTranslation();
  const query = useQuery({
    queryKey: queryKeys.signerStatus,
    queryFn: readSignerStatus,
    refetchInterval: 30_000,
  });
  const actionText = (e: CommandError) => userMessageText(e, t);
  const invalidate = () => qc.invalidateQueries({ queryKey: queryKeys.signerStatus });

  const unlock = useMutation({
    mutationFn: (v: { passphrase: string; timeoutMinutes?: number }) =>
      worded(signerCalls.unlock(v.passphrase, v.timeoutMinutes ?? readAutoLockMinutes()), actionText),
    onSuccess: invalidate,
  });
  const init = useMutation({
    mutationFn: (v: { passphrase: string; securityProfile: SecurityProfile }) =>
      worded(signerCalls.init(v.passphrase, v.securityProfile), actionText),
    onSuccess: invalidate,
  });
  const generateSeed = useMutation({
    mutationFn: (wordCount: number = 12) => worded(signerCalls.generateSeed(wordCount), actionText),
  });
  const restoreFromSeed = useMutation({
    mutationFn: (v: { mnemonic: string; passphrase: string; securityProfile?: SecurityProfile }) =>
      worded(signerCalls.restoreFromSeed(v), actionText),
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
