/** SOL for the top bar: 0 -> "0.00"; below 0.01 four decimals; below 1 three; else two. */
export function formatSol(sol: number): string {
  if (!Number.isFinite(sol) || sol === 0) return "0.00";
  const abs = Math.abs(sol);
  if (abs < 0.01) return sol.toFixed(4);
  if (abs < 1) return sol.toFixed(3);
  return sol.toFixed(2);
}

export function formatUsdc(formatted: number): string {
  if (!Number.isFinite(formatted) || formatted === 0) return "0.00";
  return formatted.toFixed(2);
}

/** The US-dollar value of the SOL chip: the shown SOL text read back, times the price. */
export function usdValue(solText: string, price: number): string {
  return (Number(solText) * price).toFixed(2);
}

/** first n, "...", last m (no shortening when the text is not longer than n + m). */
export function shorten(text: string, head: number, tail: number, sep = "..."): string {
  if (text.length <= head + tail) return text;
  return `${text.slice(0, head)}${sep}${text.slice(text.length - tail)}`;
}

/** The wallet page's short address: up to 12 characters unchanged, else 6 + "…" + 6. */
export function walletPageShort(address: string): string {
  return address.length <= 12 ? address : `${address.slice(0, 6)}…${address.slice(-6)}`;
}

/** The avatar colour pair of an agent, from a 32-bit style hash of its name. */
export function avatarPairIndex(name: string): number {
  let h = 0;
  for (let i = 0; i < name.length; i++) {
    const s = (h | 0) << 5;
    h = name.charCodeAt(i) + (s - h);
  }
  return Math.abs(h) % 5;
}

export function formatItalianSol(sol: number): string {
  return sol.toLocaleString("it-IT", { maximumFractionDigits: 9 });
}

export function formatItalianInteger(n: number): string {
  return n.toLocaleString("it-IT", { maximumFractionDigits: 0 });
}
