// Outside services the pages reach by themselves. Settings of this build.
export const PRICE_JUPITER_BASE = "https://price.jup.ag";
export const PRICE_COINGECKO_BASE = "https://api.coingecko.com";
export const SOLSCAN_BASE = "https://solscan.io";
export const EXPLORER_BASE = "https://explorer.solana.com";
export const DEVNET_FAUCET_URL = "https://faucet.solana.com";

export const WRAPPED_SOL_MINT = "So11111111111111111111111111111111111111112";
export const USDC_MINT = "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v";
