import { describe, expect, it } from "vitest";
import { renderHook, waitFor } from "@testing-library/react";
import { Providers } from "../../components/AppRoot";
import { FakeBackend } from "../../../tests/fakeBackend";
import { useWalletsList } from "./useWalletsList";

describe("useWalletsList", () => {
  it("gives the list, and a failure reading as the user message the back end chose", async () => {
    const be = new FakeBackend().install();
    be.wallets.push({ id: "wallet_1", name: "Dev", pubkey: "Pk1", cluster: "devnet", isDefault: true, isLoaded: true });
    const { result, unmount } = renderHook(() => useWalletsList(), { wrapper: Providers });
    await waitFor(() => expect(result.current.data?.map((w) => w.id)).toEqual(["wallet_1"]));
    unmount();

    // A user message that is no dictionary key is shown as it is.
    be.overrides.set("list_wallets", () => Promise.reject({ code: "E_CONFIG", message: "config.toml illeggibile", userMessage: "Configurazione non leggibile", recoverable: true }));
    const failing = renderHook(() => useWalletsList(), { wrapper: Providers });
    await waitFor(() => expect(failing.result.current.isError).toBe(true), { timeout: 5_000 });
    expect(failing.result.current.error?.message).toBe("Configurazione non leggibile");
  });
});
