import { describe, expect, it } from "vitest";
import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { PageHeader } from "../src/components/PageHeader";
import { AppShell } from "../src/shell/AppShell";
import { WalletStatus } from "../src/shell/WalletStatus";
import { AgentsBackend } from "./agentsBackend";
import { FakeBackend } from "./fakeBackend";
import { renderWithProviders } from "./render";

const tabbables = (root: HTMLElement) =>
  [...root.querySelectorAll<HTMLElement>("button, input, select, textarea, a[href], [tabindex]")].filter(
    (e) => e.tabIndex >= 0 && !(e as HTMLButtonElement).disabled,
  );

describe("dialogs and the keyboard", () => {
  it.each([
    ["header-create-agent", "bootstrap-wizard"],
    ["header-import-agent", "import-dialog"],
  ])("%s: the focus moves in, Tab and Shift+Tab stay inside, Escape closes and the focus returns", async (opener, dialogId) => {
    new AgentsBackend().install();
    renderWithProviders(<PageHeader section="dashboard" title="Dashboard" />);
    const button = screen.getByTestId(opener);
    button.focus();
    fireEvent.click(button);
    const dialog = await screen.findByTestId(dialogId);
    await waitFor(() => expect(dialog.contains(document.activeElement)).toBe(true));
    const inside = tabbables(dialog);
    const [first, last] = [inside[0], inside[inside.length - 1]];
    last.focus();
    fireEvent.keyDown(last, { key: "Tab", code: "Tab" });
    expect(document.activeElement).toBe(first);
    fireEvent.keyDown(first, { key: "Tab", code: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(last);
    fireEvent.keyDown(document.activeElement as HTMLElement, { key: "Escape", code: "Escape" });
    await waitFor(() => expect(screen.queryByTestId(dialogId)).toBeNull());
    await waitFor(() => expect(document.activeElement).toBe(button));
  });

  it("Escape closes the wallet dropdown", async () => {
    const be = new FakeBackend().install();
    be.users.push({ id: "usr_1", displayName: "Ada", passphrase: "x" });
    be.signer = "locked";
    renderWithProviders(<WalletStatus />);
    fireEvent.click(await screen.findByTestId("wallet-status"));
    expect(screen.getByTestId("wallet-dropdown")).toBeTruthy();
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(screen.queryByTestId("wallet-dropdown")).toBeNull();
  });

  it("the header's selects: the arrows, Home and End move, Enter chooses, Escape leaves, the focus back on the button", async () => {
    const be = new AgentsBackend().install();
    renderWithProviders(<PageHeader section="dashboard" title="Dashboard" />);
    const cluster = screen.getByTestId("header-cluster");
    const button = within(cluster).getByRole("button");
    button.focus();
    fireEvent.keyDown(button, { key: "ArrowDown" });
    const list = within(cluster).getByRole("listbox");
    await waitFor(() => expect(document.activeElement).toBe(list));
    const on = () => document.getElementById(list.getAttribute("aria-activedescendant") ?? "")?.dataset.value;
    expect(on()).toBe("devnet");
    const moves: [string, string][] = [["ArrowDown", "mainnet"], ["End", "localnet"], ["Home", "devnet"], ["ArrowUp", "localnet"], ["ArrowDown", "devnet"]];
    for (const [key, value] of moves) {
      fireEvent.keyDown(list, { key });
      expect(on()).toBe(value);
    }
    fireEvent.keyDown(list, { key: "Escape" });
    expect(within(cluster).queryByRole("listbox")).toBeNull();
    expect(document.activeElement).toBe(button);
    expect(be.callsOf("switch_cluster")).toHaveLength(0);
    // Enter on the button opens it (a click), on the current option.
    fireEvent.click(button);
    const again = within(cluster).getByRole("listbox");
    fireEvent.keyDown(again, { key: "ArrowDown" });
    fireEvent.keyDown(again, { key: "Enter" });
    expect(within(cluster).queryByRole("listbox")).toBeNull();
    expect(document.activeElement).toBe(button);
    await waitFor(() => expect(be.callsOf("switch_cluster")[0]?.args).toEqual({ cluster: "mainnet" }));
  });

  it("in the narrow window the menu drawer's links come right after its button in Tab order", async () => {
    new AgentsBackend().install();
    renderWithProviders(<AppShell>page</AppShell>, "/wallet");
    const menu = screen.getByTestId("menu-button");
    fireEvent.click(menu);
    const drawer = await screen.findByTestId("sidebar-drawer");
    const order = tabbables(document.body);
    const next = order[order.indexOf(menu) + 1];
    expect(drawer.contains(next)).toBe(true);
    expect(next.textContent).toContain("Dashboard");
    expect(order.indexOf(screen.getByTestId("chat-toggle"))).toBeGreaterThan(order.indexOf(next));
  });
});
