import { describe, expect, it } from "vitest";
import {
  agentCommands,
  call,
  chatCommands,
  CommandFailure,
  configCommands,
  importWithPicker,
  invokeCommand,
  invokeUnlisted,
  signerCommands,
  streamChatMessage,
  userCommands,
  walletSyscalls,
} from "../src/lib/commands";
import type { InputOf } from "../src/lib/commands";

function recordingBridge(reply: (cmd: string, args: Record<string, unknown>) => unknown) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const events: string[] = [];
  window.__DRAVIK__ = {
    invoke: async (cmd, args = {}) => {
      calls.push({ cmd, args });
      events.push(`invoke:${cmd}`);
      return reply(cmd, args);
    },
    listen: async (event) => {
      events.push(`listen:${event}`);
      return () => events.push(`unlisten:${event}`);
    },
  };
  return { calls, events };
}

describe("service functions send the argument keys their commands read", () => {
  const cases: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
    ["generateSeed default", () => signerCommands.generateSeed(), "signer_generate_seed", { input: { wordCount: 12 } }],
    ["generateSeed 24", () => signerCommands.generateSeed(24), "signer_generate_seed", { input: { wordCount: 24 } }],
    ["restore without profile", () => signerCommands.restoreFromSeed({ mnemonic: "m", passphrase: "p" }), "signer_restore_from_seed", { input: { mnemonic: "m", passphrase: "p" } }],
    ["restore with profile", () => signerCommands.restoreFromSeed({ mnemonic: "m", passphrase: "p", securityProfile: "strong" }), "signer_restore_from_seed", { input: { mnemonic: "m", passphrase: "p", securityProfile: "strong" } }],
    ["unlock default", () => signerCommands.unlock("pw"), "signer_unlock", { input: { passphrase: "pw", timeoutMinutes: 15 } }],
    ["status", () => signerCommands.status(), "signer_status", {}],
    ["init", () => signerCommands.init("pw", "paranoid"), "signer_init", { input: { passphrase: "pw", securityProfile: "paranoid" } }],
    ["user create", () => userCommands.create({ displayName: "Ada", passphrase: "x" }), "user_create", { input: { displayName: "Ada", passphrase: "x" } }],
    ["user switch", () => userCommands.switch({ userId: "usr_1", passphrase: "x" }), "user_switch", { input: { userId: "usr_1", passphrase: "x" } }],
    ["user delete", () => userCommands.delete({ userId: "usr_1", passphrase: "x", confirm: true }), "user_delete", { request: { userId: "usr_1", passphrase: "x", confirm: true } }],
    ["switch cluster", () => configCommands.switchCluster("localnet"), "switch_cluster", { cluster: "localnet" }],
    ["update config", () => configCommands.update({ rpcUrl: "u", programId: "p", cluster: "devnet" }), "update_config", { req: { rpcUrl: "u", programId: "p", cluster: "devnet" } }],
    ["switch wallet", () => walletSyscalls.switch("wallet_1"), "switch_wallet", { request: { walletId: "wallet_1" } }],
    ["create wallet", () => walletSyscalls.create("W", "devnet"), "create_wallet", { request: { name: "W", cluster: "devnet" } }],
    ["import wallet", () => walletSyscalls.import("W", "/tmp/k.json", "devnet"), "import_wallet", { request: { name: "W", path: "/tmp/k.json", cluster: "devnet" } }],
    ["balance of the default wallet", () => walletSyscalls.balance(), "wallet_balance", { request: { pubkey: "" } }],
    ["balance of address", () => walletSyscalls.balance("Abc"), "wallet_balance", { request: { pubkey: "Abc" } }],
    ["usdc balance", () => walletSyscalls.usdcBalance("Abc"), "wallet_usdc_balance", { input: { pubkey: "Abc" } }],
    ["agent get", () => agentCommands.get("Abc"), "agent_get", { input: { pubkey: "Abc" } }],
    ["agent profile", () => agentCommands.getProfile("Abc"), "agent_get_profile", { pubkey: "Abc" }],
    ["tool confirmation", () => chatCommands.sendToolConfirmation("m1", "tc1", true), "chat_send_tool_confirmation", { messageId: "m1", toolCallId: "tc1", confirmed: true }],
    ["rename session", () => chatCommands.renameSession("s1", "T"), "chat_rename_session", { sessionId: "s1", title: "T" }],
  ];
  it.each(cases)("%s", async (_name, call, cmd, args) => {
    const { calls } = recordingBridge(() => null);
    await call();
    expect(calls).toEqual([{ cmd, args }]);
  });
});

describe("invokeCommand replies", () => {
  it("gives the envelope's data and drops reqId and elapsedMs", async () => {
    recordingBridge(() => ({ reqId: "r", data: { status: "locked" }, elapsedMs: 3 }));
    expect(await signerCommands.status()).toEqual({ ok: true, value: { status: "locked" } });
  });

  it.each(["get_config", "switch_cluster", "update_config", "dashboard_get_stats", "agent_get_profile", "chat_list_sessions"] as const)(
    "hands over the bare reply of %s itself",
    async (cmd) => {
      const reply = { rpcUrl: "u", programId: "p", cluster: "localnet" };
      recordingBridge(() => reply);
      expect(await invokeCommand(cmd)).toEqual({ ok: true, value: reply });
    },
  );

  it("gives {ok: true} without a value for a null reply", async () => {
    recordingBridge(() => null);
    const r = await chatCommands.sendToolConfirmation("m", "t", false);
    expect(r).toEqual({ ok: true });
    expect("value" in r).toBe(false);
  });

  it("keeps an envelope whose data is null or false apart", async () => {
    recordingBridge(() => ({ reqId: "r", data: false, elapsedMs: 1 }));
    expect(await userCommands.logout()).toEqual({ ok: true, value: false });
  });
});

describe("invokeCommand failures", () => {
  const reject = (e: unknown) => recordingBridge(() => Promise.reject(e));

  it("turns the shell's plain-text refusal into E_INTERNAL", async () => {
    reject("Command runtime_list not found");
    expect(await invokeUnlisted("runtime_list")).toEqual({
      ok: false,
      error: { code: "E_INTERNAL", message: "Command runtime_list not found", userMessage: "errors.internal", recoverable: true },
    });
  });

  it("passes a back-end error object on unchanged, context included", async () => {
    const e = { code: "E_SIGNER", message: "Invalid passphrase", userMessage: "errors.signer.noKeypair", recoverable: false, context: { attempts: 2 } };
    reject(e);
    expect(await signerCommands.unlock("x")).toEqual({ ok: false, error: e });
  });

  it.each([
    [{ code: "SIGNER", message: "odd code" }, "odd code"],
    [{ message: "no code at all" }, "no code at all"],
    [{ code: 42, message: "numeric code" }, "numeric code"],
  ])("replaces %j by an E_INTERNAL record built from its message", async (e, message) => {
    reject(e);
    const r = await invokeUnlisted("x");
    expect(r).toEqual({ ok: false, error: { code: "E_INTERNAL", message, userMessage: "errors.internal", recoverable: true } });
  });

  it("fails inside the wrapper when there is no bridge", async () => {
    delete window.__DRAVIK__;
    const r = await invokeCommand("user_current");
    expect(r.ok).toBe(false);
    if (!r.ok) {
      expect(r.error.code).toBe("E_INTERNAL");
      expect(r.error.message).toMatch(/__DRAVIK__/);
    }
  });
});

describe("call, the rejecting form", () => {
  it.each([
    ["an envelope's data", { reqId: "r", data: { status: "locked" }, elapsedMs: 3 }, { status: "locked" }],
    ["nothing for a null reply", null, undefined],
  ])("resolves with %s", async (_name, answer, value) => {
    recordingBridge(() => answer);
    expect(await call("signer_status")).toEqual(value);
  });

  const backEnd = { code: "E_SIGNER", message: "Invalid passphrase", userMessage: "errors.signer.noKeypair", recoverable: false };
  it.each([
    ["a back-end error unchanged", backEnd, backEnd],
    ["the shell's refusal as E_INTERNAL", "Command x not found", { code: "E_INTERNAL", message: "Command x not found", userMessage: "errors.internal", recoverable: true }],
  ])("rejects with a CommandFailure carrying %s, reading as its message", async (_name, rejection, error) => {
    recordingBridge(() => Promise.reject(rejection));
    const failure = await call("signer_unlock", { input: { passphrase: "x", timeoutMinutes: 15 } }).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(CommandFailure);
    expect((failure as CommandFailure).error).toEqual(error);
    expect((failure as CommandFailure).message).toBe(error.message);
  });
});

describe("importWithPicker", () => {
  it("gives E_CANCELLED and sends no import when the dialog is closed", async () => {
    const { calls } = recordingBridge(() => null);
    const r = await importWithPicker("W", "devnet");
    expect(r).toEqual({
      ok: false,
      error: { code: "E_CANCELLED", message: "Nessun file selezionato", userMessage: "Import annullato", recoverable: true, context: {} },
    });
    expect(calls.map((c) => c.cmd)).toEqual(["plugin:dialog|open"]);
  });

  it("imports the chosen file", async () => {
    const { calls } = recordingBridge((cmd) => (cmd === "plugin:dialog|open" ? "/home/u/k.json" : { reqId: "r", data: { id: "w" }, elapsedMs: 0 }));
    const r = await importWithPicker("W", "devnet");
    expect(r).toEqual({ ok: true, value: { id: "w" } });
    expect(calls[1]).toEqual({ cmd: "import_wallet", args: { request: { name: "W", path: "/home/u/k.json", cluster: "devnet" } } });
  });
});

describe("streamChatMessage", () => {
  it("subscribes to both events before it starts the command, and ends both", async () => {
    const { events } = recordingBridge(() => null);
    const stop = await streamChatMessage({ sessionId: "s" } as InputOf<"chat_send_message_streaming">, () => {}, () => {});
    expect(events).toEqual(["listen:chat_stream_event", "listen:tool_confirmation", "invoke:chat_send_message_streaming"]);
    stop();
    expect(events.slice(3).sort()).toEqual(["unlisten:chat_stream_event", "unlisten:tool_confirmation"]);
  });
});
