// An action that creates, sends, signs or starts something runs once per intent: two clicks that
// land in the same tick, before the page has drawn its control disabled, send one command.
import type { ReactElement } from "react";
import { beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { ImportAgentDialog } from "../src/components/ImportAgentDialog";
import { PageHeader } from "../src/components/PageHeader";
import { WalletGuard } from "../src/gate/WalletGuard";
import { WalletSetupModal } from "../src/gate/WalletSetupModal";
import { AgentViewPage } from "../src/pages/AgentViewPage";
import { SettingsPage } from "../src/pages/SettingsPage";
import { WalletPage } from "../src/pages/WalletPage";
import { ReceiptsPage } from "../src/periphery/ReceiptsPage";
import { RuntimePage } from "../src/periphery/RuntimePage";
import { SkillsPage } from "../src/periphery/SkillsPage";
import { resetWizardForm } from "../src/wizard/form";
import { AgentsBackend, agent } from "./agentsBackend";
import { FakeBackend } from "./fakeBackend";
import { renderWithProviders } from "./render";

beforeEach(() => resetWizardForm());

const env = (data: unknown) => ({ reqId: "00000000-0000-4000-8000-000000000000", data, elapsedMs: 1 });
const typeInto = (el: HTMLElement, value: string) => fireEvent.change(el, { target: { value } });

function signedIn(): FakeBackend {
  const be = new AgentsBackend().install();
  be.agents = [agent(1, { name: "Local One" })];
  return be;
}

interface Case {
  name: string;
  command: string;
  backend?: () => FakeBackend;
  ui: ReactElement;
  /** Fills the form and answers the control the user presses twice. */
  reach: (be: FakeBackend) => Promise<HTMLElement>;
}

const cases: Case[] = [
  {
    name: "the wallet page's Crea Wallet",
    command: "create_wallet",
    ui: <WalletPage />,
    reach: async () => {
      fireEvent.click(await screen.findByTestId("open-create-wallet"));
      const form = within(screen.getByTestId("create-wallet-form"));
      typeInto(form.getByLabelText("Nome"), "Dev 1");
      return form.getByTestId("create-wallet-submit");
    },
  },
  {
    name: "the wallet page's import",
    command: "import_wallet",
    ui: <WalletPage />,
    reach: async () => {
      fireEvent.click(await screen.findByTestId("open-import-wallet"));
      const form = within(screen.getByTestId("import-wallet-form"));
      typeInto(form.getByLabelText("Nome"), "Imported");
      typeInto(form.getByPlaceholderText("~/.config/quorvel-dravik/keys/mio.json"), "/tmp/key.json");
      return form.getByTestId("import-wallet-submit");
    },
  },
  {
    name: "the settings' new wallet",
    command: "create_wallet",
    ui: <SettingsPage />,
    reach: async () => {
      fireEvent.click(await screen.findByRole("tab", { name: /Wallets/ }));
      return screen.getByTestId("settings-new-wallet");
    },
  },
  {
    name: "the login's Sblocca",
    command: "user_switch",
    backend: () => {
      const be = new FakeBackend().install();
      be.users.push({ id: "usr_1", displayName: "Ada", passphrase: "Secret1!pass" });
      be.signer = "locked";
      return be;
    },
    ui: <WalletGuard>{null}</WalletGuard>,
    reach: async () => {
      await screen.findByTestId("login-screen");
      typeInto(screen.getByPlaceholderText("Passphrase"), "Secret1!pass");
      return screen.getByTestId("login-submit");
    },
  },
  {
    name: "the account wizard's Confirm",
    command: "user_create",
    backend: () => new FakeBackend().install(),
    ui: <WalletGuard>{null}</WalletGuard>,
    reach: async () => {
      const w = within(await screen.findByTestId("user-setup-wizard"));
      const next = () => fireEvent.click(w.getByRole("button", { name: "Next" }));
      typeInto(w.getByLabelText("Nome Display"), "Ada");
      next();
      next();
      typeInto(w.getByLabelText("Passphrase"), "Secret1!pass");
      typeInto(w.getByLabelText("Conferma Passphrase"), "Secret1!pass");
      next();
      next();
      return w.getByRole("button", { name: /Confirm/ });
    },
  },
  {
    name: "the keystore wizard's seed generation",
    command: "signer_generate_seed",
    ui: <WalletSetupModal open onClose={() => undefined} />,
    reach: async () => {
      const modal = within(await screen.findByTestId("wallet-setup-modal"));
      fireEvent.click(modal.getByText("Crea Nuovo Wallet"));
      typeInto(modal.getByLabelText("Passphrase"), "longenough");
      typeInto(modal.getByLabelText("Conferma Passphrase"), "longenough");
      fireEvent.click(modal.getByRole("button", { name: "Next" }));
      return modal.getByRole("button", { name: /Genera Seed Phrase/ });
    },
  },
  {
    name: "the agent import",
    command: "agent_get",
    ui: <ImportAgentDialog open onClose={() => undefined} />,
    reach: async (be) => {
      const d = within(await screen.findByTestId("import-dialog"));
      typeInto(d.getByLabelText("Pubkey Agente *"), (be as AgentsBackend).agents[0].pubkey);
      return d.getByTestId("import-submit");
    },
  },
  {
    name: "an agent's Publish",
    command: "agent_publish",
    ui: <AgentViewPage search={`?id=${agent(1).pubkey}`} />,
    reach: async () => {
      const publish = (await screen.findByTestId("agent-publish")) as HTMLButtonElement;
      await waitFor(() => expect(publish.disabled).toBe(false));
      return publish;
    },
  },
  {
    name: "the agent registration's confirm",
    command: "agent_register",
    // A wallet with an agent already cannot register another.
    backend: () => new AgentsBackend().install(),
    ui: <PageHeader section="dashboard" title="Dashboard" />,
    reach: async () => {
      fireEvent.click(screen.getByTestId("header-create-agent"));
      const w = within(await screen.findByTestId("bootstrap-wizard"));
      typeInto(w.getByLabelText(/Agent Name \*/), "Walk Agent");
      typeInto(w.getByLabelText(/^Description/), "Swaps tokens");
      fireEvent.click(w.getByTestId("wizard-next"));
      fireEvent.click(w.getByTestId("wizard-add-tool"));
      typeInto(w.getByLabelText("Categoria"), "jupiter");
      typeInto(w.getByLabelText("Azione"), "swap");
      fireEvent.click(w.getByTestId("wizard-next"));
      typeInto(w.getByLabelText(/Price \/ call/), "5000");
      fireEvent.click(w.getByTestId("wizard-next"));
      fireEvent.click(w.getByTestId("wizard-next"));
      const confirm = w.getByTestId("wizard-confirm") as HTMLButtonElement;
      await waitFor(() => expect(confirm.disabled).toBe(false));
      return confirm;
    },
  },
  {
    name: "a receipt's settlement",
    command: "receipt_settle",
    backend: () => {
      const be = signedIn();
      be.overrides.set("receipt_list", () => env([{ id: "rcpt_1", status: "pending", amount: 5000, toolId: "t", invoiceId: "inv_1" }]));
      be.overrides.set("receipt_settle", () => env({ id: "rcpt_1", status: "settled" }));
      return be;
    },
    ui: <ReceiptsPage />,
    reach: async () => screen.findByRole("button", { name: "Settle" }),
  },
  {
    name: "a runtime's start",
    command: "runtime_start",
    backend: () => {
      const be = signedIn();
      be.overrides.set("runtime_list", () => env([]));
      be.overrides.set("runtime_start", () => env({ agentPubkey: agent(1).pubkey, state: "Active" }));
      return be;
    },
    ui: <RuntimePage />,
    reach: async () => screen.findByTitle("Start"),
  },
  {
    name: "a skill's install",
    command: "skills_install",
    backend: () => {
      const be = signedIn();
      be.overrides.set("skills_list", () => env([]));
      be.overrides.set("skills_install", () => env({ manifest: { name: "s" } }));
      return be;
    },
    ui: <SkillsPage />,
    reach: async () => screen.findByTestId("skill-install"),
  },
];

describe("one run per intent", () => {
  it.each(cases)("$name: two clicks in one tick send one $command", async ({ command, backend, ui, reach }) => {
    const be = (backend ?? signedIn)();
    renderWithProviders(ui);
    const control = await reach(be);
    expect((control as HTMLButtonElement).disabled).toBe(false);
    // Both clicks are dispatched before React has drawn anything in between.
    control.click();
    control.click();
    await waitFor(() => expect(be.callsOf(command)).toHaveLength(1));
    // What the first run still does once answered sends no second command either.
    await act(async () => undefined);
    expect(be.callsOf(command)).toHaveLength(1);
  });
});
