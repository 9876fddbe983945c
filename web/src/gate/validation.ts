import type { CreateUserRequest, SecurityProfile } from "../lib/types";

export function displayNameValid(name: string): boolean {
  return name.trim().length >= 2;
}

interface PassphraseChecks {
  length: boolean;
  upper: boolean;
  number: boolean;
  symbol: boolean;
}

export function passphraseChecks(p: string): PassphraseChecks {
  return {
    length: p.length >= 8,
    upper: /[A-Z]/.test(p),
    number: /[0-9]/.test(p),
    // A blank is no symbol.
    symbol: /[^A-Za-z0-9\s]/.test(p),
  };
}

export function passphraseStepValid(p: string, confirm: string): boolean {
  const c = passphraseChecks(p);
  return c.length && c.upper && c.number && c.symbol && confirm === p;
}

export function countWords(text: string): number {
  const t = text.trim();
  return t ? t.split(/\s+/).length : 0;
}

interface AccountDraft {
  displayName: string;
  passphrase: string;
  seedMode: "generate" | "restore";
  seedText: string;
  securityProfile: SecurityProfile;
}

export function buildCreateRequest(d: AccountDraft): CreateUserRequest {
  const req: CreateUserRequest = { displayName: d.displayName.trim(), passphrase: d.passphrase };
  const seed = d.seedText.trim();
  if (d.seedMode === "restore" && seed) req.seedPhrase = seed;
  if (d.securityProfile !== "standard") req.securityProfile = d.securityProfile;
  return req;
}

/** The keystore wizard's restore path: returns the dictionary key of the refusal, or null. */
export function restoreRefusal(seedText: string, passphrase: string): "commonError" | "walletMin8Chars" | null {
  if (!seedText.trim()) return "commonError";
  if (passphrase.length < 8) return "walletMin8Chars";
  return null;
}

/** The keystore wizard's create path, security step. */
export function securityRefusal(passphrase: string, confirm: string): "walletMin8Chars" | "walletPassphrasesDontMatch" | null {
  if (passphrase.length < 8) return "walletMin8Chars";
  if (confirm !== passphrase) return "walletPassphrasesDontMatch";
  return null;
}
