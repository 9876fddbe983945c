import { describe, expect, it, vi } from "vitest";
import { fetchSolPrice } from "./useSolPrice";
import { PRICE_READS_STORAGE_KEY } from "../endpoints";

describe("price services", () => {
  type Reply = () => Promise<Response>;
  const ok = (body: unknown): Reply => () => Promise.resolve({ ok: true, status: 200, json: async () => body } as Response);
  const status = (code: number): Reply => () => Promise.resolve({ ok: false, status: code, json: async () => ({}) } as Response);
  const refused: Reply = () => Promise.reject(new TypeError("refused"));
  it.each([
    ["the first service", [ok({ data: { outAmount: "142000000" } })], 142],
    ["the second when the first fails", [status(503), ok({ solana: { usd: 99.5 } })], 99.5],
    ["the second when the first has no amount", [ok({ data: {} }), ok({ solana: { usd: 7 } })], 7],
    ["none when both are unreachable", [refused, refused], null],
  ] as [string, Reply[], number | null][])("gives the price of %s", async (_name, replies, price) => {
    const queue = [...replies];
    const f = vi.fn((_url: string) => (queue.shift() as Reply)());
    expect(await fetchSolPrice(f as unknown as typeof fetch)).toBe(price);
    expect(f.mock.calls[0][0]).toContain("/v4/price?input_id=So11111111111111111111111111111111111111112&output_id=EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v&amount=1000000");
  });

  it("asks neither service while the price reads are off", async () => {
    const f = vi.fn();
    localStorage.setItem(PRICE_READS_STORAGE_KEY, "off");
    try {
      expect(await fetchSolPrice(f as unknown as typeof fetch)).toBeNull();
    } finally {
      localStorage.removeItem(PRICE_READS_STORAGE_KEY);
    }
    expect(f).not.toHaveBeenCalled();
  });
});
