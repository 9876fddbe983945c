#!/usr/bin/python3
"""Walks of the real window with real X input (xdotool on the session's display), where the
order of keys and clicks matters, which WebDriver's actions do not reproduce: a click made right
after typing acts on everything typed before it (the login's "Sblocca", the account wizard's
"Next"), on the served first screen and after the pages took it over, typed at a person's pace
and at a password manager's, also while the page is slow to take each key, and a press on a
button that the keys typed before it enable. Every press after typing is the user's own, as in a
plain window: a right or middle click in another field, a click on plain text, a link or a
select takes none of the typing, a click puts the caret where it was made, a double click selects
a word and a drag selects, and after a logout the first click waits for no key of the document
before. And what the keyboard and the markup must keep: the popup lists answer the same keys, and no typed secret is ever
written into the document's markup.

Usage: real_input_walks.py --app PATH/quorvel-dravik [--screenshots DIR] [unittest options]
"""

import os
import shutil
import subprocess
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "harness"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
import walks  # noqa: E402  (the shared steps of the page walks)
from dravik_driver import poll  # noqa: E402

TIMEOUT = walks.TIMEOUT
PASSPHRASE = walks.PASSPHRASE

# A page slow to take each key, as on a loaded machine: every key press holds the page this long.
SLOW_KEYS_JS = """const ms = arguments[0];
window.addEventListener("keydown", () => { const end = performance.now() + ms; while (performance.now() < end) {} }, true);"""
# The centre of the first laid-out match of a css selector, in the page's coordinates.
CENTRE_JS = """for (const e of document.querySelectorAll(arguments[0])) {
  const r = e.getBoundingClientRect();
  if (r.width > 0 && r.height > 0) return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];
}
return null;"""
TAKEN_OVER_JS = "return performance.getEntriesByName('dravik:first-render').length > 0;"

# (ms between keys, ms the page holds each key): a person's pace and a password manager's, on an
# idle page and on one slow to take keys.
PACES = [(70, 0), (70, 40), (8, 0), (8, 20)]


class XInput:
    """Real key presses and clicks on the application's window, through the X server."""

    def __init__(self, app):
        self.app = app
        self.env = dict(os.environ, DISPLAY=app.display.display)

    def run(self, *args):
        return subprocess.run(["xdotool", *map(str, args)], env=self.env, check=True, capture_output=True,
                              text=True, timeout=120).stdout

    def origin(self):
        """Where the window's top left corner is on the screen (its web view fills it)."""
        best = None
        for window in self.run("search", "--onlyvisible", "--pid", self.app.app_pid).split():
            geometry = dict(line.split("=", 1) for line in self.run("getwindowgeometry", "--shell", window).split())
            area = int(geometry["WIDTH"]) * int(geometry["HEIGHT"])
            if not best or area > best[0]:
                best = (area, int(geometry["X"]), int(geometry["Y"]))
        if not best:
            raise AssertionError("no window of the application on the display")
        return best[1], best[2]

    def point_at(self, css):
        centre = poll(lambda: self.app.execute(CENTRE_JS, css), 20, message="%s laid out" % css)
        x, y = self.origin()
        return x + centre[0], y + centre[1]

    def type_then_click(self, text, delay, css):
        """Types text into what has the focus, then at once moves to css and clicks it."""
        x, y = self.point_at(css)
        # The window under the pointer has the keyboard (no window manager).
        self.run("mousemove", x, y)
        self.run("type", "--delay", delay, text)
        self.run("mousemove", x, y, "click", "1")

    def type_then_press(self, text, delay, css, held_s):
        """Types text, then at once presses css and lets go held_s later."""
        x, y = self.point_at(css)
        self.run("mousemove", x, y)
        self.run("type", "--delay", delay, text)
        self.run("mousedown", "1", "sleep", held_s, "mouseup", "1")


@unittest.skipUnless(shutil.which("xdotool"), "xdotool (Debian package xdotool) types and clicks as X events")
class RealInputWalk(unittest.TestCase):
    setUp = walks.PageWalk.setUp
    _last_screen = walks.PageWalk._last_screen

    def focus_on(self, element_id):
        poll(lambda: self.app.execute("return document.activeElement && document.activeElement.id;") == element_id,
             20, message="the focus in #%s" % element_id)

    def started_on(self, field, served, slow):
        """A new start on the first screen with the focus in #field: typed into as served, or once
        the pages took it over; slow, ms the page then holds each key."""
        s = self.app.restart()
        s.wait_css("#" + field, 30)
        if not served:
            poll(lambda: s.execute(TAKEN_OVER_JS), 30, message="the pages' first render")
        if slow:
            s.execute(SLOW_KEYS_JS, slow)
        self.focus_on(field)
        return s

    def new_account_by_bridge(self, name):
        ok, value = self.app.invoke("user_create", {"input": {"displayName": name, "passphrase": PASSPHRASE}})
        self.assertTrue(ok, value)

    def test_a_click_right_after_typing_acts_on_all_of_it(self):
        # The served first screen (typing starts as soon as it shows) and the pages' own (typing
        # starts once they took it over), at each pace.
        cases = [(delay, slow, served) for delay, slow in PACES for served in (True, False)]

        # The account wizard: the name, then Next at once.
        for delay, slow, served in cases:
            with self.subTest(screen="account wizard", delay=delay, slow=slow, served=served):
                s = self.started_on("usw-name", served, slow)
                XInput(s).type_then_click("Ada Rapida", delay, ".wizard-foot .btn.primary")
                s.wait_text("Step 2 di 6", 30)
                # A key left over for the seed step (a blank on its buttons) would have moved on.
                s.click_button("Back")
                s.wait_text("Step 1 di 6", 30)
                self.assertEqual(s.wait_css("#usw-name").prop("value"), "Ada Rapida")

        # The login: the passphrase, then "Sblocca" at once.
        self.new_account_by_bridge("Ada Rapida")
        for delay, slow, served in cases:
            with self.subTest(screen="login", delay=delay, slow=slow, served=served):
                s = self.started_on("login-pass", served, slow)
                XInput(s).type_then_click(PASSPHRASE, delay, '[data-testid="login-submit"]')
                poll(lambda: s.find_all('[data-testid="app-shell"]') or s.find_all('[data-testid="login-error"]'),
                     60, message="the login's outcome")
                self.assertFalse(s.find_all('[data-testid="login-error"]'),
                                 "the login failed: %s" % s.body_text()[:300])

    def test_a_press_on_a_button_the_keys_enable_waits_for_all_of_them(self):
        # A page holding each key 150 ms takes the press before the name's first letter, while
        # Next is still disabled; the keys that arrive while the button is held down enable it,
        # and the click of the release must still wait for the rest of the name.
        s = self.started_on("usw-name", False, 150)
        XInput(s).type_then_press("Ada Rapida", 8, ".wizard-foot .btn.primary", 0.6)
        s.wait_text("Step 2 di 6", 30)
        s.click_button("Back")
        s.wait_text("Step 1 di 6", 30)
        self.assertEqual(s.wait_css("#usw-name").prop("value"), "Ada Rapida")

    def test_enter_on_the_served_login_sends_what_was_typed(self):
        self.new_account_by_bridge("Bo Enter")
        s = self.app.restart()
        s.wait_css("#login-pass", 30)
        s.execute(SLOW_KEYS_JS, 20)
        self.focus_on("login-pass")
        x = XInput(s)
        x.run("mousemove", *x.point_at("#login-pass"))
        x.run("type", "--delay", 8, PASSPHRASE)
        x.run("key", "Return")
        s.wait_css('[data-testid="app-shell"]', 60)

    def test_popup_lists_answer_the_same_keys(self):
        s = self.app
        # The first screen's language list, then the account menu of the shell.
        self.new_account_by_bridge("Cy Menu")
        s.restart()
        s.wait_css("#login-pass", 30)
        poll(lambda: s.execute(TAKEN_OVER_JS), 30, message="the pages' first render")
        menus = [
            ('[data-testid="language-selector"]', ".lang-list", ["Italiano", "English", "Deutsch", "Español", "Français"]),
            ('[data-testid="wallet-status"]', '[data-testid="wallet-dropdown"]', None),
        ]
        for opener, menu, labels in menus:
            with self.subTest(menu=menu):
                if labels is None:
                    walks.PageWalk.login(self, PASSPHRASE)
                    s.wait_css('[data-testid="app-shell"]', 60)
                    s.wait_css(opener)
                    s.click(opener)
                    s.wait_css(menu)
                    labels = s.execute("return [...document.querySelector(arguments[0]).querySelectorAll('button:not(:disabled)')]"
                                       ".map(b => b.innerText.trim() || b.title);", menu)
                    s.click(opener)
                    poll(lambda: not s.find_all(menu), 10, message="the menu closed")
                s.execute("document.querySelector(arguments[0]).focus();", opener)

                def on(label):
                    def check():
                        f = s.focused()
                        return f and f["tag"] == "button" and (f["text"].endswith(label) or f["label"] == label)
                    poll(check, 10, message="the focus on %r (it is on %r)" % (label, s.focused()))

                # (key, where the focus goes): the first item is the current one (Italiano) or the first.
                steps = [("ArrowDown", labels[0]), ("ArrowDown", labels[1]), ("End", labels[-1]),
                         ("ArrowDown", labels[0]), ("ArrowUp", labels[-1]), ("Home", labels[0])]
                for key, label in steps:
                    s.keys(key)
                    s.wait_css(menu)
                    on(label)
                s.keys("Escape")
                poll(lambda: not s.find_all(menu), 10, message="Escape to close %s" % menu)
                poll(lambda: (s.focused() or {}).get("own_testid") == opener.split('"')[1], 10,
                     message="the focus back on the opener")
                self.assertTrue(s.find_all('[data-testid="login-screen"]') or s.find_all('[data-testid="app-shell"]'),
                                "Escape left the screen around the list")

    def test_no_typed_secret_is_written_into_the_markup(self):
        s = self.app
        secret = "Seg-Reto-77!"
        phrase = "legal winner thank year wave sausage worth useful legal winner thank yellow"

        def markup_lacks(*texts):
            html = s.execute("return document.documentElement.outerHTML;")
            for text in texts:
                self.assertNotIn(text, html)
            self.assertNotIn(secret[:6], html)

        # The account wizard's seed phrase and passphrase pair, hidden and shown.
        s.wait_css("#usw-name", 30).type("Di Secret")
        s.click_button("Next")
        s.click_button("Ripristina")
        s.wait_css("#usw-seed").type(phrase)
        s.wait_text("12 parole")
        markup_lacks("sausage")
        s.click_button("Next")
        s.wait_css("#usw-pass").type(secret)
        s.wait_css("#usw-confirm").type(secret)
        markup_lacks("sausage")
        for eye in s.find_all(".wizard-body .icon-button"):
            eye.click()
        poll(lambda: s.execute("return document.querySelector('#usw-pass').type === 'text';"), 10,
             message="the passphrase shown")
        markup_lacks("sausage")

        # The login: typed on the served screen, then in the pages' own, hidden and shown.
        self.new_account_by_bridge("Di Secret")
        s.restart()
        s.wait_css("#login-pass", 30)
        self.focus_on("login-pass")
        x = XInput(s)
        x.run("mousemove", *x.point_at("#login-pass"))
        x.run("type", "--delay", 8, secret)
        poll(lambda: s.execute("return document.querySelector('#login-pass').value;") == secret, 30,
             message="the passphrase typed")
        markup_lacks()
        poll(lambda: s.execute(TAKEN_OVER_JS), 30, message="the pages' first render")
        s.execute("document.querySelector('#login-pass').focus();")
        s.keys("x")
        poll(lambda: s.execute("return document.querySelector('#login-pass').value;") == secret + "x", 10,
             message="a key typed after the take-over")
        markup_lacks()
        s.click_button("Mostra")
        poll(lambda: s.execute("return document.querySelector('#login-pass').type === 'text';"), 10,
             message="the passphrase shown")
        markup_lacks()


# A form laid over the page for the input a plain window answers on its own: two text fields of
# a fixed-width font (so a character's place is known), a native select, plain text and a link.
FORM_JS = """document.getElementById("ri-form")?.remove();
const form = document.createElement("div");
form.id = "ri-form";
form.style.cssText = "position:fixed;left:30px;top:30px;z-index:2147483647;background:#fff;color:#000;padding:12px";
const field = "font:20px monospace;width:560px;padding:2px 6px;border:1px solid #000;margin:6px 0;display:block";
form.innerHTML = `<input id="ri-a" style="${field}"><input id="ri-b" style="${field}">
  <select id="ri-s" style="font:18px sans-serif"><option>uno</option><option>due</option></select>
  <p id="ri-p" style="font:18px sans-serif;margin:10px 0">testo semplice</p>
  <a id="ri-l" href="#" style="font:18px sans-serif">collegamento</a>`;
document.body.append(form);
window.__riLink = 0;
document.getElementById("ri-l").addEventListener("click", (e) => { e.preventDefault(); window.__riLink++; });
// The gate keeps the focus in its card; the form's own focus moves are none of its business.
if (!window.__riFocus) {
  window.__riFocus = true;
  const mine = (n) => n instanceof Node && !!document.getElementById("ri-form")?.contains(n);
  for (const type of ["focusin", "focusout", "blur", "focus"])
    window.addEventListener(type, (e) => { if (mine(e.target) || mine(e.relatedTarget)) e.stopImmediatePropagation(); }, true);
}
// The page's own menu would take the keyboard; the press still moves the focus as it does.
form.addEventListener("contextmenu", (e) => e.preventDefault());
document.getElementById("ri-a").focus();"""
# Where the boundary before character n of #ri-a is, in the page's coordinates (its text unscrolled).
BOUNDARY_JS = """const a = document.getElementById("ri-a");
const style = getComputedStyle(a);
const ctx = document.createElement("canvas").getContext("2d");
ctx.font = `${style.fontSize} ${style.fontFamily}`;
const r = a.getBoundingClientRect();
const left = r.x + parseFloat(style.borderLeftWidth) + parseFloat(style.paddingLeft) - a.scrollLeft;
return [Math.round(left + arguments[0] * ctx.measureText("m").width), Math.round(r.y + r.height / 2)];"""
FIELDS_JS = """const a = document.getElementById("ri-a");
return [a.value, a.selectionStart, a.selectionEnd, document.activeElement && document.activeElement.id,
        window.__riLink];"""


@unittest.skipUnless(shutil.which("xdotool"), "xdotool (Debian package xdotool) types and clicks as X events")
class RealClickWalk(unittest.TestCase):
    """After typing, every press is the user's own, as in a plain window: it takes nothing of the
    typing, and it puts the caret, selects and moves the focus where the user pressed."""

    def setUp(self):
        self.rpc = walks.SolanaRpcPeer()
        self.addCleanup(self.rpc.stop)
        # The shell's log says when a held press had to go on without the page's word.
        self.app = walks.AppSession(walks.OPTIONS.app, timeout=TIMEOUT,
                                    env={"SOLANA_RPC_URL": self.rpc.url,
                                         "SPDLOG_LEVEL": "quorvel_dravik_lib::shell=debug"})
        self.addCleanup(self.app.close)
        self.addCleanup(lambda: walks.PageWalk._last_screen(self))

    def gave_up(self):
        return self.app.log_path.read_text(errors="replace").count("no word of the keys before press")

    def form(self, slow):
        s = self.app
        s.wait_css("#usw-name", 30)
        poll(lambda: s.execute(TAKEN_OVER_JS), 30, message="the pages' first render")
        if slow:
            s.execute(SLOW_KEYS_JS, slow)

    def fresh(self):
        self.app.execute(FORM_JS)
        poll(lambda: self.app.execute(FIELDS_JS)[3] == "ri-a", 20, message="the focus in #ri-a")
        x = XInput(self.app)
        ox, oy = x.origin()
        # The window under the pointer has the keyboard (no window manager).
        x.run("mousemove", *x.point_at("#ri-a"))
        return x, (lambda css: x.point_at(css)), (lambda n: (lambda p: (ox + p[0], oy + p[1]))(
            self.app.execute(BOUNDARY_JS, n)))

    def fields(self):
        return self.app.execute(FIELDS_JS)

    def wait_fields(self, check, what):
        return poll(lambda: (lambda f: f if check(f) else None)(self.fields()), 20, message=what)

    def test_a_press_after_typing_takes_none_of_it(self):
        text = "ciao mondo come stai"
        # Each press moves the focus away from the field typed into; the press goes where it was
        # made, and the field keeps all of the typing.
        # (what, where, button, what the press did: the focus it left, or the link's own click)
        presses = [
            ("right click in the other field", "#ri-b", "3", lambda f: f[3] == "ri-b"),
            ("middle click in the other field", "#ri-b", "2", lambda f: f[3] == "ri-b"),
            ("click on plain text", "#ri-p", "1", lambda f: f[3] != "ri-a"),
            ("click on a link", "#ri-l", "1", lambda f: f[4] == 1),
            ("click on a select", "#ri-s", "1", lambda f: f[3] == "ri-s"),
        ]
        for delay, slow in PACES:
            self.app.restart()
            self.form(slow)
            for name, css, button, acted in presses:
                with self.subTest(press=name, delay=delay, slow=slow):
                    x, point, _ = self.fresh()
                    px, py = point(css)
                    x.run("type", "--delay", delay, text)
                    x.run("mousemove", px, py, "click", button)
                    f = self.wait_fields(acted, "the press to act")
                    if css == "#ri-s":
                        x.run("key", "Escape")  # the select's list is open
                    # Keys still on their way would have gone where the press put the focus.
                    self.assertEqual(self.wait_fields(lambda f: len(f[0]) >= len(text), "the typing")[0], text)
            self.assertEqual(self.gave_up(), 0, "a press went on without the page's word")

    def test_a_press_after_typing_puts_caret_and_selection_where_it_was_made(self):
        for delay, slow in PACES:
            self.app.restart()
            self.form(slow)
            with self.subTest(what="caret", delay=delay, slow=slow):
                x, _, boundary = self.fresh()
                at = boundary(5)
                x.run("type", "--delay", delay, "abcdefghij")
                x.run("mousemove", *at, "click", "1")
                x.run("type", "--delay", delay, "X")
                self.wait_fields(lambda f: f[0] == "abcdeXfghij", "the letter typed where the caret was put")
            with self.subTest(what="double click", delay=delay, slow=slow):
                x, _, boundary = self.fresh()
                at = boundary(8)
                x.run("type", "--delay", delay, "alpha beta gamma")
                x.run("mousemove", *at, "click", "--repeat", "2", "--delay", "80", "1")
                self.wait_fields(lambda f: f[0] == "alpha beta gamma" and f[1:3] == [6, 10], "the word selected")
            with self.subTest(what="drag", delay=delay, slow=slow):
                x, _, boundary = self.fresh()
                start, end = boundary(6), boundary(16)
                x.run("type", "--delay", delay, "alpha beta gamma")
                x.run("mousemove", start[0] + 1, start[1], "mousedown", "1", "mousemove", (start[0] + end[0]) // 2, end[1],
                      "mousemove", end[0] + 30, end[1], "mouseup", "1")
                self.wait_fields(lambda f: f[0] == "alpha beta gamma" and f[1:3] == [6, 16], "the dragged selection")
            self.assertEqual(self.gave_up(), 0, "a press went on without the page's word")

    def test_the_first_click_after_a_logout_acts_at_once(self):
        s = self.app
        for n, (delay, slow) in enumerate(PACES):
            with self.subTest(delay=delay, slow=slow):
                ok, value = s.invoke("user_create", {"input": {"displayName": "Ada Esce %d" % n, "passphrase": PASSPHRASE}})
                self.assertTrue(ok, value)
                s.restart()
                s.wait_css("#login-pass", 30)
                poll(lambda: s.execute(TAKEN_OVER_JS), 30, message="the pages' first render")
                if slow:
                    s.execute(SLOW_KEYS_JS, slow)
                s.execute("document.getElementById('login-pass').focus();")
                XInput(s).type_then_click(PASSPHRASE, delay, '[data-testid="login-submit"]')
                s.wait_css('[data-testid="app-shell"]', 60)
                walks.PageWalk.logout(self)
                before = self.gave_up()
                # The keys typed last went to the document before: none of them is waited for.
                x = XInput(s)
                x.run("mousemove", *x.point_at('[data-testid="open-create-account"]'), "click", "1")
                s.wait_css('[data-testid="user-setup-wizard"]', 30)
                self.assertEqual(self.gave_up(), before, "the click waited for keys of the document before")


def main():
    return walks.main()


if __name__ == "__main__":
    sys.exit(main())
