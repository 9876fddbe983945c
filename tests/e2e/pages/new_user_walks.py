#!/usr/bin/python3
"""What a new user meets in the real window, with real X input (xdotool on the session's
display): a double click on "Crea Wallet" makes one wallet, at a person's pace and at a
machine's, also right after typing on a page slow to take keys; and at the smallest window the
pages allow (800x600) the header holds one line.

Usage: new_user_walks.py --app PATH/quorvel-dravik [--screenshots DIR] [unittest options]
"""

import json
import os
import shutil
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "harness"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
import walks  # noqa: E402  (the shared steps of the page walks)
from dravik_driver import poll  # noqa: E402
from real_input_walks import SLOW_KEYS_JS, XInput  # noqa: E402

# (ms between the keys of the name, ms between the two clicks, ms the page holds each key, whether
# the double click waits for the name to be in the field): a double click right after typing fast
# on a page slow to take keys (both presses held behind the keys) and on an idle one, a machine's
# double click and a person's on a name already typed.
DOUBLE_CLICKS = [(8, 1, 20, False), (8, 60, 20, False), (8, 1, 0, False), (8, 1, 0, True), (70, 120, 0, True)]

# How many lines the text of an element takes: its text's boxes, in bands one below the other.
LINES_JS = """const out = {};
for (const [name, css] of Object.entries(arguments[0])) {
  const e = [...document.querySelectorAll(css)].find((x) => x.getClientRects().length > 0);
  if (!e) { out[name] = null; continue; }
  const boxes = [];
  const walker = document.createTreeWalker(e, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (!n.textContent.trim()) continue;
    const range = document.createRange();
    range.selectNodeContents(n);
    boxes.push(...[...range.getClientRects()].filter((r) => r.width > 0));
  }
  boxes.sort((a, b) => a.top - b.top);
  let lines = 0, bottom = -Infinity;
  for (const r of boxes) {
    if (r.top >= bottom - 2) lines += 1;
    bottom = Math.max(bottom, r.bottom);
  }
  out[name] = lines;
}
return out;"""
# Where each element sits: its box, in the page's coordinates.
BOXES_JS = """const out = {};
for (const [name, css] of Object.entries(arguments[0])) {
  const e = [...document.querySelectorAll(css)].find((x) => x.getClientRects().length > 0);
  const r = e && e.getBoundingClientRect();
  out[name] = r ? {top: r.top, bottom: r.bottom, left: r.left, right: r.right} : null;
}
out.viewport = innerWidth;
out.scroll = document.querySelector(".topbar").scrollWidth - document.querySelector(".topbar").clientWidth;
return out;"""


@unittest.skipUnless(shutil.which("xdotool"), "xdotool (Debian package xdotool) types and clicks as X events")
class NewUserWalk(unittest.TestCase):
    setUp = walks.PageWalk.setUp
    _last_screen = walks.PageWalk._last_screen
    open = walks.PageWalk.open
    create_account = walks.PageWalk.create_account

    def key_files(self):
        folder = Path(self.app.home) / ".config/quorvel-dravik/keys"
        return sorted(p.name for p in folder.glob("*.json")) if folder.is_dir() else []

    def listed(self):
        ok, reply = self.app.invoke("list_wallets", {})
        self.assertTrue(ok, reply)
        return reply["data"] if isinstance(reply, dict) else reply

    def test_a_double_click_on_crea_wallet_makes_one_wallet(self):
        self.create_account("Di Doppio")
        s = self.app
        self.open("wallet")
        s.wait_css('[data-testid="wallet-page"]', 30)
        before, files = len(self.listed()), len(self.key_files())
        for n, (key_ms, click_ms, slow, settled) in enumerate(DOUBLE_CLICKS, start=1):
            name = "Doppio %d" % n
            with self.subTest(keys=key_ms, clicks=click_ms, slow=slow, settled=settled):
                s.wait_css('[data-testid="open-create-wallet"]').click()
                s.wait_css("#cw-name")
                s.execute("document.querySelector('#cw-name').focus();")
                if slow:
                    s.execute(SLOW_KEYS_JS, slow)
                x = XInput(s)
                x.run("mousemove", *x.point_at('[data-testid="create-wallet-submit"]'))
                x.run("type", "--delay", key_ms, name)
                if settled:
                    poll(lambda: s.execute("return document.querySelector('#cw-name').value;") == name, 30,
                         message="the name in the field")
                x.run("click", "--repeat", 2, "--delay", click_ms, 1)
                poll(lambda: not s.find_all('[data-testid="create-wallet-form"]'), 60, message="the form closed")
                # One wallet and one key file more for the double click, and the page lists it.
                wallets = self.listed()
                self.assertEqual(len(wallets), before + n, json.dumps(wallets))
                self.assertEqual(len(self.key_files()), files + n, self.key_files())
                # The click acts on the whole name, typed right before it or not.
                self.assertEqual([w["name"] for w in wallets].count(name), 1, json.dumps(wallets))
                s.wait_text('Wallet "%s" creato!' % name, 30)
                s.wait_text("I tuoi wallet (%d)" % (before + n), 30)
                walks.shot(s, "new-user-double-click-%d" % n)
                if slow:
                    s.navigate("/wallet")  # a new document: the page takes keys at its own pace again
                    s.wait_css('[data-testid="wallet-page"]', 30)

    def test_the_header_holds_one_line_at_800x600(self):
        self.create_account("Ada Header Lunga")
        s = self.app
        s.set_window_rect(width=800, height=600)
        poll(lambda: s.execute("return innerWidth;") <= 800, 30, message="the window at 800 px")
        for route in ("", "wallet", "settings"):
            with self.subTest(route=route or "dashboard"):
                self.open(route)
                s.wait_css('[data-testid="wallet-status"]', 30)
                texts = {
                    "product": ".product-mark span",
                    "keystore": '[data-testid="balance-account"]',
                    "sol": '[data-testid="sol-chip"]',
                    "usdc": '[data-testid="usdc-chip"]',
                    "cluster": '[data-testid="cluster-badge"]',
                }
                lines = poll(lambda: s.execute(LINES_JS, texts), 10, message="the header laid out")
                self.assertEqual(lines, {name: 1 for name in texts}, "lines per text of the header")
                boxes = s.execute(BOXES_JS, {"dot": ".wallet-status .status-dot", **texts,
                                             "status": '[data-testid="wallet-status"]'})
                # The label sits beside its dot, not above it, and nothing leaves the window.
                self.assertLess(boxes["dot"]["right"], boxes["keystore"]["left"] + 1, boxes)
                self.assertLess(boxes["keystore"]["top"], boxes["dot"]["bottom"], boxes)
                self.assertGreater(boxes["keystore"]["bottom"], boxes["dot"]["top"], boxes)
                self.assertLessEqual(boxes["status"]["right"], boxes["viewport"], boxes)
                self.assertEqual(boxes["scroll"], 0, boxes)
                walks.shot(s, "new-user-header-800-%s" % (route or "dashboard"))


def main():
    return walks.main()


if __name__ == "__main__":
    sys.exit(main())
