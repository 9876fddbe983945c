import { describe, expect, it } from "vitest";
import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { WalletGuard } from "../src/gate/WalletGuard";
import { WalletSetupModal } from "../src/gate/WalletSetupModal";
import { FakeBackend } from "./fakeBackend";
import { renderWithProviders } from "./render";
import { reply } from "./replies";

const APP = <div data-testid="the-app">app</div>;

function withUser(signer: FakeBackend["signer"]) {
  const be = new FakeBackend().install();
  be.users.push({ id: "usr_1", displayName: "Ada", passphrase: "Secret1!pass" });
  be.activeUserId = "usr_1";
  be.signer = signer;
  return be;
}

async function walkAccountWizard(opts: { name: string; restoreWords?: string }) {
  const wizard = await screen.findByTestId("user-setup-wizard");
  const w = within(wizard);
  const next = () => fireEvent.click(w.getByRole("button", { name: "Next" }));
  expect(w.getByTestId("usw-step").textContent).toBe("Step 1 di 6");
  fireEvent.change(w.getByLabelText("Nome Display"), { target: { value: opts.name } });
  next();
  if (opts.restoreWords !== undefined) {
    fireEvent.click(w.getByRole("button", { name: "Ripristina" }));
    fireEvent.change(w.getByLabelText("Seed phrase (12/24 parole)"), { target: { value: opts.restoreWords } });
  }
  next();
  fireEvent.change(w.getByLabelText("Passphrase"), { target: { value: "Secret1!pass" } });
  fireEvent.change(w.getByLabelText("Conferma Passphrase"), { target: { value: "Secret1!pass" } });
  next();
  next();
  expect(w.getByTestId("usw-summary-name").textContent).toBe(opts.name);
  fireEvent.click(w.getByRole("button", { name: /Confirm/ }));
  return w;
}

describe("WalletGuard", () => {
  it("shows the loading screen first", () => {
    new FakeBackend().install();
    renderWithProviders(<WalletGuard>{APP}</WalletGuard>);
    expect(screen.getByText("Caricamento keystore...")).toBeTruthy();
  });

  it("without users walks the account wizard with a generated phrase into the application", async () => {
    const be = new FakeBackend().install();
    renderWithProviders(<WalletGuard>{APP}</WalletGuard>);
    const w = await walkAccountWizard({ name: "  Ada  " });
    await waitFor(() => expect(w.getByTestId("usw-step").textContent).toBe("Step 6 di 6"));
    expect(be.callsOf("user_create")[0].args).toEqual({ input: { displayName: "Ada", passphrase: "Secret1!pass" } });
    // The account exists and the signer is unlocked, yet the wizard stays for the backup.
    const words = w.getByTestId("usw-seed-words");
    expect(words.textContent).not.toContain("abandon");
    fireEvent.click(w.getByTestId("usw-toggle-seed"));
    expect(words.textContent).toContain("1. abandon");
    const finish = w.getByTestId("usw-finish");
    expect((finish as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(w.getByRole("checkbox"));
    fireEvent.click(finish);
    await screen.findByTestId("the-app");
    expect(screen.getByText(/User "Ada" creato/)).toBeTruthy();
  });

  it("restores an account from a phrase and shows no phrase at the end", async () => {
    const be = new FakeBackend().install();
    renderWithProviders(<WalletGuard>{APP}</WalletGuard>);
    const phrase = be.mnemonic;
    const w = await walkAccountWizard({ name: "Bo", restoreWords: `  ${phrase} ` });
    await w.findByText("Account Pronto!");
    expect(be.callsOf("user_create")[0].args).toEqual({ input: { displayName: "Bo", passphrase: "Secret1!pass", seedPhrase: phrase } });
    expect(w.queryByTestId("usw-seed-words")).toBeNull();
  });

  it.each([
    ["Create keystore failed: Encryption error: Keyring init: the Secret Service did not answer within 5 s", /Keychain del sistema \(Secret Service\) non ha salvato la passphrase/],
    ["Keystore creation failed", /La creazione dell'account non è riuscita/],
  ])("keeps saying on the confirm step why no account was made: %s", async (message, plain) => {
    const be = new FakeBackend().install();
    be.overrides.set("user_create", () => Promise.reject({ code: "E_SIGNER", message, userMessage: "errors.signer.noKeypair", recoverable: false }));
    renderWithProviders(<WalletGuard>{APP}</WalletGuard>);
    const w = await walkAccountWizard({ name: "Ada" });
    const box = await w.findByTestId("usw-create-error");
    expect(w.getByTestId("usw-step").textContent).toBe("Step 5 di 6");
    expect(box.getAttribute("role")).toBe("alert");
    expect(box.textContent).toContain("Account non creato");
    expect(box.textContent).toMatch(plain);
    expect(box.textContent).toContain("Nessun account è stato creato");
    expect(box.textContent).toContain(message);
    expect(document.activeElement).toBe(box);
    // The next attempt begins without it.
    be.overrides.set("user_create", () => new Promise(() => {}));
    fireEvent.click(w.getByRole("button", { name: /Confirm/ }));
    await waitFor(() => expect(w.queryByTestId("usw-create-error")).toBeNull());
  });

  it.each(["locked", "uninitialized"] as const)("with users and a %s signer asks the active user to log in", async (signer) => {
    withUser(signer);
    renderWithProviders(<WalletGuard>{APP}</WalletGuard>);
    await screen.findByTestId("login-screen");
    expect((screen.getByLabelText("Name") as HTMLSelectElement).value).toBe("usr_1");
    expect(screen.queryByTestId("wallet-setup-modal")).toBeNull();
  });

  it("logs in after a wrong passphrase, which shows the back end's text and empties the field", async () => {
    const be = withUser("locked");
    renderWithProviders(<WalletGuard>{APP}</WalletGuard>);
    await screen.findByTestId("login-screen");
    const pass = screen.getByPlaceholderText("Passphrase") as HTMLInputElement;
    const submit = screen.getByTestId("login-submit") as HTMLButtonElement;
    expect(submit.disabled).toBe(true);
    fireEvent.change(pass, { target: { value: "wrong" } });
    fireEvent.click(submit);
    expect((await screen.findByTestId("login-error")).textContent).toContain("Passphrase invalida: Invalid passphrase");
    expect(screen.getByText("Autenticazione Fallita", { selector: "h2" })).toBeTruthy();
    expect(pass.value).toBe("");
    // The next attempt starts in the passphrase field.
    await waitFor(() => expect(document.activeElement).toBe(pass));
    fireEvent.change(pass, { target: { value: "Secret1!pass" } });
    fireEvent.click(submit);
    await screen.findByTestId("the-app");
    // A login opens the signer for the auto-lock period the settings keep (30 until set).
    expect(be.callsOf("user_switch").map((c) => c.args)).toEqual([
      { input: { userId: "usr_1", passphrase: "wrong", timeoutMinutes: 30 } },
      { input: { userId: "usr_1", passphrase: "Secret1!pass", timeoutMinutes: 30 } },
    ]);
    expect(screen.getByText("Accesso come Ada")).toBeTruthy();
  });

  it("after a logout chooses the only account, and with several says that one must be chosen", async () => {
    const cases = [
      { name: "one account", users: ["Ada"], chosen: "usr_1" },
      { name: "several accounts", users: ["Ada", "Bob"], chosen: "" },
    ];
    for (const c of cases) {
      const be = new FakeBackend().install();
      c.users.forEach((displayName, i) => be.users.push({ id: `usr_${i + 1}`, displayName, passphrase: "Secret1!pass" }));
      be.signer = "locked";
      const view = renderWithProviders(<WalletGuard>{APP}</WalletGuard>);
      await screen.findByTestId("login-screen");
      const select = document.getElementById("login-user") as HTMLSelectElement;
      expect(select.value, c.name).toBe(c.chosen);
      fireEvent.change(screen.getByPlaceholderText("Passphrase"), { target: { value: "Secret1!pass" } });
      const submit = screen.getByTestId("login-submit") as HTMLButtonElement;
      expect(submit.disabled, c.name).toBe(c.chosen === "");
      // The style sheet shows the hint while the list box is :invalid (nobody chosen).
      const hint = document.getElementById(select.getAttribute("aria-describedby") ?? "");
      expect(hint?.textContent, c.name).toBe("Più account su questo computer: scegli quello da sbloccare.");
      expect(select.matches(":invalid"), c.name).toBe(c.chosen === "");
      if (!c.chosen) {
        fireEvent.change(select, { target: { value: "usr_2" } });
        expect(submit.disabled).toBe(false);
        expect(select.matches(":invalid")).toBe(false);
      }
      fireEvent.click(submit);
      await screen.findByTestId("the-app");
      expect(be.callsOf("user_switch")[0].args, c.name).toEqual({ input: { userId: c.chosen || "usr_2", passphrase: "Secret1!pass", timeoutMinutes: 30 } });
      view.unmount();
    }
  });

  it("with an unlocked signer shows the application", async () => {
    withUser("unlocked");
    renderWithProviders(<WalletGuard>{APP}</WalletGuard>);
    await screen.findByTestId("the-app");
  });

  it("switching the language on the login screen changes its texts at once", async () => {
    withUser("locked");
    renderWithProviders(<WalletGuard>{APP}</WalletGuard>);
    await screen.findByText("Keystore Bloccato");
    fireEvent.click(screen.getByTestId("language-selector"));
    fireEvent.click(screen.getByRole("option", { name: /Deutsch/ }));
    expect(await screen.findByText("Keystore gesperrt")).toBeTruthy();
    expect(window.localStorage.getItem("quorvel-language")).toBe("de");
  });
});

describe("account wizard and the keyboard", () => {
  const escape = () => fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });

  it("on the backup step starts on the reveal button, ignores Escape, and its cross asks first", async () => {
    new FakeBackend().install();
    renderWithProviders(<WalletGuard>{APP}</WalletGuard>);
    const w = await walkAccountWizard({ name: "Ada" });
    await waitFor(() => expect(document.activeElement).toBe(w.getByTestId("usw-toggle-seed")));
    expect(w.getByTestId("usw-step").textContent).toBe("Step 6 di 6");
    escape();
    expect(w.getByTestId("usw-seed-words")).toBeTruthy();
    // The cross asks, inside the dialog, on its safe answer; Escape there answers "stay".
    fireEvent.click(w.getByTestId("usw-close"));
    expect(w.getByTestId("usw-close-ask").textContent).toContain("La seed phrase non verrà mostrata di nuovo");
    await waitFor(() => expect(document.activeElement).toBe(w.getByTestId("usw-close-stay")));
    escape();
    expect(w.queryByTestId("usw-close-ask")).toBeNull();
    await waitFor(() => expect(document.activeElement).toBe(w.getByTestId("usw-close")));
    fireEvent.click(w.getByTestId("usw-close"));
    fireEvent.click(w.getByTestId("usw-close-stay"));
    expect(w.getByTestId("usw-seed-words")).toBeTruthy();
    // Asked to, it closes without the phrase.
    fireEvent.click(w.getByTestId("usw-close"));
    fireEvent.click(w.getByTestId("usw-close-leave"));
    await screen.findByTestId("the-app");
  });

  it("a restored account's last step closes with its cross at once: no phrase is lost", async () => {
    const be = withUser("locked");
    renderWithProviders(<WalletGuard>{APP}</WalletGuard>);
    fireEvent.click(await screen.findByTestId("open-restore-seed"));
    const w = await walkAccountWizard({ name: "Bo", restoreWords: be.mnemonic });
    await w.findByText("Account Pronto!");
    escape();
    expect(screen.getByTestId("user-setup-wizard")).toBeTruthy();
    fireEvent.click(w.getByTestId("usw-close"));
    await waitFor(() => expect(screen.queryByTestId("user-setup-wizard")).toBeNull());
  });

  it("stays while the account is being made: Escape does nothing and the cross is off", async () => {
    const be = withUser("locked");
    let answer: (v: unknown) => void = () => undefined;
    be.overrides.set("user_create", () => new Promise((resolve) => (answer = resolve)));
    renderWithProviders(<WalletGuard>{APP}</WalletGuard>);
    fireEvent.click(await screen.findByTestId("open-create-account"));
    const w = await walkAccountWizard({ name: "Cy" });
    // Right after the confirm, before the query says it is pending: neither Escape nor a second
    // confirm gets through.
    escape();
    fireEvent.click(w.getByRole("button", { name: /Confirm|Creazione/ }));
    expect(screen.getByTestId("user-setup-wizard")).toBeTruthy();
    await w.findByText(/Creazione/);
    escape();
    expect(screen.getByTestId("user-setup-wizard")).toBeTruthy();
    expect(be.callsOf("user_create")).toHaveLength(1);
    expect((w.getByTestId("usw-close") as HTMLButtonElement).disabled).toBe(true);
    answer(reply("user_create", { id: "usr_2", displayName: "Cy", createdAt: "", lastAccessedAt: "", avatar: null, seedPhrase: be.mnemonic }));
    await waitFor(() => expect(w.getByTestId("usw-step").textContent).toBe("Step 6 di 6"));
  });

  it("on the first-start screen keeps Escape from wiping the form, and Tab reaches the language", async () => {
    new FakeBackend().install();
    renderWithProviders(<WalletGuard>{APP}</WalletGuard>);
    const wizard = await screen.findByTestId("user-setup-wizard");
    const name = within(wizard).getByLabelText("Nome Display") as HTMLInputElement;
    fireEvent.change(name, { target: { value: "Ada" } });
    name.focus();
    escape();
    expect((within(screen.getByTestId("user-setup-wizard")).getByLabelText("Nome Display") as HTMLInputElement).value).toBe("Ada");
    // Shift+Tab from the wizard's first control goes to the language button beside it.
    const first = within(wizard).getByTestId("usw-close");
    first.focus();
    await waitFor(() => expect(document.activeElement).toBe(first));
    fireEvent.keyDown(first, { key: "Tab", code: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(screen.getByTestId("language-selector"));
    fireEvent.click(screen.getByTestId("language-selector"));
    const german = screen.getByRole("option", { name: /Deutsch/ });
    german.focus();
    // Escape folds the list alone, back on its button.
    escape();
    expect(screen.queryByRole("option", { name: /Deutsch/ })).toBeNull();
    expect(document.activeElement).toBe(screen.getByTestId("language-selector"));
    expect(screen.getByTestId("user-setup-wizard")).toBeTruthy();
    fireEvent.click(screen.getByTestId("language-selector"));
    fireEvent.click(screen.getByRole("option", { name: /Deutsch/ }));
    expect(await screen.findByText("Neues Konto")).toBeTruthy();
  });
});

describe("restore from the login screen", () => {
  it("makes a new account with the phrase and never touches the last user's keystore", async () => {
    const be = withUser("locked");
    renderWithProviders(<WalletGuard>{APP}</WalletGuard>);
    fireEvent.click(await screen.findByTestId("open-restore-seed"));
    const wizard = within(await screen.findByTestId("user-setup-wizard"));
    expect(screen.queryByTestId("wallet-setup-modal")).toBeNull();
    fireEvent.change(wizard.getByLabelText("Nome Display"), { target: { value: "Bo" } });
    fireEvent.click(wizard.getByRole("button", { name: "Next" }));
    // The seed step starts in restore mode.
    expect(wizard.getByPlaceholderText(/abandon ability/)).toBeTruthy();
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    await waitFor(() => expect(screen.queryByTestId("user-setup-wizard")).toBeNull());
    expect(screen.getByTestId("login-screen")).toBeTruthy();
    expect(be.callsOf("signer_restore_from_seed")).toHaveLength(0);
    expect(be.callsOf("signer_init")).toHaveLength(0);
  });
});

describe("keystore wizard", () => {
  async function openKeystoreWizard(onClose: () => void = () => undefined) {
    const be = withUser("uninitialized");
    renderWithProviders(<WalletSetupModal open onClose={onClose} />);
    return { be, modal: within(await screen.findByTestId("wallet-setup-modal")) };
  }

  it("can be left with its close button and with Escape", async () => {
    let closed = 0;
    const { modal } = await openKeystoreWizard(() => (closed += 1));
    fireEvent.click(modal.getByTestId("wsm-close"));
    expect(closed).toBe(1);
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    expect(closed).toBe(2);
  });

  it("creates a keystore from a generated phrase, checking the passphrase first", async () => {
    let closed = 0;
    const { be, modal } = await openKeystoreWizard(() => (closed += 1));
    fireEvent.click(modal.getByText("Crea Nuovo Wallet"));
    fireEvent.click(modal.getByText("Strong"));
    fireEvent.change(modal.getByLabelText("Passphrase"), { target: { value: "short" } });
    fireEvent.click(modal.getByRole("button", { name: "Next" }));
    expect(await screen.findByText("Minimo 8 caratteri")).toBeTruthy();
    fireEvent.change(modal.getByLabelText("Passphrase"), { target: { value: "longenough" } });
    fireEvent.change(modal.getByLabelText("Conferma Passphrase"), { target: { value: "longenougH" } });
    fireEvent.click(modal.getByRole("button", { name: "Next" }));
    expect(await screen.findByText("Le passphrase non coincidono")).toBeTruthy();
    fireEvent.change(modal.getByLabelText("Conferma Passphrase"), { target: { value: "longenough" } });
    fireEvent.click(modal.getByRole("button", { name: "Next" }));
    fireEvent.click(modal.getByRole("button", { name: "24" }));
    fireEvent.click(modal.getByRole("button", { name: /Genera Seed Phrase/ }));
    await screen.findByTestId("wsm-seed-words");
    expect(be.callsOf("signer_generate_seed")[0].args).toEqual({ input: { wordCount: 24 } });
    expect(screen.getByTestId("wsm-seed-words").className).toContain("blurred");
    const create = modal.getByRole("button", { name: /Crea Wallet/ }) as HTMLButtonElement;
    expect(create.disabled).toBe(true);
    fireEvent.click(modal.getByRole("checkbox"));
    fireEvent.click(create);
    await screen.findByText("Wallet pronto");
    expect(be.callsOf("signer_restore_from_seed")[0].args).toEqual({
      input: { mnemonic: be.mnemonic, passphrase: "longenough", securityProfile: "strong" },
    });
    expect(screen.getByText(/Wallet creato: 7xKp8mN4…/)).toBeTruthy();
    const done = modal.getByTestId("wsm-done") as HTMLButtonElement;
    expect(done.disabled).toBe(true);
    fireEvent.click(modal.getByRole("checkbox"));
    fireEvent.click(done);
    expect(closed).toBe(1);
  });

  it("restores with a passphrase of exactly eight characters and no confirmation", async () => {
    const { be, modal } = await openKeystoreWizard();
    fireEvent.click(modal.getByText("Ripristina da seed", { selector: "strong" }));
    const restore = () => fireEvent.click(modal.getByRole("button", { name: /Ripristina da seed/ }));
    restore();
    expect(await screen.findByText("Error")).toBeTruthy();
    fireEvent.change(modal.getByPlaceholderText("Inserisci seed phrase"), { target: { value: `  ${be.mnemonic}  ` } });
    fireEvent.change(modal.getByPlaceholderText("Passphrase di crittografia"), { target: { value: "1234567" } });
    restore();
    expect(await screen.findByText("Minimo 8 caratteri")).toBeTruthy();
    expect(be.callsOf("signer_restore_from_seed")).toHaveLength(0);
    fireEvent.change(modal.getByPlaceholderText("Passphrase di crittografia"), { target: { value: "12345678" } });
    restore();
    await screen.findByText("Wallet pronto");
    expect(be.callsOf("signer_restore_from_seed")[0].args).toEqual({
      input: { mnemonic: be.mnemonic, passphrase: "12345678", securityProfile: "standard" },
    });
  });

  it("keeps its step on a failed generation, with the error's text in a toast", async () => {
    const { be, modal } = await openKeystoreWizard();
    be.overrides.set("signer_generate_seed", () => Promise.reject("Command signer_generate_seed not found"));
    fireEvent.click(modal.getByText("Crea Nuovo Wallet"));
    fireEvent.change(modal.getByLabelText("Passphrase"), { target: { value: "longenough" } });
    fireEvent.change(modal.getByLabelText("Conferma Passphrase"), { target: { value: "longenough" } });
    fireEvent.click(modal.getByRole("button", { name: "Next" }));
    fireEvent.click(modal.getByRole("button", { name: /Genera Seed Phrase/ }));
    expect(await screen.findByText("Errore interno: Command signer_generate_seed not found")).toBeTruthy();
    expect(screen.getByTestId("wallet-setup-modal").dataset.step).toBe("seed_generate");
  });
});

describe("passphrase fields", () => {
  it("reveals and hides the account wizard's passphrase with the eye, and a shown one stays shown across the steps", async () => {
    new FakeBackend().install();
    renderWithProviders(<WalletGuard>{APP}</WalletGuard>);
    const w = within(await screen.findByTestId("user-setup-wizard"));
    const name = w.getByLabelText("Nome Display");
    // Enter moves on only from a valid step.
    fireEvent.change(name, { target: { value: " A " } });
    fireEvent.keyDown(name, { key: "Enter" });
    expect(w.getByTestId("usw-step").textContent).toBe("Step 1 di 6");
    fireEvent.change(name, { target: { value: "Ada" } });
    fireEvent.keyDown(name, { key: "Enter" });
    fireEvent.click(w.getByRole("button", { name: "Next" }));
    const pass = () => w.getByLabelText("Passphrase") as HTMLInputElement;
    const confirm = () => w.getByLabelText("Conferma Passphrase") as HTMLInputElement;
    expect([pass().type, confirm().type]).toEqual(["password", "password"]);
    expect(pass().autocomplete).toBe("new-password");
    const eyes = () => w.getAllByTitle(/passphrase$/);
    expect(eyes().map((b) => b.title)).toEqual(["Mostra passphrase", "Mostra passphrase"]);
    fireEvent.click(eyes()[0]);
    expect([pass().type, confirm().type]).toEqual(["text", "password"]);
    expect(eyes().map((b) => b.title)).toEqual(["Nascondi passphrase", "Mostra passphrase"]);
    fireEvent.change(pass(), { target: { value: "Secret1!pass" } });
    fireEvent.change(confirm(), { target: { value: "Secret1!pass" } });
    fireEvent.keyDown(confirm(), { key: "Enter" });
    expect(w.getByTestId("usw-step").textContent).toBe("Step 4 di 6");
    fireEvent.click(w.getByRole("button", { name: "Back" }));
    expect([pass().type, confirm().type, pass().value]).toEqual(["text", "password", "Secret1!pass"]);
    fireEvent.click(eyes()[0]);
    expect(pass().type).toBe("password");
  });

  it("shows and hides the login passphrase with its word button, in the chosen language", async () => {
    withUser("locked");
    renderWithProviders(<WalletGuard>{APP}</WalletGuard>);
    await screen.findByTestId("login-screen");
    const pass = screen.getByPlaceholderText("Passphrase") as HTMLInputElement;
    expect([pass.type, pass.autocomplete]).toEqual(["password", "current-password"]);
    fireEvent.click(screen.getByRole("button", { name: "Mostra" }));
    expect(pass.type).toBe("text");
    fireEvent.click(screen.getByTestId("language-selector"));
    fireEvent.click(screen.getByRole("option", { name: /English/ }));
    fireEvent.click(await screen.findByRole("button", { name: "Hide" }));
    expect(pass.type).toBe("password");
    expect(screen.getByRole("button", { name: "Show" })).toBeTruthy();
  });

  it("keeps every typed secret out of the markup: the wizards' passphrases and seed phrases, the login's", async () => {
    const secret = "Seg-Reto-77!";
    const phrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";
    const markupLacks = () => {
      const html = document.documentElement.outerHTML;
      expect(html).not.toContain(secret);
      expect(html).not.toContain("sausage");
    };
    // The account wizard: the seed phrase to restore, the passphrase pair hidden and shown.
    new FakeBackend().install();
    const account = renderWithProviders(<WalletGuard>{APP}</WalletGuard>);
    const w = within(await screen.findByTestId("user-setup-wizard"));
    fireEvent.change(w.getByLabelText("Nome Display"), { target: { value: "Ada" } });
    fireEvent.click(w.getByRole("button", { name: "Next" }));
    fireEvent.click(w.getByRole("button", { name: "Ripristina" }));
    const seed = w.getByLabelText("Seed phrase (12/24 parole)") as HTMLTextAreaElement;
    fireEvent.change(seed, { target: { value: phrase } });
    expect(seed.value).toBe(phrase);
    expect(w.getByText("12 parole")).toBeTruthy();
    markupLacks();
    fireEvent.click(w.getByRole("button", { name: "Next" }));
    for (const label of ["Passphrase", "Conferma Passphrase"])
      fireEvent.change(w.getByLabelText(label), { target: { value: secret } });
    markupLacks();
    for (const eye of w.getAllByTitle(/passphrase$/)) fireEvent.click(eye);
    expect((w.getByLabelText("Passphrase") as HTMLInputElement).type).toBe("text");
    markupLacks();
    // Back and on again: the fields drawn anew hold the texts, still only as their values.
    fireEvent.click(w.getByRole("button", { name: "Back" }));
    expect((w.getByLabelText("Seed phrase (12/24 parole)") as HTMLTextAreaElement).value).toBe(phrase);
    fireEvent.click(w.getByRole("button", { name: "Next" }));
    expect((w.getByLabelText("Passphrase") as HTMLInputElement).value).toBe(secret);
    markupLacks();
    account.unmount();

    // The keystore wizard's restore: its seed phrase and passphrase.
    withUser("uninitialized");
    const keystore = renderWithProviders(<WalletSetupModal open onClose={() => undefined} />);
    const modal = within(await screen.findByTestId("wallet-setup-modal"));
    fireEvent.click(modal.getByText("Ripristina da seed"));
    fireEvent.change(modal.getByPlaceholderText("Inserisci seed phrase"), { target: { value: phrase } });
    fireEvent.change(modal.getByPlaceholderText("Passphrase di crittografia"), { target: { value: secret } });
    markupLacks();
    keystore.unmount();

    // The login: typed, shown, and emptied after a failed attempt.
    withUser("locked");
    renderWithProviders(<WalletGuard>{APP}</WalletGuard>);
    await screen.findByTestId("login-screen");
    const pass = screen.getByPlaceholderText("Passphrase") as HTMLInputElement;
    fireEvent.change(pass, { target: { value: secret } });
    fireEvent.click(screen.getByRole("button", { name: "Mostra" }));
    expect(pass.value).toBe(secret);
    markupLacks();
    fireEvent.click(screen.getByTestId("login-submit"));
    await screen.findByTestId("login-error");
    expect(pass.value).toBe("");
    markupLacks();
  });

  it("keeps the keystore wizard's fields hidden, with no reveal button", async () => {
    withUser("uninitialized");
    renderWithProviders(<WalletSetupModal open onClose={() => undefined} />);
    const modal = within(await screen.findByTestId("wallet-setup-modal"));
    fireEvent.click(modal.getByText("Crea Nuovo Wallet"));
    const fields = [modal.getByLabelText("Passphrase"), modal.getByLabelText("Conferma Passphrase")] as HTMLInputElement[];
    expect(fields.map((f) => [f.type, f.autocomplete])).toEqual([
      ["password", "new-password"],
      ["password", "new-password"],
    ]);
    expect(modal.queryByTitle(/passphrase$/)).toBeNull();
    expect(modal.queryByRole("button", { name: "Mostra" })).toBeNull();
  });
});
