import { describe, expect, it } from "vitest";
import { renderHook, screen, waitFor } from "@testing-library/react";
import { Providers } from "../../components/AppRoot";
import { CommandFailure } from "../commands";
import { FakeBackend } from "../../../tests/fakeBackend";
import { reply } from "../../../tests/replies";
import { useUser } from "./useUser";

const refusal = (message: string) => ({ code: "E_SIGNER", message, userMessage: "errors.signer.noKeypair", recoverable: false });

describe("useUser's account deletion", () => {
  it("sends the confirmation with the request and says the user is gone", async () => {
    const be = new FakeBackend().install();
    be.overrides.set("user_delete", () => reply("user_delete", true));
    const { result } = renderHook(() => useUser(), { wrapper: Providers });
    expect(await result.current.deleteUser({ userId: "usr_1", passphrase: "pw" })).toBe(true);
    expect(be.callsOf("user_delete")[0].args).toEqual({ request: { userId: "usr_1", passphrase: "pw", confirm: true } });
    expect(await screen.findByText("Utente eliminato")).toBeTruthy();
  });

  // The technical message first; the translated user message when there is none.
  it.each([
    ["its message", refusal("Passphrase invalida"), "Passphrase invalida"],
    ["its translated user message without a message", refusal(""), "Errore del signer"],
  ])("fails with the command error, reading as %s", async (_name, error, text) => {
    const be = new FakeBackend().install();
    be.overrides.set("user_delete", () => Promise.reject(error));
    const { result } = renderHook(() => useUser(), { wrapper: Providers });
    const failure = await result.current.deleteUser({ userId: "usr_1", passphrase: "pw" }).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(CommandFailure);
    expect((failure as CommandFailure).error).toEqual(error);
    expect((failure as CommandFailure).message).toBe(text);
    expect(await screen.findByText(text)).toBeTruthy();
  });
});

describe("useUser's logout", () => {
  it("reads the signer and the user again after a logout, and fails with the command error", async () => {
    const be = new FakeBackend().install();
    be.users.push({ id: "usr_1", displayName: "Ada", passphrase: "pw" });
    be.activeUserId = "usr_1";
    be.signer = "unlocked";
    const { result } = renderHook(() => useUser(), { wrapper: Providers });
    await waitFor(() => expect(result.current.isAuthenticated).toBe(true));
    expect(await result.current.logout()).toBe(true);
    await waitFor(() => expect(result.current.isAuthenticated).toBe(false));

    be.overrides.set("user_logout", () => Promise.reject(refusal("Keystore occupato")));
    await expect(result.current.logout()).rejects.toMatchObject({ message: "Keystore occupato", error: refusal("Keystore occupato") });
  });
});
