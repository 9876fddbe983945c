import { useQuery } from "@tanstack/react-query";
import { queryKeys } from "../queryClient";
import { PRICE_COINGECKO_BASE, PRICE_JUPITER_BASE, priceReadsOn, USDC_MINT, WRAPPED_SOL_MINT } from "../endpoints";

const PRICE_TIMEOUT_MS = 5_000;

async function getJson(url: string, fetchImpl: typeof fetch): Promise<{ ok: boolean; status: number; json: () => Promise<unknown> }> {
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(), PRICE_TIMEOUT_MS);
  try {
    const res = await fetchImpl(url, { method: "GET", headers: { Accept: "application/json" }, signal: ctl.signal });
    return res;
  } finally {
    clearTimeout(timer);
  }
}

/**
 * SOL in US dollars: the first price service, then the second; null when neither answers.
 * A made-up price would show a dollar value that is simply wrong, so none is invented.
 */
export async function fetchSolPrice(fetchImpl: typeof fetch = fetch): Promise<number | null> {
  if (!priceReadsOn()) return null;
  try {
    const url = `${PRICE_JUPITER_BASE}/v4/price?input_id=${WRAPPED_SOL_MINT}&output_id=${USDC_MINT}&amount=1000000`;
    const res = await getJson(url, fetchImpl);
    if (!res.ok) throw new Error(`Jupiter API error: ${res.status}`);
    const body = (await res.json()) as { data?: { outAmount?: unknown } } | null;
    const out = body?.data?.outAmount;
    if (out !== undefined && out !== null && Number.isFinite(Number(out))) return Number(out) / 1_000_000;
  } catch (e) {
    console.warn("[useSolPrice] Jupiter API failed, falling back to CoinGecko:", e);
  }
  try {
    const url = `${PRICE_COINGECKO_BASE}/api/v3/simple/price?ids=solana&vs_currencies=usd`;
    const res = await getJson(url, fetchImpl);
    if (!res.ok) throw new Error(`CoinGecko API error: ${res.status}`);
    const body = (await res.json()) as { solana?: { usd?: unknown } } | null;
    const usd = body?.solana?.usd;
    if (typeof usd === "number" && Number.isFinite(usd)) return usd;
  } catch (e) {
    console.error("[useSolPrice] CoinGecko API failed:", e);
  }
  console.warn("[useSolPrice] No price service reachable; no price shown");
  return null;
}

export function useSolPrice() {
  const q = useQuery({
    queryKey: queryKeys.solPrice,
    queryFn: async () => ({ price: await fetchSolPrice() }),
    refetchInterval: 30_000,
    staleTime: 15_000,
    retry: 2,
    retryDelay: (attempt) => Math.min(1000 * 2 ** attempt, 5000),
  });
  return q.data?.price ?? null;
}
