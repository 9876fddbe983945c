#!/usr/bin/python3
"""Walks of the real window with the keyboard alone: the account wizard from the first-start
screen (the language chosen first) to its backup step, where the phrase is kept from Escape and
from the close cross; dialogs that run work stay through Escape (the account being made, the agent
wizard's registration while the chain peer holds its transaction); the focus back on the opener
after the chat's agents menu and the dialog it opens; the header's selects; the narrow window's
menu in the order it is seen. And the not-found page answers the driver's screenshot.

Usage: keyboard_walks.py --app PATH/quorvel-dravik [--screenshots DIR] [unittest options]
"""

import os
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "harness"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
import walks  # noqa: E402  (the shared steps of the page walks)
from dravik_driver import poll  # noqa: E402

TIMEOUT = walks.TIMEOUT
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def shot(app, name):
    walks.shot(app, "keys-" + name)


class KeyboardWalk(unittest.TestCase):
    # The page walks' start (the window next to a chain peer) and steps serve here too.
    setUp = walks.PageWalk.setUp
    open = walks.PageWalk.open
    create_account = walks.PageWalk.create_account
    _last_screen = walks.PageWalk._last_screen

    # -- the keyboard

    def focus_is(self, **want):
        """Waits until what has the focus matches every field given (see AppSession.focused)."""
        def matches():
            now = self.app.focused()
            return now if now and all(now.get(k) == v for k, v in want.items()) else None
        return poll(matches, 10, message="the focus on %r (it is on %r)" % (want, self.app.focused()))

    def tab_to(self, back=False, limit=60, match=None, **want):
        """Presses Tab (Shift+Tab with back) until the focus matches every field given (and the
        predicate match, when given)."""
        for _ in range(limit):
            now = self.app.focused()
            if now and all(now.get(k) == v for k, v in want.items()) and (not match or match(now)):
                return now
            self.app.keys("Shift+Tab" if back else "Tab")
        self.fail("Tab never reached %r (the focus is on %r)" % (want, self.app.focused()))

    def leave_connection_dialog(self):
        """The chat offers its connection dialog once per start, when no agent is known: closed
        if it is there (it may have been offered, and left, on an earlier page)."""
        time.sleep(1)
        if not self.app.find_all('[data-testid="connect-agent-dialog"]'):
            return
        self.app.execute("var d = document.querySelector('[data-testid=\"connect-agent-dialog\"] input, "
                         "[data-testid=\"connect-agent-dialog\"] button'); if (d) d.focus();")
        self.app.keys("Escape")
        poll(lambda: not self.app.find_all('[data-testid="connect-agent-dialog"]'), 10,
             message="the connection dialog to close")

    def wizard_shown(self):
        return bool(self.app.visible('[data-testid="user-setup-wizard"]'))

    # -- walks

    def test_account_wizard_by_keyboard_keeps_the_phrase(self):
        s = self.app
        self.open()
        s.wait_css('[data-testid="user-setup-wizard"]', 30)
        self.focus_is(id="usw-name")
        # The language first: the button beside the wizard comes before it in Tab order.
        s.keys("Shift+Tab")
        self.focus_is(own_testid="usw-close")
        s.keys("Shift+Tab")
        self.focus_is(own_testid="language-selector")
        s.keys("Enter")
        s.wait_css('.lang-list [data-lang="en"]')
        self.tab_to(match=lambda f: f["text"].endswith("English"))
        s.keys("Enter")
        s.wait_text("New Account")
        self.focus_is(own_testid="language-selector")
        shot(s, "01-first-start-english")

        self.tab_to(id="usw-name")
        s.keys("Kay Keys", "Enter")
        s.wait_text("Step 2 of 6")
        self.tab_to(text="Next")
        s.keys("Enter")
        s.wait_text("Step 3 of 6")
        self.focus_is(id="usw-pass")
        s.keys(walks.PASSPHRASE)
        self.tab_to(id="usw-confirm")
        s.keys(walks.PASSPHRASE, "Enter")
        s.wait_text("Step 4 of 6")
        # The strong profile: its key derivation runs long enough to press Escape into it.
        self.tab_to(match=lambda f: f["text"].startswith("Strong"))
        s.keys("Enter")
        self.tab_to(text="Next")
        s.keys("Enter")
        s.wait_text("Step 5 of 6")
        # Confirm, and Escape at once while the account is being made: the wizard stays.
        self.focus_is(text="Confirm")
        s.keys("Enter", "Escape")
        self.assertTrue(self.wizard_shown(), "Escape closed the wizard while the account was being made")
        s.wait_text("Step 6 of 6", 60)

        # The backup step starts on the reveal button; Escape leaves the phrase where it is.
        self.focus_is(own_testid="usw-toggle-seed")
        shot(s, "02-backup-step")
        s.keys("Escape")
        self.assertTrue(self.wizard_shown(), "Escape closed the wizard on its backup step")
        self.assertTrue(s.visible('[data-testid="usw-seed-words"]'))
        # The cross asks first, inside the dialog, on its safe answer.
        self.tab_to(back=True, own_testid="usw-close")
        s.keys("Enter")
        ask = s.wait_css('[data-testid="usw-close-ask"]')
        self.assertIn("The seed phrase will not be shown again", ask.text())
        self.focus_is(own_testid="usw-close-stay")
        shot(s, "03-close-asks")
        # Escape answers "stay": the phrase is back, the focus on the cross.
        s.keys("Escape")
        poll(lambda: not s.find_all('[data-testid="usw-close-ask"]'), 10, message="the question to go")
        self.focus_is(own_testid="usw-close")
        self.assertTrue(s.visible('[data-testid="usw-seed-words"]'))
        # So does its first button, with Enter.
        s.keys("Enter")
        self.focus_is(own_testid="usw-close-stay")
        s.keys("Enter")
        self.focus_is(own_testid="usw-close")

        # Shown, ticked, done: all from the keyboard.
        self.tab_to(own_testid="usw-toggle-seed")
        s.keys("Enter")
        words = poll(lambda: [w.text() for w in s.find_all(".seed-word") if "•" not in w.text()], 10,
                     message="the shown words")
        self.assertEqual(len(words), 12)
        shot(s, "04-phrase-shown")
        self.tab_to(tag="input")
        s.keys("Space")
        self.tab_to(own_testid="usw-finish")
        s.keys("Enter")
        s.wait_css('[data-testid="app-shell"]', 30)

    def test_agent_wizard_stays_through_escape_while_its_registration_runs(self):
        self.create_account("Ren Runs")
        s = self.app
        self.open("dashboard")
        s.wait_css('[data-testid="dashboard-page"]', 30)
        # The chain holds the registration's first transaction until released, then refuses it and
        # every one after it.
        self.rpc.control("fail", method="sendTransaction", code=-32002,
                         message="Transaction simulation failed: Blockhash not found", times=-1)
        self.rpc.control("delay", method="sendTransaction", seconds=60)
        self.addCleanup(lambda: self.rpc.control("release", method="sendTransaction"))
        self.leave_connection_dialog()

        self.tab_to(own_testid="header-create-agent", limit=80)
        s.keys("Enter")
        s.wait_css('[data-testid="bootstrap-wizard"]')
        self.tab_to(id="wiz-name")
        s.keys("Held Agent")
        self.tab_to(own_testid="wizard-next")
        s.keys("Enter")
        s.wait_text("Tool IDs:")
        self.tab_to(own_testid="wizard-add-tool")
        s.keys("Enter")
        self.tab_to(label="Categoria")
        s.keys("jupiter", "Tab", "swap")
        self.tab_to(own_testid="wizard-next")
        s.keys("Enter")
        s.wait_css("#wiz-price")
        self.focus_is(own_testid="wizard-next")
        s.keys("Enter")
        s.wait_css("#wiz-x402")
        s.keys("Enter")
        s.wait_text("Riepilogo Configurazione")
        self.focus_is(own_testid="wizard-confirm")
        s.keys("Enter")

        poll(lambda: any(c["method"] == "sendTransaction" for c in self.rpc.calls()), 60,
             message="the registration's transaction at the chain")
        s.keys("Escape")
        self.assertTrue(s.visible('[data-testid="bootstrap-wizard"]'), "Escape closed the wizard while it registered")
        self.assertEqual(s.wait_css('[data-testid="wizard-close"]').prop("disabled"), True)
        self.assertEqual(s.execute("return document.querySelector('[data-step=\"brq-identity\"]').dataset.status;"), "running")
        shot(s, "10-wizard-registering")
        self.rpc.control("release", method="sendTransaction")
        error = s.wait_css('[data-testid="pipeline-error"]', 60)
        self.assertIn("Blockhash not found", error.text())
        shot(s, "11-wizard-failure-shown")
        # The run over, Escape leaves, and the focus is back on the button that opened it.
        s.keys("Escape")
        poll(lambda: not s.find_all('[data-testid="bootstrap-wizard"]'), 10, message="the wizard to close")
        self.focus_is(own_testid="header-create-agent")

    def test_focus_comes_back_and_the_order_follows_the_screen(self):
        self.create_account("Fay Focus")
        s = self.app
        self.open("dashboard")
        s.wait_css('[data-testid="dashboard-page"]', 30)
        self.leave_connection_dialog()

        # The chat's agents menu: Escape there, and in the dialog its item opens, ends on its button.
        self.tab_to(back=True, own_testid="agents-button", limit=80)
        s.keys("Enter")
        s.wait_css('[data-testid="agents-menu"]')
        self.tab_to(testid="agents-menu", text="Close")
        s.keys("Escape")
        poll(lambda: not s.find_all('[data-testid="agents-menu"]'), 10, message="the menu to close")
        self.focus_is(own_testid="agents-button")
        s.keys("Enter")
        self.tab_to(testid="agents-menu", text="Connect New Agent")
        s.keys("Enter")
        s.wait_css('[data-testid="connect-agent-dialog"]')
        poll(lambda: s.execute("return !!document.activeElement.closest('[data-testid=\"connect-agent-dialog\"]');"), 10,
             message="the focus in the dialog")
        shot(s, "20-connect-dialog-from-menu")
        s.keys("Escape")
        poll(lambda: not s.find_all('[data-testid="connect-agent-dialog"]'), 10, message="the dialog to close")
        self.focus_is(own_testid="agents-button")

        # The header's cluster select: the list takes the focus, the keys move along it.
        self.tab_to(testid="header-cluster", tag="button", back=True, limit=80)
        s.keys("Enter")
        self.focus_is(role="listbox")
        on = "return document.getElementById(document.activeElement.getAttribute('aria-activedescendant')).dataset.value;"
        self.assertEqual(s.execute(on), "devnet")
        for key, value in (("ArrowDown", "mainnet"), ("End", "localnet"), ("Home", "devnet"), ("ArrowUp", "localnet")):
            s.keys(key)
            self.assertEqual(s.execute(on), value, key)
        shot(s, "21-cluster-list-keys")
        s.keys("Escape")
        self.focus_is(testid="header-cluster", tag="button")
        self.assertEqual(s.wait_css('[data-testid="header-cluster"]').attr("data-value"), "devnet")
        # The language select, opened and chosen with the arrows and Enter.
        s.keys("Tab")
        self.focus_is(testid="header-language", tag="button")
        s.keys("ArrowDown")
        self.focus_is(role="listbox")
        s.keys("ArrowDown")
        s.keys("Enter")
        s.wait_text("Create Agent")
        self.focus_is(testid="header-language", tag="button")

        # The narrow window: the menu's links come right after its button.
        s.set_window_rect(width=900, height=700)
        poll(lambda: not s.visible('[data-testid="sidebar"]'), 20, message="the sidebar to fold")
        self.tab_to(back=True, own_testid="menu-button")
        s.keys("Enter")
        s.wait_css('[data-testid="sidebar-drawer"]')
        s.keys("Tab")
        self.focus_is(testid="sidebar-drawer", text="Dashboard")
        shot(s, "22-narrow-menu-tab")
        s.keys("Tab")
        self.focus_is(testid="sidebar-drawer")
        s.keys("Escape")
        poll(lambda: not s.find_all('[data-testid="sidebar-drawer"]'), 10, message="the menu to fold")
        self.focus_is(own_testid="menu-button")

    def test_not_found_page_answers_a_screenshot(self):
        s = self.app
        self.open("404")
        s.wait_text("This page could not be found.", 30)
        poll(lambda: s.title() == "404: This page could not be found.", 30, message="the not-found title")
        # Nothing on the page moves; the driver's wait for a painted frame still ends.
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "not-found.png")
            started = time.monotonic()
            s.screenshot(path)
            self.assertLess(time.monotonic() - started, TIMEOUT)
            data = Path(path).read_bytes()
        self.assertTrue(data.startswith(PNG_SIGNATURE))
        shot(s, "30-not-found")


def main():
    return walks.main()


if __name__ == "__main__":
    sys.exit(main())
