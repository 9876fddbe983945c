#!/usr/bin/python3
"""Walks through the tools, invoke, payments, runtime, skills, name-service, receipts and
discovery pages of the real application, with the loopback JSON-RPC peer behind the registry.

Usage: periphery_walks.py --app PATH/quorvel-dravik [--screenshots DIR] [unittest options]
"""

import os
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "harness"))
import walks  # noqa: E402
from dravik_driver import AppSession, poll  # noqa: E402
from solana_peer import SolanaRpcPeer  # noqa: E402


class PeripheryWalk(unittest.TestCase):
    # The page walks' own steps serve here too.
    open = walks.PageWalk.open
    create_account = walks.PageWalk.create_account
    _last_screen = walks.PageWalk._last_screen

    def setUp(self):
        self.rpc = SolanaRpcPeer()
        self.addCleanup(self.rpc.stop)
        self.app = AppSession(walks.OPTIONS.app, timeout=walks.TIMEOUT, env={"SOLANA_RPC_URL": self.rpc.url})
        self.addCleanup(self.app.close)
        self.addCleanup(lambda: self._last_screen())

    def shot(self, name):
        walks.shot(self.app, "periphery-" + name)

    def counter(self, test_id):
        return self.app.execute("return document.querySelector(arguments[0]).innerText;", f'[data-testid="{test_id}"]')

    def test_tools_page_counters_follow_the_switches(self):
        self.create_account("Tess Tools")
        s = self.app
        self.open("tools")
        s.wait_css('[data-testid="tools-page"]', 30)
        self.assertIn("10", self.counter("count-total"))
        self.assertIn("50% abilitati", self.counter("count-active"))
        self.shot("01-tools")
        s.click('[data-testid="tool-jupiter-swap"] [role="switch"]')
        poll(lambda: "40% abilitati" in self.counter("count-active"), 10, message="the active share to drop")
        s.wait_css('[data-testid="tools-search"]').type("zzz")
        s.wait_text("Nessuno strumento trovato")
        self.assertIn("10", self.counter("count-total"))
        s.wait_css('[data-testid="tools-search"]').type("\ue003" * 3)  # Backspace: the page sees each edit
        poll(lambda: not s.find_all('[data-testid="tools-empty"]'), 10, message="the whole list again")
        s.click('[data-testid="filter-Bridge"]')
        s.click_button("Dettagli", within='[data-testid="tool-wormhole-bridge"]')
        s.wait_css('[data-testid="tool-dialog"]')
        self.assertEqual(s.text('[data-testid="dialog-params"]'), "5/6")
        s.click('[data-testid="dialog-flip"]')
        poll(lambda: s.text('[data-testid="dialog-status"]') == "Attivo", 10, message="the dialog's status")
        self.shot("02-tools-dialog")

    def test_invoke_without_and_with_agents(self):
        self.create_account("Ivo Invoke")
        s = self.app
        self.open("invoke")
        s.wait_text("Nessun agente trovato.", 30)
        self.shot("03-invoke-no-agents")
        s.click('[data-testid="invoke-create-agent"]')
        poll(lambda: s.execute("return location.pathname;").startswith("/agents"), 30, message="the agents page")

        ok, reply = s.invoke("agent_register", {"input": {
            "owner": "", "name": "Walk Agent", "description": "Registered by the walk", "protocols": ["x402"],
            "pricing": []}})
        self.assertTrue(ok, reply)
        self.open("invoke")
        s.click_button("Walk Agent", within='[data-testid="invoke-step-1"]', timeout=30)
        s.wait_text("Seleziona Tool — Walk Agent")
        s.click('[data-testid="offer-solana.balance"]')
        self.assertEqual(s.text('[data-testid="invoke-cost"]'), "0.000005 SOL")
        self.shot("04-invoke-pay")
        s.click('[data-testid="invoke-pay"]')
        s.wait_text("Pagamento x402...")
        s.wait_css('[data-testid="invoke-step-4"]', 15)
        self.assertEqual(s.text('[data-testid="invoke-result"]'), "1.234567890 SOL (1,234,567,890 lamports)")
        self.assertIn("simulazione", s.body_text())
        self.shot("05-invoke-receipt")

    def test_pages_without_a_back_end_say_so(self):
        self.create_account("Nora Notes")
        s = self.app
        for route, page in (("runtime", "runtime-page"), ("skills", "skills-page"), ("receipts", "receipts-page"),
                            ("discovery", "discovery-page")):
            self.open(route)
            s.wait_css(f'[data-testid="{page}"]', 30)
            s.wait_css('[data-testid="no-backend-note"]', 30)
            self.shot("06-" + route)
        self.open("sns")
        s.wait_css('[data-testid="sns-domain"]', 30).type("agent.sol")
        s.click('[data-testid="sns-resolve"]')
        s.wait_css('[data-testid="no-backend-note"]', 30)
        self.shot("07-sns")
        self.open("payments")
        s.wait_text("Escrow attivi, x402 Inspector e receipts — workflow 07.", 30)
        self.shot("08-payments")


if __name__ == "__main__":
    # The page walks' main runs the tests of the module started as the program: these.
    sys.exit(walks.main())
