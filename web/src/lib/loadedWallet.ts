import type { WalletInfo } from "./types";

const LOADED_WALLET_KEY = "quorvel-loaded-wallet-id";

/** Notes the list entry that was just loaded (created, imported or switched to) in this start. */
export function rememberLoadedWallet(id: string | null | undefined) {
  if (!id) return;
  try {
    window.sessionStorage.setItem(LOADED_WALLET_KEY, id);
  } catch {
    // Without session storage the first loaded entry stands.
  }
}

/**
 * The one entry to show as active. The back end marks every entry whose key file holds the
 * loaded key, so two entries of one file are both "loaded": the one loaded last is the active one.
 */
export function activeWalletId(wallets: WalletInfo[]): string | null {
  const loaded = wallets.filter((w) => w.isLoaded);
  if (loaded.length <= 1) return loaded[0]?.id ?? null;
  let remembered: string | null = null;
  try {
    remembered = window.sessionStorage.getItem(LOADED_WALLET_KEY);
  } catch {
    remembered = null;
  }
  return (loaded.find((w) => w.id === remembered) ?? loaded[0]).id;
}
