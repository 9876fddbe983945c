import { describe, expect, it } from "vitest";
import { renderHook, waitFor } from "@testing-library/react";
import { Providers } from "../../components/AppRoot";
import { CommandFailure } from "../commands";
import { FakeBackend } from "../../../tests/fakeBackend";
import { useAgentsList } from "./useAgentsList";

describe("useAgentsList", () => {
  it("fails, after its one retry, with the command error reading as the translated user message and the message", async () => {
    const be = new FakeBackend().install();
    const error = { code: "E_RPC", message: "connessione rifiutata", userMessage: "errors.rpc.generic", recoverable: true };
    be.overrides.set("agent_list", () => Promise.reject(error));
    const { result } = renderHook(() => useAgentsList(), { wrapper: Providers });
    await waitFor(() => expect(result.current.isError).toBe(true), { timeout: 5_000 });
    expect(be.callsOf("agent_list")).toHaveLength(2);
    expect(result.current.error).toBeInstanceOf(CommandFailure);
    expect((result.current.error as CommandFailure).error).toEqual(error);
    expect(result.current.error?.message).toBe("Errore di rete RPC: connessione rifiutata");
  });
});
