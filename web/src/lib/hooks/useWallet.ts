import { useSigner } from "./useSigner";
import { useUser } from "./useUser";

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
