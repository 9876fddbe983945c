#!/usr/bin/python3
"""Walks through the agent pages of the real application: the set-up wizard from the page
header's "Crea Agente" to "Agente Creato!" against the loopback JSON-RPC peer (registration,
memory ledger and discovery transactions, the receipt), the new agent on the dashboard, the
agents page, the sidebar and its own page with publication; the dashboard's notice when a read
of the chain was refused for its size; the import dialog, the creation choice, the new-agent
form, the header's language and the not-found page.

Usage: agent_walks.py --app PATH/quorvel-dravik [--screenshots DIR] [unittest options]
"""

import base64
import struct
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "harness"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "peers"))
import walks  # noqa: E402  (the shared steps of the page walks)
from dravik_driver import AppSession, poll  # noqa: E402
from solana_peer import SolanaRpcPeer  # noqa: E402
from solana_rpc import b58decode  # noqa: E402

TIMEOUT = walks.TIMEOUT
REGISTER_AGENT = "879d42c30271af1e"
INIT_MEMORY_LEDGER = "bcf2daf762e4665d"
PUBLISH_TO_DISCOVERY = "e8beb90ceae95a38"
AGENT_NAME = "Walk Agent"


def shot(app, name):
    walks.shot(app, "agents-" + name)


def borsh_string(text):
    raw = text.encode()
    return struct.pack("<I", len(raw)) + raw


def agent_account(owner_bytes, name, description, protocols):
    """The registry's agent account as the profile reads it: no capabilities, no pricing."""
    data = bytes(8) + owner_bytes + borsh_string(name) + borsh_string(description)
    data += struct.pack("<I", len(protocols)) + b"".join(borsh_string(p) for p in protocols)
    return data + struct.pack("<I", 0) + struct.pack("<I", 0)


class AgentWalk(unittest.TestCase):
    # The account and navigation steps are the page walks' own.
    open = walks.PageWalk.open
    create_account = walks.PageWalk.create_account
    choose = walks.PageWalk.choose
    _last_screen = walks.PageWalk._last_screen

    def setUp(self):
        self.rpc = SolanaRpcPeer()
        self.addCleanup(self.rpc.stop)
        env = {"SOLANA_RPC_URL": self.rpc.url, "SPDLOG_LEVEL": "quorvel_dravik_lib::shell=debug"}
        self.app = AppSession(walks.OPTIONS.app, timeout=TIMEOUT, env=env)
        self.addCleanup(self.app.close)
        self.addCleanup(lambda: self._last_screen())

    def content(self, css):
        """The text content of the first match (WebDriver's text leaves out clipped text)."""
        return self.app.execute("const e = document.querySelector(arguments[0]); return e ? e.textContent : '';", css)

    def tile_values(self):
        return self.app.execute("return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);",
                                '[data-testid="stat-tile"] .stat-value')

    def log(self):
        with open(self.app.log_path, errors="replace") as f:
            return f.read()

    def sent(self, discriminator):
        return [t for t in self.rpc.transactions() if any(i["data"].startswith(discriminator) for i in t["instructions"])]

    def run_wizard(self, s):
        self.fill_wizard(s, screenshots=True)
        s.wait_css('[data-testid="wizard-confirm"]').click()
        s.wait_text("Agente Creato!", 60)
        s.wait_text("Registrazione Completata!")
        shot(s, "08-wizard-created")
        s.wait_text('Agente "%s" creato! Connetti al chatbot per iniziare.' % AGENT_NAME, 30)
        poll(lambda: not s.find_all('[data-testid="bootstrap-wizard"]'), 20, message="the wizard to close")

    def fill_wizard(self, s, screenshots=False):
        """From the header's "Crea Agente" to the review step."""
        snap = shot if screenshots else (lambda *_: None)
        s.wait_css('[data-testid="header-create-agent"]', 30).click()
        s.wait_css('[data-testid="bootstrap-wizard"]')
        snap(s, "02-wizard-identity")
        s.wait_css("#wiz-name").type(AGENT_NAME)
        s.wait_css("#wiz-desc").type("Scambia token su devnet")
        s.click_button("Next")
        s.wait_text("Tool IDs:")
        s.wait_css('[data-testid="wizard-autofill"]').click()
        s.wait_css('[data-testid="skill-menu"]')
        s.click_button("Publish Discovery")
        s.click_button("Read Memory")
        s.wait_text("2 of 16 selected")
        snap(s, "03-wizard-skills")
        s.click_button("Applica Skills")
        s.wait_css('[data-testid="wizard-add-tool"]').click()
        fields = s.find_all(".capability-row input")
        fields[-2].type("jupiter")
        fields[-1].type("swap")
        snap(s, "04-wizard-capabilities")
        s.click_button("Next")
        s.wait_css("#wiz-price").clear()
        s.wait_css("#wiz-price").type("5000")
        s.wait_text("≈ $0.000700 USDC")
        snap(s, "05-wizard-pricing")
        s.click_button("Next")
        s.wait_css("#wiz-x402")
        snap(s, "06-wizard-runtime")
        s.click_button("Next")
        s.wait_text("Riepilogo Configurazione")
        self.assertIn("brq:memory:read, brq:discovery:publish, jupiter:swap", s.text('[data-testid="wizard-summary"]'))
        self.assertIn("5000 lamports", s.text('[data-testid="wizard-summary"]'))
        snap(s, "07-wizard-review")

    def test_setup_wizard_registers_an_agent_that_every_list_shows(self):
        self.create_account("Ada Agents")
        s = self.app
        self.open("dashboard")
        s.wait_css('[data-testid="dashboard-page"]', 30)
        s.wait_text('Clicca "Crea Agente" per iniziare', 30)
        shot(s, "01-dashboard-empty")
        self.run_wizard(s)

        # What the chain saw: registration, memory ledger and discovery, each signed.
        for discriminator in (REGISTER_AGENT, INIT_MEMORY_LEDGER, PUBLISH_TO_DISCOVERY):
            sent = self.sent(discriminator)
            self.assertEqual(len(sent), 1, discriminator)
            self.assertTrue(sent[0]["verified"])
        discovery = self.sent(PUBLISH_TO_DISCOVERY)[0]["instructions"][0]["data"]
        self.assertIn(b"jupiter:swap".hex(), discovery)
        log = self.log()
        order = [log.find("invoke " + c) for c in ("agent_validate", "agent_register", "memory_setup", "discovery_publish", "receipt_generate")]
        self.assertTrue(all(i >= 0 for i in order) and order == sorted(order), order)
        self.assertNotIn("invoke metaplex_mint_identity", log)
        self.assertIn("[RECEIPT] Receipt generato", log)
        stored = s.execute("return JSON.parse(localStorage.getItem('quorvel-chatbot-contexts'));")
        self.assertEqual([(c["type"], c["agentName"]) for c in stored], [("agent_created", AGENT_NAME)])

        # Every list shows the new agent: the dashboard (rows and cards), the sidebar, the agents page.
        poll(lambda: AGENT_NAME in self.content('[data-testid="dashboard-my-agents"]'), 30, message="the agent on the dashboard")
        poll(lambda: AGENT_NAME in self.content('[data-testid="sidebar"]'), 30, message="the agent in the sidebar")
        pubkey = s.wait_css('[data-testid="agent-card"]').attr("data-pubkey")
        self.assertEqual(pubkey, s.execute("return JSON.parse(localStorage.getItem('quorvel-chatbot-contexts'))[0].agentId;"))
        shot(s, "09-dashboard-with-agent")
        self.open("agents")
        s.wait_css('[data-testid="agent-card"]', 30)
        self.assertEqual(s.text('[data-testid="agents-count"]'), "1 agenti")
        search = s.wait_css('[data-testid="agents-search"]')
        search.type(pubkey[-6:].lower())
        self.assertEqual(len(s.find_all('[data-testid="agent-card"]')), 1)
        shot(s, "10-agents-page")
        search.type("-no-such-agent")
        s.wait_text("Nessun risultato")
        self.assertEqual(s.text('[data-testid="agents-count"]'), "0 agenti")

        # The agent's page reads the chain; its state is the local record's, so it can be published.
        config = s.invoke("get_config", {})[1]
        owner_bytes = b58decode(self.sent(REGISTER_AGENT)[0]["accounts"][0])
        self.rpc.control("set_account", pubkey=pubkey, owner=config["programId"], lamports=2_000_000,
                         data=base64.b64encode(agent_account(owner_bytes, AGENT_NAME, "Scambia token su devnet", ["quorvel:v1"])).decode())
        self.open("agents")
        s.wait_css('[data-testid="agent-card"]', 30).click()
        s.wait_css('[data-testid="agent-view"]', 30)
        self.assertEqual(s.text('[data-testid="agent-name"]'), AGENT_NAME)
        self.assertEqual(s.text('[data-testid="agent-state"]'), "Created")
        shot(s, "11-agent-page")
        s.wait_css('[data-testid="agent-publish"]:not([disabled])').click()
        s.wait_text('Agente "%s" pubblicato con successo!' % AGENT_NAME, 60)
        poll(lambda: s.text('[data-testid="agent-state"]') == "Published", 30, message="the published state")
        self.assertEqual(s.wait_css('[data-testid="agent-publish"]').prop("disabled"), True)
        s.wait_text("Agente già pubblicato.")
        self.assertTrue(any(i["data"].startswith("e707b361d218d10c") for t in self.rpc.transactions() for i in t["instructions"]))
        s.wait_css('[data-testid="agent-edit"]').click()
        s.wait_css('[data-testid="save-reason"]')
        self.assertEqual(s.wait_css('[data-testid="agent-save"]').prop("disabled"), True)
        shot(s, "12-agent-page-published-edit")

        # A second run for the same wallet cannot register again: the review step says so.
        self.open("dashboard")
        self.fill_wizard(s)
        blocked = s.wait_css('[data-testid="wizard-blocked"]', 30).text()
        self.assertIn(AGENT_NAME, blocked)
        self.assertEqual(s.wait_css('[data-testid="wizard-confirm"]').prop("disabled"), True)
        shot(s, "13-wizard-second-run-blocked")
        self.assertEqual(len(self.sent(REGISTER_AGENT)), 1)

    def test_dashboard_says_so_when_a_read_was_refused(self):
        self.create_account("Cy Refused")
        s = self.app
        # Every owner scan answers about 69 MB of accounts: over what one reply may hold.
        self.rpc.control("bulk_accounts", count=60000, size=700)
        self.open("dashboard")
        notice = s.wait_css('[data-testid="dashboard-read-refused"]', 60)
        self.assertIn("Totali non disponibili", notice.text())
        self.assertIn("la sua risposta supera la memoria riservata", notice.text())
        self.assertEqual(self.tile_values(), ["—"] * 4)
        self.assertIn("— pubblicati", s.text('[data-testid="dashboard-page"]'))
        self.assertTrue(any(c["method"] == "getProgramAccounts" for c in self.rpc.calls()))
        self.assertIn("is over 67108864 bytes", self.log())
        shot(s, "30-dashboard-read-refused")

        # In another language the notice follows.
        s.wait_css('[data-testid="header-language"] button').click()
        s.wait_css('[data-testid="header-language"] [role="option"][data-value="en"]').click()
        s.wait_text("Totals unavailable", 30)
        self.assertIn("its reply was larger than the memory set aside", s.text('[data-testid="dashboard-read-refused"]'))
        shot(s, "31-dashboard-read-refused-english")

        # Once the scans fit again, the totals are shown and the notice is gone.
        self.rpc.control("bulk_accounts", count=0, size=0)
        self.open("dashboard")
        poll(lambda: self.tile_values() == ["0", "0", "0.00 SOL", "0"], 30, message="the totals")
        self.assertFalse(s.find_all('[data-testid="dashboard-read-refused"]'))
        shot(s, "32-dashboard-totals-again")

    def test_header_import_choice_form_language_and_not_found(self):
        self.create_account("Bo Header")
        s = self.app
        self.open("agents")
        s.wait_css('[data-testid="agents-page"]', 30)
        s.wait_text('Clicca "Crea Agente" in alto per iniziare', 30)
        shot(s, "20-agents-empty")
        s.wait_css('[data-testid="header-import-agent"]').click()
        field = s.wait_css("#import-pubkey")
        field.type("1" * 31)
        s.wait_css('[data-testid="import-submit"]').click()
        self.assertEqual(s.wait_css('[data-testid="import-message"]').text(), "Pubkey non valida (lunghezza errata)")
        field.clear()
        field.type("So11111111111111111111111111111111111111112")
        s.wait_css('[data-testid="import-submit"]').click()
        s.wait_text("Agente non trovato. Verifica che la pubkey sia corretta e che l'agente esista su devnet.", 30)
        shot(s, "21-import-not-found")
        s.click_button("Annulla")
        poll(lambda: not s.find_all('[data-testid="import-dialog"]'), 10, message="the import dialog to close")

        s.wait_css('[data-testid="agents-create"]').click()
        s.wait_text("Cosa include la configurazione:")
        shot(s, "22-creation-choice")
        s.wait_css('[data-testid="choice-manual"]').click()
        s.wait_css('[data-testid="agent-new-page"]', 30)
        self.assertIn("mode=manual", s.url())
        s.wait_css("#new-name").type("Form Agent")
        s.click_button("Avanti")
        s.wait_text("Profilo di Sicurezza")
        s.click_button("Avanti")
        self.assertEqual(s.wait_css('[data-testid="new-agent-next"]').prop("disabled"), True)
        s.click_button("Swap Token")
        shot(s, "23-new-agent-capabilities")
        s.click_button("Avanti")
        s.wait_text("1 selezionate")
        s.click_button("Avanti")
        shot(s, "24-new-agent-create")
        s.wait_css('[data-testid="new-agent-create"]').click()
        s.wait_css('[data-testid="bootstrap-wizard"]', 10)
        self.assertEqual(s.wait_css("#wiz-name").prop("value"), "Form Agent")
        shot(s, "25-new-agent-hands-over")
        s.wait_css('[data-testid="wizard-close"]').click()

        # The header's language select: every text of the header follows at once.
        s.wait_css('[data-testid="header-language"] button').click()
        s.wait_css('[data-testid="header-language"] [role="option"][data-value="de"]').click()
        s.wait_text("Agent erstellen")
        self.open("dashboard")
        s.wait_text("Agenten gesamt", 30)
        shot(s, "26-dashboard-german")

        self.open("404")
        s.wait_text("This page could not be found.", 30)
        # The page sets its title once it is shown, so a moment after its text.
        poll(lambda: s.title() == "404: This page could not be found.", 30, message="the not-found title")
        shot(s, "27-not-found")


def main():
    return walks.main()


if __name__ == "__main__":
    sys.exit(main())
