// Long lists draw a page of rows at a time, and every row stays reachable: each drawn row tells its
// place in the whole list, and "more" adds the next page with the focus on its first row.
import { describe, expect, it } from "vitest";
import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import type { ReactNode } from "react";
import { WalletPage } from "../src/pages/WalletPage";
import { SettingsPage } from "../src/pages/SettingsPage";
import { AgentsPage } from "../src/pages/AgentsPage";
import { DashboardPage } from "../src/pages/DashboardPage";
import { LIST_PAGE } from "../src/pages/PagedList";
import { AgentsBackend, agent } from "./agentsBackend";
import { renderWithProviders } from "./render";

const TOTAL = LIST_PAGE * 2 + 7;

function withWallets(be: AgentsBackend, n: number) {
  for (let i = 1; i <= n; i++)
    be.wallets.push({ id: `wallet_${i}`, name: `Wallet ${i}`, pubkey: `W${i}`.padEnd(44, "k"), cluster: "devnet", isDefault: i === 1, isLoaded: false });
}

interface Case {
  name: string;
  page: ReactNode;
  fill: (be: AgentsBackend) => void;
  open?: () => void;
  /** The element that holds the rows, once drawn. */
  list: () => Promise<HTMLElement>;
  more: string;
}

const cases: Case[] = [
  {
    name: "the wallet page's list",
    page: <WalletPage />,
    fill: (be) => withWallets(be, TOTAL),
    list: async () => (await screen.findByTestId("wallet-list")).querySelector("ul") as HTMLElement,
    more: "wallet-more",
  },
  {
    name: "the settings page's wallets",
    page: <SettingsPage />,
    fill: (be) => withWallets(be, TOTAL),
    open: () => fireEvent.click(screen.getByRole("tab", { name: /Wallets/ })),
    list: async () => (await screen.findByText("Wallet 1")).closest("ul") as HTMLElement,
    more: "settings-wallet-more",
  },
  {
    name: "the agents page's cards",
    page: <AgentsPage />,
    fill: (be) => (be.agents = Array.from({ length: TOTAL }, (_, i) => agent(i + 1))),
    list: async () => (await screen.findAllByTestId("agent-card"))[0].closest('[role="list"]') as HTMLElement,
    more: "agents-more",
  },
  {
    name: "the dashboard's cards",
    page: <DashboardPage />,
    fill: (be) => (be.agents = Array.from({ length: TOTAL }, (_, i) => agent(i + 1))),
    list: async () => (await screen.findAllByTestId("agent-card"))[0].closest('[role="list"]') as HTMLElement,
    more: "agents-more",
  },
];

describe("long lists", () => {
  it.each(cases)("$name draws a page at a time and reaches every row", async ({ page, fill, open, list, more }) => {
    const be = new AgentsBackend().install();
    fill(be);
    renderWithProviders(page);
    open?.();
    const rows = async () => {
      const items = within(await list()).getAllByRole("listitem");
      items.forEach((row, i) => {
        expect(row.getAttribute("aria-posinset")).toBe(String(i + 1));
        expect(row.getAttribute("aria-setsize")).toBe(String(TOTAL));
      });
      return items;
    };
    await waitFor(async () => expect(await rows()).toHaveLength(LIST_PAGE), { timeout: 5000 });
    expect(screen.getByTestId(more).textContent).toContain(`${LIST_PAGE} di ${TOTAL} mostrati`);
    fireEvent.click(within(screen.getByTestId(more)).getByRole("button", { name: `Mostra altri ${LIST_PAGE}` }));
    await waitFor(async () => expect(await rows()).toHaveLength(LIST_PAGE * 2), { timeout: 5000 });
    // The keyboard goes on from the first row just added.
    expect(document.activeElement?.getAttribute("aria-posinset")).toBe(String(LIST_PAGE + 1));
    fireEvent.click(within(screen.getByTestId(more)).getByRole("button", { name: "Mostra altri 7" }));
    await waitFor(async () => expect(await rows()).toHaveLength(TOTAL), { timeout: 5000 });
    expect(screen.queryByTestId(more)).toBeNull();
  }, 20_000);

  it("a new search starts again from the first page", async () => {
    const be = new AgentsBackend().install();
    be.agents = Array.from({ length: TOTAL }, (_, i) => agent(i + 1, i % 2 ? {} : { description: "even one" }));
    renderWithProviders(<AgentsPage />);
    await waitFor(() => expect(screen.getAllByTestId("agent-card")).toHaveLength(LIST_PAGE));
    fireEvent.click(within(screen.getByTestId("agents-more")).getByRole("button"));
    await waitFor(() => expect(screen.getAllByTestId("agent-card")).toHaveLength(LIST_PAGE * 2));
    fireEvent.change(screen.getByTestId("agents-search"), { target: { value: "even" } });
    await waitFor(() => expect(screen.getAllByTestId("agent-card")).toHaveLength(LIST_PAGE));
    expect(screen.getByTestId("agents-count").textContent).toBe(`${Math.ceil(TOTAL / 2)} agenti`);
    expect(screen.getByTestId("agents-more").textContent).toContain(`${LIST_PAGE} di ${Math.ceil(TOTAL / 2)} mostrati`);
  }, 20_000);
});
