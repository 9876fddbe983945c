import { describe, expect, it } from "vitest";
import { buildCreateRequest, countWords, displayNameValid, passphraseStepValid, restoreRefusal, securityRefusal } from "../src/gate/validation";
import { decideGate } from "../src/gate/WalletGuard";
import { initialSetup, setupReducer, type SetupAction, type SetupState } from "../src/gate/setup/machine";
import { initialWalletSetup, walletSetupReducer, type WalletSetupState } from "../src/gate/walletSetup/machine";
import { connectionReducer, initialConnection } from "../src/chat/useAgentConnection";
import { parseAutoLock } from "../src/lib/autolock";

describe("account wizard steps", () => {
  const at = (step: number, more: Partial<SetupState> = {}): SetupState => ({ ...initialSetup("generate"), step, ...more });
  const good = { displayName: "Ada", passphrase: "Secret1!pass", confirm: "Secret1!pass" };
  it.each<[string, SetupState, SetupAction, number]>([
    ["next waits for a name", at(0, { displayName: " a " }), { type: "next" }, 0],
    ["next with a name", at(0, good), { type: "next" }, 1],
    ["next waits for an equal confirmation", at(2, { ...good, confirm: "Secret1!pasS" }), { type: "next" }, 2],
    ["next with a good passphrase", at(2, good), { type: "next" }, 3],
    ["next never passes the backup", at(5, good), { type: "next" }, 5],
    ["back from the first step stays", at(0), { type: "back" }, 0],
    ["a failed creation stays on the confirm step", at(4, good), { type: "createFailed", error: "x" }, 4],
  ])("%s", (_, state, action, step) => expect(setupReducer(state, action).step).toBe(step));

  it("keeps a creation's failure until the next attempt or a step back", () => {
    const failed = setupReducer(at(4, good), { type: "createFailed", error: "Keyring init: no answer" });
    expect(failed.createError).toBe("Keyring init: no answer");
    expect(setupReducer(failed, { type: "createStarted" }).createError).toBeNull();
    expect(setupReducer(failed, { type: "back" })).toMatchObject({ step: 3, createError: null });
  });

  it("forgets the passphrase once the account is made, and starts afresh on reset", () => {
    const made = setupReducer(at(4, { ...good, showPass: true }), { type: "created", seedPhrase: "abandon ability" });
    expect([made.step, made.passphrase, made.confirm, made.returnedSeed]).toEqual([5, "", "", "abandon ability"]);
    expect(setupReducer(made, { type: "reset", seedMode: "restore" })).toEqual(initialSetup("restore"));
  });
});

describe("keystore wizard steps", () => {
  const at = (more: Partial<WalletSetupState>): WalletSetupState => ({ ...initialWalletSetup, ...more });
  const typed = { passphrase: "Secret1!pass", confirm: "Secret1!pass", words: ["abandon", "ability"], restoreText: "abandon ability" };

  it("lets its secrets go once the keystore is made or the wizard is left, and keeps the choices", () => {
    const made = walletSetupReducer(at({ step: "seed_backup", profile: "strong", ...typed }), { type: "made" });
    expect(made).toMatchObject({ step: "fund", profile: "strong", passphrase: "", confirm: "", words: [], restoreText: "" });
    const left = walletSetupReducer(at({ step: "security", wordCount: 24, ...typed }), { type: "left" });
    expect(left).toMatchObject({ step: "choose", wordCount: 24, passphrase: "", words: [] });
  });

  it("stays where it is while a keystore is being made", () => {
    const busy = at({ step: "seed_backup", busy: true, ...typed });
    expect(walletSetupReducer(busy, { type: "left" })).toBe(busy);
    expect(walletSetupReducer(busy, { type: "back" })).toBe(busy);
    expect(walletSetupReducer({ ...busy, busy: false }, { type: "back" }).step).toBe("seed_generate");
    expect(walletSetupReducer(at({ step: "fund" }), { type: "back" }).step).toBe("fund");
  });
});

describe("agent connection", () => {
  it("offers the connection dialog only when no dialog is open", () => {
    expect(connectionReducer(initialConnection, { type: "offered" }).dialog).toBe("connect");
    const acp = connectionReducer(initialConnection, { type: "acpOpened" });
    expect(connectionReducer(acp, { type: "offered" }).dialog).toBe("acp");
    expect(connectionReducer(acp, { type: "acpBack" }).dialog).toBe("connect");
  });
});

describe("account wizard checks", () => {
  it.each([
    [" a ", false],
    [" ab ", true],
    ["", false],
  ])("display name %j valid: %s", (n, v) => expect(displayNameValid(n)).toBe(v));

  it.each([
    ["Abcdefg1", "Abcdefg1", false],
    ["Abcdefg1 ", "Abcdefg1 ", false],
    ["Abcdefg1!", "Abcdefg1!", true],
    ["Abcdefg1!", "Abcdefg1?", false],
    ["abcdefg1!", "abcdefg1!", false],
    ["Abcdefgh!", "Abcdefgh!", false],
    ["Ab1!", "Ab1!", false],
  ])("passphrase %j confirmed by %j is valid: %s", (p, c, v) => expect(passphraseStepValid(p, c)).toBe(v));

  it.each([
    ["", 0],
    ["  one  two\tthree\n four ", 4],
  ])("%j has %i words", (t, n) => expect(countWords(t)).toBe(n));

  it("sends the trimmed name, the seed only when restoring, the profile only when not standard", () => {
    const base = { displayName: " ab ", passphrase: "P", seedText: " w1 w2 ", securityProfile: "standard" as const };
    expect(buildCreateRequest({ ...base, seedMode: "generate" })).toEqual({ displayName: "ab", passphrase: "P" });
    expect(buildCreateRequest({ ...base, seedMode: "restore" })).toEqual({ displayName: "ab", passphrase: "P", seedPhrase: "w1 w2" });
    expect(buildCreateRequest({ ...base, seedMode: "restore", seedText: "  ", securityProfile: "strong" })).toEqual({ displayName: "ab", passphrase: "P", securityProfile: "strong" });
  });
});

describe("keystore wizard checks", () => {
  it.each([
    ["", "12345678", "commonError"],
    ["words", "1234567", "walletMin8Chars"],
    ["words", "12345678", null],
  ])("restore of %j with %j: %s", (s, p, r) => expect(restoreRefusal(s, p)).toBe(r));
  it.each([
    ["1234567", "1234567", "walletMin8Chars"],
    ["12345678", "12345679", "walletPassphrasesDontMatch"],
    ["12345678", "12345678", null],
  ])("create with %j / %j: %s", (p, c, r) => expect(securityRefusal(p, c)).toBe(r));
});

describe("gate", () => {
  const base = { userLoading: false, signerLoading: false, hasUsers: true, signerStatus: "unlocked" };
  it.each([
    [{ ...base, userLoading: true }, "loading"],
    [{ ...base, signerLoading: true }, "loading"],
    [{ ...base, hasUsers: false, signerStatus: "uninitialized" }, "account"],
    [{ ...base, signerStatus: "uninitialized" }, "login"],
    [{ ...base, signerStatus: "locked" }, "login"],
    [{ ...base, signerStatus: "unknown" }, "app"],
    [base, "app"],
  ])("%j shows %s", (inputs, screen) => expect(decideGate(inputs)).toBe(screen));
});

describe("settings auto-lock field", () => {
  // Read when the field is left: a blank, non-numeric or 0 entry stands for 15 minutes.
  it.each([
    ["45", 45],
    [" 45 ", 45],
    ["1", 1],
    ["10080", 10080],
    ["10081", 10080],
    ["4.5", 4],
    ["0", 15],
    ["", 15],
    ["   ", 15],
    ["abc", 15],
    ["-5", 15],
    ["1e400", 15],
  ])("%j gives %s", (text, n) => expect(parseAutoLock(text)).toBe(n));
});
