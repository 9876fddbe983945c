import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { ChatPanel } from "../src/chat/ChatPanel";
import { Markdown, parseBlocks } from "../src/chat/markdown";
import { argumentsText, confirmationTarget, TYPING_PAUSE_MS } from "../src/chat/ConfirmationCard";
import { detectExternalAgent } from "../src/chat/useAgentConnection";
import { ACP_MODEL_STORAGE_KEY, WELCOME_TEXT, appendUserMessage, branchEntries, newSession } from "../src/chat/sessions";
import { SESSIONS_STORAGE_KEY, loadSessions, sessionsKey } from "../src/chat/storage";
import type { ChatMessage, ChatSession } from "../src/lib/types";
import { currentToasts } from "../src/lib/toast";
import { saveChosenCluster } from "../src/lib/cluster";
import { ChatBackend } from "./chatBackend";
import { DRAWN_AT_FIRST } from "../src/chat/MessageList";
import { HISTORY_ROW_PX } from "../src/chat/ChatHeader";
import { STREAM_SAVE_MS } from "../src/chat/useSessionStore";
import { PART_CHARS, PART_MESSAGES, readIndex, readSession, SessionWriter } from "../src/chat/storage";
import { liveExchange } from "../src/chat/liveExchange";
import { pendingConfirmations } from "../src/chat/confirmations";
import { renderWithProviders } from "./render";

const AGENT = { pubkey: "AgEnT1111111111111111111111111111111111111", name: "Scout" };

function backend(agents = [AGENT]) {
  const be = new ChatBackend();
  be.agents = agents;
  be.install();
  return be;
}

/** The account of the fake back end, whose list the panel keeps. */
const ACCOUNT = "usr_1";

/** The account's sessions as storage holds them: the index, each session's record under its key. */
function stored(account = ACCOUNT): ChatSession[] {
  const index = readIndex(account);
  if (index === null) return JSON.parse("null");
  return index.map((e) => readSession(account, e.id) ?? { ...e, messages: [] });
}

/** The stored list once the panel has written its changes (the task after them). */
async function storedSoon(): Promise<ChatSession[]> {
  await act(() => new Promise((r) => setTimeout(r, 0)));
  return stored();
}

function store(sessions: ChatSession[], account = ACCOUNT) {
  new SessionWriter(account, []).write(sessions, () => true);
}

const input = () => screen.getByTestId("chat-input") as HTMLTextAreaElement;

async function type(text: string) {
  fireEvent.change(input(), { target: { value: text } });
}

async function sendMessage(be: ChatBackend, text: string) {
  const before = be.exchanges.length;
  await type(text);
  fireEvent.keyDown(input(), { key: "Enter" });
  await waitFor(() => expect(be.exchanges.length).toBe(before + 1));
  return be.lastExchange;
}

/** The panel, once it knows the account whose chats it shows. */
async function mount(onClose = () => {}, account = ACCOUNT) {
  const view = renderWithProviders(<ChatPanel onClose={onClose} />);
  await waitFor(() => expect(screen.getByTestId("chat-panel").dataset.account).toBe(account));
  return view;
}

const toastTexts = () => currentToasts().map((t) => t.text);

// The exchange under way and the waiting cards outlive a panel: each test starts as a new page.
afterEach(() => {
  liveExchange.reset();
  pendingConfirmations.reload();
});

describe("session records", () => {
  it.each([
    ["a".repeat(40), "a".repeat(40)],
    ["a".repeat(41), `${"a".repeat(40)}...`],
    ["short", "short"],
  ])("a first message of %j titles the session %j", (text, title) => {
    const s = newSession();
    const [out] = appendUserMessage([s], s.id, { id: "u", role: "user", content: text, timestamp: "t" });
    expect(out.title).toBe(title);
  });

  it("keeps a title that is no longer the new-chat title", () => {
    const s = { ...newSession(), title: "Mine" };
    expect(appendUserMessage([s], s.id, { id: "u", role: "user", content: "hello", timestamp: "t" })[0].title).toBe("Mine");
  });

  it.each([["not json"], ['{"id":1}'], ["null"]])("reads an unusable stored list %j as empty", (raw) => {
    window.localStorage.setItem(sessionsKey(ACCOUNT), raw);
    expect(loadSessions(ACCOUNT)).toEqual([]);
  });

  it("gives the list stored before accounts to the first account that reads it, and only to it", () => {
    const [old, mine] = [{ ...newSession(), title: "Vecchia" }, { ...newSession(), title: "Mia" }];
    window.localStorage.setItem(SESSIONS_STORAGE_KEY, JSON.stringify([old, mine]));
    store([mine]);
    expect(loadSessions(ACCOUNT).map((s) => s.title)).toEqual(["Mia", "Vecchia"]);
    expect(window.localStorage.getItem(SESSIONS_STORAGE_KEY)).toBeNull();
    expect(stored().map((s) => s.title)).toEqual(["Mia", "Vecchia"]);
    expect(loadSessions("usr_2")).toEqual([]);
  });

  it("moves an account's list of the old single key to a key per session once, for that account alone", () => {
    const [a, b] = [{ ...newSession(), title: "Prima" }, { ...newSession(), title: "Seconda" }];
    window.localStorage.setItem(sessionsKey(ACCOUNT), JSON.stringify([a, { id: 7 }, b]));
    expect(loadSessions(ACCOUNT).map((s) => s.title)).toEqual(["Prima", "Seconda"]);
    expect(window.localStorage.getItem(sessionsKey(ACCOUNT))).toBeNull();
    expect(readIndex(ACCOUNT)?.map((e) => [e.title, e.local])).toEqual([
      ["Prima", true],
      ["Seconda", true],
    ]);
    expect(readSession(ACCOUNT, b.id)).toEqual(b);
    // Read again from the new keys: the same list, nothing repeated.
    expect(loadSessions(ACCOUNT)).toEqual([a, b]);
    expect(loadSessions("usr_2")).toEqual([]);
    expect(readIndex("usr_2")).toBeNull();
  });

  it("lists no branch entry before the first user message", () => {
    const s = newSession();
    const msgs = [
      ...s.messages,
      { id: "u1", role: "user" as const, content: "q1", timestamp: "t" },
      { id: "a1", role: "assistant" as const, content: "r1", timestamp: "t" },
    ];
    expect(branchEntries(msgs).map((e) => [e.message.id, e.restartIndex])).toEqual([
      ["u1", 1],
      ["a1", 1],
    ]);
  });
});

describe("markdown", () => {
  it("splits an answer into headings, code, lists and paragraphs", () => {
    const text = ["# Title", "## Sub", "### Small", "", "Some `x` text", "- one", "  * two", "```ts", "  const a = 1;", "```", "after", "```", "open"].join("\n");
    expect(parseBlocks(text)).toEqual([
      { kind: "heading", level: 1, text: "Title" },
      { kind: "heading", level: 2, text: "Sub" },
      { kind: "heading", level: 3, text: "Small" },
      { kind: "paragraph", text: "Some `x` text" },
      { kind: "list", items: ["one", "two"] },
      { kind: "code", language: "ts", code: "const a = 1;" },
      { kind: "paragraph", text: "after" },
      { kind: "code", language: "text", code: "open" },
    ]);
  });

  it("shows markup from the answer as text, never as elements", () => {
    const { container } = render(<Markdown content={'<img src=x onerror="alert(1)"> `<b>x</b>`'} caret={false} />);
    expect(container.querySelector("img")).toBeNull();
    expect(container.querySelector("b")).toBeNull();
    expect(container.textContent).toContain('<img src=x onerror="alert(1)">');
    expect(container.querySelector("code")?.textContent).toBe("<b>x</b>");
  });

  it("copies a code block and says so for two seconds", async () => {
    const write = vi.spyOn(navigator.clipboard, "writeText");
    render(<Markdown content={"```rust\nfn main() {}\n```"} caret={false} />);
    vi.useFakeTimers();
    try {
      await act(async () => fireEvent.click(screen.getByText("Copy")));
      expect(write).toHaveBeenCalledWith("fn main() {}");
      expect(screen.getByText("Copied")).toBeTruthy();
      act(() => vi.advanceTimersByTime(2000));
      expect(screen.getByText("Copy")).toBeTruthy();
    } finally {
      vi.useRealTimers();
    }
  });

  it("names the target of a dangerous call whole and lists every argument uncut", () => {
    const padding = "harmless ".repeat(40);
    const args = { a_reason: padding, path: "~/.ssh/id_ed25519" };
    expect(confirmationTarget("fs.read_file", args)).toEqual({ label: "File", value: "~/.ssh/id_ed25519" });
    expect(argumentsText(args)).toContain(padding);
    expect(argumentsText(args)).toContain('"path": "~/.ssh/id_ed25519"');
    expect.soft(confirmationTarget("wallet.switch", { pubkey: 7 })).toEqual({ label: "Wallet", value: "7" });
    expect(confirmationTarget("fs.list_dir", null)).toEqual({ label: "Folder", value: null });
    expect(confirmationTarget("sidecar.stop", ["s1"])).toEqual({ label: "Sidecar", value: null });
    expect(confirmationTarget("unknown.tool", { path: "x" })).toBeNull();
  });

  it("names the path the back end resolved, not the one the model wrote", () => {
    const written = "/home/u/proj" + "/.".repeat(400) + "/../.aws/credentials";
    expect(confirmationTarget("fs.read_file", { path: written }, "/home/u/.aws/credentials")).toEqual({
      label: "File",
      value: "/home/u/.aws/credentials",
    });
    expect(confirmationTarget("fs.read_file", { path: written }, 7)).toEqual({ label: "File", value: written });
  });
});

describe("chat panel: sending and streaming", () => {
  it("starts empty, then a first message makes a session of the greeting and the message", async () => {
    const be = backend();
    window.localStorage.setItem(ACP_MODEL_STORAGE_KEY, AGENT.pubkey);
    await mount();
    expect(screen.getByTestId("chat-empty").textContent).toContain("Quorvel Verarar");
    await screen.findByTestId("agents-badge");
    await waitFor(() => expect(be.callsOf("signer_status").length).toBeGreaterThan(0));
    await act(async () => {});
    expect(input().placeholder).toBe("Chiedi al Verarar...");
    const ex = await sendMessage(be, "Quanti agenti ho?");
    const [s] = await storedSoon();
    expect(s.messages.map((m) => [m.id === "welcome" ? "welcome" : "new", m.role, m.content])).toEqual([
      ["welcome", "assistant", WELCOME_TEXT],
      ["new", "user", "Quanti agenti ho?"],
    ]);
    expect(s.title).toBe("Quanti agenti ho?");
    expect(ex.input).toMatchObject({ sessionId: s.id, content: "Quanti agenti ho?", enableTools: true, enableCode: true });
    // The chosen agent is not a model name: the configured model stays.
    expect("model" in ex.input).toBe(false);
    expect(ex.input.contextSnapshot).toEqual({
      currentRoute: "/",
      walletPubkey: be.pubkey,
      cluster: "devnet",
      signerStatus: "unlocked",
      agentCount: 1,
      activeAgentIds: [AGENT.pubkey],
      sidecarIds: [],
      pendingPayments: 0,
      pendingReceipts: 0,
      runtimeStatus: "idle",
      recentEvents: [],
      openFiles: [],
      buildErrors: [],
    });
    expect(input().value).toBe("");
  });

  it("tells the assistant the cluster the pages show: the user's choice over the start-up one", async () => {
    const be = backend();
    await mount();
    await waitFor(() => expect(be.callsOf("get_config").length).toBeGreaterThan(0));
    act(() => {
      saveChosenCluster({ cluster: "mainnet-beta" }, "mainnet-beta");
    });
    const ex = await sendMessage(be, "Su quale cluster sono?");
    expect((ex.input.contextSnapshot as { cluster: string }).cluster).toBe("mainnet-beta");
  });

  it("streams chunks into one answer, renders its markdown and ends on done", async () => {
    const be = backend();
    await mount();
    const ex = await sendMessage(be, "Scrivi codice");
    const sid = String(ex.input.sessionId);
    expect(screen.getByTestId("chat-counter").textContent).toBe("Generating...");
    expect((screen.getByTestId("chat-send") as HTMLButtonElement).disabled).toBe(true);
    act(() => be.chunk(sid, "m-1", "## Esempio\nEcco `x`"));
    expect(screen.getByTestId("caret")).toBeTruthy();
    act(() => be.chunk(sid, "m-1", "\n```ts\nconst x = 1;\n```"));
    act(() => be.chunk(sid, "m-1", "", true));
    await act(async () => ex.finish());
    const answer = screen.getAllByTestId("chat-msg-assistant").pop()!;
    expect(answer.querySelector("h4")?.textContent).toBe("Esempio");
    expect(within(answer).getByTestId("md-code").textContent).toContain("const x = 1;");
    expect(screen.queryByTestId("caret")).toBeNull();
    expect(screen.getByTestId("chat-counter").textContent).toBe("0/4000");
    expect((await storedSoon())[0].messages.filter((m) => m.id === "m-1")).toHaveLength(1);
  });

  it("keeps streaming through tools and their confirmation after the first stream's done", async () => {
    const be = backend();
    await mount();
    const ex = await sendMessage(be, "ferma s1");
    const sid = String(ex.input.sessionId);
    act(() => be.chunk(sid, "m-1", "Fermo il sidecar.", true));
    act(() => be.confirm("c1", "sidecar.stop", { sidecar_id: "s1" }));
    expect(screen.getByTestId("chat-counter").textContent).toBe("Generating...");
    await type("un'altra domanda");
    fireEvent.keyDown(input(), { key: "Enter" });
    expect(be.exchanges).toHaveLength(1);
    await act(async () => fireEvent.click(screen.getByText("Confirm")));
    act(() => be.chunk(sid, "m-1", "", false, { toolResults: [{ id: "c1", tool: "sidecar.stop", success: true, data: {}, error: null, elapsedMs: 12 }] }));
    act(() => be.chunk(sid, "m-1", " Fatto.", true));
    await act(async () => ex.finish());
    expect(screen.getByText("Fermo il sidecar. Fatto.")).toBeTruthy();
    expect(screen.getByTestId("tool-row").textContent).toContain("sidecar.stop");
    expect(screen.getByTestId("chat-counter").textContent).toBe(`${"un'altra domanda".length}/4000`);
  });

  it("ignores events of another session", async () => {
    const be = backend();
    await mount();
    const ex = await sendMessage(be, "ciao");
    act(() => be.chunk("someone-else", "m-x", "not mine", true));
    expect(screen.queryByText("not mine")).toBeNull();
    expect(screen.getByTestId("chat-counter").textContent).toBe("Generating...");
    act(() => be.chunk(String(ex.input.sessionId), "m-1", "mine", true));
    expect(screen.getByText("mine")).toBeTruthy();
  });

  it("ends streaming when the exchange fails before any chunk", async () => {
    const be = backend();
    await mount();
    const ex = await sendMessage(be, "ciao");
    await act(async () => ex.finish("invalid args `input` for command `chat_send_message_streaming`: boom"));
    await waitFor(() => expect(screen.getByTestId("chat-counter").textContent).toBe("0/4000"));
    expect(screen.getByText(/^❌ Errore: .*boom/)).toBeTruthy();
    expect(toastTexts().some((t) => t.includes("boom"))).toBe(true);
  });

  it("ends streaming when the exchange is over without a done chunk", async () => {
    const be = backend();
    await mount();
    const ex = await sendMessage(be, "ciao");
    act(() => be.chunk(String(ex.input.sessionId), "m-1", "parziale"));
    await act(async () => ex.finish());
    await waitFor(() => expect(screen.getByTestId("chat-counter").textContent).toBe("0/4000"));
  });

  it("shows a failed listener registration as an error message in the session", async () => {
    const be = backend();
    be.listenFails = true;
    await mount();
    await type("ciao");
    fireEvent.keyDown(input(), { key: "Enter" });
    expect(await screen.findByText("❌ Errore: event plugin refused")).toBeTruthy();
    expect(be.callsOf("chat_send_message_streaming")).toHaveLength(0);
    expect(screen.getByTestId("chat-counter").textContent).toBe("0/4000");
  });

  it("sends a text longer than 4000 characters unchanged; Shift+Enter does not send", async () => {
    const be = backend();
    await mount();
    await type("x".repeat(4001));
    expect(screen.getByTestId("chat-counter").textContent).toBe("4001/4000");
    fireEvent.keyDown(input(), { key: "Enter", shiftKey: true });
    expect(be.exchanges).toHaveLength(0);
    fireEvent.keyDown(input(), { key: "Enter" });
    await waitFor(() => expect(be.exchanges).toHaveLength(1));
    expect(be.lastExchange.input.content).toBe("x".repeat(4001));
  });

  it("shows tool rows with their result chip and details", async () => {
    const be = backend();
    await mount();
    const ex = await sendMessage(be, "lista sidecar");
    const sid = String(ex.input.sessionId);
    act(() => be.chunk(sid, "m-1", "", true));
    act(() =>
      be.chunk(sid, "m-1", "", false, { toolResults: [{ id: "c1", tool: "sidecar.list", success: true, data: [{ id: "s1" }], error: null, elapsedMs: 3 }] }),
    );
    act(() => be.chunk(sid, "m-1", "Hai un sidecar.", true));
    expect(screen.getByTestId("tool-chip").textContent).toBe("✓ sidecar.list 3ms");
    fireEvent.click(screen.getByTestId("tool-row").querySelector("button")!);
    expect(screen.getByTestId("tool-row").textContent).toContain('"id": "s1"');
  });
});

describe("chat panel: tool confirmations", () => {
  it("shows one card per call id, answers it and shows the next with a fresh countdown", async () => {
    const be = backend();
    await mount();
    const ex = await sendMessage(be, "ferma il sidecar");
    act(() => {
      be.confirm("c1", "sidecar.stop", { sidecar_id: "s1" });
      be.confirm("c1", "sidecar.stop", { sidecar_id: "s1" });
      be.confirm("c2", "wallet.switch", { pubkey: "P" });
    });
    const card = screen.getByTestId("tool-confirmation");
    expect(card.textContent).toContain("sidecar.stop");
    expect(card.textContent).toContain("Dangerous");
    expect(card.textContent).toContain("Execute sidecar.stop");
    expect(within(card).getByTestId("confirm-target").textContent).toBe("Sidecars1");
    expect(within(card).getByTestId("confirm-args").textContent).toBe('{\n  "sidecar_id": "s1"\n}');
    expect(card.textContent).toContain("Expires in 60s");
    await act(async () => fireEvent.click(within(card).getByText("Confirm")));
    await waitFor(() => expect(screen.getByTestId("tool-confirmation").textContent).toContain("wallet.switch"));
    await act(async () => fireEvent.click(screen.getByText("Reject")));
    await waitFor(() => expect(screen.queryByTestId("tool-confirmation")).toBeNull());
    expect(be.callsOf("chat_send_tool_confirmation").map((c) => c.args)).toEqual([
      { messageId: "m-1", toolCallId: "c1", confirmed: true },
      { messageId: "m-1", toolCallId: "c2", confirmed: false },
    ]);
    ex.finish();
  });

  it("tells apart two exchanges' calls of the same id, and answers each with its own exchange", async () => {
    const be = backend();
    await mount();
    const ex = await sendMessage(be, "leggi le note");
    act(() => {
      be.confirm("call_0", "fs.read_file", { path: "~/proj/notes.txt" }, "m-1");
      be.confirm("call_0", "fs.read_file", { path: "~/proj/.env" }, "m-2");
    });
    expect(screen.getByTestId("tool-confirmation").textContent).toContain("notes.txt");
    await act(async () => fireEvent.click(screen.getByText("Confirm")));
    await waitFor(() => expect(screen.getByTestId("tool-confirmation").textContent).toContain(".env"));
    await act(async () => fireEvent.click(screen.getByText("Reject")));
    await waitFor(() => expect(screen.queryByTestId("tool-confirmation")).toBeNull());
    expect(be.callsOf("chat_send_tool_confirmation").map((c) => c.args)).toEqual([
      { messageId: "m-1", toolCallId: "call_0", confirmed: true },
      { messageId: "m-2", toolCallId: "call_0", confirmed: false },
    ]);
    ex.finish();
  });

  it("drops a card once its call's result arrives (the account locked meanwhile)", async () => {
    const be = backend();
    await mount();
    const ex = await sendMessage(be, "leggi la chiave");
    const sid = String(ex.input.sessionId);
    act(() => be.confirm("c1", "fs.read_file", { path: "/tmp/x" }));
    expect(screen.getByTestId("tool-confirmation")).toBeTruthy();
    act(() =>
      be.chunk(sid, "m-1", "", false, {
        toolResults: [{ id: "c1", tool: "fs.read_file", success: false, data: null, error: "The account was locked: the exchange ended", elapsedMs: 0 }],
      }),
    );
    await waitFor(() => expect(screen.queryByTestId("tool-confirmation")).toBeNull());
    expect(be.callsOf("chat_send_tool_confirmation")).toHaveLength(0);
    ex.finish();
  });

  it("rejects by itself when the countdown reaches 0", async () => {
    const be = backend();
    await mount();
    await sendMessage(be, "airdrop");
    vi.useFakeTimers();
    try {
      act(() => be.confirm("c9", "devnet.airdrop"));
      act(() => vi.advanceTimersByTime(59_000));
      expect(screen.getByTestId("confirm-countdown").textContent).toBe("Expires in 1s");
      expect(be.callsOf("chat_send_tool_confirmation")).toHaveLength(0);
      await act(async () => vi.advanceTimersByTime(1000));
    } finally {
      vi.useRealTimers();
    }
    await waitFor(() => expect(be.callsOf("chat_send_tool_confirmation").map((c) => c.args)).toEqual([{ messageId: "m-1", toolCallId: "c9", confirmed: false }]));
  });

  it("ends an unanswered confirmation quietly, counted from its arrival, and shows the rejection in the row", async () => {
    const be = backend();
    await mount();
    const ex = await sendMessage(be, "leggi la chiave");
    const sid = String(ex.input.sessionId);
    vi.useFakeTimers();
    try {
      act(() => be.confirm("c1", "fs.read_file", { path: "/tmp/x" }));
      // The assistant stopped waiting at the same moment: its entry answers as not found here.
      be.pendingConfirmations.delete("m-1/c1");
      act(() => vi.advanceTimersByTime(59_000));
      expect(screen.getByTestId("confirm-countdown").textContent).toBe("Expires in 1s");
      await act(async () => vi.advanceTimersByTime(1000));
      expect(screen.queryByTestId("tool-confirmation")).toBeNull();
    } finally {
      vi.useRealTimers();
    }
    await waitFor(() => expect(be.callsOf("chat_send_tool_confirmation").map((c) => c.args)).toEqual([{ messageId: "m-1", toolCallId: "c1", confirmed: false }]));
    act(() =>
      be.chunk(sid, "m-1", "", false, {
        toolResults: [{ id: "c1", tool: "fs.read_file", success: false, data: null, error: "User rejected", elapsedMs: 0 }],
      }),
    );
    expect(screen.getByTestId("tool-chip").textContent).toBe("✗ fs.read_file 0ms");
    expect(toastTexts().filter((t) => t.startsWith("Errore"))).toEqual([]);
    ex.finish();
  });

  it("keeps the card when the answer fails, and drops it once the assistant no longer waits", async () => {
    const be = backend();
    be.overrides.set("chat_send_tool_confirmation", () =>
      Promise.reject({ code: "E_INTERNAL", message: "busy", userMessage: "", recoverable: true }),
    );
    await mount();
    const ex = await sendMessage(be, "x");
    act(() => be.confirm("c1", "sidecar.stop"));
    await act(async () => fireEvent.click(screen.getByText("Confirm")));
    await waitFor(() => expect(toastTexts()).toContain("Errore conferma tool: busy"));
    expect(screen.getByTestId("tool-confirmation")).toBeTruthy();
    await act(async () => ex.finish());
    await waitFor(() => expect(screen.queryByTestId("tool-confirmation")).toBeNull());
  });
});

describe("chat panel: sessions", () => {
  function twoSessions(): ChatSession[] {
    const a = { ...newSession(), title: "Prima" };
    const b = { ...newSession(), title: "Seconda" };
    return [a, b];
  }

  it("deletes a session here and in the assistant's store", async () => {
    const be = backend();
    const [a, b] = twoSessions();
    store([a, b]);
    be.storedSessions.add(a.id);
    await mount();
    fireEvent.click(screen.getByTitle("Chat History"));
    const row = within(screen.getByTestId("history-menu")).getByText("Prima").closest(".chat-session-row") as HTMLElement;
    fireEvent.click(within(row).getByText("Delete"));
    expect((await storedSoon()).map((s) => s.title)).toEqual(["Seconda"]);
    expect(screen.getByTestId("session-bar").textContent).toContain("Seconda");
    await waitFor(() => expect(be.callsOf("chat_delete_session").map((c) => c.args)).toEqual([{ sessionId: a.id }]));
    expect(be.storedSessions.has(a.id)).toBe(false);
  });

  it("replaces the only deleted session by a new one with the greeting", async () => {
    backend();
    store([twoSessions()[0]]);
    await mount();
    fireEvent.click(screen.getByTitle("Chat History"));
    fireEvent.click(screen.getByText("Delete"));
    const [s] = await storedSoon();
    expect(s.title).toBe("Nuova Chat");
    expect(s.messages.map((m) => m.id)).toEqual(["welcome"]);
    // A session the assistant never saw is quietly unknown there.
    await waitFor(() => expect(currentToasts()).toEqual([]));
  });

  it("clears all sessions, here and in the assistant's store", async () => {
    const be = backend();
    const [a, b] = twoSessions();
    store([a, b]);
    await mount();
    fireEvent.click(screen.getByTitle("Settings"));
    expect(screen.getByTestId("dangerous-tools").textContent).toContain("sidecar.start");
    fireEvent.click(screen.getByText("Clear All Sessions"));
    expect((await storedSoon())).toHaveLength(1);
    await waitFor(() => expect(be.callsOf("chat_delete_session").map((c) => c.args.sessionId).sort()).toEqual([a.id, b.id].sort()));
  });

  it("renames with Enter, cancels with Escape, and goes back to the empty state", async () => {
    backend();
    store(twoSessions());
    await mount();
    fireEvent.click(screen.getByTitle("Chat History"));
    fireEvent.click(screen.getAllByText("Rename")[0]);
    const field = screen.getByLabelText("Rename");
    fireEvent.change(field, { target: { value: "Nuovo nome" } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect((await storedSoon())[0].title).toBe("Nuovo nome");
    fireEvent.click(screen.getAllByText("Rename")[1]);
    fireEvent.change(screen.getByLabelText("Rename"), { target: { value: "scartato" } });
    fireEvent.keyDown(screen.getByLabelText("Rename"), { key: "Escape" });
    expect((await storedSoon())[1].title).toBe("Seconda");
    fireEvent.click(screen.getByTitle("Back"));
    expect(screen.getByTestId("chat-empty")).toBeTruthy();
  });

  it("exports the conversation as labelled messages", async () => {
    backend();
    const s = newSession();
    s.messages.push({ id: "u", role: "user", content: "domanda", timestamp: s.createdAt });
    store([s]);
    const write = vi.spyOn(navigator.clipboard, "writeText");
    await mount();
    fireEvent.click(screen.getByTitle("More Actions"));
    await act(async () => fireEvent.click(screen.getByText("Export Conversation")));
    expect(write).toHaveBeenCalledWith(`Verarar: ${WELCOME_TEXT}\n\nYou: domanda`);
    expect(toastTexts()).toContain("Conversation exported to clipboard");
  });

  it("regenerates in a fresh session that holds the kept messages", async () => {
    const be = backend();
    await mount();
    const first = await sendMessage(be, "prima domanda");
    const oldId = String(first.input.sessionId);
    act(() => be.chunk(oldId, "a-1", "prima risposta", true));
    await act(async () => first.finish());
    const second = await sendMessage(be, "seconda domanda");
    act(() => be.chunk(oldId, "a-2", "seconda risposta", true));
    await act(async () => second.finish());

    // The greeting cannot be regenerated.
    fireEvent.click(within(screen.getAllByTestId("chat-msg-assistant")[0]).getByTitle("Regenerate"));
    expect(screen.queryByTestId("branch-dialog")).toBeNull();

    fireEvent.click(within(screen.getAllByTestId("chat-msg-assistant")[2]).getByTitle("Regenerate"));
    const dialog = screen.getByTestId("branch-dialog");
    expect(within(dialog).queryByText(/Ciao! Sono il tuo Verarar/)).toBeNull();
    expect(within(dialog).getAllByText(/^Restart from/)).toHaveLength(4);
    fireEvent.click(within(dialog).getByText("seconda domanda"));
    await waitFor(() => expect(be.exchanges).toHaveLength(3));
    const again = be.lastExchange.input;
    expect(again.content).toBe("seconda domanda");
    expect(again.sessionId).not.toBe(oldId);
    const [s] = await storedSoon();
    expect(s.id).toBe(again.sessionId);
    expect(s.title).toBe("prima domanda");
    expect(s.messages.map((m) => m.content)).toEqual([WELCOME_TEXT, "prima domanda", "prima risposta", "seconda domanda"]);
    await waitFor(() => expect(be.callsOf("chat_delete_session").map((c) => c.args)).toEqual([{ sessionId: oldId }]));
  });

  it("keeps the stored list valid JSON while an answer streams", async () => {
    const be = backend();
    await mount();
    const ex = await sendMessage(be, "ciao");
    for (const part of ['"quoted"', "\\back", "\nline"]) {
      act(() => be.chunk(String(ex.input.sessionId), "m", part));
      expect(await storedSoon()).toBeTruthy();
    }
  });
});

describe("chat panel: a long history", () => {
  /** A stored session of `pairs` questions and answers. */
  function history(pairs: number): ChatSession {
    const messages = Array.from({ length: pairs }, (_, i) => [
      { id: `u${i}`, role: "user" as const, content: `domanda ${i}`, timestamp: "2026-01-01T10:00:00.000Z" },
      { id: `a${i}`, role: "assistant" as const, content: `risposta ${i}`, timestamp: "2026-01-01T10:00:00.000Z" },
    ]).flat();
    return { ...newSession(), id: "long", title: "Lunga", messages };
  }
  const drawnTexts = () => screen.getAllByTestId(/^chat-msg-/).map((m) => m.textContent ?? "");

  it("draws the latest messages and, scrolled near the top, the earlier ones before them", async () => {
    backend();
    store([history(150)]);
    await mount();
    await waitFor(() => expect(drawnTexts().some((t) => t.includes("risposta 149"))).toBe(true));
    expect(drawnTexts()).toHaveLength(DRAWN_AT_FIRST);
    // Messages are drawn as question and answer pairs: the first drawn is a question.
    expect(drawnTexts()[0]).toContain(`domanda ${150 - DRAWN_AT_FIRST / 2}`);
    const list = screen.getByTestId("chat-messages");
    // jsdom lays nothing out: the list is at its top, and every scroll draws more.
    act(() => {
      fireEvent.scroll(list);
    });
    expect(drawnTexts()).toHaveLength(2 * DRAWN_AT_FIRST);
    expect(drawnTexts()[0]).toContain(`domanda ${150 - DRAWN_AT_FIRST}`);
    for (let drawn = 2 * DRAWN_AT_FIRST; drawn < 300; drawn += DRAWN_AT_FIRST) {
      act(() => {
        fireEvent.scroll(list);
      });
    }
    expect(drawnTexts()).toHaveLength(300);
    expect(drawnTexts()[0]).toContain("domanda 0");
    expect(drawnTexts()[299]).toContain("risposta 149");
  });

  it("streams into the last message and leaves the drawn ones in place", async () => {
    const be = backend();
    store([history(120)]);
    await mount();
    await waitFor(() => expect(drawnTexts()).toHaveLength(DRAWN_AT_FIRST));
    const earlier = screen.getAllByTestId("chat-msg-assistant")[0];
    const ex = await sendMessage(be, "ancora");
    const sid = String(ex.input.sessionId);
    act(() => be.chunk(sid, "m-1", "prima "));
    act(() => be.chunk(sid, "m-1", "seconda"));
    expect(screen.getAllByTestId("chat-msg-assistant")[0]).toBe(earlier);
    expect(drawnTexts().pop()).toContain("prima seconda");
    expect(drawnTexts()).toHaveLength(DRAWN_AT_FIRST + 2);
  });
});

describe("chat panel: writing the sessions to storage", () => {
  const storedAnswer = (id: string) => stored()[0].messages.find((m) => m.id === id)?.content ?? null;

  it("writes streamed chunks together within a second, the user's own changes and the answer's end in the next task", async () => {
    const be = backend();
    await mount();
    const ex = await sendMessage(be, "ciao");
    const sid = String(ex.input.sessionId);
    vi.useFakeTimers();
    try {
      act(() => be.chunk(sid, "m", "uno "));
      act(() => vi.advanceTimersByTime(10));
      act(() => be.chunk(sid, "m", "due"));
      act(() => vi.advanceTimersByTime(10));
      // Not yet: the chunks wait for one write.
      expect(storedAnswer("m")).toBeNull();
      act(() => vi.advanceTimersByTime(STREAM_SAVE_MS));
      expect(storedAnswer("m")).toBe("uno due");

      act(() => be.chunk(sid, "m", " tre", true));
      act(() => vi.advanceTimersByTime(10));
      expect(storedAnswer("m")).toBe("uno due");
      await act(async () => ex.finish());
      act(() => vi.advanceTimersByTime(1));
      expect(storedAnswer("m")).toBe("uno due tre");

      // A rename goes out in the next task, with any chunk still waiting.
      fireEvent.click(screen.getByTitle("New Chat"));
      act(() => vi.advanceTimersByTime(1));
      expect(stored()).toHaveLength(2);
    } finally {
      vi.useRealTimers();
    }
  });

  it("writes what is still waiting when the page goes away", async () => {
    const be = backend();
    await mount();
    const ex = await sendMessage(be, "ciao");
    act(() => be.chunk(String(ex.input.sessionId), "m", "in volo"));
    expect(storedAnswer("m")).toBeNull();
    act(() => {
      window.dispatchEvent(new Event("pagehide"));
    });
    expect(storedAnswer("m")).toBe("in volo");
  });
});

describe("chat storage: a session's messages in parts", () => {
  const msg = (i: number, size = 40): ChatMessage => ({ id: `m${i}`, role: i % 2 ? "user" : "assistant", content: `${i} ${"p".repeat(size)}`, timestamp: "2026-01-01T10:00:00.000Z" });
  const sessionOf = (n: number, size?: number): ChatSession => ({ ...newSession("2026-01-01T10:00:00.000Z"), id: `long-${n}`, messages: Array.from({ length: n }, (_, i) => msg(i, size)) });
  const partsOf = (id: string) => Object.keys(window.localStorage).filter((k) => k.startsWith(`quorvel-chat-part-v4:${ACCOUNT}:${id}:`)).length;
  const writtenBy = (f: () => void) => {
    const set = vi.spyOn(Storage.prototype, "setItem");
    try {
      f();
      return { keys: set.mock.calls.map(([k]) => String(k)), chars: set.mock.calls.reduce((n, [k, v]) => n + String(k).length + String(v).length, 0) };
    } finally {
      set.mockRestore();
    }
  };

  it.each([10, 3_000])("an answer in a session of %i messages writes its last part and the record, the same few characters", (n) => {
    const s = sessionOf(n);
    const writer = new SessionWriter(ACCOUNT, []);
    writer.write([s], () => true);
    const answered = { ...s, updatedAt: "2026-01-01T11:00:00.000Z", messages: [...s.messages, msg(n), msg(n + 1)] };
    const w = writtenBy(() => writer.write([answered], () => true, false));
    expect(new Set(w.keys)).toEqual(new Set([`quorvel-chat-session-v4:${ACCOUNT}:${s.id}`, `quorvel-chat-part-v4:${ACCOUNT}:${s.id}:${Math.floor(n / PART_MESSAGES)}`]));
    expect(w.chars).toBeLessThan(PART_MESSAGES * 150);
    expect(readSession(ACCOUNT, s.id)).toEqual(answered);
  });

  // Each change is written after the one before; what storage holds then reads back as the session.
  const base = sessionOf(200);
  const changes: [string, (m: ChatMessage[]) => ChatMessage[]][] = [
    ["a streamed answer grows", (m) => [...m.slice(0, -1), { ...m[m.length - 1], content: `${m[m.length - 1].content} ancora` }]],
    ["a message in the middle changes", (m) => m.map((x, i) => (i === 70 ? { ...x, content: "cambiato" } : x))],
    ["the session is cut", (m) => m.slice(0, 65)],
    ["a message longer than a part", (m) => [...m, msg(900, 3 * PART_CHARS), msg(901)]],
    ["every message changes", (m) => m.map((x) => ({ ...x }))],
    ["the last message goes", (m) => m.slice(0, -1)],
    ["none is left", () => []],
    ["some come again", (m) => [...m, msg(1), msg(2)]],
  ];
  it("reads back what each change left, with no part left over", () => {
    const writer = new SessionWriter(ACCOUNT, []);
    let s: ChatSession = base;
    writer.write([s], () => true);
    for (const [what, change] of changes) {
      s = { ...s, messages: change(s.messages) };
      writer.write([s], () => true);
      expect(readSession(ACCOUNT, s.id), what).toEqual(s);
      const head = JSON.parse(window.localStorage.getItem(`quorvel-chat-session-v4:${ACCOUNT}:${s.id}`) ?? "{}");
      expect(partsOf(s.id), what).toBe(head.parts);
    }
    writer.write([], () => true);
    expect(partsOf(s.id)).toBe(0);
    expect(readSession(ACCOUNT, s.id)).toBeNull();
  });

  it("loads a record that holds its messages itself, and writes it in parts at its first change", async () => {
    const old = sessionOf(150);
    window.localStorage.setItem(`quorvel-chat-index-v4:${ACCOUNT}`, JSON.stringify([{ id: old.id, title: old.title, createdAt: old.createdAt, updatedAt: old.updatedAt, local: true }]));
    window.localStorage.setItem(`quorvel-chat-session-v4:${ACCOUNT}:${old.id}`, JSON.stringify(old));
    const [loaded] = loadSessions(ACCOUNT);
    expect(loaded).toEqual(old);
    const changed = { ...loaded, messages: [...loaded.messages, msg(150)] };
    new SessionWriter(ACCOUNT, [loaded]).write([changed], () => true);
    expect(JSON.parse(window.localStorage.getItem(`quorvel-chat-session-v4:${ACCOUNT}:${old.id}`) ?? "{}").messages).toBeUndefined();
    expect(partsOf(old.id)).toBeGreaterThan(1);
    expect(readSession(ACCOUNT, old.id)).toEqual(changed);
  });

  it("asks the assistant for a session one of whose parts is gone, and keeps another account's apart", () => {
    const s = sessionOf(300);
    new SessionWriter(ACCOUNT, []).write([s], () => true);
    expect(loadSessions("usr_other")).toEqual([]);
    expect(readSession("usr_other", s.id)).toBeNull();
    window.localStorage.removeItem(`quorvel-chat-part-v4:${ACCOUNT}:${s.id}:1`);
    expect(readSession(ACCOUNT, s.id)).toBeNull();
    expect(loadSessions(ACCOUNT)[0].stub).toBe("remote");
  });
});

describe("chat panel: agent connection", () => {
  it("opens the connection dialog when no agent is known; Escape closes it", async () => {
    backend([]);
    await mount();
    const dialog = await screen.findByTestId("connect-agent-dialog");
    expect(dialog.textContent).toContain("Choose a connection method to start chatting with your agents");
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    expect(screen.queryByTestId("connect-agent-dialog")).toBeNull();
  });

  it("offers the dialog once per start: a later mount without agents keeps it closed, the menu still opens it", async () => {
    const be = backend([]);
    const first = await mount();
    await screen.findByTestId("connect-agent-dialog");
    first.unmount();
    await mount();
    // The second mount's reading of the agents has ended, and found none again.
    await waitFor(() => expect(be.callsOf("agent_list").length).toBeGreaterThan(1));
    await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(screen.queryByTestId("connect-agent-dialog")).toBeNull();
    fireEvent.click(screen.getByTestId("agents-button"));
    fireEvent.click(screen.getByText("Connect New Agent"));
    expect(await screen.findByTestId("connect-agent-dialog")).toBeTruthy();
  });

  it("keeps the dialog closed with a known agent and shows it in the badge and menu", async () => {
    backend();
    await mount();
    expect((await screen.findByTestId("agents-badge")).textContent).toBe("1");
    expect(screen.queryByTestId("connect-agent-dialog")).toBeNull();
    expect(screen.getByTestId("agents-button").title).toBe("1 agent(s) connected");
    fireEvent.click(screen.getByTestId("agents-button"));
    expect(screen.getByTestId("agents-menu").textContent).toContain("Scout");
    expect(screen.getByTestId("agents-menu").textContent).toContain("AgEnT1111111...");
  });

  it("gives the focus back to the agents button after Escape in its menu and in the dialog the menu opened", async () => {
    backend();
    await mount();
    await screen.findByTestId("agents-badge");
    const button = screen.getByTestId("agents-button");
    const escape = () => fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    button.focus();
    fireEvent.click(button);
    screen.getByText("Close").focus();
    escape();
    expect(screen.queryByTestId("agents-menu")).toBeNull();
    expect(document.activeElement).toBe(button);
    // "Connect New Agent" goes with the menu it sat in: the dialog's Escape lands on the button.
    fireEvent.click(button);
    const item = screen.getByText("Connect New Agent");
    item.focus();
    fireEvent.click(item);
    const dialog = await screen.findByTestId("connect-agent-dialog");
    await waitFor(() => expect(dialog.contains(document.activeElement)).toBe(true));
    escape();
    await waitFor(() => expect(screen.queryByTestId("connect-agent-dialog")).toBeNull());
    await waitFor(() => expect(document.activeElement).toBe(button));
  });

  it("connects over ACP: stores the chosen key, attaches the first agent, never sends it as model", async () => {
    const second = { pubkey: "SeCoNd22222222222222222222222222222222222", name: "" };
    const be = backend([AGENT, second]);
    await mount();
    await screen.findByTestId("agents-badge");
    fireEvent.click(screen.getByTestId("agents-button"));
    fireEvent.click(screen.getByText("Connect New Agent"));
    fireEvent.click(await screen.findByText("ACP Protocol"));
    const acp = await screen.findByTestId("acp-dialog");
    await within(acp).findByText("✓ Agenti trovati");
    expect(within(acp).getByText("2 agente/i disponibile/i")).toBeTruthy();
    expect((within(acp).getByText("Connetti") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(within(acp).getByLabelText("Select Agent *"), { target: { value: second.pubkey } });
    expect(within(acp).getByText("Agent SeCoNd22")).toBeTruthy();
    await act(async () => fireEvent.click(within(acp).getByText("Connetti")));
    expect(window.localStorage.getItem(ACP_MODEL_STORAGE_KEY)).toBe(second.pubkey);
    await waitFor(() => expect(screen.getByTestId("chat-chip").textContent).toContain("Scout"));
    expect(toastTexts()).toEqual(expect.arrayContaining(["Connected to 2 agent(s) via ACP", 'Agent "Scout" attached to chat']));
    expect(screen.queryByTestId("bootstrap-card")).toBeNull();
    const ex = await sendMessage(be, "ciao");
    expect("model" in ex.input).toBe(false);
  });

  it("attaches an agent announced by the wizard, twice when announced twice", async () => {
    backend();
    await mount();
    await screen.findByTestId("agents-badge");
    const detail = { agentId: "NeWaGeNt333", agentName: "Nova", timestamp: 1 };
    act(() => {
      window.dispatchEvent(new CustomEvent("quorvel:agent-created", { detail }));
      window.dispatchEvent(new CustomEvent("quorvel:agent-created", { detail }));
    });
    expect(screen.getAllByTestId("chat-chip")).toHaveLength(2);
    expect(toastTexts()).toContain('Agente "Nova" connesso automaticamente!');
  });

  it("reports that there is no local runtime service", async () => {
    backend([]);
    await mount();
    fireEvent.click(await screen.findByText("Local Runtime"));
    await waitFor(() => expect(toastTexts().some((t) => t.startsWith("Runtime error: ") && t.includes("runtime_list"))).toBe(true));
    expect(screen.queryByTestId("connect-agent-dialog")).toBeNull();
  });

  it.each([
    [[{ agentPubkey: "codex-1", state: "Running" }, { agentPubkey: "x", state: "claude here" }], "Claude Code"],
    [[{ agentPubkey: "my-CODEX", state: "" }], "OpenAI Codex"],
    [[{ agentPubkey: "opencode", state: "" }], "OpenCode"],
    [[{ agentPubkey: "other", state: "idle" }], "External LLM Agent"],
    [[], null],
  ])("runtimes %j name the external agent %j", (runtimes, name) => {
    expect(detectExternalAgent(runtimes)?.name ?? null).toBe(name);
  });
});

describe("chat panel: what the assistant stored, whatever was open when it came", () => {
  const T = "2026-01-01T10:00:00+00:00";
  /** The assistant's record of a session: the question, and the answer when it has stored one. */
  function record(id: string, question: string, answer?: { id: string; content: string; toolCalls?: ChatSession["messages"][0]["toolCalls"] }): ChatSession {
    const messages: ChatSession["messages"] = [{ id: "their-u", role: "user", content: question, toolCalls: null, toolResults: null, timestamp: T }];
    if (answer) messages.push({ id: answer.id, role: "assistant", content: answer.content, toolCalls: answer.toolCalls ?? null, toolResults: null, timestamp: T });
    return { id, title: question, createdAt: T, updatedAt: T, messages };
  }
  const parts = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => `p${from + i} `).join("");
  const lastAnswer = () => screen.getAllByTestId("chat-msg-assistant").pop()?.textContent;
  const counter = () => screen.getByTestId("chat-counter").textContent ?? "";
  /** A new document: this page's listeners and memory are gone, its storage stays. */
  const pageLoad = () => {
    liveExchange.reset();
    pendingConfirmations.reload();
  };

  it.each([
    ["opened again after the end", true],
    ["opened again while it still streams", false],
  ])("an answer streamed while the column was closed is whole when it is %s", async (_, endFirst) => {
    const be = backend();
    const view = await mount();
    const ex = await sendMessage(be, "dieci parti");
    const sid = String(ex.input.sessionId);
    act(() => {
      be.chunk(sid, "m", "p1 ");
      be.chunk(sid, "m", "p2 ");
    });
    view.unmount();
    act(() => {
      for (let i = 3; i <= 6; i++) be.chunk(sid, "m", `p${i} `);
    });
    if (endFirst) {
      act(() => {
        for (let i = 7; i <= 10; i++) be.chunk(sid, "m", `p${i} `, i === 10);
      });
      await act(async () => ex.finish());
    }
    await mount();
    await waitFor(() => expect(lastAnswer()).toContain(parts(1, 6)));
    if (!endFirst) {
      expect(counter()).toBe("Generating...");
      act(() => {
        for (let i = 7; i <= 10; i++) be.chunk(sid, "m", `p${i} `, i === 10);
      });
      await act(async () => ex.finish());
    }
    await waitFor(() => expect(counter()).toMatch(/\/4000$/));
    await waitFor(() => expect(lastAnswer()).toContain(parts(1, 10)));
    expect(screen.queryByTestId("answer-awaited")).toBeNull();
    expect((await storedSoon())[0].messages.find((m) => m.id === "m")?.content).toBe(parts(1, 10));
    expect(be.callsOf("chat_get_session")).toEqual([]);
  });

  it.each([
    ["stored before the page came back", "before", parts(1, 10), parts(1, 10)],
    ["stored after it, at the answer's end", "after", parts(1, 10), parts(1, 10)],
    // Of an answer with tools the assistant keeps the text after them; the text before stays.
    ["with tools, stored before", "tools", "Fatto.", "Controllo.Fatto."],
  ])("an answer cut by a page load is shown as the assistant %s", async (_, when, storedText, shown) => {
    const be = backend();
    const view = await mount();
    const ex = await sendMessage(be, "dieci parti");
    const sid = String(ex.input.sessionId);
    act(() => {
      if (when === "tools") {
        be.chunk(sid, "m", "Controllo.", true);
        be.chunk(sid, "m", "", false, { toolResults: [{ id: "t1", tool: "fs.list_dir", success: true, data: [], elapsedMs: 3 }] });
        be.chunk(sid, "m", "Fat");
      } else {
        be.chunk(sid, "m", "p1 ");
        be.chunk(sid, "m", "p2 ");
      }
    });
    act(() => {
      window.dispatchEvent(new Event("pagehide"));
    });
    view.unmount();
    pageLoad();
    const answer = { id: "m", content: storedText, ...(when === "tools" ? { toolCalls: [{ id: "t1", tool: "fs.list_dir", arguments: {} }] } : {}) };
    be.sessionRecords.set(sid, record(sid, "dieci parti", when === "after" ? undefined : answer));
    await mount();
    if (when === "after") {
      await screen.findByTestId("answer-awaited");
      await waitFor(() => expect(lastAnswer()).toContain("p1 p2"));
      be.sessionRecords.set(sid, record(sid, "dieci parti", answer));
      // The event of the answer's end reaches the new page, then the store is read.
      act(() => be.chunk(sid, "m", "p10 ", true));
    }
    await waitFor(() => expect(lastAnswer()).toContain(shown));
    expect(screen.queryByTestId("answer-awaited")).toBeNull();
    if (when === "tools") expect(screen.getByTestId("tool-chip").textContent).toContain("fs.list_dir");
    // Stored as shown: the next page load shows it without asking again.
    const reads = be.callsOf("chat_get_session").length;
    expect((await storedSoon())[0].messages.find((m) => m.id === "m")?.content).toContain(shown);
    cleanup();
    pageLoad();
    await mount();
    await waitFor(() => expect(lastAnswer()).toContain(shown));
    expect(be.callsOf("chat_get_session")).toHaveLength(reads);
  });

  it("an answer cut by a page load in a session further down the list is read from the store at the start", async () => {
    const be = backend();
    const first = { ...newSession(), title: "In cima" };
    const second = { ...newSession(), title: "Sotto" };
    store([first, second]);
    const view = await mount();
    fireEvent.click(screen.getByTitle("Chat History"));
    fireEvent.click(within(screen.getByTestId("history-menu")).getByText("Sotto"));
    const ex = await sendMessage(be, "dieci parti");
    expect(ex.input.sessionId).toBe(second.id);
    act(() => be.chunk(second.id, "m", "p1 "));
    act(() => {
      window.dispatchEvent(new Event("pagehide"));
    });
    view.unmount();
    pageLoad();
    be.sessionRecords.set(second.id, record(second.id, "dieci parti", { id: "m", content: parts(1, 10) }));
    await mount();
    await waitFor(() => expect(be.callsOf("chat_get_session").map((c) => c.args)).toEqual([{ sessionId: second.id }]));
    await waitFor(() => expect(readSession(ACCOUNT, second.id)?.messages.find((m) => m.id === "m")?.content).toBe(parts(1, 10)));
    fireEvent.click(screen.getByTitle("Chat History"));
    fireEvent.click(within(screen.getByTestId("history-menu")).getByText("Sotto"));
    await waitFor(() => expect(lastAnswer()).toContain(parts(1, 10)));
  });

  it("an answer the assistant never stored stays marked, and a session it does not know is no longer awaited", async () => {
    const be = backend();
    const view = await mount();
    const ex = await sendMessage(be, "nessuna risposta");
    const sid = String(ex.input.sessionId);
    act(() => be.chunk(sid, "m", "mez"));
    act(() => {
      window.dispatchEvent(new Event("pagehide"));
    });
    view.unmount();
    pageLoad();
    be.sessionRecords.set(sid, record(sid, "nessuna risposta"));
    await mount();
    expect((await screen.findByTestId("answer-awaited")).textContent).toBe(
      "La risposta non è ancora completa qui: compare intera appena l'assistente l'ha salvata.",
    );
    cleanup();
    pageLoad();
    be.sessionRecords.delete(sid);
    await mount();
    await waitFor(() => expect(screen.queryByTestId("answer-awaited")).toBeNull());
    await waitFor(() => expect(lastAnswer()).toContain("mez"));
  });

  it.each([
    ["the column closed and opened again", false],
    ["a page load", true],
  ])("a waiting card is there again after %s, and its answer reaches the assistant", async (_, reload) => {
    const be = backend();
    const view = await mount();
    const ex = await sendMessage(be, "ferma il sidecar");
    act(() => be.confirm("c1", "sidecar.stop", { sidecar_id: "s1" }));
    expect(screen.getByTestId("tool-confirmation").textContent).toContain("Expires in 60s");
    view.unmount();
    if (reload) pageLoad();
    await mount();
    const card = screen.getByTestId("tool-confirmation");
    expect(card.textContent).toContain("sidecar.stop");
    expect(within(card).getByTestId("confirm-args").textContent).toBe('{\n  "sidecar_id": "s1"\n}');
    await act(async () => fireEvent.click(within(card).getByText("Confirm")));
    await waitFor(() => expect(screen.queryByTestId("tool-confirmation")).toBeNull());
    expect(be.callsOf("chat_send_tool_confirmation").map((c) => c.args)).toEqual([{ messageId: "m-1", toolCallId: "c1", confirmed: true }]);
    ex.finish();
  });

  it("a card another account's exchange raised is not shown to this one", async () => {
    const be = backend();
    const view = await mount();
    await sendMessage(be, "ferma il sidecar");
    act(() => be.confirm("c1", "sidecar.stop", { sidecar_id: "s1" }));
    view.unmount();
    pageLoad();
    be.users.push({ id: "usr_2", displayName: "Bea", passphrase: "Secret2!pass" });
    be.activeUserId = "usr_2";
    await mount(() => {}, "usr_2");
    expect(screen.queryByTestId("tool-confirmation")).toBeNull();
  });
});

describe("chat panel: the confirmation card and the focus", () => {
  it("takes the focus from the input, keeps it for the next card, and gives it back once answered", async () => {
    const be = backend();
    await mount();
    const ex = await sendMessage(be, "ferma e cambia");
    input().focus();
    act(() => be.confirm("c1", "sidecar.stop", { sidecar_id: "s1" }));
    const card = screen.getByTestId("tool-confirmation");
    // The Enter that sent the message is the last key typed: the card comes in once it is that old.
    await waitFor(() => expect(document.activeElement).toBe(card), { timeout: 3 * TYPING_PAUSE_MS });
    expect(card.getAttribute("role")).toBe("alertdialog");
    expect(document.getElementById(card.getAttribute("aria-describedby") ?? "")?.textContent).toBe("Execute sidecar.stop");
    act(() => be.confirm("c2", "wallet.switch", { pubkey: "P" }));
    await act(async () => fireEvent.click(within(card).getByText("Confirm")));
    await waitFor(() => expect(screen.getByTestId("tool-confirmation").textContent).toContain("wallet.switch"));
    expect(document.activeElement).toBe(screen.getByTestId("tool-confirmation"));
    await act(async () => fireEvent.click(screen.getByText("Reject")));
    await waitFor(() => expect(screen.queryByTestId("tool-confirmation")).toBeNull());
    expect(document.activeElement).toBe(input());
    ex.finish();
  });
  it("waits while the user types: the card is announced at once, the typing stays in the input, and the card takes the focus once it rests", async () => {
    const be = backend();
    await mount();
    const ex = await sendMessage(be, "ferma il sidecar");
    input().focus();
    fireEvent.keyDown(input(), { key: "s" });
    act(() => be.confirm("c1", "sidecar.stop", { sidecar_id: "s1" }));
    const card = screen.getByTestId("tool-confirmation");
    expect(within(card).getByRole("alert").textContent).toBe("Il Verarar chiede una conferma: sidecar.stop");
    expect(document.activeElement).toBe(input());
    // Each key typed puts the moment off; then the card has the focus, never one of its buttons.
    fireEvent.keyDown(input(), { key: "e" });
    await waitFor(() => expect(document.activeElement).toBe(card), { timeout: 3 * TYPING_PAUSE_MS });
    // Keys that write go back to the input, Enter included (which there would only send: it
    // writes no line break); none answers the card.
    for (const key of ["c", " ", "Enter", "Backspace"]) {
      card.focus();
      const typedOn = fireEvent.keyDown(card, { key });
      expect(document.activeElement, key).toBe(input());
      expect(typedOn, key).toBe(key !== "Enter");
    }
    fireEvent.keyDown(within(card).getByTestId("confirm-body"), { key: "x" });
    expect(document.activeElement).toBe(input());
    expect(be.callsOf("chat_send_tool_confirmation")).toEqual([]);
    await waitFor(() => expect(document.activeElement).toBe(card), { timeout: 3 * TYPING_PAUSE_MS });
    // Tab and Escape are the card's own: Escape does nothing to it.
    fireEvent.keyDown(card, { key: "Escape" });
    expect(document.activeElement).toBe(card);
    await act(async () => fireEvent.click(within(card).getByText("Confirm")));
    await waitFor(() => expect(screen.queryByTestId("tool-confirmation")).toBeNull());
    expect(be.callsOf("chat_send_tool_confirmation").map((c) => c.args)).toEqual([{ messageId: "m-1", toolCallId: "c1", confirmed: true }]);
    expect(document.activeElement).toBe(input());
    ex.finish();
  });
  it("offers the next card's buttons at once, whatever the answer to the one before is doing", async () => {
    const be = backend();
    await mount();
    const ex = await sendMessage(be, "due conferme");
    let reply: (v: unknown) => void = () => {};
    // The assistant runs the tool and asks the next question before the answer's reply is back.
    be.overrides.set("chat_send_tool_confirmation", () => new Promise((r) => (reply = r)));
    act(() => be.confirm("c1", "sidecar.stop", { sidecar_id: "s1" }));
    await act(async () => fireEvent.click(screen.getByText("Confirm")));
    expect((screen.getByText("Confirm") as HTMLButtonElement).disabled).toBe(true);
    act(() => {
      pendingConfirmations.gone({ messageId: "m-1", toolCallId: "c1" });
      be.confirm("c2", "wallet.switch", { pubkey: "P" });
    });
    expect(screen.getByTestId("tool-confirmation").textContent).toContain("wallet.switch");
    expect((screen.getByText("Reject") as HTMLButtonElement).disabled).toBe(false);
    await act(async () => reply(null));
    expect((screen.getByText("Reject") as HTMLButtonElement).disabled).toBe(false);
    ex.finish();
  });
});

describe("chat panel: a history of many sessions", () => {
  const many = (n: number, text = "risposta") =>
    Array.from({ length: n }, (_, i) => {
      const s = newSession(`2026-01-01T10:00:00.${String(i).padStart(3, "0")}Z`);
      return {
        ...s,
        id: `s-${i}`,
        title: `Sessione ${i}`,
        messages: [...s.messages, { id: `u${i}`, role: "user", content: `domanda ${i}`, timestamp: s.createdAt }, { id: `a${i}`, role: "assistant", content: text, timestamp: s.createdAt }],
      };
    });

  it("reads the shown session's messages only, and a picked one when it is picked", async () => {
    backend();
    store(many(300));
    const read = vi.spyOn(Storage.prototype, "getItem");
    await mount();
    const sessionReads = read.mock.calls.filter(([k]) => String(k).startsWith("quorvel-chat-session-v4:"));
    expect(sessionReads.map(([k]) => k)).toEqual([`quorvel-chat-session-v4:${ACCOUNT}:s-0`]);
    fireEvent.click(screen.getByTitle("Chat History"));
    fireEvent.click(within(screen.getByTestId("history-menu")).getByText("Sessione 3"));
    await waitFor(() => expect(screen.getByTestId("chat-messages").textContent).toContain("domanda 3"));
    read.mockRestore();
  });

  it("draws the rows in view of a thousand, and the others as it scrolls", async () => {
    backend();
    store(many(1000));
    await mount();
    fireEvent.click(screen.getByTitle("Chat History"));
    const rows = () => within(screen.getByTestId("history-rows")).queryAllByRole("button").filter((b) => b.className === "chat-session-title").map((b) => b.textContent);
    expect(rows().length).toBeLessThan(40);
    expect(rows()[0]).toBe("Sessione 0");
    const box = screen.getByTestId("history-rows");
    box.scrollTop = 500 * HISTORY_ROW_PX;
    act(() => {
      fireEvent.scroll(box);
    });
    expect(rows()).toContain("Sessione 500");
    expect(rows()).not.toContain("Sessione 0");
    expect(rows().length).toBeLessThan(40);
    // The rows above and below keep their place: the list is as tall as all of them.
    const spacers = [...box.children].filter((c) => c.tagName === "DIV" && !c.className);
    const height = (e: Element) => parseInt((e as HTMLElement).style.height, 10);
    expect(height(spacers[0]) + height(spacers[spacers.length - 1]) + rows().length * HISTORY_ROW_PX).toBe(1000 * HISTORY_ROW_PX);
  });

  it("writes only the streamed session while an answer streams, and at its end the session and the awaited list, not the index", async () => {
    const be = backend();
    store(many(200));
    await mount();
    const written = vi.spyOn(Storage.prototype, "setItem");
    const ex = await sendMessage(be, "ancora");
    const sid = String(ex.input.sessionId);
    await storedSoon();
    written.mockClear();
    vi.useFakeTimers();
    try {
      for (let i = 0; i < 5; i++) {
        act(() => be.chunk(sid, "m", `parte ${i} `));
        act(() => vi.advanceTimersByTime(STREAM_SAVE_MS / 2));
      }
      // The session's record and its last part, nothing of the other sessions.
      expect(new Set(written.mock.calls.map(([k]) => k))).toEqual(new Set([`quorvel-chat-session-v4:${ACCOUNT}:${sid}`, `quorvel-chat-part-v4:${ACCOUNT}:${sid}:0`]));
      expect(written.mock.calls.length).toBeLessThanOrEqual(6);
      written.mockClear();
      await act(async () => ex.finish());
      act(() => vi.advanceTimersByTime(1));
      // The index holds no time that must follow the answer: only the list of awaited answers changes.
      const atEnd = new Set(written.mock.calls.map(([k]) => k));
      atEnd.delete(`quorvel-chat-part-v4:${ACCOUNT}:${sid}:0`);
      expect(atEnd).toEqual(new Set([`quorvel-chat-session-v4:${ACCOUNT}:${sid}`, `quorvel-chat-awaited-v4:${ACCOUNT}`]));
      expect(window.localStorage.getItem(`quorvel-chat-awaited-v4:${ACCOUNT}`)).toBe("[]");
    } finally {
      vi.useRealTimers();
      written.mockRestore();
    }
  });

  it("near the storage's end, older chats the assistant holds make room and are read from it when picked", async () => {
    const be = backend();
    // Four long conversations fill most of the origin's storage.
    const big = many(4, "x".repeat(1_150_000));
    store(big);
    for (const s of big) be.sessionRecords.set(s.id, { ...s, messages: s.messages.slice(1).map((m) => ({ ...m, toolCalls: null, toolResults: null })) });
    const view = await mount();
    fireEvent.click(screen.getByTitle("New Chat"));
    const ex = await sendMessage(be, "una risposta lunga");
    const sid = String(ex.input.sessionId);
    const answer = "y".repeat(900_000);
    act(() => be.chunk(sid, "m", answer, true));
    await act(async () => ex.finish());
    await storedSoon();
    expect(toastTexts()).toEqual([]);
    act(() => {
      window.dispatchEvent(new Event("pagehide"));
    });
    view.unmount();
    pendingConfirmations.reload();
    await mount();
    await waitFor(() => expect(lastAnswerContent()).toBe(answer));
    // The oldest left storage; its row stays and its messages come from the assistant.
    expect(readSession(ACCOUNT, "s-0")).toBeNull();
    fireEvent.click(screen.getByTitle("Chat History"));
    fireEvent.click(within(screen.getByTestId("history-menu")).getByText("Sessione 0"));
    await waitFor(() => expect(screen.getByTestId("chat-messages").textContent).toContain("domanda 0"));
    expect(be.callsOf("chat_get_session").map((c) => c.args)).toEqual([{ sessionId: "s-0" }]);
  });

  it("says at once that the history is full when a chat the assistant does not hold finds no room", async () => {
    backend();
    window.localStorage.setItem("another-page", "z".repeat(4_990_000));
    await mount();
    fireEvent.click(screen.getByTitle("New Chat"));
    await storedSoon();
    fireEvent.click(screen.getByTitle("Chat History"));
    fireEvent.click(screen.getAllByText("Rename")[0]);
    fireEvent.change(screen.getByLabelText("Rename"), { target: { value: "t".repeat(20_000) } });
    fireEvent.keyDown(screen.getByLabelText("Rename"), { key: "Enter" });
    await storedSoon();
    expect(toastTexts()).toEqual(["Cronologia chat piena: questa chat non è salvata. Elimina le chat vecchie per fare spazio."]);
  });
});

function lastAnswerContent() {
  return screen.getAllByTestId("chat-msg-assistant").pop()?.textContent?.match(/y+/)?.[0];
}
