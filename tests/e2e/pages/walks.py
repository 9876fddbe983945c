#!/usr/bin/python3
"""Walks through the pages of the real application: account creation with a new and with a
restored phrase, logout and login, keystore set-up, wallets and their balance from the loopback
JSON-RPC peer, cluster and language across a restart, lock and unlock from the settings page.

Also: a restore offered at the login makes a new account, the seed backup saved as a file,
settings kept across a reload and a restart, accounts named beside their balances, imports from
"~/" paths, a menu for narrow windows.

Usage: walks.py --app PATH/quorvel-dravik [--screenshots DIR] [unittest options]
"""

import argparse
import os
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "harness"))
from dravik_driver import AppSession, poll  # noqa: E402
from solana_peer import SolanaRpcPeer  # noqa: E402

# Account creation derives keys: a wait for it may take longer than a page's.
TIMEOUT = max(60.0, float(os.environ.get("DRAVIK_E2E_TIMEOUT", "60")))
PASSPHRASE = "Walk-Pass-42!"
RESTORE_PHRASE = " ".join(["abandon"] * 11 + ["about"])

OPTIONS = argparse.Namespace(app=None, screenshots=None)


def shot(app, name):
    if OPTIONS.screenshots:
        os.makedirs(OPTIONS.screenshots, exist_ok=True)
        app.screenshot(os.path.join(OPTIONS.screenshots, name + ".png"))


class PageWalk(unittest.TestCase):
    def setUp(self):
        self.rpc = SolanaRpcPeer()
        self.addCleanup(self.rpc.stop)
        self.app = AppSession(OPTIONS.app, timeout=TIMEOUT, env={"SOLANA_RPC_URL": self.rpc.url})
        self.addCleanup(self.app.close)
        # The last screen of every walk, to see where one stopped.
        self.addCleanup(lambda: self._last_screen())

    def _last_screen(self):
        try:
            shot(self.app, "last-" + self.id().split(".")[-1])
        except Exception:  # the session may be gone already
            pass

    # -- steps shared by the walks

    def open(self, route=""):
        self.app.navigate("/" + route)
        if not route:
            return
        # Right after a launch the index page's redirect to the dashboard can land after this
        # navigation: go again until the window is on the route.
        def on_route():
            if self.app.execute("return location.pathname;") != "/" + route:
                self.app.navigate("/" + route)
                return False
            return self.app.execute("return document.readyState === 'complete';")

        poll(on_route, 30, interval=0.2, message="the page /" + route)

    def wait_gate_done(self):
        poll(lambda: not self.app.find_all(".gate-loading"), 30, message="the gate to decide")

    def create_account(self, name, restore_phrase=None, screenshots=False, at_backup=None, from_login=False):
        s = self.app
        if from_login:
            s.wait_css('[data-testid="open-restore-seed"]').click()
        else:
            self.open()
        s.wait_css('[data-testid="user-setup-wizard"]', 30)
        if screenshots:
            shot(s, "01-account-wizard")
        s.wait_css("#usw-name").type(name)
        s.click_button("Next")
        if restore_phrase is not None:
            if not from_login:  # the login's restore opens the wizard in restore mode already
                s.click_button("Ripristina")
            s.wait_css("#usw-seed").type(restore_phrase)
            s.wait_text("12 parole")
        s.click_button("Next")
        s.wait_css("#usw-pass").type(PASSPHRASE)
        s.wait_css("#usw-confirm").type(PASSPHRASE)
        s.click_button("Next")
        s.click_button("Next")
        s.wait_text("Confermi la creazione dell'account?")
        s.click_button("Confirm")
        s.wait_text("Step 6 di 6", 60)
        if screenshots:
            shot(s, "02-account-backup")
        box = s.wait_css('[data-testid="user-setup-wizard"] input[type="checkbox"]')
        words = None
        if restore_phrase is None:
            listed = s.wait_css('[data-testid="usw-seed-words"]')
            self.assertNotIn("abandon", listed.text())
            s.wait_css('[data-testid="usw-toggle-seed"]').click()
            words = poll(lambda: [w.text() for w in s.find_all(".seed-word") if "•" not in w.text()], 10,
                         message="the shown words")
            self.assertEqual(len(words), 12)
        else:
            s.wait_text("Account Pronto!")
        if at_backup:
            at_backup(words)
        box.click()
        s.wait_css('[data-testid="usw-finish"]:not([disabled])').click()
        s.wait_css('[data-testid="app-shell"]', 30)
        return words

    def logout(self):
        """Logs out; the logout ends with a new document, so the login screen that counts is the
        one drawn after it (the old document may show one for a moment before it goes)."""
        s = self.app
        s.execute("window.__walkBeforeLogout = true;")
        s.wait_css('[data-testid="wallet-status"]').click()
        s.wait_css('[data-testid="logout"]').click()

        def reloaded():
            try:
                return s.execute("return window.__walkBeforeLogout === undefined"
                                 " && document.readyState === 'complete';")
            except Exception:  # the old document went away under the script
                return False

        poll(reloaded, 60, interval=0.1, message="the document after the logout")
        s.wait_css('[data-testid="login-screen"]', 30)

    def login(self, passphrase):
        s = self.app
        field = s.wait_css("#login-pass")
        field.type(passphrase)
        s.wait_css('[data-testid="login-submit"]:not([disabled])').click()

    def activate_wallet(self, name):
        """Activates the listed wallet of that name unless it is the loaded one already."""
        s = self.app
        row = poll(lambda: s.execute(
            "for (const li of document.querySelectorAll('[data-testid=\"wallet-list\"] li'))"
            "  if (li.innerText.includes(arguments[0])) return li.dataset.walletId;"
            "return null;", name), 30, message="the wallet %r in the list" % name)
        button = s.find_all('li[data-wallet-id="%s"] [data-testid="activate-wallet"]' % row)
        if button:
            button[0].click()
            poll(lambda: not s.find_all('li[data-wallet-id="%s"] [data-testid="activate-wallet"]' % row), 30,
                 message="the wallet to be active")

    def choose(self, select_css, value):
        css = '%s option[value="%s"]' % (select_css, value)
        poll(lambda: (self.app.find_all(css) or [None])[0], 20, message=css).click()

    # -- walks

    def test_account_with_new_phrase(self):
        words = self.create_account("Ada Walker", screenshots=True)
        s = self.app
        self.assertTrue(all(w.isalpha() and w.islower() for w in words))
        self.assertIn("Ada Walker", s.wait_css('[data-testid="wallet-status"]').text())
        poll(lambda: s.wait_css('[data-testid="wallet-status"]').attr("data-connected") == "true", 30,
             message="a connected wallet")
        shot(s, "03-dashboard")
        # The tests turn the price reads off: no price, no dollar value, and the page keeps working.
        self.assertNotIn("$", s.wait_css('[data-testid="sol-chip"]').text())

    def test_account_with_restored_phrase_then_logout_and_login(self):
        self.create_account("Bo Restored", restore_phrase=RESTORE_PHRASE)
        s = self.app
        self.logout()
        shot(s, "04-login")
        # After a logout nobody is active; the only account is chosen all the same.
        only = s.execute("return document.querySelector('#login-user option:not([disabled])').value;")
        self.assertEqual(s.wait_css("#login-user").prop("value"), only, "the only account is chosen")
        self.assertEqual(s.execute("return getComputedStyle(document.querySelector('#login-user-hint')).display;"), "none")
        self.login("not the passphrase")
        error = s.wait_css('[data-testid="login-error"]', 60)
        self.assertIn("Passphrase invalida", error.text())
        self.assertEqual(s.wait_css("#login-pass").prop("value"), "")
        # The next attempt starts where the passphrase is typed.
        poll(lambda: s.execute("return document.activeElement && document.activeElement.id;") == "login-pass", 10,
             message="the focus in the passphrase field")
        shot(s, "05-login-failed")
        self.login(PASSPHRASE)
        s.wait_css('[data-testid="app-shell"]', 60)
        s.wait_text("Accesso come Bo Restored")

    def test_restart_asks_the_active_user_to_log_in(self):
        self.create_account("Cy Restart")
        s = self.app.restart()
        self.open()
        s.wait_css('[data-testid="login-screen"]', 30)
        self.assertFalse(s.find_all('[data-testid="wallet-setup-modal"]'))
        self.assertNotEqual(s.wait_css("#login-user").prop("value"), "", "the active user is chosen")
        self.login(PASSPHRASE)
        s.wait_css('[data-testid="app-shell"]', 60)

    def test_restore_from_the_login_screen_makes_a_new_account(self):
        self.create_account("Di First")
        s = self.app
        config_dir = os.path.join(self.app.home, ".config", "quorvel-dravik")
        first_id = self.active_user_id()
        keystore = os.path.join(config_dir, "users", first_id, "keystore.dat")
        with open(keystore, "rb") as f:
            before = f.read()
        self.logout()
        # The wizard opened from the login can be left with Escape.
        s.wait_css('[data-testid="open-restore-seed"]').click()
        s.wait_css('[data-testid="user-setup-wizard"]')
        self.assertFalse(s.find_all('[data-testid="wallet-setup-modal"]'))
        shot(s, "06-restore-from-login")
        s.execute("(document.activeElement || document.body).dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));")
        poll(lambda: not s.find_all('[data-testid="user-setup-wizard"]'), 20, message="the wizard to close")
        s.wait_css('[data-testid="login-screen"]')
        # A restore makes a new account with the phrase; the first user's keystore stays as it was.
        self.create_account("Re Stored", restore_phrase=RESTORE_PHRASE, from_login=True)
        self.assertNotEqual(self.active_user_id(), first_id)
        with open(keystore, "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertEqual(len(os.listdir(os.path.join(config_dir, "users"))), 2)
        self.assertIn("Re Stored", s.wait_css('[data-testid="wallet-status"]').text())
        shot(s, "07-restored-account")

    def active_user_id(self):
        with open(os.path.join(self.app.home, ".config", "quorvel-dravik", "config.toml")) as f:
            for line in f:
                if line.startswith("active_user_id = "):
                    return line.split('"')[1]
        return None

    def test_seed_backup_is_saved_owner_only_and_never_over_a_file(self):
        s = self.app
        downloads = os.path.join(self.app.home, "Downloads")
        saved = {}

        def download(words):
            for n, name in enumerate(["quorvel-dravik-seed-backup.txt", "quorvel-dravik-seed-backup (2).txt"]):
                s.wait_css('[data-testid="usw-download-seed"]:not([disabled])').click()
                path = os.path.join(downloads, name)
                s.wait_text("Salvato in " + path, 30)
                poll(lambda: os.path.exists(path) and os.path.getsize(path) > 0, 20, message=path)
                saved[name] = path
            shot(s, "12-seed-downloaded")

        words = self.create_account("Ka Backup", at_backup=download)
        for path in saved.values():
            with open(path) as f:
                self.assertEqual(f.read(), " ".join(words))
            self.assertEqual(os.stat(path).st_mode & 0o777, 0o600)

    def test_settings_keep_auto_lock_and_cluster_in_every_language(self):
        self.create_account("La Settings")
        s = self.app
        self.open("settings")
        s.wait_css('[data-testid="settings-page"]', 30)
        self.choose('[data-testid="settings-language"]', "en")
        s.wait_text("General Configuration")
        field = s.wait_css('[data-testid="settings-autolock"]')
        field.clear()
        self.assertEqual(field.prop("value"), "")
        field.type("45")
        s.wait_css('[data-tab="network"]').click()
        s.wait_text("Auto-lock updated")
        self.choose('[data-testid="settings-cluster"]', "localnet")
        s.wait_text("Cluster updated")
        program = s.wait_css('[data-testid="settings-program"]').prop("value")
        self.assertTrue(program, "the program id never goes blank after a switch")
        # After a page load the badge and the selects still show the choice, and the settings
        # say that the agent commands keep the start-up registry settings.
        self.open("wallet")
        s.wait_css('[data-testid="wallet-page"]', 30)
        s.wait_text("Your wallets")
        self.assertEqual(s.wait_css('[data-testid="cluster-badge"]').text(), "localnet")
        self.assertEqual(s.wait_css('[data-testid="header-cluster"]').attr("data-value"), "localnet")
        self.open("settings")
        s.wait_css('[data-tab="network"]', 30).click()
        self.assertEqual(s.wait_css('[data-testid="settings-cluster"]').prop("value"), "localnet")
        s.wait_css('[data-testid="registry-differs"]')
        shot(s, "13-settings-after-reload")
        # After a restart the login opens the signer for the kept period.
        s = self.app.restart()
        self.open("settings")
        self.login(PASSPHRASE)
        s.wait_css('[data-testid="settings-page"]', 60)
        self.assertEqual(s.wait_css('[data-testid="cluster-badge"]').text(), "localnet")
        self.assertEqual(s.wait_css('[data-testid="settings-autolock"]').prop("value"), "45")
        poll(lambda: "Scheduling auto-lock in 45 minutes" in open(self.app.log_path, errors="replace").read(), 20,
             message="the login's auto-lock period")

    def test_wallet_page_names_accounts_imports_from_home_and_folds_the_sidebar(self):
        self.create_account("Ma Wallet")
        s = self.app
        # Balances are read from the peer, which refuses to give them.
        ok, reply = s.invoke("update_config", {"req": {"rpcUrl": self.rpc.url, "programId": "11111111111111111111111111111111", "cluster": "devnet"}})
        self.assertTrue(ok, reply)
        self.rpc.control("fail", method="getBalance", code=-32005, message="Node is behind", times=-1)
        self.open("wallet")
        s.wait_css('[data-testid="wallet-page"]', 30)
        self.assertEqual(s.wait_css('[data-testid="balance-account"]').text(), "Keystore")
        # A key file written by the application, imported by a path that starts with "~/".
        ok, made = s.invoke("create_wallet", {"request": {"name": "Source", "cluster": "devnet"}})
        self.assertTrue(ok, made)
        s.wait_css('[data-testid="open-import-wallet"]').click()
        s.wait_css('[data-testid="import-browse"]')
        s.wait_css("#iw-path").type("~/.config/quorvel-dravik/keys/%s.json" % made["data"]["id"])
        s.wait_css("#iw-name").type("Tilde")
        s.wait_css('[data-testid="import-wallet-submit"]').click()
        s.wait_text('Wallet "Tilde" importato!', 30)
        # The card names the wallet; a balance that cannot be read (no network) is a dash with
        # its reason, never a zero.
        s.wait_css('[data-testid="refresh-balance"]', 30).click()
        # Both entries hold the same key, so either is the loaded wallet's name.
        self.assertRegex(s.wait_css('[data-testid="active-wallet-name"]').text(), "Source|Tilde")
        # Only the loaded entry is active, though both name the loaded key.
        poll(lambda: s.execute("return [...document.querySelectorAll('.wallet-row')]"
                               ".some((r) => r.textContent.includes('Tilde'));"), 30, message="the imported row")
        self.assertEqual(len(s.find_all('.wallet-row.loaded')), 1)
        self.assertEqual(s.execute("return [...document.querySelectorAll('.wallet-row')]"
                                   ".filter((r) => r.textContent.includes('ATTIVO')).length;"), 1)
        reason = s.wait_css('[data-testid="active-balance"] [data-testid="balance-error"]', 45)
        self.assertIn("Node is behind", reason.text())
        self.assertNotIn("0,00", s.wait_css('[data-testid="active-balance"]').text())
        # A link the system cannot open says so.
        s.wait_css('[data-testid="active-wallet"] a[title="Explorer"]').click()
        s.wait_text("Impossibile aprire il link", 30)
        shot(s, "14-wallet-named")
        # Narrow: the sidebar folds into the top bar's menu.
        s.set_window_rect(width=800, height=700)
        poll(lambda: not s.visible('[data-testid="sidebar"]'), 20, message="the sidebar to fold")
        menu = s.wait_css('[data-testid="menu-button"]')
        self.assertEqual(menu.attr("aria-label"), "Menu")
        menu.click()
        drawer = poll(lambda: s.visible('[data-testid="sidebar-drawer"]'), 20, message="the menu's drawer")
        self.assertIn("Dashboard", drawer.text())
        shot(s, "15-narrow-menu")
        # Escape folds the menu; the chat toggle opens the chat as a drawer over the page and
        # closes it again.
        s.execute("document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));")
        poll(lambda: not s.visible('[data-testid="sidebar-drawer"]'), 10, message="the menu to fold")
        toggle = s.wait_css('[data-testid="chat-toggle"]')
        self.assertEqual(toggle.attr("title"), "Open chat")
        toggle.click()
        chat = poll(lambda: s.visible('[data-testid="chat-column"]'), 20, message="the chat drawer")
        self.assertEqual(chat.attr("data-drawer"), "true")
        self.assertEqual(toggle.attr("title"), "Close chat")
        s.wait_css('[data-testid="chat-input"]')
        shot(s, "16-narrow-chat")
        toggle.click()
        poll(lambda: not s.visible('[data-testid="chat-column"]'), 20, message="the chat drawer to close")
        self.assertEqual(toggle.attr("title"), "Open chat")

    def test_long_wallet_list_named_selects_and_totals_without_a_chain(self):
        self.create_account("Lu Lists")
        s = self.app
        for i in range(55):
            ok, made = s.invoke("create_wallet", {"request": {"name": f"Many {i}", "cluster": "devnet"}})
            self.assertTrue(ok, made)
        total = len(s.invoke("list_wallets")[1]["data"])
        self.open("wallet")
        s.wait_text(f"I tuoi wallet ({total})", 30)
        rows = lambda: s.execute("return [...document.querySelectorAll('.wallet-row')]"  # noqa: E731
                                 ".map((r) => [r.getAttribute('aria-posinset'), r.getAttribute('aria-setsize')]);")
        poll(lambda: len(rows()) == 20, 30, message="the first page of rows")
        self.assertEqual(rows()[-1], ["20", str(total)])
        more = s.wait_css('[data-testid="wallet-more"] button')
        self.assertEqual(more.text(), "Mostra altri 20")
        shot(s, "40-wallet-list-first-page")
        # By the keyboard: the button takes Enter, and the focus lands on the first row it added.
        s.execute("document.querySelector('[data-testid=\"wallet-more\"] button').focus();")
        s.keys("Enter")
        poll(lambda: len(rows()) == 40, 30, message="the second page of rows")
        self.assertEqual(s.execute("return document.activeElement.getAttribute('aria-posinset');"), "21")
        s.keys("Tab", "Tab", "Tab")  # the row's copy and Attiva, then the next row's copy
        self.assertEqual(s.execute("return document.activeElement.closest('.wallet-row').getAttribute('aria-posinset');"),
                         "22")
        s.execute("document.querySelector('[data-testid=\"wallet-more\"] button').click();")
        poll(lambda: len(rows()) == total, 30, message="every row")
        self.assertFalse(s.find_all('[data-testid="wallet-more"]'))
        shot(s, "41-wallet-list-all-rows")

        # The header's selects are named by what they show, in the language shown.
        name = lambda tid: s.wait_css(f'[data-testid="{tid}"] button').attr("aria-label")  # noqa: E731
        self.assertEqual([name("header-cluster"), name("header-language")], ["Cluster: Devnet", "Lingua: 🇮🇹 IT"])
        self.assertTrue(s.find_all('button.chat-close-tab[aria-label="Chiudi chat"]'))
        s.wait_css('[data-testid="header-language"] button').click()
        s.wait_css('[data-testid="header-language"] [role="option"][data-value="en"]').click()
        poll(lambda: name("header-language") == "Language: 🇬🇧 EN", 30, message="the English name")
        self.assertTrue(s.find_all('button.chat-close-tab[aria-label="Close chat"]'))
        shot(s, "42-header-named-english")

        # With the chain endpoint gone the totals are not zeros: the notice says why, with dashes.
        self.rpc.stop()
        self.open("dashboard")
        notice = s.wait_css('[data-testid="dashboard-read-refused"]', 60)
        self.assertIn("Totals unavailable", notice.text())
        self.assertIn("could not be read from the RPC endpoint", notice.text())
        values = s.execute("return [...document.querySelectorAll('[data-testid=\"stat-tile\"] .stat-value')]"
                           ".map((e) => e.textContent);")
        self.assertEqual(values, ["—"] * 4)
        shot(s, "43-dashboard-chain-unreachable")

    def test_wallet_created_activated_with_balance_from_rpc(self):
        self.create_account("Ed Wallet")
        s = self.app
        # Balances are read over a cluster profile's RPC URL: point the profiles at the peer.
        for cluster in ("devnet", "localnet"):
            ok, reply = s.invoke("update_config", {"req": {"rpcUrl": self.rpc.url, "programId": "11111111111111111111111111111111", "cluster": cluster}})
            self.assertTrue(ok, reply)
        self.open("wallet")
        s.wait_css('[data-testid="wallet-page"]', 30)
        s.wait_text("Nessun wallet caricato. Crea o importa un wallet qui sotto.")
        s.wait_css('[data-testid="open-create-wallet"]').click()
        s.wait_css("#cw-name").type("Walk Wallet")
        self.choose("#cw-cluster", "localnet")
        s.wait_css('[data-testid="create-wallet-submit"]').click()
        s.wait_text('Wallet "Walk Wallet" creato!', 30)
        self.activate_wallet("Walk Wallet")
        address = s.wait_css('[data-testid="active-address"]', 30).text()
        self.rpc.control("set_balance", pubkey=address, lamports=2_500_000_000)
        s.wait_css('[data-testid="refresh-balance"]').click()
        poll(lambda: "2,5" in s.wait_css('[data-testid="active-balance"]').text(), 30, message="the balance from the peer")
        self.assertIn("2.500.000.000 lamports", s.wait_css('[data-testid="active-balance"]').text())
        self.assertTrue(any(c["method"] == "getBalance" and c["params"][0] == address for c in self.rpc.calls()))
        shot(s, "08-wallet")

    def test_cluster_and_language_survive_a_restart(self):
        self.create_account("Fa Settings")
        s = self.app
        self.open("settings")
        s.wait_css('[data-testid="settings-page"]', 30)
        shot(s, "09-settings")
        self.choose('[data-testid="settings-language"]', "de")
        s.wait_text("AGENTEN")
        s.wait_css('[data-tab="network"]').click()
        self.choose('[data-testid="settings-cluster"]', "localnet")
        s.wait_text("Cluster aktualisiert")  # the settings page speaks the chosen language
        self.assertEqual(s.wait_css('[data-testid="cluster-badge"]').text(), "localnet")
        self.assertEqual(s.wait_css('[data-testid="settings-cluster"]').prop("value"), "localnet")
        shot(s, "10-settings-network")
        s = self.app.restart()
        self.open("settings")
        s.wait_text("Keystore gesperrt", 30)
        shot(s, "11-login-after-restart")
        self.login(PASSPHRASE)
        s.wait_css('[data-testid="settings-page"]', 60)
        s.wait_text("AGENTEN")
        # The cluster choice is the back end's: config.toml keeps it as the default cluster.
        with open(os.path.join(self.app.home, ".config", "quorvel-dravik", "config.toml")) as f:
            self.assertRegex(f.read(), r'(?m)^default_cluster = "localnet"$')

    def test_lock_and_unlock_from_settings(self):
        self.create_account("Gi Lock")
        s = self.app
        self.open("settings")
        s.wait_css('[data-tab="security"]', 30).click()
        s.wait_text("Keystore Sbloccato")
        s.wait_css('[data-testid="settings-lock"]').click()
        # A locked signer brings the login screen over every page.
        s.wait_css('[data-testid="login-screen"]', 45)
        self.login(PASSPHRASE)
        s.wait_css('[data-testid="settings-page"]', 60)
        s.wait_css('[data-tab="security"]').click()
        s.wait_text("Keystore Sbloccato")

    def test_no_page_is_a_placeholder(self):
        self.create_account("Ha Pages")
        s = self.app
        for route in ("dashboard", "agents", "agents/new", "tools", "invoke", "payments", "runtime", "skills", "sns",
                      "receipts", "discovery"):
            self.open(route)
            s.wait_css('[data-testid="app-shell"]', 30)
            self.assertFalse(s.find_all('[data-testid="placeholder-page"]'), route)
        self.open("404")
        s.wait_text("This page could not be found.", 30)
        # The page sets its title once it is shown, so a moment after its text.
        poll(lambda: s.title() == "404: This page could not be found.", 30, message="the not-found title")

def main(test_prefix=None):
    """Runs the walks of the module started as the program (only the tests named with
    test_prefix, when given) against the binary of --app or DRAVIK_APP_BINARY."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", default=os.environ.get("DRAVIK_APP_BINARY"))
    parser.add_argument("--screenshots", default=os.environ.get("DRAVIK_E2E_SCREENSHOTS"))
    known, rest = parser.parse_known_args()
    if not known.app or not os.access(known.app, os.X_OK):
        print("%s: no application binary (--app or DRAVIK_APP_BINARY)" % os.path.basename(sys.argv[0]),
              file=sys.stderr)
        return 2
    OPTIONS.app, OPTIONS.screenshots = known.app, known.screenshots
    loader = unittest.TestLoader()
    if test_prefix:
        loader.testMethodPrefix = test_prefix
    program = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2, testLoader=loader)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
