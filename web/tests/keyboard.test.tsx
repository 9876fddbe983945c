import { describe, expect, it } from "vitest";
import { fireEvent, screen, waitFor } from "@testing-library/react";
import { PageHeader } from "../src/components/PageHeader";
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
});
