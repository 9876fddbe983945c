import { describe, expect, it } from "vitest";
import { renderHook, waitFor } from "@testing-library/react";
import { Providers } from "../../components/AppRoot";
import { CommandFailure } from "../commands";
import { FakeBackend } from "../../../tests/fakeBackend";
import { reply } from "../../../tests/replies";
import { useLocalAgent } from "./useLocalAgent";

const stored = { pubkey: "Ag1", name: "Agente", description: "", owner: "Ow1", protocols: [], pricing: [], x402Endpoint: null } as never;
const rpcDown = { code: "E_RPC", message: "timeout", userMessage: "errors.rpc.generic", recoverable: true };

describe("useLocalAgent", () => {
  it.each([
    ["the stored record", () => reply("agent_get", stored), { data: stored }],
    ["null for an agent this application does not keep", () => Promise.reject({ code: "E_NOT_FOUND", message: "Agent Ag1 non trovato in locale", userMessage: "errors.notFound", recoverable: false }), { data: null }],
    ["any other failure as its command error", () => Promise.reject(rpcDown), { error: rpcDown }],
  ] as [string, () => unknown, { data?: unknown; error?: unknown }][])("gives %s", async (_name, answer, expected) => {
    const be = new FakeBackend().install();
    be.overrides.set("agent_get", answer);
    const { result } = renderHook(() => useLocalAgent("Ag1"), { wrapper: Providers });
    await waitFor(() => expect(result.current.isPending).toBe(false), { timeout: 5_000 });
    expect(be.callsOf("agent_get")[0].args).toEqual({ input: { pubkey: "Ag1" } });
    if ("data" in expected) expect(result.current.data).toEqual(expected.data);
    else expect((result.current.error as CommandFailure).error).toEqual(expected.error);
  });
});
