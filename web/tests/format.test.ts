import { describe, expect, it } from "vitest";
import { avatarPairIndex, formatSol, formatUsdc, shorten, usdValue, walletPageShort } from "../src/lib/format";
import { clampChatWidth, isActive, routeOfPath } from "../src/shell/nav";
import { shownCluster, shownProfile } from "../src/lib/cluster";

describe("SOL and USDC amounts", () => {
  it.each([
    [0, "0.00"],
    [0.005, "0.0050"],
    [0.5, "0.500"],
    [12.3456, "12.35"],
    [1, "1.00"],
  ])("%s SOL shows %s", (sol, text) => expect(formatSol(sol)).toBe(text));

  it.each([
    [0, "0.00"],
    [3.14159, "3.14"],
  ])("%s USDC shows %s", (v, text) => expect(formatUsdc(v)).toBe(text));

  it("values the shown SOL text at the price", () => {
    expect(usdValue(formatSol(0.005), 142.5)).toBe("0.71");
    expect(usdValue(formatSol(12.3456), 100)).toBe("1235.00");
  });
});

describe("addresses", () => {
  const addr = "7xKp8mN4RqYgZwF3aBcDeFgHiJkLmNoPqRsTuVwXyZ12";
  it("shortens as first n, '...', last m", () => {
    expect(shorten(addr, 4, 4)).toBe("7xKp...yZ12");
    expect(shorten(addr, 6, 6)).toBe("7xKp8m...XyZ12".replace("XyZ12", "wXyZ12"));
    expect(shorten("short", 4, 4)).toBe("short");
  });
  it.each([
    ["abcdefghijkl", "abcdefghijkl"],
    [addr, "7xKp8m…wXyZ12"],
  ])("the wallet page shows %s as %s", (a, s) => expect(walletPageShort(a)).toBe(s));
});

describe("agent avatar colour", () => {
  it.each([
    ["abc", 4],
    ["Alpha", 1],
    ["", 0],
  ])("%j picks pair %i", (name, pair) => expect(avatarPairIndex(name)).toBe(pair));

  // Long names: only the shift wraps to 32 bits, the sum stays a double. Without the wrap these
  // give pairs 3 and 2, with a wrap at every step 2 and 0.
  it.each([
    ["A very long agent name that overflows thirty-two bits many times", 0],
    ["Quorvel Research Agent", 1],
  ])("wraps the shift like 32-bit arithmetic: %j picks pair %i", (name, pair) => expect(avatarPairIndex(name)).toBe(pair));
});

describe("navigation", () => {
  it.each([
    ["/agents/new", "/agents", true],
    ["/agents/view", "/agents", true],
    ["/dashboard", "/dashboard", true],
    ["/dashboard/x", "/dashboard", false],
    ["/wallet", "/settings", false],
  ])("path %s marks %s: %s", (path, href, active) => expect(isActive(path, href)).toBe(active));

  it.each([
    ["/wallet.html", "/wallet"],
    ["/agents/view.html", "/agents/view"],
    ["/agents/", "/agents"],
    ["/index.html", "/"],
    ["/", "/"],
  ])("location %s is route %s", (p, r) => expect(routeOfPath(p)).toBe(r));

  it.each([
    [320, 1000, 200, 600],
    [320, 1000, 1900, 280],
    [320, 1000, 900, 420],
  ])("dragging from width %i at x %i to x %i gives %i", (w, x0, x, out) => expect(clampChatWidth(w, x0, x)).toBe(out));
});

describe("configuration record", () => {
  it("shows get_config's reply in its own cluster's profile", () => {
    const reply = { rpcUrl: "http://127.0.0.1:9/", programId: "Prog", cluster: "localnet" };
    expect(shownCluster(null, reply)).toBe("localnet");
    expect(shownProfile(null, reply)).toEqual({ cluster: "localnet", rpcUrl: "http://127.0.0.1:9/", programId: "Prog" });
    // Another profile chosen without an endpoint of its own is not given the registry's.
    expect(shownProfile({ cluster: "devnet", rpcUrl: "", programId: "" }, reply)).toEqual({ cluster: "devnet", rpcUrl: "", programId: "" });
  });
  it("maps mainnet-beta to the mainnet profile", () => {
    const reply = { rpcUrl: "https://m", programId: "", cluster: "mainnet-beta" };
    expect(shownProfile({ cluster: "mainnet", rpcUrl: "", programId: "" }, reply).rpcUrl).toBe("https://m");
  });
  it("shows devnet and nothing it does not know without a reply", () => {
    expect(shownCluster(null, null)).toBe("devnet");
    expect(shownProfile(null, undefined)).toEqual({ cluster: "devnet", rpcUrl: "", programId: "" });
    expect(shownProfile({ cluster: "localnet", rpcUrl: "http://l", programId: "P" }, null)).toEqual({ cluster: "localnet", rpcUrl: "http://l", programId: "P" });
  });
});
