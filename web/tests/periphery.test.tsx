import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { ToolsPage } from "../src/periphery/ToolsPage";
import { InvokePage, randomSuffix } from "../src/periphery/InvokePage";
import { RuntimePage, uptimeText } from "../src/periphery/RuntimePage";
import { ReceiptsPage } from "../src/periphery/ReceiptsPage";
import { DiscoveryPage, searchInput } from "../src/periphery/DiscoveryPage";
import { SnsPage } from "../src/periphery/SnsPage";
import { SkillsPage } from "../src/periphery/SkillsPage";
import { PaymentsPage } from "../src/periphery/PaymentsPage";
import { LANGUAGE_STORAGE_KEY } from "../src/i18n";
import { currentToasts } from "../src/lib/toast";
import { FakeBackend } from "./fakeBackend";
import { renderWithProviders } from "./render";

const env = (data: unknown) => ({ reqId: "00000000-0000-4000-8000-000000000000", data, elapsedMs: 1 });
const AGENT = { pubkey: "AgEnT1111111111111111111111111111111111111", owner: "o", name: "alpha", description: "", protocols: [], state: "Created", createdAt: "", updatedAt: "" };
const toastTexts = () => currentToasts().map((t) => t.text);

function backend(agents: unknown[] = []) {
  const be = new FakeBackend().install();
  be.overrides.set("agent_list", () => env(agents));
  return be;
}

describe("tools page", () => {
  it("counts the whole catalogue and follows the switches", () => {
    backend();
    renderWithProviders(<ToolsPage />);
    expect(screen.getByTestId("count-total").textContent).toContain("10");
    expect(screen.getByTestId("count-active").textContent).toContain("5");
    expect(screen.getByTestId("count-active").textContent).toContain("50% abilitati");
    expect(screen.getByTestId("count-categories").textContent).toContain("10");
    const card = screen.getByTestId("tool-jupiter-swap");
    fireEvent.click(within(card).getByRole("switch", { name: "Disable tool" }));
    expect(screen.getByTestId("count-active").textContent).toContain("40% abilitati");
    expect(card.className).toContain("inactive");
  });

  it("searches names and descriptions in any case; an empty result leaves the counters", () => {
    backend();
    renderWithProviders(<ToolsPage />);
    fireEvent.change(screen.getByTestId("tools-search"), { target: { value: "SOL" } });
    expect(screen.getByTestId("tool-solana-stake")).toBeTruthy();
    expect(screen.getByTestId("tool-jupiter-swap")).toBeTruthy(); // "… Solana …" in its description
    expect(screen.queryByTestId("tool-pyth-data")).toBeNull();
    fireEvent.change(screen.getByTestId("tools-search"), { target: { value: "zzz" } });
    expect(screen.getByText("Nessuno strumento trovato")).toBeTruthy();
    expect(screen.getByTestId("count-total").textContent).toContain("10");
  });

  it("filters by category, and the dialog's switch changes the card too", () => {
    backend();
    renderWithProviders(<ToolsPage />);
    fireEvent.click(screen.getByTestId("filter-Bridge"));
    expect(screen.getAllByText("Dettagli")).toHaveLength(1);
    const card = screen.getByTestId("tool-wormhole-bridge");
    expect(within(card).getByText(/Compound/)).toBeTruthy();
    fireEvent.click(within(card).getByText("Dettagli"));
    const dialog = screen.getByTestId("tool-dialog");
    expect(within(dialog).getByTestId("dialog-params").textContent).toBe("5/6");
    expect(within(dialog).getByTestId("dialog-status").textContent).toBe("Disabilitato");
    fireEvent.click(within(dialog).getByText("Abilita"));
    expect(within(dialog).getByTestId("dialog-status").textContent).toBe("Attivo");
    expect(within(card).getByRole("switch").getAttribute("aria-checked")).toBe("true");
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    expect(screen.queryByTestId("tool-dialog")).toBeNull();
  });
});

describe("invoke page", () => {
  it("without agents points to the agents page", async () => {
    backend([]);
    renderWithProviders(<InvokePage />);
    expect(await screen.findByText(/Nessun agente trovato\./)).toBeTruthy();
    expect(screen.getByTestId("invoke-create-agent").getAttribute("href")).toBe("/agents");
  });

  it("walks to a simulated receipt, marked as a simulation", async () => {
    backend([AGENT]);
    renderWithProviders(<InvokePage />);
    fireEvent.click(await screen.findByTestId("invoke-agent"));
    expect(screen.getByText("Seleziona Tool — alpha")).toBeTruthy();
    vi.useFakeTimers();
    try {
      fireEvent.click(screen.getByTestId("offer-solana.balance"));
      expect(screen.getByTestId("invoke-cost").textContent).toBe("0.000005 SOL");
      expect(screen.getByTestId("invoke-pay").textContent).toContain("Paga & Esegui (0.000005 SOL)");
      fireEvent.change(screen.getByLabelText("Wallet Address"), { target: { value: "whatever" } });
      fireEvent.click(screen.getByTestId("invoke-pay"));
      expect(screen.getByTestId("invoke-pay").textContent).toContain("Pagamento x402...");
      await act(async () => void (await vi.advanceTimersByTimeAsync(1500)));
      expect(toastTexts()).toContain("Pagamento x402 confermato ✅ (simulazione)");
      expect(screen.getByTestId("invoke-pay").textContent).toContain("Esecuzione tool...");
      await act(async () => void (await vi.advanceTimersByTimeAsync(2000)));
    } finally {
      vi.useRealTimers();
    }
    expect(screen.getByTestId("invoke-result").textContent).toBe("1.234567890 SOL (1,234,567,890 lamports)");
    expect(screen.getByTestId("invoke-signature").textContent).toMatch(/^5eykt4UsFv8PWLqJQh7\.\.\.[0-9a-z]{6}$/);
    expect(toastTexts()).toContain("Tool eseguito con successo! (simulazione)");
    expect(screen.getAllByTestId("simulation-badge").length).toBeGreaterThan(0);
  });

  it("draws six base-36 characters whatever the random number", () => {
    for (const r of [0, 0.5, 0.999999]) expect(randomSuffix(() => r)).toMatch(/^[0-9a-z]{6}$/);
  });
});

describe("pages whose commands have no back end", () => {
  it("runtime: every agent without a runtime, a plain note, failure toasts", async () => {
    backend([AGENT]);
    renderWithProviders(<RuntimePage />);
    expect(await screen.findByText("alpha")).toBeTruthy();
    expect(screen.getByTestId("runtime-state").textContent).toBe("Creato");
    expect(await screen.findByTestId("no-backend-note", {}, { timeout: 4000 })).toBeTruthy();
    fireEvent.click(screen.getByTitle("Start"));
    await waitFor(() => expect(toastTexts().some((t) => t.startsWith("Start fallito: ") && t.includes("Command runtime_start not found"))).toBe(true));
    fireEvent.click(screen.getByTitle("Logs"));
    expect(await screen.findByText("Errore caricamento logs", {}, { timeout: 4000 })).toBeTruthy();
  });

  it("runtime: the clock and the polls run while the window is shown, focused or not; a hidden window stops them", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
    const focused = vi.spyOn(document, "hasFocus").mockReturnValue(true);
    try {
      vi.setSystemTime(new Date("2026-12-17T10:00:00.250Z"));
      const be = backend([AGENT]);
      be.overrides.set("runtime_list", () => env([{ agentPubkey: AGENT.pubkey, state: "Active" }]));
      renderWithProviders(<RuntimePage />);
      const clock = () => screen.getByTestId("runtime-clock").textContent;
      const polls = () => be.callsOf("runtime_list").length;
      const pass = async (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
      await pass(100);
      const first = clock();
      await pass(1000);
      expect(clock()).not.toBe(first);
      await pass(10_000);
      expect(polls()).toBeGreaterThanOrEqual(2);
      expect(screen.getByTestId("runtime-page").className).not.toContain("at-rest");

      const cases = [
        { name: "unfocused", moves: true, leave: () => focused.mockReturnValue(false), event: () => window.dispatchEvent(new Event("blur")) },
        {
          name: "hidden",
          moves: false,
          leave: () => Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "hidden" }),
          event: () => document.dispatchEvent(new Event("visibilitychange")),
        },
      ];
      for (const c of cases) {
        c.leave();
        await act(async () => c.event());
        const [still, calls] = [clock(), polls()];
        await pass(30_000);
        if (c.moves) {
          // Watched beside another window: the time and the statuses go on, every 5 s as the tile says.
          expect(clock(), c.name).not.toBe(still);
          expect(polls() - calls, c.name).toBeGreaterThanOrEqual(5);
        } else {
          expect(clock(), c.name).toBe(still);
          expect(polls(), c.name).toBe(calls);
        }
        // The pulsing dot, mere decoration, rests either way.
        expect(screen.getByTestId("runtime-page").className, c.name).toContain("at-rest");
        focused.mockReturnValue(true);
        Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "visible" });
        await act(async () => window.dispatchEvent(new Event("focus")));
        await act(async () => document.dispatchEvent(new Event("visibilitychange")));
        const [back, backCalls] = [clock(), polls()];
        await pass(6_000);
        expect(clock(), c.name).not.toBe(back);
        expect(polls(), c.name).toBeGreaterThan(backCalls);
        expect(screen.getByTestId("runtime-page").className, c.name).not.toContain("at-rest");
      }
    } finally {
      focused.mockRestore();
      delete (document as { visibilityState?: string }).visibilityState;
      vi.useRealTimers();
    }
  });

  it("runtime: a back end without the runtime commands is asked once, not every 5 s", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
    const focused = vi.spyOn(document, "hasFocus").mockReturnValue(true);
    try {
      const be = backend([AGENT]);
      renderWithProviders(<RuntimePage />);
      await act(async () => void (await vi.advanceTimersByTimeAsync(30_000)));
      expect(screen.getByTestId("no-backend-note")).toBeTruthy();
      expect(be.callsOf("runtime_list")).toHaveLength(1);
    } finally {
      focused.mockRestore();
      vi.useRealTimers();
    }
  });

  it("runtime: a status from the back end pairs with its agent", async () => {
    const be = backend([AGENT, { ...AGENT, pubkey: "BgEnT1111111111111111111111111111111111111", name: "beta" }]);
    be.overrides.set("runtime_list", () => env([{ agentPubkey: AGENT.pubkey, state: "Active", metrics: { callsTotal: 7, uptimeSec: 125 } }]));
    renderWithProviders(<RuntimePage />);
    expect(await screen.findByText("2m 5s")).toBeTruthy();
    expect(screen.getAllByTestId("runtime-state").map((e) => e.textContent)).toEqual(["Active", "Creato"]);
    expect(screen.getAllByTitle("Stop")).toHaveLength(1);
    const logButtons = screen.getAllByTitle("Logs");
    fireEvent.click(logButtons[0]);
    fireEvent.click(logButtons[1]);
    expect(screen.getAllByTestId("log-panel")).toHaveLength(1);
    expect(uptimeText(59)).toBe("0m 59s");
  });

  it("receipts: totals and the empty texts on failure", async () => {
    const be = backend();
    be.overrides.set("receipt_list", () =>
      env([
        { id: "rcpt_000000000001", toolId: "http.get", buyer: "b", seller: "s", status: "pending", amount: 1500000000, invoiceId: "inv_12345678" },
        { id: "rcpt_000000000002", toolId: "llm", buyer: "b", seller: "s", status: "settled", amount: 500000000, invoiceId: "inv_2", signature: "sig" },
      ]),
    );
    renderWithProviders(<ReceiptsPage />);
    await waitFor(() => expect(screen.getByTestId("receipts-volume").textContent).toContain("2.000000 SOL"));
    expect(screen.getAllByTestId("receipt-row")).toHaveLength(2);
    expect(screen.getAllByText("Settle")).toHaveLength(1);
  });

  it("receipts: a missing list command shows the empty texts and the note", async () => {
    backend();
    renderWithProviders(<ReceiptsPage />);
    expect(await screen.findByText("Nessun receipt trovato.", {}, { timeout: 4000 })).toBeTruthy();
    expect(screen.getByTestId("no-backend-note")).toBeTruthy();
  });

  it("discovery: only the first chosen filter is sent; 1000 is verified", async () => {
    const be = backend();
    be.overrides.set("discovery_search", () =>
      env([{ pubkey: "D".repeat(44), name: "<b>x</b>", reputationScore: 1000, totalInvocations: 1, totalRevenue: 0, averageLatencyMs: 5, totalEscrows: 0, x509CertHash: "abcdef0123456789ff" }]),
    );
    renderWithProviders(<DiscoveryPage />);
    expect(await screen.findByText("Verificato")).toBeTruthy();
    expect(screen.getByText("<b>x</b>")).toBeTruthy(); // shown as text
    fireEvent.click(screen.getByTestId("capability-SQL"));
    fireEvent.click(screen.getByTestId("capability-HTTP"));
    await waitFor(() => expect(be.callsOf("discovery_search").at(-1)?.args).toEqual({ input: { capabilityFilter: 2 } }));
    fireEvent.click(screen.getByTestId("capability-SQL"));
    await waitFor(() => expect(be.callsOf("discovery_search").at(-1)?.args).toEqual({ input: { capabilityFilter: 1 } }));
    expect(searchInput("", [])).toEqual({});
  });

  it("discovery: a failed search leaves the count at 0 and no empty texts", async () => {
    backend();
    renderWithProviders(<DiscoveryPage />);
    expect(await screen.findByTestId("no-backend-note", {}, { timeout: 4000 })).toBeTruthy();
    expect(screen.getByTestId("discovery-count").textContent).toBe("0 agenti trovati");
    expect(screen.queryByTestId("discovery-empty")).toBeNull();
  });

  it("name service: two characters send nothing; the third and Enter do", async () => {
    const be = backend();
    renderWithProviders(<SnsPage />);
    const field = screen.getByTestId("sns-domain");
    fireEvent.change(field, { target: { value: "ab" } });
    fireEvent.submit(field.closest("form")!);
    fireEvent.change(field, { target: { value: "abc" } });
    fireEvent.submit(field.closest("form")!);
    // A call for "ab" would have gone out before the one for "abc": once that one is made, none
    // before or beside it is for "ab".
    await waitFor(() => expect(be.callsOf("sns_resolve")[0]?.args).toEqual({ input: { domain: "abc" } }));
    expect(be.callsOf("sns_resolve").map((c) => (c.args.input as { domain: string }).domain)).not.toContain("ab");
  });

  it("skills: install and bind failures say why", async () => {
    backend([]);
    renderWithProviders(<SkillsPage />);
    expect(await screen.findByTestId("no-backend-note")).toBeTruthy();
    expect(screen.getByTestId("no-skills")).toBeTruthy();
    fireEvent.click(screen.getByTestId("skill-install"));
    await waitFor(() => expect(toastTexts()).toContain("Errore: Command skills_install not found"));
    fireEvent.click(screen.getByTestId("use-Metaplex Mint"));
    expect((screen.getByTestId("skill-repository") as HTMLInputElement).value).toContain("metaplex");
  });

  it("skills: a bind the back end refuses says so", async () => {
    // Only the list is made up, to have a card to bind from; the bind meets the back end's own
    // refusal of a command it does not have.
    const be = backend([AGENT]);
    const skill = { id: "skill_1", manifest: { name: "Jupiter Basic", version: "1.0.0", description: "swap", capabilities: ["swap"] } };
    be.overrides.set("skills_list", () => env([skill]));
    renderWithProviders(<SkillsPage />);
    await waitFor(() => expect((screen.getByTestId("skill-target") as HTMLSelectElement).value).toBe(AGENT.pubkey));
    fireEvent.click(screen.getByText("Binda"));
    await waitFor(() => expect(toastTexts()).toContain("Errore nel binding"));
    expect(be.callsOf("skills_bind").map((c) => c.args)).toEqual([{ input: { agentPubkey: AGENT.pubkey, skillId: "skill_1" } }]);
  });
});

describe("payments page", () => {
  it("takes its texts from the stored language's dictionary and offers no action", async () => {
    window.localStorage.setItem(LANGUAGE_STORAGE_KEY, "en");
    backend();
    renderWithProviders(<PaymentsPage />);
    expect(await screen.findByText("Active escrow, x402 Inspector and receipts — workflow 07.")).toBeTruthy();
    expect((screen.getByText("Start configuration") as HTMLButtonElement).disabled).toBe(true);
  });
});
