import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { userCalls, type CommandError } from "../commands";
import { messageText, thrownText, worded } from "../errors";
import { queryKeys } from "../queryClient";
import { toast } from "../toast";
import { readAutoLockMinutes } from "../autolock";
import { useTranslation } from "../../i18n";
import type { CreateUserRequest } from "../types";
import { hasActiveMember, readCurrentUser, readUserList } from "../../startup/gateReadings";

export function useUser() {
  const qc = useQueryClient();
  const { t } = useTranslation();
  const current = useQuery({
    queryKey: queryKeys.userCurrent,
    queryFn: readCurrentUser,
    refetchInterval: 15_000,
    staleTime: 10_000,
  });
  const activeMember = hasActiveMember(current.data);
  const list = useQuery({ queryKey: queryKeys.userList, queryFn: readUserList, enabled: activeMember });
  const invalidateUserAndSigner = async () => {
    await Promise.all([
      qc.invalidateQueries({ queryKey: ["user"] }),
      qc.invalidateQueries({ queryKey: ["signer"] }),
    ]);
  };
  const actionText = (e: CommandError) => messageText(e, t);

  const create = useMutation({
    mutationFn: (req: CreateUserRequest) => worded(userCalls.create(req), actionText),
    onSuccess: async (_data, req) => {
      toast.success(`User "${req.displayName}" creato`);
      await invalidateUserAndSigner();
    },
    onError: (e) => toast.error(thrownText(e, t.commonError)),
  });
  const switchUser = useMutation({
    // A login opens the signer for the period the settings keep.
    mutationFn: (req: { userId: string; passphrase: string }) =>
      worded(userCalls.switch({ ...req, timeoutMinutes: readAutoLockMinutes() }), actionText),
    onSuccess: async (data) => {
      toast.success(`Accesso come ${data?.activeUser?.displayName ?? "Utente"}`);
      await invalidateUserAndSigner();
    },
    onError: (e) => toast.error(thrownText(e, t.commonError)),
  });
  const del = useMutation({
    mutationFn: (req: { userId: string; passphrase: string }) => worded(userCalls.delete({ ...req, confirm: true }), actionText),
    onSuccess: async () => {
      toast.success("Utente eliminato");
      await qc.invalidateQueries({ queryKey: ["user"] });
    },
    onError: (e) => toast.error(thrownText(e, t.commonError)),
  });
  const logout = useMutation({
    mutationFn: () => worded(userCalls.logout(), actionText),
    onSuccess: invalidateUserAndSigner,
  });

  const listPending = activeMember && list.isPending;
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
