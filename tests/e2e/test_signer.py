#!/usr/bin/python3
"""The signer in the real application, through the bridge and in the window.

- A wrong passphrase for another account (user_switch, user_delete) reaches none of that
  account's chats while it is being tried, and ends the open session: no account stays open.
- A locked account (signer_lock, the auto-lock) lists, reads and makes no chats until its
  passphrase opens it again.
- Settings › Auto-lock changed to 1 min applies to the open session: it locks a minute later.
- A Secret Service that never answers (a fake that owns its name on a private session bus) makes
  a paranoid restore and account creation fail within the bound, the signer answers meanwhile,
  and the account wizard keeps saying that no account was made.
"""

import os
import shutil
import subprocess
import tempfile
import time
import unittest
from datetime import datetime, timezone
from pathlib import Path

from dravik_driver import AppSession, app_binary, poll

# Key derivations run while the tests wait; a loaded machine stretches them.
TIMEOUT = max(60.0, float(os.environ.get("DRAVIK_E2E_TIMEOUT", "60")))
PASS_A = "Alpha-Pass-1!"
PASS_B = "Bravo-Pass-2!"
PHRASE = "legal winner thank year wave sausage worth useful legal winner thank yellow"
SCREENSHOTS = Path(os.environ.get("DRAVIK_E2E_SCREENSHOTS", tempfile.gettempdir())) / "e2e-signer"

# Starts one command and, until it has answered, reads and changes the other account's chat
# without pause; every read or change that succeeded is a leak.
TRY_WHILE_ATTEMPTING_JS = """
const [command, args, otherChat, done] = arguments;
const bridge = window.__DRAVIK__;
let attempt = null;
bridge.invoke(command, args).then(
  () => { attempt = {ok: true}; },
  (error) => { attempt = {ok: false, error: error}; });
const leaks = [];
let rounds = 0;
(async () => {
  while (attempt === null) {
    const listed = await bridge.invoke('chat_list_sessions', {});
    if (listed.some((s) => s.id === otherChat)) leaks.push('chat_list_sessions');
    for (const [name, callArgs] of [
        ['chat_get_session', {sessionId: otherChat}],
        ['chat_rename_session', {sessionId: otherChat, title: 'taken'}],
        ['chat_delete_session', {sessionId: otherChat}]]) {
      try { await bridge.invoke(name, callArgs); leaks.push(name); } catch (e) { /* refused: as it should */ }
    }
    rounds += 1;
  }
  done({attempt: attempt, leaks: leaks, rounds: rounds});
})();
"""

# Starts a command and answers at once; its outcome lands in window.__pending[key].
START_JS = """
const [key, command, args] = arguments;
window.__pending = window.__pending || {};
window.__pending[key] = null;
window.__DRAVIK__.invoke(command, args).then(
  (value) => { window.__pending[key] = {ok: true, value: value}; },
  (error) => { window.__pending[key] = {ok: false, error: error}; });
return true;
"""

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:tmpdir={dir}</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy></busconfig>
"""


def shot(app, name):
    SCREENSHOTS.mkdir(parents=True, exist_ok=True)
    try:
        app.screenshot(str(SCREENSHOTS / (name + ".png")))
    except Exception:  # a picture is only for looking at afterwards
        pass


def ok_value(answer):
    ok, value = answer
    if not ok:
        raise AssertionError(f"command failed: {value!r}")
    return value


class SilentSecretService:
    """A private session bus that activates nothing, with the silent Secret Service on it."""

    def __init__(self):
        self.dir = Path(tempfile.mkdtemp(prefix="dravik-bus-"))
        (self.dir / "bus.conf").write_text(BUS_CONFIG.format(dir=self.dir))
        self.bus = subprocess.Popen(["dbus-daemon", f"--config-file={self.dir / 'bus.conf'}", "--nofork",
                                     "--print-address=1"], stdout=subprocess.PIPE, text=True)
        self.address = self.bus.stdout.readline().strip()
        fake = Path(app_binary()).parent / "silent_secret_service"
        self.fake = subprocess.Popen([str(fake), "--print-address"], stdout=subprocess.PIPE, text=True,
                                     env={**os.environ, "DBUS_SESSION_BUS_ADDRESS": self.address})
        # The fake prints once it owns the name.
        if self.fake.stdout.readline().strip() != self.address:
            self.stop()
            raise RuntimeError("the silent Secret Service did not start")

    def stop(self):
        for process in (self.fake, self.bus):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
            process.stdout.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class WrongPassphrase(unittest.TestCase):
    def test_a_wrong_passphrase_reaches_nothing_of_the_account(self):
        with AppSession(timeout=TIMEOUT) as app:
            app.navigate("/")
            # B first, with its own chat; then A, made last, is the open account. B's strong
            # profile makes each wrong attempt last a while.
            b = ok_value(app.invoke("user_create", {"input": {"displayName": "B", "passphrase": PASS_B,
                                                              "securityProfile": "strong"}}))
            b_chat = ok_value(app.invoke("chat_create_session"))["id"]
            ok_value(app.invoke("chat_rename_session", {"sessionId": b_chat, "title": "B only"}))
            a = ok_value(app.invoke("user_create", {"input": {"displayName": "A", "passphrase": PASS_A}}))
            a_key = ok_value(app.invoke("signer_get_pubkey"))["data"]["pubkey"]
            for command, args in [
                    ("user_switch", {"input": {"userId": b["data"]["id"], "passphrase": "wrong"}}),
                    ("user_delete", {"request": {"userId": b["data"]["id"], "passphrase": "wrong",
                                                 "confirm": True}}),
                    ("user_switch", {"input": [b["data"]["id"], "wrong"]})]:
                with self.subTest(command=command):
                    result = app.execute_async(TRY_WHILE_ATTEMPTING_JS, command, args, b_chat)
                    self.assertFalse(result["attempt"]["ok"])
                    self.assertIn("ass", result["attempt"]["error"]["message"])  # a passphrase refusal
                    self.assertGreater(result["rounds"], 0)
                    self.assertEqual(result["leaks"], [])
                    # A stays the account shown, but its session is over: nothing is open.
                    current = ok_value(app.invoke("user_current"))["data"]
                    self.assertEqual(current["activeUser"]["id"], a["data"]["id"])
                    self.assertFalse(current["isAuthenticated"])
                    self.assertEqual(ok_value(app.invoke("chat_list_sessions")), [])
                    self.assertFalse(app.invoke("signer_get_pubkey")[0])
                    # A's passphrase opens A again, with its key.
                    ok_value(app.invoke("user_switch", {"input": [a["data"]["id"], PASS_A]}))
                    self.assertEqual(ok_value(app.invoke("signer_get_pubkey"))["data"]["pubkey"], a_key)
            # B's chat is as B left it.
            ok_value(app.invoke("user_switch", {"input": [b["data"]["id"], PASS_B]}))
            self.assertEqual(ok_value(app.invoke("chat_get_session", {"sessionId": b_chat}))["title"], "B only")


def assert_no_chat_reachable(test, app, chat):
    """Every chat command answers as with no account open."""
    test.assertEqual(ok_value(app.invoke("chat_list_sessions")), [])
    for name, args in [("chat_get_session", {"sessionId": chat}),
                       ("chat_rename_session", {"sessionId": chat, "title": "taken"}),
                       ("chat_create_session", {})]:
        ok, value = app.invoke(name, args)
        test.assertFalse(ok, name)


class LockedAccount(unittest.TestCase):
    def test_a_locked_account_lists_nothing_until_its_passphrase_opens_it(self):
        with AppSession(timeout=TIMEOUT) as app:
            app.navigate("/")
            ada = ok_value(app.invoke("user_create", {"input": {"displayName": "Ada", "passphrase": PASS_A}}))
            chat = ok_value(app.invoke("chat_create_session"))["id"]
            ok_value(app.invoke("chat_rename_session", {"sessionId": chat, "title": "Ada only"}))
            ok_value(app.invoke("signer_lock"))
            assert_no_chat_reachable(self, app, chat)
            # The window shows the login screen, and the chats stay out of reach behind it.
            app.navigate("/")
            app.wait_css('[data-testid="login-screen"]', TIMEOUT)
            shot(app, "locked-login-screen")
            assert_no_chat_reachable(self, app, chat)
            ok_value(app.invoke("user_switch", {"input": [ada["data"]["id"], PASS_A]}))
            self.assertEqual([s["title"] for s in ok_value(app.invoke("chat_list_sessions"))], ["Ada only"])


class AutoLockSetting(unittest.TestCase):
    def test_a_shorter_period_locks_the_open_session(self):
        with AppSession(timeout=TIMEOUT) as app:
            app.navigate("/")
            ok_value(app.invoke("user_create", {"input": {"displayName": "Ada", "passphrase": PASS_A}}))
            chat = ok_value(app.invoke("chat_create_session"))["id"]
            app.navigate("/settings")
            app.wait_css('[data-testid="settings-page"]', TIMEOUT)
            poll(lambda: app.execute("return location.pathname === '/settings'"
                                     " && document.readyState === 'complete';"), TIMEOUT, message="the settings page")
            field = app.wait_css('[data-testid="settings-autolock"]')
            field.click()
            field.clear()
            # Leaving the field (Tab) applies it.
            field.type("1\ue004")
            changed_at = time.time()
            app.wait_text("Auto-lock aggiornato")
            app.wait_text("Il keystore si blocca automaticamente dopo 1 min di inattività")
            shot(app, "autolock-1-min")
            ends = ok_value(app.invoke("user_current"))["data"]["sessionExpiresAt"]
            ends_at = datetime.fromisoformat(ends).astimezone(timezone.utc).timestamp()
            self.assertAlmostEqual(ends_at, changed_at + 60, delta=15)

            def locked():
                return ok_value(app.invoke("signer_status"))["data"]["isLocked"]

            self.assertFalse(locked())
            poll(locked, 150, interval=1, message="the keystore to lock a minute after the change")
            self.assertGreater(time.time() - changed_at, 45)
            # The pages follow at their next reading: the login screen comes back, and nothing of
            # the account is reachable behind it.
            app.wait_css('[data-testid="login-screen"]', 60)
            shot(app, "autolock-locked")
            assert_no_chat_reachable(self, app, chat)


class SilentKeyring(unittest.TestCase):
    def setUp(self):
        self.keyring = SilentSecretService()
        self.addCleanup(self.keyring.stop)
        self.app = AppSession(timeout=TIMEOUT, env={"DBUS_SESSION_BUS_ADDRESS": self.keyring.address})
        self.addCleanup(self.app.close)

    def status_answers(self):
        """signer_status answers while something else waits on the keyring."""
        started = time.monotonic()
        ok_value(self.app.invoke("signer_status"))
        return time.monotonic() - started

    def test_restore_fails_within_the_bound_and_the_signer_answers_meanwhile(self):
        app = self.app
        app.navigate("/")
        started = time.monotonic()
        app.execute(START_JS, "restore", "signer_restore_from_seed",
                    {"input": {"mnemonic": PHRASE, "passphrase": PASS_A, "securityProfile": "paranoid"}})
        poll(lambda: "Salvataggio passphrase in OS keyring" in app.log_path.read_text(errors="replace"),
             TIMEOUT, message="the restore to reach the keyring")
        for _ in range(3):
            self.status_answers()
            self.assertIsNone(app.execute("return window.__pending.restore;"), "the status waited for the restore")
        outcome = poll(lambda: app.execute("return window.__pending.restore;"), TIMEOUT,
                       message="the restore to end")
        self.assertFalse(outcome["ok"])
        self.assertIn("Keyring init: the Secret Service did not answer within 5 s", outcome["error"]["message"])
        # The application's bound (five seconds) and the key derivation, not D-Bus's 25 s or more.
        self.assertLess(time.monotonic() - started, 25)
        self.assertEqual(ok_value(app.invoke("signer_status"))["data"]["status"], "uninitialized")

    def test_the_account_wizard_keeps_the_failure_on_screen(self):
        app = self.app
        app.navigate("/")
        app.wait_css('[data-testid="user-setup-wizard"]', TIMEOUT)
        app.wait_css("#usw-name").type("Paranoid Pat")
        app.click_button("Next")
        app.click_button("Next")
        app.wait_css("#usw-pass").type(PASS_A)
        app.wait_css("#usw-confirm").type(PASS_A)
        app.click_button("Next")
        app.wait_css('[data-profile="paranoid"]').click()
        app.click_button("Next")
        app.wait_text("Confermi la creazione dell'account?")
        started = time.monotonic()
        app.click_button("Confirm")
        poll(lambda: "Salvataggio passphrase in OS keyring" in app.log_path.read_text(errors="replace"),
             TIMEOUT, message="the creation to reach the keyring")
        self.status_answers()
        self.assertFalse(app.find_all('[data-testid="usw-create-error"]'), "the status waited for the creation")
        box = app.wait_css('[data-testid="usw-create-error"]', TIMEOUT)
        self.assertLess(time.monotonic() - started, 25)
        text = box.text()
        self.assertIn("Account non creato", text)
        self.assertIn("Il Keychain del sistema (Secret Service) non ha salvato la passphrase", text)
        self.assertIn("Nessun account è stato creato", text)
        self.assertIn("did not answer within 5 s", text)
        self.assertIn("Step 5 di 6", app.text('[data-testid="usw-step"]'))
        # The focus, which the disabled button lost, is on the failure: Tab goes on from there.
        self.assertEqual(app.execute("return document.activeElement.dataset.testid;"), "usw-create-error")
        shot(app, "wizard-keyring-failed")
        # It stays: long after the toast has gone, the box is still there.
        poll(lambda: not app.find_all(".toast"), TIMEOUT, message="the toast to go")
        self.assertTrue(app.visible('[data-testid="usw-create-error"]'))
        shot(app, "wizard-keyring-failed-later")
        self.assertEqual(ok_value(app.invoke("user_list"))["data"], [])
        users = Path(app.home) / ".config/quorvel-dravik/users"
        self.assertFalse(users.exists() and any(users.iterdir()))
        # Back on the profile step another profile makes the account.
        app.click_button("Back")
        self.assertFalse(app.find_all('[data-testid="usw-create-error"]'))
        app.wait_css('[data-profile="standard"]').click()
        app.click_button("Next")
        app.click_button("Confirm")
        app.wait_text("Step 6 di 6", TIMEOUT)


if __name__ == "__main__":
    unittest.main()
