import fs from "node:fs";
import path from "node:path";
import { describe, expect, it, vi } from "vitest";
import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { SettingsPage } from "../src/pages/SettingsPage";
import { WalletPage } from "../src/pages/WalletPage";
import { WalletStatus } from "../src/shell/WalletStatus";
import { AppShell } from "../src/shell/AppShell";
import { ROUTES, pageHtml } from "../routes";
import { PAGE_ROUTES, redirectOf } from "../src/app/routes";
import { FakeBackend } from "./fakeBackend";
import { renderWithProviders } from "./render";

function signedIn() {
  const be = new FakeBackend().install();
  be.users.push({ id: "usr_1", displayName: "Ada", passphrase: "Secret1!pass" });
  be.activeUserId = "usr_1";
  be.signer = "unlocked";
  return be;
}

describe("wallet page", () => {
  it("refuses a blank name without sending a command, then creates and activates a wallet", async () => {
    const be = signedIn();
    renderWithProviders(<WalletPage />);
    expect(await screen.findByText("Nessun wallet caricato. Crea o importa un wallet qui sotto.")).toBeTruthy();
    expect(await screen.findByText("Nessun wallet. Crea o importa il primo.")).toBeTruthy();
    fireEvent.click(screen.getByTestId("open-create-wallet"));
    const form = within(screen.getByTestId("create-wallet-form"));
    fireEvent.change(form.getByLabelText("Nome"), { target: { value: "   " } });
    fireEvent.click(form.getByTestId("create-wallet-submit"));
    expect(await screen.findByText("Inserisci un nome per il wallet")).toBeTruthy();
    expect(be.callsOf("create_wallet")).toHaveLength(0);
    fireEvent.change(form.getByLabelText("Nome"), { target: { value: " Dev 1 " } });
    fireEvent.change(form.getByLabelText("Cluster"), { target: { value: "localnet" } });
    fireEvent.click(form.getByTestId("create-wallet-submit"));
    expect(await screen.findByText('Wallet "Dev 1" creato!')).toBeTruthy();
    expect(be.callsOf("create_wallet")[0].args).toEqual({ request: { name: "Dev 1", cluster: "localnet" } });
    await screen.findByText("I tuoi wallet (1)");
    fireEvent.click(screen.getByTestId("activate-wallet"));
    expect(await screen.findByText(/^Wallet switchato: Wa11et…/)).toBeTruthy();
    expect(be.callsOf("switch_wallet")[0].args).toEqual({ request: { walletId: "wallet_1" } });
    await waitFor(() => expect(screen.getByTestId("active-balance").textContent).toContain("1,5"));
    expect(screen.getByTestId("active-balance").textContent).toContain("1.500.000.000 lamports");
    // The balance is asked for the loaded wallet's own address.
    expect(be.callsOf("wallet_balance").map((c) => c.args)).toContainEqual({ request: { pubkey: "Wa11et1PubkeyAbcdefghijkmnopqrstuvwxyz12" } });
    expect(screen.getByTestId("active-cluster").textContent).toBe("Cluster: localnet · Wallet: Dev 1");
  });

  it("marks only the loaded entry active when two entries share one key file", async () => {
    const be = signedIn();
    const key = "Dup1icateKeyAbcdefghijkmnopqrstuvwxyz1234";
    be.wallets.push({ id: "wallet_1", name: "Primo", pubkey: key, cluster: "devnet", isDefault: true, isLoaded: true });
    // The back end marks every entry of the loaded key as loaded.
    const loadKey = () => be.wallets.forEach((w) => (w.isLoaded = w.pubkey === key));
    be.overrides.set("import_wallet", (args) => {
      const request = args.request as { name: string; cluster: string };
      const w = { id: "wallet_2", name: request.name, pubkey: key, cluster: request.cluster, isDefault: false, isLoaded: true };
      be.wallets.push(w);
      loadKey();
      return { success: true, data: w };
    });
    be.overrides.set("switch_wallet", (args) => {
      loadKey();
      return { success: true, data: key, walletId: (args.request as { walletId: string }).walletId };
    });
    renderWithProviders(<WalletPage />);
    await screen.findByText("I tuoi wallet (1)");
    fireEvent.click(screen.getByTestId("open-import-wallet"));
    const form = within(screen.getByTestId("import-wallet-form"));
    fireEvent.change(form.getByLabelText("Path file keypair"), { target: { value: "~/primo.json" } });
    fireEvent.change(form.getByLabelText("Nome"), { target: { value: "Copia" } });
    fireEvent.click(form.getByTestId("import-wallet-submit"));
    await screen.findByText("I tuoi wallet (2)");
    const row = (id: string) => within(document.querySelector(`[data-wallet-id="${id}"]`) as HTMLElement);
    await waitFor(() => expect(screen.getAllByText("ATTIVO")).toHaveLength(1));
    expect(row("wallet_2").getByText("ATTIVO")).toBeTruthy();
    expect(row("wallet_2").queryByTestId("activate-wallet")).toBeNull();
    fireEvent.click(row("wallet_1").getByTestId("activate-wallet"));
    await waitFor(() => expect(row("wallet_1").queryByText("ATTIVO")).toBeTruthy());
    expect(screen.getAllByText("ATTIVO")).toHaveLength(1);
    expect(row("wallet_2").getByTestId("activate-wallet")).toBeTruthy();
  });

  it("names the missing path first when both import fields are empty", async () => {
    const be = signedIn();
    renderWithProviders(<WalletPage />);
    fireEvent.click(screen.getByTestId("open-import-wallet"));
    fireEvent.click(screen.getByTestId("import-wallet-submit"));
    expect(await screen.findByText("Inserisci il path del file keypair")).toBeTruthy();
    expect(screen.queryByText("Inserisci un nome per il wallet")).toBeNull();
    expect(be.callsOf("import_wallet")).toHaveLength(0);
  });

  it("shows a failed import's text and keeps the form with its input", async () => {
    const be = signedIn();
    be.overrides.set("import_wallet", () =>
      Promise.reject({ code: "E_VALIDATION", message: "Path rifiutato per sicurezza: /etc/k.json. Solo file sotto $HOME, /tmp o /var/tmp sono permessi.", userMessage: "errors.validation", recoverable: true }),
    );
    renderWithProviders(<WalletPage />);
    fireEvent.click(screen.getByTestId("open-import-wallet"));
    const form = within(screen.getByTestId("import-wallet-form"));
    fireEvent.change(form.getByLabelText("Path file keypair"), { target: { value: "/etc/k.json" } });
    fireEvent.change(form.getByLabelText("Nome"), { target: { value: "K" } });
    fireEvent.click(form.getByTestId("import-wallet-submit"));
    expect(await screen.findByText(/^Dati non validi: Path rifiutato per sicurezza/)).toBeTruthy();
    expect((form.getByLabelText("Path file keypair") as HTMLInputElement).value).toBe("/etc/k.json");
  });

  it.each([
    ["create", "Crea Wallet", ["Nome"]],
    ["import", "Importa Wallet", ["Path file keypair", "Nome"]],
  ])("clears the %s form's typed fields when it closes and keeps its cluster", async (kind, opener, typed) => {
    signedIn();
    renderWithProviders(<WalletPage />);
    const form = () => within(screen.getByTestId(`${kind}-wallet-form`));
    fireEvent.click(screen.getByText(opener));
    for (const label of typed) fireEvent.change(form().getByLabelText(label), { target: { value: "bozza" } });
    fireEvent.change(form().getByLabelText("Cluster"), { target: { value: "localnet" } });
    fireEvent.click(form().getByText("Annulla"));
    expect(screen.queryByTestId(`${kind}-wallet-form`)).toBeNull();
    fireEvent.click(screen.getByText(opener));
    for (const label of typed) expect((form().getByLabelText(label) as HTMLInputElement).value).toBe("");
    expect((form().getByLabelText("Cluster") as HTMLSelectElement).value).toBe("localnet");
  });
});

describe("settings page", () => {
  it("shows the configuration the back end reports and follows a cluster switch", async () => {
    const be = signedIn();
    be.cluster = "localnet";
    renderWithProviders(<SettingsPage />);
    fireEvent.click(screen.getByRole("tab", { name: /Network/ }));
    const select = (await screen.findByTestId("settings-cluster")) as HTMLSelectElement;
    await waitFor(() => expect(select.value).toBe("localnet"));
    expect((screen.getByTestId("settings-rpc") as HTMLInputElement).value).toBe("https://api.devnet.solana.com");
    fireEvent.change(select, { target: { value: "mainnet" } });
    expect(await screen.findByText("Cluster aggiornato")).toBeTruthy();
    expect(be.callsOf("switch_cluster")[0].args).toEqual({ cluster: "mainnet" });
    await waitFor(() => expect(select.value).toBe("mainnet"));
    expect((screen.getByTestId("settings-rpc") as HTMLInputElement).value).toBe("http://127.0.0.1:1/mainnet");
  });

  it("shows the application's name and version as the shell reports them", async () => {
    signedIn();
    renderWithProviders(<SettingsPage />);
    await waitFor(() => expect((screen.getByLabelText("App Name") as HTMLInputElement).value).toBe("Quorvel Dravik"));
    expect((screen.getByLabelText("Versione") as HTMLInputElement).value).toBe("0.1.0");
  });

  it("names the new wallet after the listed ones", async () => {
    const be = signedIn();
    for (const n of ["A", "B", "C"]) await be.invoke("create_wallet", { request: { name: n, cluster: "devnet" } });
    renderWithProviders(<SettingsPage />);
    fireEvent.click(screen.getByRole("tab", { name: /Wallets/ }));
    await screen.findByText("C");
    fireEvent.click(screen.getByTestId("settings-new-wallet"));
    expect(await screen.findByText("Wallet creato")).toBeTruthy();
    expect(be.callsOf("create_wallet").at(-1)?.args).toEqual({ request: { name: "Wallet 4", cluster: "devnet" } });
  });

  it("keeps the auto-lock period it checks when the field is left, and uses it for the unlock", async () => {
    const be = signedIn();
    be.signer = "locked";
    renderWithProviders(<SettingsPage />);
    const field = screen.getByTestId("settings-autolock") as HTMLInputElement;
    expect(field.value).toBe("30");
    // The field can be emptied while typing: nothing snaps back until it is left.
    fireEvent.change(field, { target: { value: "" } });
    expect(field.value).toBe("");
    fireEvent.change(field, { target: { value: "45" } });
    expect(field.value).toBe("45");
    fireEvent.blur(field);
    expect(await screen.findByText("Auto-lock aggiornato")).toBeTruthy();
    expect(window.localStorage.getItem("quorvel-auto-lock-minutes")).toBe("45");
    expect(screen.getByText("Il keystore si blocca automaticamente dopo 45 min di inattività")).toBeTruthy();
    // A changed period goes to the signer for the open session (none here); an unchanged one does not.
    expect(be.callsOf("signer_set_auto_lock").map((c) => c.args)).toEqual([{ input: { timeoutMinutes: 45 } }]);
    fireEvent.blur(field);
    await waitFor(() => expect(screen.getAllByText("Auto-lock aggiornato").length).toBeGreaterThan(0));
    expect(be.callsOf("signer_set_auto_lock")).toHaveLength(1);
    // 0, a blank field or a text that is no number stores 15.
    for (const text of ["0", "", "abc"]) {
      fireEvent.change(field, { target: { value: "45" } });
      fireEvent.blur(field);
      fireEvent.change(field, { target: { value: text } });
      fireEvent.blur(field);
      expect(field.value).toBe("15");
      expect(window.localStorage.getItem("quorvel-auto-lock-minutes")).toBe("15");
      expect(screen.getByText("Il keystore si blocca automaticamente dopo 15 min di inattività")).toBeTruthy();
    }
    fireEvent.change(field, { target: { value: "45" } });
    fireEvent.blur(field);
    expect(be.callsOf("update_config")).toHaveLength(0);
    fireEvent.click(screen.getByRole("tab", { name: /Sicurezza/ }));
    fireEvent.click(await screen.findByTestId("settings-unlock"));
    const dialog = within(screen.getByTestId("unlock-dialog"));
    const pass = dialog.getByLabelText("Passphrase") as HTMLInputElement;
    fireEvent.change(pass, { target: { value: "wrong" } });
    fireEvent.keyDown(pass, { key: "Enter" });
    expect(await screen.findByText("Invalid passphrase")).toBeTruthy();
    expect(screen.getByTestId("unlock-dialog")).toBeTruthy();
    expect(pass.value).toBe("wrong");
    fireEvent.change(pass, { target: { value: "Secret1!pass" } });
    fireEvent.click(dialog.getByRole("button", { name: "Sblocca" }));
    expect(await screen.findByText("Keystore sbloccato")).toBeTruthy();
    await waitFor(() => expect(screen.queryByTestId("unlock-dialog")).toBeNull());
    expect(be.callsOf("signer_unlock").at(-1)?.args).toEqual({ input: { passphrase: "Secret1!pass", timeoutMinutes: 45 } });
    await waitFor(() => expect(screen.getByTestId("keystore-state").textContent).toContain("Sbloccato"));
  });

  it("gives the open session a changed auto-lock period, and says so only when it took", async () => {
    const be = signedIn();
    renderWithProviders(<SettingsPage />);
    const field = screen.getByTestId("settings-autolock") as HTMLInputElement;
    fireEvent.change(field, { target: { value: "1" } });
    fireEvent.blur(field);
    expect(await screen.findByText("Auto-lock aggiornato")).toBeTruthy();
    expect(be.callsOf("signer_set_auto_lock").map((c) => c.args)).toEqual([{ input: { timeoutMinutes: 1 } }]);
    expect(screen.getByText("Il keystore si blocca automaticamente dopo 1 min di inattività")).toBeTruthy();

    be.overrides.set("signer_set_auto_lock", () =>
      Promise.reject({ code: "E_VALIDATION", message: "auto_lock_minutes troppo grande: 2", userMessage: "errors.validation", recoverable: true }),
    );
    fireEvent.change(field, { target: { value: "2" } });
    fireEvent.blur(field);
    expect(await screen.findByText("auto_lock_minutes troppo grande: 2")).toBeTruthy();
    expect(screen.getAllByText("Auto-lock aggiornato")).toHaveLength(1);
  });

  it("locks the keystore", async () => {
    const be = signedIn();
    renderWithProviders(<SettingsPage />);
    fireEvent.click(screen.getByRole("tab", { name: /Sicurezza/ }));
    await waitFor(() => expect(screen.getByText(/^Pubkey: 7xKp8mN4\.\.\.yZ12/)).toBeTruthy());
    fireEvent.click(screen.getByTestId("settings-lock"));
    expect(await screen.findByText("Keystore bloccato")).toBeTruthy();
    await waitFor(() => expect(screen.getByTestId("keystore-state").textContent).toContain("Bloccato"));
    expect(be.signer).toBe("locked");
  });
});

describe("top bar wallet status", () => {
  it("without a connected wallet shows Locked and offers only Logout", async () => {
    const be = new FakeBackend().install();
    be.users.push({ id: "usr_1", displayName: "Ada", passphrase: "x" });
    be.signer = "locked";
    renderWithProviders(<WalletStatus />);
    const button = await screen.findByTestId("wallet-status");
    expect(button.textContent).toContain("Locked");
    fireEvent.click(button);
    const menu = within(screen.getByTestId("wallet-dropdown"));
    expect(menu.getByText("Not connected")).toBeTruthy();
    expect(menu.queryByTitle("Copy address")).toBeNull();
    expect(menu.queryByText("View on Solscan")).toBeNull();
    expect(menu.getByText("Logout")).toBeTruthy();
  });

  it("connected shows the short address, the balance and no made-up dollar value", async () => {
    const be = signedIn();
    vi.stubGlobal("fetch", () => Promise.reject(new TypeError("network closed")));
    try {
      renderWithProviders(<WalletStatus />);
      const button = await screen.findByTestId("wallet-status");
      await waitFor(() => expect(button.textContent).toContain("7xKp...yZ12"));
      await waitFor(() => expect(screen.getByTestId("sol-amount").textContent).toBe("1.50"));
      expect(screen.getByTestId("sol-chip").textContent).not.toContain("$");
      // The USDC balance cannot be read: no amount, and the reason in the menu.
      expect(screen.getByTestId("usdc-chip").textContent).toContain("— USDC");
      expect(screen.getByTestId("balance-account").textContent).toBe("Keystore");
      // The USDC command does not exist: asked once (and not retried), then never again.
      await waitFor(() => expect(be.callsOf("wallet_usdc_balance").length).toBe(1));
      // The menu says so in the words the other pages use for a missing service.
      fireEvent.click(button);
      await waitFor(() =>
        expect(screen.getByTestId("balance-error").textContent).toBe(
          "USDC: Questa funzione non ha ancora un servizio nel back end di questa versione: le sue richieste non vengono eseguite.",
        ),
      );
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe("shell", () => {
  it("marks the section of the route and opens and closes the chat column", async () => {
    signedIn();
    renderWithProviders(<AppShell>page</AppShell>, "/agents/new");
    expect(screen.getByText("My Agent").closest("a")?.className).toContain("active");
    expect(screen.getByText("Dashboard").closest("a")?.className).not.toContain("active");
    expect(screen.getByTestId("chat-toggle").getAttribute("title")).toBe("Close chat");
    fireEvent.click(screen.getByLabelText("Chiudi chat"));
    expect(screen.queryByTestId("chat-column")).toBeNull();
    expect(screen.getByTestId("chat-toggle").getAttribute("title")).toBe("Open chat");
    fireEvent.click(screen.getByLabelText("Apri chat"));
    expect(screen.getByTestId("chat-column").style.width).toBe("320px");
    await waitFor(() => expect(screen.getByTestId("cluster-badge").textContent).toBe("devnet"));
  });

  it("names the chat column's close tab in the language shown", async () => {
    signedIn();
    window.localStorage.setItem("quorvel-language", "de");
    renderWithProviders(<AppShell>page</AppShell>, "/wallet");
    fireEvent.click(await screen.findByLabelText("Chat schließen"));
    expect(screen.queryByTestId("chat-column")).toBeNull();
  });

  it("the cluster badge shows the cluster the back end reports", async () => {
    const be = signedIn();
    be.cluster = "localnet";
    renderWithProviders(<AppShell>page</AppShell>, "/wallet");
    await waitFor(() => expect(screen.getByTestId("cluster-badge").textContent).toBe("localnet"));
  });

  it("resizes the chat column within 280 and 600 pixels", () => {
    signedIn();
    renderWithProviders(<AppShell>page</AppShell>, "/wallet");
    const handle = screen.getByTestId("chat-drag");
    fireEvent.mouseDown(handle, { clientX: 1000 });
    expect(document.body.style.cursor).toBe("col-resize");
    fireEvent.mouseMove(window, { clientX: 100 });
    expect(screen.getByTestId("chat-column").style.width).toBe("600px");
    fireEvent.mouseMove(window, { clientX: 1900 });
    expect(screen.getByTestId("chat-column").style.width).toBe("280px");
    fireEvent.mouseUp(window);
    expect(document.body.style.cursor).toBe("");
  });
});

describe("pages", () => {
  it("the router draws exactly the routes that have an HTML page", () => {
    // "/" has no page of its own (it lands on the dashboard) and "/404" is the router's fallback.
    const served = ROUTES.map((r) => r.route).filter((r) => r !== "/" && r !== "/404");
    expect([...PAGE_ROUTES.map((r) => r.path)].sort()).toEqual([...served].sort());
    expect(redirectOf("/")).toBe("/dashboard");
    expect(redirectOf("/404")).toBeNull();
  });

  it.each(ROUTES.map((r) => [r.route, r] as const))("route %s has its HTML page, first showing the loading screen", (_route, r) => {
    const html = pageHtml(r.entry);
    expect(html).toContain("Caricamento keystore...");
    expect(html).toContain(`src="/${r.entry}"`);
    expect(fs.existsSync(path.resolve(__dirname, "..", r.entry))).toBe(true);
    expect(html).not.toMatch(/<script(?![^>]*\bsrc=)[^>]*>/);
  });
});
