// Outside services the pages reach by themselves. Settings of this build.
export const PRICE_JUPITER_BASE = "https://price.jup.ag";
export const PRICE_COINGECKO_BASE = "https://api.coingecko.com";
export const SOLSCAN_BASE = "https://solscan.io";
export const EXPLORER_BASE = "https://explorer.solana.com";
export const DEVNET_FAUCET_URL = "https://faucet.solana.com";

// A run on a closed network (the end-to-end tests) turns the price reads off with this
// web-storage key set to "off": there is no price service to ask there.
export const PRICE_READS_STORAGE_KEY = "quorvel-price-reads";

export function priceReadsOn(): boolean {
  try {
    return localStorage.getItem(PRICE_READS_STORAGE_KEY) !== "off";
  } catch {
    return true;
  }
}

export const WRAPPED_SOL_MINT = "So11111111111111111111111111111111111111112";
export const USDC_MINT = "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v";
