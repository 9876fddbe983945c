import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { PageHeader } from "../src/components/PageHeader";
import { importCheck } from "../src/components/ImportAgentDialog";
import { DashboardPage } from "../src/pages/DashboardPage";
import { AgentsPage, filterAgents } from "../src/pages/AgentsPage";
import { AgentViewPage, PUBLISH_ALREADY, EDIT_READ_ONLY, PUBLISH_NOT_LOCAL, SAVE_UNAVAILABLE } from "../src/pages/AgentViewPage";
import { rateOf } from "../src/pages/AgentEditors";
import { AgentNewPage } from "../src/pages/AgentNewPage";
import { NotFoundPage, NOT_FOUND_TITLE } from "../src/pages/NotFoundPage";
import { checkCapabilities, formState, resetWizardForm, usdEstimate } from "../src/wizard/form";
import { AGENT_CREATED_EVENT, CONTEXTS_STORAGE_KEY, announceAgent } from "../src/wizard/pipeline";
import { translatorOf } from "../src/i18n";
import { AGENT_PUBKEY, AgentsBackend, agent } from "./agentsBackend";
import { renderWithProviders } from "./render";

beforeEach(() => resetWizardForm());

const typeInto = (el: HTMLElement, value: string) => fireEvent.change(el, { target: { value } });

/** Walks the header's wizard from "Crea Agente" to the review step with a valid agent. */
async function fillWizard(name = "Walk Agent") {
  fireEvent.click(screen.getByTestId("header-create-agent"));
  const w = within(await screen.findByTestId("bootstrap-wizard"));
  typeInto(w.getByLabelText(/Agent Name \*/), name);
  typeInto(w.getByLabelText(/^Description/), "Swaps tokens");
  fireEvent.click(w.getByTestId("wizard-next"));
  fireEvent.click(w.getByTestId("wizard-add-tool"));
  typeInto(w.getByLabelText("Categoria"), "jupiter");
  typeInto(w.getByLabelText("Azione"), "swap");
  fireEvent.click(w.getByTestId("wizard-next"));
  typeInto(w.getByLabelText(/Price \/ call/), "5000");
  fireEvent.click(w.getByTestId("wizard-next"));
  fireEvent.click(w.getByTestId("wizard-next"));
  return w;
}

describe("agent set-up wizard", () => {
  it("runs validation, registration, memory ledger, discovery and receipt in order and announces the agent", async () => {
    const be = new AgentsBackend().install();
    const seen: unknown[] = [];
    const onCreated = (e: Event) => seen.push((e as CustomEvent).detail);
    window.addEventListener(AGENT_CREATED_EVENT, onCreated);
    renderWithProviders(<PageHeader section="dashboard" title="Dashboard" />);
    const w = await fillWizard();
    expect(w.getByTestId("wizard-summary").textContent).toContain("jupiter:swap");
    expect(w.getByTestId("wizard-summary").textContent).toContain("5000 lamports");
    fireEvent.click(w.getByTestId("wizard-confirm"));
    expect(await screen.findByText('Agente "Walk Agent" creato! Connetti al chatbot per iniziare.')).toBeTruthy();
    expect(screen.getByTestId("pipeline-created").textContent).toContain("Agente Creato!");
    expect(screen.getByText("Registrazione Completata!")).toBeTruthy();
    await waitFor(() => expect(screen.queryByTestId("bootstrap-wizard")).toBeNull(), { timeout: 4000 });
    window.removeEventListener(AGENT_CREATED_EVENT, onCreated);

    const order = be.calls.map((c) => c.cmd).filter((c) => /^(agent_validate|agent_register|memory_setup|metaplex_mint_identity|discovery_publish|receipt_generate|stake_collateral)$/.test(c));
    expect(order).toEqual(["agent_validate", "agent_register", "memory_setup", "discovery_publish", "receipt_generate"]);
    const tier = { tierId: "default", pricePerCall: "5000", rateLimit: 100, tokenType: "sol", splMint: null };
    expect(be.callsOf("agent_validate")[0].args).toEqual({
      input: {
        name: "Walk Agent",
        description: "Swaps tokens",
        namespace: "",
        capabilities: [{ id: "jupiter:swap", category: "jupiter", action: "swap" }],
        pricing: [tier],
        x402Endpoint: "http://127.0.0.1:8402",
        runtimeMode: "local",
        enableMetaplex: false,
        snsDomain: "",
      },
    });
    expect(be.callsOf("agent_register")[0].args).toEqual({
      input: { owner: "", name: "Walk Agent", description: "Swaps tokens", protocols: ["quorvel:v1"], pricing: [tier], x402Endpoint: "http://127.0.0.1:8402" },
    });
    expect(be.callsOf("memory_setup")[0].args).toEqual({ input: { agentPubkey: AGENT_PUBKEY, memoryType: "ledger" } });
    expect(be.callsOf("discovery_publish")[0].args).toEqual({ input: { agentPubkey: AGENT_PUBKEY, capabilities: ["jupiter:swap"] } });
    const receipt = be.callsOf("receipt_generate")[0].args.input as { agentPubkey: string; action: string; steps: Record<string, unknown>[] };
    expect(receipt.agentPubkey).toBe(AGENT_PUBKEY);
    expect(receipt.action).toBe("registration");
    expect(receipt.steps.map((s) => [s.id, s.status])).toEqual([
      ["validate", "completed"],
      ["brq-identity", "completed"],
      ["metaplex", "skipped"],
      ["memory-ledger", "completed"],
      ["discovery", "completed"],
      ["staking", "skipped"],
      ["receipt", "running"],
    ]);
    expect(receipt.steps.filter((s) => "elapsedMs" in s).map((s) => s.id)).toEqual(["validate", "brq-identity", "memory-ledger", "discovery"]);

    expect(seen).toEqual([{ agentId: AGENT_PUBKEY, agentName: "Walk Agent", timestamp: expect.stringMatching(/^\d{4}-\d\d-\d\dT.*Z$/) }]);
    const contexts = JSON.parse(window.localStorage.getItem(CONTEXTS_STORAGE_KEY) ?? "[]");
    expect(contexts).toEqual([{ type: "agent_created", agentId: AGENT_PUBKEY, agentName: "Walk Agent", timestamp: expect.any(Number) }]);
    // The form keeps its values for the next opening.
    expect(formState().form.name).toBe("Walk Agent");
  }, 20000);

  it("stops at a refused validation with the joined messages, keeps the dialog open and offers a new run", async () => {
    const be = new AgentsBackend().install();
    be.replies.set("agent_validate", () => ({ reqId: "r", elapsedMs: 1, data: { valid: false, errors: ["Il nome può contenere solo lettere, numeri, spazi e trattini", "Almeno un pricing tier è obbligatorio"], warnings: [] } }));
    renderWithProviders(<PageHeader section="dashboard" title="Dashboard" />);
    const w = await fillWizard("Bad_Name");
    fireEvent.click(w.getByTestId("wizard-confirm"));
    const panel = await screen.findByTestId("pipeline-error");
    expect(panel.textContent).toBe("Il nome può contenere solo lettere, numeri, spazi e trattini, Almeno un pricing tier è obbligatorio");
    expect(w.getByTestId("pipeline-panel").dataset.state).toBe("failed");
    expect(w.getByText("Il nome può contener...")).toBeTruthy();
    expect(be.callsOf("agent_register")).toHaveLength(0);
    expect(w.queryByTestId("wizard-confirm")).toBeNull();
    expect(screen.queryByText(/creato!/)).toBeNull();
    fireEvent.click(w.getByTestId("pipeline-retry"));
    expect(w.getByTestId("wizard-confirm")).toBeTruthy();
  });

  it("ends at a failing chain step with that command's message and leaves the later steps pending", async () => {
    const be = new AgentsBackend().install();
    be.replies.set("memory_setup", () => {
      throw { code: "E_BRQ", message: "Memory setup transaction failed: blockhash not found", userMessage: "errors.brq.generic", recoverable: false };
    });
    renderWithProviders(<PageHeader section="dashboard" title="Dashboard" />);
    const w = await fillWizard();
    fireEvent.click(w.getByTestId("wizard-confirm"));
    expect((await screen.findByTestId("pipeline-error")).textContent).toBe("Memory setup transaction failed: blockhash not found");
    const status = (id: string) => w.getByTestId("pipeline-panel").querySelector(`[data-step="${id}"]`)?.getAttribute("data-status");
    expect(["validate", "brq-identity", "metaplex", "memory-ledger", "discovery", "receipt"].map(status)).toEqual(["completed", "completed", "skipped", "failed", "pending", "pending"]);
    expect(be.callsOf("discovery_publish")).toHaveLength(0);
    expect(window.localStorage.getItem(CONTEXTS_STORAGE_KEY)).toBeNull();
  });

  it("stays open while its run goes on: Escape does nothing, the close is off, and a failure is then on screen", async () => {
    const be = new AgentsBackend().install();
    let fail: () => void = () => undefined;
    be.replies.set("agent_register", () => new Promise((_, reject) => (fail = () => reject({ code: "E_RPC", message: "Transaction send failed: timed out", userMessage: "errors.rpc.generic", recoverable: true }))));
    renderWithProviders(<PageHeader section="dashboard" title="Dashboard" />);
    const w = await fillWizard();
    fireEvent.click(w.getByTestId("wizard-confirm"));
    await waitFor(() => expect(be.callsOf("agent_register")).toHaveLength(1));
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    expect(screen.getByTestId("bootstrap-wizard")).toBeTruthy();
    expect((w.getByTestId("wizard-close") as HTMLButtonElement).disabled).toBe(true);
    fail();
    expect((await screen.findByTestId("pipeline-error")).textContent).toBe("Transaction send failed: timed out");
    // Once the run has ended the dialog can be left again.
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    await waitFor(() => expect(screen.queryByTestId("bootstrap-wizard")).toBeNull());
  });

  it("closes the skill menu alone on Escape, the focus back on its button", async () => {
    new AgentsBackend().install();
    renderWithProviders(<PageHeader section="dashboard" title="Dashboard" />);
    fireEvent.click(screen.getByTestId("header-create-agent"));
    const w = within(await screen.findByTestId("bootstrap-wizard"));
    typeInto(w.getByLabelText(/Agent Name \*/), "Menu Agent");
    fireEvent.click(w.getByTestId("wizard-next"));
    const autofill = w.getByTestId("wizard-autofill");
    autofill.focus();
    fireEvent.click(autofill);
    const menu = await screen.findByTestId("skill-menu");
    await waitFor(() => expect(menu.contains(document.activeElement)).toBe(true));
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    await waitFor(() => expect(screen.queryByTestId("skill-menu")).toBeNull());
    expect(screen.getByTestId("bootstrap-wizard")).toBeTruthy();
    await waitFor(() => expect(document.activeElement).toBe(autofill));
  });

  it("does not offer a second registration for a wallet that already has its agent", async () => {
    const be = new AgentsBackend().install();
    be.agents = [agent(1, { owner: be.pubkey, name: "First One" })];
    renderWithProviders(<PageHeader section="dashboard" title="Dashboard" />);
    const w = await fillWizard();
    const blocked = await w.findByTestId("wizard-blocked");
    expect(blocked.textContent).toContain('l\'agente "First One"');
    expect((w.getByTestId("wizard-confirm") as HTMLButtonElement).disabled).toBe(true);
  });

  it("checks each step: Next waits for a name and says why, skills pass the capability rule, the shown tier is the first", async () => {
    new AgentsBackend().install();
    renderWithProviders(<PageHeader section="dashboard" title="Dashboard" />);
    fireEvent.click(screen.getByTestId("header-create-agent"));
    const w = within(await screen.findByTestId("bootstrap-wizard"));
    const next = () => w.getByTestId("wizard-next") as HTMLButtonElement;
    fireEvent.click(next());
    expect(next().disabled).toBe(true);
    expect(w.queryByTestId("wizard-error-name")).toBeNull();
    // The disabled Next says why.
    expect(w.getByTestId("wizard-next-reason").textContent).toBe("Il nome deve avere almeno 3 caratteri");
    typeInto(w.getByLabelText(/Agent Name \*/), "ab");
    expect(w.getByTestId("wizard-error-name").textContent).toBe("Il nome deve avere almeno 3 caratteri");
    typeInto(w.getByLabelText(/Agent Name \*/), "abc");
    expect(next().disabled).toBe(false);
    fireEvent.click(next());
    expect(w.getByText("Nessuno")).toBeTruthy();
    fireEvent.click(w.getByTestId("wizard-autofill"));
    const menu = within(w.getByTestId("skill-menu"));
    expect(menu.getByText("0 of 16 selected")).toBeTruthy();
    fireEvent.click(menu.getByText("Read Memory"));
    fireEvent.click(menu.getByText("Register Agent"));
    fireEvent.click(menu.getByText("Applica Skills"));
    expect(formState().form.capabilities.map((c) => c.id)).toEqual(["brq:agent:register", "brq:memory:read"]);
    expect(next().disabled).toBe(false);
    fireEvent.click(next());
    expect(w.getByTestId("wizard-estimate").textContent).toBe("≈ $0.000140 USDC");
    // Next with the values shown goes on with them as the first tier.
    fireEvent.click(next());
    expect(screen.getByTestId("bootstrap-wizard").dataset.step).toBe("3");
    expect(formState().form.pricing).toEqual([{ tierId: "default", pricePerCall: "1000", rateLimit: 100, tokenType: "sol" }]);
    expect(w.queryByTestId("wizard-next-reason")).toBeNull();
    fireEvent.click(w.getByRole("button", { name: /Pricing/ }));
    typeInto(w.getByLabelText(/Rate Limit/), "60");
    expect(formState().form.pricing).toEqual([{ tierId: "default", pricePerCall: "1000", rateLimit: 60, tokenType: "sol" }]);
    expect(next().disabled).toBe(false);
    // A step before the current one can be opened again; a later one cannot.
    fireEvent.click(w.getByRole("button", { name: /Identity/ }));
    expect(screen.getByTestId("bootstrap-wizard").dataset.step).toBe("0");
    expect((w.getByRole("button", { name: /Review/ }) as HTMLButtonElement).disabled).toBe(true);
  });

  it.each([
    [[], "wizard.error.capabilityMin"],
    [[{ id: "jupiter:swap" }], undefined],
    [[{ id: "dex:add-liquidity" }], undefined],
    [[{ id: "" }], "wizard.error.capabilityFormat"],
    [[{ id: "swap" }], "wizard.error.capabilityFormat"],
    [[{ id: "a:b_c" }], "wizard.error.capabilityFormat"],
    [[{ id: ":swap" }], "wizard.error.capabilityFormat"],
    [Array.from({ length: 33 }, (_, i) => ({ id: `c:${i}` })), "wizard.error.capabilityMax"],
  ])("capabilities %j check as %j", (list, error) => {
    expect(checkCapabilities(list.map((c) => ({ category: "", action: "", ...c })))).toBe(error);
  });

  it.each([
    ["1000", "0.000140"],
    ["0", "0.000140"],
    ["", "0.000140"],
    ["1000000", "0.140000"],
  ])("price %j is worth about %s USDC", (price, usd) => {
    expect(usdEstimate(price)).toBe(usd);
  });

  it("keeps the last 50 contexts and refuses to rewrite a stored value that is not a list", () => {
    window.localStorage.setItem(CONTEXTS_STORAGE_KEY, JSON.stringify(Array.from({ length: 50 }, (_, i) => ({ type: "agent_created", agentId: `a${i}` }))));
    announceAgent({ pubkey: "new", name: "New" });
    const list = JSON.parse(window.localStorage.getItem(CONTEXTS_STORAGE_KEY) ?? "[]") as { agentId: string }[];
    expect(list).toHaveLength(50);
    expect(list[0].agentId).toBe("a1");
    expect(list[49].agentId).toBe("new");
    window.localStorage.setItem(CONTEXTS_STORAGE_KEY, "{broken");
    expect(() => announceAgent({ pubkey: "x", name: "X" })).toThrow();
    expect(window.localStorage.getItem(CONTEXTS_STORAGE_KEY)).toBe("{broken");
  });
});

describe("page header", () => {
  const t = translatorOf("it");

  it.each([
    ["   ", "Pubkey richiesta"],
    ["1".repeat(31), "Pubkey non valida (lunghezza errata)"],
    [" " + "1".repeat(44), "Pubkey non valida (lunghezza errata)"],
    ["0" + "1".repeat(43), "Pubkey non valida (caratteri non validi)"],
    ["l" + "1".repeat(40), "Pubkey non valida (caratteri non validi)"],
    ["1".repeat(32), ""],
  ])("import of %j says %j", (text, message) => {
    expect(importCheck(text, t)).toBe(message);
  });

  it("imports a stored agent, names an unknown one as not found, and validates blanks only through Enter", async () => {
    const be = new AgentsBackend().install();
    be.agents = [agent(1, { name: "Stored One" })];
    renderWithProviders(<PageHeader section="agents" title="my agent" />);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("My agent");
    fireEvent.click(screen.getByTestId("header-import-agent"));
    const d = within(await screen.findByTestId("import-dialog"));
    const field = d.getByLabelText("Pubkey Agente *");
    typeInto(field, "   ");
    expect((d.getByTestId("import-submit") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.keyDown(field, { key: "Enter" });
    expect(d.getByTestId("import-message").textContent).toBe("Pubkey richiesta");
    typeInto(field, "So11111111111111111111111111111111111111112");
    expect(d.queryByTestId("import-message")).toBeNull();
    fireEvent.click(d.getByTestId("import-submit"));
    expect(await screen.findByText("Agente non trovato. Verifica che la pubkey sia corretta e che l'agente esista su devnet.")).toBeTruthy();
    expect(screen.getByTestId("import-dialog")).toBeTruthy();
    typeInto(field, be.agents[0].pubkey);
    fireEvent.click(d.getByTestId("import-submit"));
    expect(await screen.findByText('Agente "Stored One" importato con successo!')).toBeTruthy();
    await waitFor(() => expect(screen.queryByTestId("import-dialog")).toBeNull());
    expect(be.callsOf("agent_get").at(-1)?.args).toEqual({ input: { pubkey: be.agents[0].pubkey } });
  });

  it("switches the cluster and the language through its selects; Demo does nothing", async () => {
    const be = new AgentsBackend().install();
    renderWithProviders(<PageHeader section="dashboard" title="Dashboard" />);
    const cluster = screen.getByTestId("header-cluster");
    fireEvent.click(within(cluster).getByRole("button"));
    fireEvent.click(within(cluster).getByRole("option", { name: /Localnet/ }));
    expect(await screen.findByText("Cluster switched to localnet")).toBeTruthy();
    expect(be.callsOf("switch_cluster")[0].args).toEqual({ cluster: "localnet" });
    await waitFor(() => expect(screen.getByTestId("header-cluster").dataset.value).toBe("localnet"));
    const lang = screen.getByTestId("header-language");
    fireEvent.click(within(lang).getByRole("button"));
    fireEvent.click(within(lang).getByRole("option", { name: /DE/ }));
    expect(await screen.findByText("Agent erstellen")).toBeTruthy();
    expect(window.localStorage.getItem("quorvel-language")).toBe("de");
    const calls = be.calls.length;
    fireEvent.click(screen.getByTestId("header-demo"));
    expect(be.calls.length).toBe(calls);
  });

  it("names each select by what it shows, in the language shown", async () => {
    new AgentsBackend().install();
    renderWithProviders(<PageHeader section="dashboard" title="Dashboard" />);
    const names = () => ["header-cluster", "header-language"].map((id) => within(screen.getByTestId(id)).getByRole("button").getAttribute("aria-label"));
    expect(names()).toEqual(["Cluster: Devnet", "Lingua: 🇮🇹 IT"]);
    for (const [code, expected] of [
      ["EN", ["Cluster: Devnet", "Language: 🇬🇧 EN"]],
      ["DE", ["Cluster: Devnet", "Sprache: 🇩🇪 DE"]],
      ["ES", ["Clúster: Devnet", "Idioma: 🇪🇸 ES"]],
    ] as const) {
      fireEvent.click(within(screen.getByTestId("header-language")).getByRole("button"));
      fireEvent.click(within(screen.getByTestId("header-language")).getByRole("option", { name: new RegExp(code) }));
      await waitFor(() => expect(names()).toEqual(expected));
    }
    // The open list keeps the select's own name.
    fireEvent.click(within(screen.getByTestId("header-cluster")).getByRole("button"));
    expect(within(screen.getByTestId("header-cluster")).getByRole("listbox").getAttribute("aria-label")).toBe("Clúster");
  });

  it("shows a refused cluster switch with the back end's message", async () => {
    const be = new AgentsBackend().install();
    be.overrides.set("switch_cluster", () => Promise.reject({ code: "E_CONFIG", message: "Cluster sconosciuto", userMessage: "errors.config", recoverable: true }));
    renderWithProviders(<PageHeader section="dashboard" title="Dashboard" />);
    const cluster = screen.getByTestId("header-cluster");
    fireEvent.click(within(cluster).getByRole("button"));
    fireEvent.click(within(cluster).getByRole("option", { name: /Mainnet/ }));
    expect(await screen.findByText("Cluster sconosciuto")).toBeTruthy();
    expect(screen.getByTestId("header-cluster").dataset.value).toBe("devnet");
  });
});

describe("dashboard", () => {
  it("shows the totals, three rows of four agents and every agent as a card, names as text", async () => {
    const be = new AgentsBackend().install();
    be.agents = [agent(1, { name: "<img src=x onerror=alert(1)>", protocols: ["a", "b", "c", "d", "e"] }), agent(2), agent(3), agent(4, { state: "Published", description: "" })];
    renderWithProviders(<DashboardPage />);
    await waitFor(() => expect(screen.getAllByTestId("dashboard-agent-row")).toHaveLength(3));
    expect(screen.getAllByTestId("agent-card")).toHaveLength(4);
    const tiles = screen.getAllByTestId("stat-tile").map((t) => t.textContent);
    expect(tiles).toEqual(["Agenti Totali21 pubblicati", "Invocazioni Totali1.234.567Da on-chain", "SOL Volume1.5000 SOLTotale on-chain", "Escrows Attivi37 receipts"]);
    expect(screen.getAllByText("<img src=x onerror=alert(1)>").length).toBeGreaterThan(0);
    expect(document.querySelector("img[src=x]")).toBeNull();
    const first = screen.getAllByTestId("agent-card")[0];
    expect(within(first).getAllByText(/^(a|b|c|d|e|\+2)$/).map((e) => e.textContent)).toEqual(["a", "b", "c", "+2"]);
    expect(within(screen.getAllByTestId("agent-card")[3]).getByText("Nessuna descrizione")).toBeTruthy();
    expect(screen.getAllByTestId("dashboard-agent-row")[0].getAttribute("href")).toBe(`/agents/view?id=${encodeURIComponent(be.agents[0].pubkey)}`);
  });

  it("says so instead of showing zeros when the totals cannot be read, and says when there is no agent", async () => {
    const be = new AgentsBackend().install();
    be.replies.set("dashboard_get_stats", () => {
      throw { code: "E_RPC", message: "get_program_accounts: Connection refused", userMessage: "", recoverable: true };
    });
    renderWithProviders(<DashboardPage />);
    expect(await screen.findByText('Clicca "Crea Agente" per iniziare')).toBeTruthy();
    const note = await screen.findByTestId("dashboard-read-refused", {}, { timeout: 8000 });
    expect(note.textContent).toContain("Totali non disponibili");
    expect(note.textContent).toContain("(get_program_accounts: Connection refused)");
    expect(screen.getAllByTestId("stat-tile").map((t) => t.textContent)).toEqual([
      "Agenti Totali—— pubblicati",
      "Invocazioni Totali—Da on-chain",
      "SOL Volume—Totale on-chain",
      "Escrows Attivi—— receipts",
    ]);
  }, 10000);
});

describe("agents page", () => {
  it("searches name, address and description in any case and counts what it shows", async () => {
    const list = [agent(1, { name: "Alpha" }), agent(2, { name: "Beta", description: "Trades SOL" })];
    expect(filterAgents(list, "").map((a) => a.name)).toEqual(["Alpha", "Beta"]);
    expect(filterAgents(list, "trades").map((a) => a.name)).toEqual(["Beta"]);
    expect(filterAgents(list, list[0].pubkey.slice(0, 4).toUpperCase()).map((a) => a.name)).toEqual(["Alpha"]);
    const be = new AgentsBackend().install();
    be.agents = list;
    renderWithProviders(<AgentsPage />);
    await waitFor(() => expect(screen.getByTestId("agents-count").textContent).toBe("2 agenti"));
    typeInto(screen.getByTestId("agents-search"), "zzz");
    expect(screen.getByText("Nessun risultato")).toBeTruthy();
    expect(screen.getByTestId("agents-count").textContent).toBe("0 agenti");
  });

  it("opens the creation choice and goes to the form of the chosen mode", async () => {
    new AgentsBackend().install();
    const navigate = vi.fn();
    renderWithProviders(<AgentsPage navigate={navigate} />);
    expect(await screen.findByText('Clicca "Crea Agente" in alto per iniziare')).toBeTruthy();
    fireEvent.click(screen.getByTestId("agents-create"));
    const d = within(screen.getByTestId("choice-dialog"));
    expect(d.getByText("Cosa include la configurazione:")).toBeTruthy();
    fireEvent.click(d.getByTestId("choice-manual"));
    expect(navigate).toHaveBeenCalledWith("/agents/new?mode=manual");
    expect(screen.getByTestId("choice-dialog").dataset.view).toBe("manual");
    fireEvent.click(within(screen.getByTestId("choice-dialog")).getByText("Indietro"));
    fireEvent.click(within(screen.getByTestId("choice-dialog")).getByTestId("choice-copilot"));
    expect(navigate).toHaveBeenLastCalledWith("/agents/new?mode=copilot");
  });
});

describe("agent page", () => {
  it("without an id asks for one and calls no command", () => {
    const be = new AgentsBackend().install();
    renderWithProviders(<AgentViewPage search="" />);
    expect(screen.getByText("Pubkey mancante")).toBeTruthy();
    expect(be.callsOf("agent_get_profile")).toHaveLength(0);
  });

  it("takes the state from the local record and publishes a created agent", async () => {
    const be = new AgentsBackend().install();
    const a = agent(1, { name: "Local One" });
    be.agents = [a];
    renderWithProviders(<AgentViewPage search={`?id=${a.pubkey}`} />);
    await waitFor(() => expect(screen.getAllByTestId("agent-state")[0].textContent).toBe("Created"));
    expect(be.callsOf("agent_get_profile")[0].args).toEqual({ pubkey: a.pubkey });
    expect(screen.getByText(`Creato ${new Date(a.createdAt).toLocaleDateString("it-IT")}`)).toBeTruthy();
    const publish = screen.getByTestId("agent-publish") as HTMLButtonElement;
    expect(publish.disabled).toBe(false);
    fireEvent.click(publish);
    expect(await screen.findByText('Agente "Local One" pubblicato con successo!')).toBeTruthy();
    expect(be.callsOf("agent_publish")[0].args).toEqual({ input: { pubkey: a.pubkey } });
    await waitFor(() => expect(screen.getAllByTestId("agent-state")[0].textContent).toBe("Published"));
    expect(publish.disabled).toBe(true);
    expect(screen.getByTestId("publish-reason").textContent).toBe(PUBLISH_ALREADY);
  });

  it("says why an agent known only on chain cannot be published, and why edits cannot be saved", async () => {
    const be = new AgentsBackend().install();
    renderWithProviders(<AgentViewPage search={`?id=${AGENT_PUBKEY}`} />);
    expect(await screen.findByTestId("publish-reason")).toBeTruthy();
    expect(screen.getByTestId("publish-reason").textContent).toBe(PUBLISH_NOT_LOCAL);
    expect((screen.getByTestId("agent-publish") as HTMLButtonElement).disabled).toBe(true);
    // Before the form opens, the Edit control says that its changes cannot be saved.
    const edit = screen.getByTestId("agent-edit");
    expect(edit.title).toBe(EDIT_READ_ONLY);
    expect(document.getElementById(edit.getAttribute("aria-describedby") ?? "")?.textContent).toBe(EDIT_READ_ONLY);
    fireEvent.click(edit);
    expect((screen.getByLabelText("Nome") as HTMLInputElement).value).toBe("Chain Only");
    expect((screen.getByTestId("agent-save") as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByTestId("save-reason").textContent).toBe(SAVE_UNAVAILABLE);
    typeInto(screen.getByLabelText("Tier ID"), "  ");
    fireEvent.click(screen.getByTestId("add-tier"));
    expect(screen.getByTestId("edit-pricing").children).toHaveLength(0);
    typeInto(screen.getByLabelText("Tier ID"), "basic");
    fireEvent.click(screen.getByTestId("add-tier"));
    expect(screen.getByTestId("edit-pricing").textContent).toContain("1000 lamports/call");
    expect((screen.getByLabelText("Tier ID") as HTMLInputElement).value).toBe("");
    fireEvent.click(screen.getByTestId("agent-edit"));
    expect(screen.queryByTestId("agent-edit-card")).toBeNull();
    expect(be.callsOf("agent_register")).toHaveLength(0);
  });

  it("shows the profile's failure with its message", async () => {
    const be = new AgentsBackend().install();
    // The back end's answer for an account the chain does not hold.
    be.replies.set("agent_get_profile", () => {
      throw { code: "E_BRQ", message: `Agent account ${AGENT_PUBKEY} non trovato on-chain`, userMessage: "errors.brq.generic", recoverable: false };
    });
    renderWithProviders(<AgentViewPage search={`?id=${AGENT_PUBKEY}`} />);
    expect((await screen.findByTestId("agent-view-error-text", {}, { timeout: 8000 })).textContent).toBe(`Agent account ${AGENT_PUBKEY} non trovato on-chain`);
  }, 10000);

  it.each([
    ["12abc", 12],
    ["abc", 0],
    ["7", 7],
  ])("a rate of %j counts as %d", (text, n) => {
    expect(rateOf(text)).toBe(n);
  });
});

describe("new-agent form", () => {
  it("waits for a name and a capability, then hands the form to the set-up wizard", async () => {
    new AgentsBackend().install();
    const navigate = vi.fn();
    renderWithProviders(<AgentNewPage search="?mode=copilot" navigate={navigate} />);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("AI Verarar");
    const next = () => screen.getByTestId("new-agent-next") as HTMLButtonElement;
    expect(next().disabled).toBe(true);
    expect(screen.getByTestId("new-agent-next-reason").textContent).toBe("Inserisci il nome dell'agente per continuare.");
    typeInto(screen.getByLabelText("Nome Agente"), "Swapper");
    fireEvent.click(next());
    fireEvent.click(screen.getByText("Strong"));
    fireEvent.click(next());
    expect(next().disabled).toBe(true);
    expect(screen.getByTestId("new-agent-next-reason").textContent).toBe("Scegli almeno una capability per continuare.");
    fireEvent.click(screen.getByText("Swap Token"));
    expect(next().disabled).toBe(false);
    fireEvent.click(screen.getByText("Swap Token"));
    expect(next().disabled).toBe(true);
    fireEvent.click(screen.getByText("Price Data"));
    fireEvent.click(next());
    expect(screen.getByText("1 selezionate")).toBeTruthy();
    fireEvent.click(next());
    fireEvent.click(screen.getByTestId("new-agent-create"));
    expect(await screen.findByTestId("bootstrap-wizard")).toBeTruthy();
    expect(formState().form.name).toBe("Swapper");
    // The capability and the profile reach the wizard as chosen.
    expect(formState().form.capabilities).toEqual([{ id: "data:price-data", category: "data", action: "price-data" }]);
    expect(formState().form.securityProfile).toBe("strong");
    act(() => {
      window.dispatchEvent(new CustomEvent(AGENT_CREATED_EVENT, { detail: {} }));
    });
    expect(navigate).toHaveBeenCalledWith("/agents");
  });

  it("goes back to the agents from its first step", () => {
    new AgentsBackend().install();
    const navigate = vi.fn();
    renderWithProviders(<AgentNewPage search="" navigate={navigate} />);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Configurazione Manuale");
    fireEvent.click(screen.getByText("Annulla"));
    expect(navigate).toHaveBeenCalledWith("/agents");
  });
});

describe("not-found page", () => {
  it("names itself in the document title", () => {
    renderWithProviders(<NotFoundPage />);
    expect(document.title).toBe(NOT_FOUND_TITLE);
    expect(screen.getByText("404")).toBeTruthy();
    expect(screen.getByText("This page could not be found.")).toBeTruthy();
  });
});
