import { describe, expect, it } from "vitest";
import type { ReactNode } from "react";
import { renderHook, waitFor } from "@testing-library/react";
import { Providers } from "../components/AppRoot";
import { FakeBackend } from "../../tests/fakeBackend";
import { reply } from "../../tests/replies";
import { startGateReadings } from "./gateReadings";
import type { CurrentUserResponse } from "../lib/types";
import { createQueryClient, primeGateReadings } from "../lib/queryClient";
import { useSigner, useUser } from "../lib/hooks";

function gate() {
  return { user: useUser(), signer: useSigner() };
}

async function primed() {
  const client = createQueryClient();
  await primeGateReadings(client, startGateReadings());
  const wrapper = ({ children }: { children: ReactNode }) => <Providers client={client}>{children}</Providers>;
  return renderHook(gate, { wrapper });
}

describe("the gate's early readings", () => {
  it("are what the gate's hooks show at once, each sent once", async () => {
    const be = new FakeBackend().install();
    be.users.push({ id: "usr_1", displayName: "Ada", passphrase: "pw" });
    be.activeUserId = "usr_1";
    be.signer = "locked";
    const { result } = await primed();
    // The first render already has them: nothing is loading.
    expect(result.current.user.isLoading).toBe(false);
    expect(result.current.user.users.map((u) => u.displayName)).toEqual(["Ada"]);
    expect(result.current.signer.status).toBe("locked");
    expect(["user_current", "signer_status", "user_list"].map((c) => be.callsOf(c).length)).toEqual([1, 1, 1]);
  });

  it("skip the user list when the current-user reading names no active member", async () => {
    const be = new FakeBackend().install();
    const noMember = { isAuthenticated: false, sessionExpiresAt: null } as unknown as CurrentUserResponse;
    be.overrides.set("user_current", () => reply("user_current", noMember));
    const { result } = await primed();
    expect(result.current.user.hasUsers).toBe(false);
    expect(be.callsOf("user_list")).toEqual([]);
  });

  it("leave a failed reading to its hook, which reads again", async () => {
    const be = new FakeBackend().install();
    be.signer = "locked";
    let failures = 1;
    be.overrides.set("signer_status", () => {
      if (failures-- > 0) return Promise.reject({ code: "E_INTERNAL", message: "busy", userMessage: "errors.internal", recoverable: true });
      be.overrides.delete("signer_status");
      return be.invoke("signer_status", {});
    });
    const { result } = await primed();
    await waitFor(() => expect(result.current.signer.status).toBe("locked"));
    expect(be.callsOf("signer_status").length).toBeGreaterThanOrEqual(2);
  });
});
