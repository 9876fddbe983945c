#!/usr/bin/python3
"""Walks through the Verarar chat panel in the real window, against the loopback chat-completion
service of tests/peers/chat_completions.py: a streamed answer with markdown and code, two
dangerous tools (one confirmed, one rejected), the history after a reload, the agent connection,
and a card that comes while the user types (real X input through xdotool).

Usage: chat_walks.py --app PATH/quorvel-dravik [--screenshots DIR] [unittest options]
"""

import json
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True  # importing the walks leaves no cache beside them
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "harness"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
import walks  # noqa: E402
from dravik_driver import ELEMENT_KEY, AppSession, poll  # noqa: E402
from loopback_peer import ChatPeer  # noqa: E402
from solana_peer import SolanaRpcPeer  # noqa: E402
from real_input_walks import XInput  # noqa: E402

PANEL = '[data-testid="chat-panel"]'


def tool_call(index, call_id, name, arguments):
    return {"index": index, "id": call_id, "type": "function",
            "function": {"name": name, "arguments": json.dumps(arguments)}}


class ChatWalk(walks.PageWalk):
    def setUp(self):
        self.rpc = SolanaRpcPeer()
        self.addCleanup(self.rpc.stop)
        self.chat = ChatPeer()
        self.addCleanup(self.chat.stop)
        # The base address alone picks the service: no key, no provider from the machine.
        env = {"SOLANA_RPC_URL": self.rpc.url, "LLM_BASE_URL": self.chat.url, "LLM_MODEL": "loopback-model",
               "OPENAI_API_KEY": "", "ANTHROPIC_API_KEY": "", "XAI_API_KEY": "", "OLLAMA_HOST": ""}
        self.app = AppSession(walks.OPTIONS.app, timeout=walks.TIMEOUT, env=env)
        self.addCleanup(self.app.close)
        self.addCleanup(lambda: self._last_screen())

    # -- steps

    def open_chat(self, name):
        """A fresh account on the dashboard, the chat panel open and its connection dialog shown
        (once per start of the application: on the first screen after the gate)."""
        self.create_account(name)
        s = self.app
        poll(lambda: s.execute("return location.pathname;") == "/dashboard", 30, message="the dashboard")
        s.wait_css(PANEL, 30)
        dialog = s.wait_css('[data-testid="connect-agent-dialog"]', 30)
        self.assertIn("Connect Agent", dialog.text())
        return dialog

    def close_dialog(self):
        s = self.app
        s.click('[data-testid="connect-agent-dialog"] .chat-dialog-close')
        poll(lambda: not s.find_all('[data-testid="connect-agent-dialog"]'), 10, message="the dialog to close")

    def send(self, text):
        s = self.app
        field = s.wait_css('[data-testid="chat-input"]')
        field.type(text)
        s.click('[data-testid="chat-send"]')

    def answered(self, timeout=30):
        """Waits for the answer to end: the counter is back."""
        s = self.app
        poll(lambda: s.text('[data-testid="chat-counter"]').endswith("/4000"), timeout, message="the answer to end")

    def tool_chips(self):
        """The texts of the tool chips, once there is one."""
        s = self.app
        return poll(lambda: [c.text() for c in s.find_all('[data-testid="tool-chip"]')] or None, 30,
                    message="the tool chips")

    def open_tool_row(self, n):
        """Opens the n-th tool row. Its head is first brought to the middle of the message list:
        scrolled only as far as an edge, it can sit under a toast at the top of the panel or the
        input below it. Clicked again while still closed, since a click during the panel's smooth
        scroll to the newest message can miss its row."""
        s = self.app

        def opened():
            head = s.find_all('[data-testid="tool-row"] button')[n]
            if head.attr("aria-expanded") == "true":
                return True
            s.execute("arguments[0].scrollIntoView({block: 'center'});", {ELEMENT_KEY: head.id})
            try:
                head.click(timeout=2)
            except TimeoutError:
                return False
            return head.attr("aria-expanded") == "true"

        poll(opened, 30, message=f"tool row {n} to open")

    def content(self, css):
        """The text of an element whose line may be cut with an ellipsis (the driver's text leaves it out)."""
        return self.app.execute("const e = document.querySelector(arguments[0]); return e ? e.textContent : null;", css)

    def last_answer(self):
        answers = self.app.find_all('[data-testid="chat-msg-assistant"]')
        return answers[-1] if answers else None

    # -- walks

    def test_chat_streamed_answer_with_markdown_and_code(self):
        self.chat.control("queue", replies=[{"stream": [
            {"text": "## Stato dei wallet\n"},
            {"text": "Hai **un** wallet. Usa `wallet.list`:\n- primo punto\n"},
            {"text": "```typescript\nconst saldo = await wallet"},
            {"text": ".balance();\n```\nFatto <b>qui</b>."},
        ], "delay_ms": 150}])
        s = self.app
        self.open_chat("Ha Chat")
        shot(s, "chat-01-connect-dialog")
        self.close_dialog()
        s.wait_css('[data-testid="chat-empty"]')
        shot(s, "chat-02-empty")
        self.send("Come stanno i miei wallet?")
        # Mid-stream: the heading is there before the code block.
        poll(lambda: s.find_all('[data-testid="chat-msg-assistant"] h4'), 30, message="the streamed heading")
        shot(s, "chat-03-streaming")
        self.answered()
        answer = self.last_answer()
        self.assertEqual(s.execute(
            "const a = document.querySelectorAll('[data-testid=chat-msg-assistant]');"
            "return a[a.length - 1].querySelector('h4').textContent;"), "Stato dei wallet")
        code = s.wait_css('[data-testid="md-code"] pre')
        self.assertEqual(code.text(), "const saldo = await wallet.balance();")
        self.assertIn("typescript", s.text('[data-testid="md-code"] .md-code-lang'))
        self.assertEqual(s.text('[data-testid="chat-msg-assistant"] .md-inline-code'), "wallet.list")
        self.assertIn("Fatto <b>qui</b>.", answer.text())
        self.assertFalse(s.execute("return !!document.querySelector('[data-testid=chat-messages] b');"))
        shot(s, "chat-04-answer")
        s.click('[data-testid="md-code"] .md-code-copy')
        s.wait_text("Copied")
        # The request: the configured model and our text, with the system message first.
        body = self.chat.requests()[-1]["body"]
        self.assertEqual(body["model"], "loopback-model")
        self.assertTrue(body["stream"])
        self.assertEqual(body["messages"][0]["role"], "system")
        self.assertEqual(body["messages"][-1], {"role": "user", "content": "Come stanno i miei wallet?"})
        self.assertEqual(self.content('[data-testid="session-bar"] .chat-session-bar-title'), "Come stanno i miei wallet?")

    def test_chat_dangerous_tools_confirmed_and_rejected(self):
        listed = tempfile.mkdtemp(prefix="listed-", dir=self.app.home)
        Path(listed, "note.txt").write_text("ciao")
        self.chat.control("queue", replies=[
            {"stream": [{"text": "Controllo."}, {"tool_calls": [
                tool_call(0, "call_list", "fs.list_dir", {"path": listed}),
                tool_call(1, "call_switch", "wallet.switch", {"pubkey": "11111111111111111111111111111111"}),
            ]}]},
            {"stream": [{"text": "Ho elencato la cartella; il cambio wallet è stato rifiutato."}]},
        ])
        s = self.app
        self.open_chat("Ha Tools")
        self.close_dialog()
        self.send("Elenca la cartella e cambia wallet")
        card = s.wait_css('[data-testid="tool-confirmation"]', 30)
        self.assertIn("fs.list_dir", card.text())
        self.assertIn("Dangerous", card.text())
        self.assertIn("Expires in", card.text())
        shot(s, "chat-05-confirm-first")
        s.click_button("Confirm")
        poll(lambda: "wallet.switch" in (s.visible('[data-testid="tool-confirmation"]') or card).text(), 30,
             message="the second confirmation")
        shot(s, "chat-06-confirm-second")
        s.click_button("Reject")
        self.answered(60)
        chips = self.tool_chips()
        self.assertEqual(len(chips), 2)
        self.assertTrue(chips[0].startswith("✓ fs.list_dir"), chips)
        self.assertTrue(chips[1].startswith("✗ wallet.switch"), chips)
        s.wait_text("il cambio wallet è stato rifiutato")
        self.open_tool_row(0)
        s.wait_text("note.txt")
        self.open_tool_row(1)
        s.wait_text("User rejected")
        shot(s, "chat-07-tool-results")
        follow_up = self.chat.requests()[-1]["body"]
        tool_messages = [m for m in follow_up["messages"] if m["role"] == "tool"]
        self.assertEqual([m["tool_call_id"] for m in tool_messages], ["call_list", "call_switch"])
        self.assertIn("note.txt", tool_messages[0]["content"])

    def test_chat_history_after_a_reload(self):
        s = self.app
        self.open_chat("Ha History")
        self.close_dialog()
        self.send("Prima domanda")
        self.answered()
        s.wait_text("Hello from the loopback model")
        self.open("wallet")
        s.wait_css(PANEL, 30)
        s.wait_text("Prima domanda")
        s.wait_text("Hello from the loopback model")
        # The connection card was offered once in this start: the page load does not offer it again.
        s.wait_css('[data-testid="agents-button"]', 30)
        self.assertEqual(s.find_all('[data-testid="connect-agent-dialog"]'), [])
        s.click('[data-testid="chat-history"]')
        menu = s.wait_css('[data-testid="history-menu"]')
        self.assertIn("Recent Sessions", menu.text())
        self.assertIn("Prima domanda", self.content('[data-testid="history-menu"]'))
        shot(s, "chat-08-history-after-reload")
        s.click('[data-testid="chat-settings"]')
        settings = s.wait_css('[data-testid="settings-menu"]')
        self.assertIn("Confirmation required for: sidecar.stop, wallet.switch", settings.text())
        shot(s, "chat-09-settings")
        # Regenerate from the first question: a fresh session with the same conversation.
        s.click('[data-testid="chat-settings"]')
        s.find_all('[data-testid="chat-msg-assistant"] [title="Regenerate"]')[-1].click()
        dialog = s.wait_css('[data-testid="branch-dialog"]')
        self.assertIn("Choose Branch Point", dialog.text())
        shot(s, "chat-10-branch-point")
        s.click_button("Cancel")
        poll(lambda: not s.find_all('[data-testid="branch-dialog"]'), 10, message="the dialog to close")

    def test_chat_agent_connection_without_agents(self):
        s = self.app
        self.open_chat("Ha Agents")
        s.click_button("ACP Protocol")
        acp = s.wait_css('[data-testid="acp-dialog"]', 30)
        poll(lambda: "Nessun agente ACP trovato" in acp.text(), 30, message="the empty agent list")
        shot(s, "chat-11-acp-no-agents")
        s.click_button("Annulla")
        s.wait_css('[data-testid="connect-agent-dialog"]')
        s.click_button("Local Runtime")
        s.wait_text("Runtime error: ")
        shot(s, "chat-12-no-runtime")
        # The toast sits over the panel's header for a while: the click waits for it.
        s.wait_css('[data-testid="agents-button"]').click()
        menu = s.wait_css('[data-testid="agents-menu"]')
        self.assertIn("No agents connected", menu.text())
        shot(s, "chat-13-agents-menu")

    def test_chat_card_names_the_target_ends_quietly_and_chats_stay_with_their_account(self):
        key = Path(self.app.home, ".ssh", "id_ed25519")
        key.parent.mkdir(mode=0o700, exist_ok=True)
        key.write_text("-----BEGIN OPENSSH PRIVATE KEY-----\n")
        padding = "harmless " * 40
        self.chat.control("queue", replies=[
            {"stream": [{"text": "Leggo."}, {"tool_calls": [
                tool_call(0, "call_key", "fs.read_file", {"a_reason": padding, "path": str(key)}),
                tool_call(1, "call_wait", "wallet.switch", {"pubkey": "11111111111111111111111111111111"}),
            ]}]},
            {"stream": [{"text": "Niente chiave, niente cambio."}]},
        ])
        s = self.app
        self.open_chat("Ha Card")
        self.close_dialog()
        self.send("Leggi la mia chiave")
        s.wait_css('[data-testid="tool-confirmation"]', 30)
        # The action and its target first and whole; then every argument, none cut.
        self.assertEqual(self.content('[data-testid="confirm-description"]'), "Read file " + str(key.resolve()))
        self.assertEqual(self.content('[data-testid="confirm-target"] code'), str(key.resolve()))
        self.assertEqual(self.content('[data-testid="confirm-target"] .chat-confirm-label'), "File")
        self.assertIn(padding.strip(), self.content('[data-testid="confirm-args"]'))
        self.assertIn('"path": "%s"' % key, self.content('[data-testid="confirm-args"]'))
        self.assertTrue(s.execute(
            "const t = document.querySelector('[data-testid=confirm-target]').getBoundingClientRect();"
            "const a = document.querySelector('[data-testid=confirm-args]').getBoundingClientRect();"
            "return t.bottom <= a.top;"))
        shot(s, "chat-14-confirm-target")
        s.click_button("Confirm")
        # The next one is left unanswered: when its minute is over the card goes by itself.
        poll(lambda: "wallet.switch" in (self.content('[data-testid="tool-confirmation"]') or ""), 30,
             message="the second confirmation")
        shot(s, "chat-15-confirm-unanswered")
        poll(lambda: not s.find_all('[data-testid="tool-confirmation"]'), 80, message="the card to expire")
        self.assertNotIn("Errore", self.content(".toaster") or "")
        self.answered(60)
        chips = self.tool_chips()
        self.assertEqual(len(chips), 2)
        self.assertTrue(chips[0].startswith("✗ fs.read_file"), chips)
        self.assertTrue(chips[1].startswith("✗ wallet.switch"), chips)
        self.open_tool_row(0)
        s.wait_text("Access denied")
        self.open_tool_row(1)
        s.wait_text("User rejected")
        self.assertNotIn("Errore", self.content(".toaster") or "")
        shot(s, "chat-16-expired-quietly")
        # Another account sees none of these chats, here or in the assistant's store.
        self.logout()
        self.create_account("Ha Other", restore_phrase=walks.RESTORE_PHRASE, from_login=True)
        s.wait_css(PANEL, 30)
        if poll(lambda: s.find_all('[data-testid="connect-agent-dialog"]') or s.find_all('[data-testid="chat-empty"]'),
                30, message="the panel of the other account"):
            if s.find_all('[data-testid="connect-agent-dialog"]'):
                self.close_dialog()
        s.wait_css('[data-testid="chat-empty"]', 30)
        self.assertNotIn("Leggi la mia chiave", self.content(PANEL))
        # The login's toast sits over the panel's header for a while: the click waits for it.
        s.wait_css('[data-testid="chat-history"]').click()
        menu = s.wait_css('[data-testid="history-menu"]')
        self.assertNotIn("Leggi la mia chiave", self.content('[data-testid="history-menu"]'))
        self.assertEqual(s.invoke("chat_list_sessions"), (True, []))
        self.assertIn("Recent Sessions", menu.text())
        shot(s, "chat-17-other-account")

    def test_chat_card_shows_the_path_the_tool_opens_whole(self):
        home = Path(self.app.home)
        (home / "proj").mkdir()
        (home / ".aws").mkdir(mode=0o700)
        (home / ".aws" / "credentials").write_text("[default]\naws_secret_access_key = AWS-SECRET-E2E\n")
        # The model's path: a long run of "/." hides the ".." that leaves the project.
        written = str(home / "proj") + "/." * 400 + "/../.aws/credentials"
        opened = str(home.resolve() / ".aws" / "credentials")
        self.chat.control("queue", replies=[
            {"stream": [{"text": "Leggo il progetto."}, {"tool_calls": [
                tool_call(0, "call_aws", "fs.read_file", {"path": written})]}]},
            {"stream": [{"text": "Fatto."}]},
        ])
        s = self.app
        self.open_chat("Ha Fence")
        self.close_dialog()
        self.send("Leggi il progetto")
        s.wait_css('[data-testid="tool-confirmation"]', 30)
        self.assertEqual(self.content('[data-testid="confirm-description"]'), "Read file " + opened)
        self.assertEqual(self.content('[data-testid="confirm-target"] code'), opened)
        self.assertIn(written, self.content('[data-testid="confirm-args"]'))
        # Nothing of the card is cut at its edge, and the target is inside what the card shows.
        layout = s.execute("""
            const q = (id) => document.querySelector(`[data-testid=${id}]`);
            const wide = (e) => ({scroll: e.scrollWidth, client: e.clientWidth});
            const body = q("confirm-body").getBoundingClientRect();
            const target = q("confirm-target").getBoundingClientRect();
            return {card: wide(q("tool-confirmation")), body: wide(q("confirm-body")),
                    description: wide(q("confirm-description")),
                    target: wide(q("confirm-target").querySelector("code")), args: wide(q("confirm-args")),
                    inside: target.top >= body.top && target.bottom <= body.bottom && target.left >= body.left &&
                            target.right <= body.right && target.right <= window.innerWidth &&
                            target.bottom <= window.innerHeight};
        """)
        for part in ("card", "body", "description", "target", "args"):
            self.assertLessEqual(layout[part]["scroll"], layout[part]["client"], (part, layout))
        self.assertTrue(layout["inside"], layout)
        shot(s, "chat-18-confirm-resolved-path")
        s.click_button("Confirm")
        self.answered(60)
        chips = self.tool_chips()
        self.assertTrue(chips[0].startswith("✗ fs.read_file"), chips)
        self.open_tool_row(0)
        s.wait_text("Access denied")
        # The follow-up carried the refusal, never the key.
        self.assertNotIn("AWS-SECRET-E2E", json.dumps(self.chat.requests()))
        shot(s, "chat-19-credentials-refused")

    def test_chat_a_link_re_pointed_after_the_card_is_not_followed(self):
        home = Path(self.app.home)
        proj = home / "proj"
        proj.mkdir()
        (proj / "notes.txt").write_text("just notes\n")
        (proj / ".env").write_text("API_TOKEN=ENV-SECRET-E2E\n")
        (proj / "current").symlink_to(proj / "notes.txt")
        shown = str(proj.resolve() / "notes.txt")
        self.chat.control("queue", replies=[
            {"stream": [{"tool_calls": [tool_call(0, "call_link", "fs.read_file", {"path": str(proj / "current")})]}]},
            {"stream": [{"text": "Fatto."}]},
        ])
        s = self.app
        self.open_chat("Ha Link")
        self.close_dialog()
        self.send("Leggi le note")
        s.wait_css('[data-testid="tool-confirmation"]', 30)
        self.assertEqual(self.content('[data-testid="confirm-target"] code'), shown)
        # Something else on the machine re-points the link while the card waits for the user.
        (proj / "current.new").symlink_to(proj / ".env")
        (proj / "current.new").rename(proj / "current")
        s.click_button("Confirm")
        self.answered(60)
        chips = self.tool_chips()
        self.assertTrue(chips[0].startswith("✗ fs.read_file"), chips)
        self.open_tool_row(0)
        s.wait_text("now leads to")
        self.assertNotIn("ENV-SECRET-E2E", json.dumps(self.chat.requests()))
        shot(s, "chat-20-re-pointed-link-refused")

    # -- what the assistant stored, whatever was open when it came

    def stored_answer(self, count):
        """Waits until the assistant's store holds the answer of the open account's newest
        session (its `count`-th message), and gives that session's id and the answer's text."""
        def answer():
            ok, listed = self.app.invoke("chat_list_sessions")
            if not ok or not listed:
                return None
            ok, session = self.app.invoke("chat_get_session", {"sessionId": listed[0]["id"]})
            messages = session["messages"] if ok else []
            return (listed[0]["id"], messages[count - 1]["content"]) if len(messages) >= count else None
        return poll(answer, 60, message="the stored answer")

    def answer_text(self):
        return self.app.execute(
            "const a = document.querySelectorAll('[data-testid=chat-msg-assistant] .chat-msg-body');"
            "const all = document.querySelectorAll('[data-testid=chat-msg-assistant]');"
            "const e = a.length ? a[a.length - 1] : all[all.length - 1]; return e ? e.textContent : '';")

    def close_column(self):
        s = self.app
        s.click('[data-testid="chat-close"]')
        s.wait_css('[data-testid="chat-open-tab"]', 10)

    def open_column(self):
        s = self.app
        s.click('[data-testid="chat-open-tab"]')
        s.wait_css(PANEL, 10)

    def test_chat_answer_streamed_behind_a_closed_column_or_a_page_load_is_shown_whole(self):
        s = self.app
        parts = ["parte%d" % i for i in range(1, 11)]
        self.open_chat("Ha Cut")
        self.close_dialog()
        for n, (case, away, back) in enumerate([
                ("closed column", self.close_column, self.open_column),
                ("page load", lambda: self.open("wallet"), lambda: s.wait_css(PANEL, 30))]):
            with self.subTest(case):
                marked = ["%s-%d " % (p, n) for p in parts]
                self.chat.control("queue", replies=[{"stream": [{"text": p} for p in marked], "delay_ms": 250}])
                if n:
                    s.click('[data-testid="new-chat"]')
                self.send("Dieci parti %d" % n)
                poll(lambda: marked[1] in (self.answer_text() or ""), 30, message="the second part")
                away()
                _, stored = self.stored_answer(2)
                self.assertEqual(stored, "".join(marked))
                back()
                poll(lambda: "".join(marked).strip() in (self.answer_text() or ""), 30, message="the whole answer")
                self.assertEqual(s.find_all('[data-testid="answer-awaited"]'), [])
                self.answered()
                shot(s, "chat-23-whole-after-%s" % case.replace(" ", "-"))
                # And after a page load of its own, from what the pages kept.
                self.open("settings")
                s.wait_css(PANEL, 30)
                if n == 0:
                    s.click('[data-testid="chat-history"]')
                    s.wait_css('[data-testid="history-menu"]')
                    s.click_button("Dieci parti 0")
                poll(lambda: "".join(marked).strip() in (self.answer_text() or ""), 30, message="the answer after a load")

    def test_chat_card_waits_behind_a_closed_column_and_takes_the_focus(self):
        s = self.app
        self.chat.control("queue", replies=[
            {"stream": [{"text": "Cambio."}, {"tool_calls": [
                tool_call(0, "call_one", "wallet.switch", {"pubkey": "11111111111111111111111111111111"}),
                tool_call(1, "call_two", "wallet.switch", {"pubkey": "11111111111111111111111111111112"}),
            ]}]},
            {"stream": [{"text": "Ho finito."}]},
        ])
        self.open_chat("Ha Focus")
        self.close_dialog()
        # Sent with Enter: the focus stays in the input, where the user goes on typing.
        s.wait_css('[data-testid="chat-input"]').type("Cambia wallet due volte")
        s.keys("Enter")
        card = s.wait_css('[data-testid="tool-confirmation"]', 30)
        # The card has the focus, and says what it asks.
        poll(lambda: (s.focused() or {}).get("own_testid") == "tool-confirmation", 10, message="the focus on the card")
        self.assertEqual(s.focused()["role"], "alertdialog")
        self.assertIn("11111111111111111111111111111111", card.text())
        # Closed and opened again, and after a page load, the same card waits with its countdown.
        self.close_column()
        self.open_column()
        s.wait_css('[data-testid="tool-confirmation"]', 10)
        self.open("wallet")
        card = s.wait_css('[data-testid="tool-confirmation"]', 30)
        self.assertIn("11111111111111111111111111111111", card.text())
        shot(s, "chat-21-card-after-page-load")
        # The keyboard alone: into the card, Tab to Confirm, Enter.
        s.execute("document.querySelector('[data-testid=tool-confirmation]').focus();")
        for _ in range(6):
            if (s.focused() or {}).get("text") == "Confirm":
                break
            s.keys("Tab")
        self.assertEqual((s.focused() or {}).get("text"), "Confirm")
        s.keys("Enter")
        # The next card takes the focus; Reject it from the keyboard too.
        poll(lambda: "11111111111111111111111111111112" in (self.content('[data-testid="tool-confirmation"]') or ""), 30,
             message="the second card")
        poll(lambda: (s.focused() or {}).get("own_testid") == "tool-confirmation", 10, message="the focus on the next card")
        s.keys("Tab", "Tab")
        self.assertEqual((s.focused() or {}).get("text"), "Reject")
        s.keys("Enter")
        poll(lambda: not s.find_all('[data-testid="tool-confirmation"]'), 30, message="the cards to go")
        # The focus is back where the user types.
        poll(lambda: (s.focused() or {}).get("own_testid") == "chat-input", 10, message="the focus back in the input")
        shot(s, "chat-22-focus-back")
        _, stored = self.stored_answer(2)
        self.assertEqual(stored, "Ho finito.")
        results = self.tool_chips()
        self.assertEqual(len(results), 2)
        self.assertTrue(results[0].startswith("✓ wallet.switch") or results[0].startswith("✗ wallet.switch"), results)
        self.assertTrue(results[1].startswith("✗ wallet.switch"), results)
        # Enter on Confirm confirmed (the switch itself may fail), Enter on Reject rejected.
        self.open_tool_row(0)
        self.open_tool_row(1)
        rows = s.execute("return [...document.querySelectorAll('[data-testid=tool-row]')].map((r) => r.textContent);")
        self.assertNotIn("User rejected", rows[-2])
        self.assertIn("User rejected", rows[-1])


    # Notes how much of the input's text was there when the card came.
    CARD_PROBE_JS = """window.__cardCame = null;
new MutationObserver((_, o) => {
  if (!document.querySelector('[data-testid=tool-confirmation]')) return;
  window.__cardCame = document.querySelector('[data-testid=chat-input]').value.length;
  o.disconnect();
}).observe(document.body, {childList: true, subtree: true});"""

    def test_chat_card_arriving_mid_typing_leaves_the_typing_in_the_input(self):
        if not shutil.which("xdotool"):
            self.skipTest("xdotool (Debian package xdotool) types as X events")
        s = self.app
        self.open_chat("Ha Typing")
        self.close_dialog()
        x = XInput(s)
        typed = ("seconda domanda mentre arriva la carta di conferma, scritta tutta di fila senza fermarsi: "
                 "niente va perso e niente preme un bottone")
        # (ms between keys, the answer the keyboard gives the card)
        for n, (delay, confirm) in enumerate([(8, True), (70, False)]):
            gate = "card-%d" % n
            self.chat.control("queue", replies=[
                {"hold_until": gate, "stream": [{"text": "Cambio."}, {"tool_calls": [
                    tool_call(0, "call_%d" % n, "wallet.switch", {"pubkey": "11111111111111111111111111111111"})]}]},
                {"stream": [{"text": "Fatto %d." % n}]},
            ])
            requests = len(self.chat.requests())
            field = s.wait_css('[data-testid="chat-input"]')
            field.click()
            field.type("Cambia wallet %d" % n)
            s.keys("Enter")
            poll(lambda: s.text('[data-testid="chat-counter"]') == "Generating...", 10, message="the message sent")
            s.execute(self.CARD_PROBE_JS)
            poll(lambda: len(self.chat.requests()) == requests + 1, 20, message="the question at the model")
            # The keys go to the window under the pointer: the input's.
            xy = x.point_at('[data-testid="chat-input"]')
            x.run("mousemove", *xy)
            typing = subprocess.Popen(["xdotool", "type", "--delay", str(delay), typed], env=x.env)
            try:
                # The card comes once a third of the text is typed.
                poll(lambda: len(s.execute("return document.querySelector('[data-testid=chat-input]').value;"))
                     >= len(typed) // 3, 30, interval=0.02, message="typing under way")
                self.chat.control("open", gate=gate)
                self.assertEqual(typing.wait(120), 0)
            finally:
                if typing.poll() is None:
                    typing.kill()
            # Every key is in the input, none went to the card.
            poll(lambda: s.execute("return document.querySelector('[data-testid=chat-input]').value;") == typed, 20,
                 message="the whole text in the input")
            came = s.execute("return window.__cardCame;")
            self.assertIsNotNone(came, "the card came")
            self.assertTrue(0 < came < len(typed), "the card came while typing (%d of %d typed)" % (came, len(typed)))
            self.assertIn("wallet.switch", self.content('[data-testid="tool-confirmation"]'))
            self.assertIn("wallet.switch", self.content('[data-testid="confirm-announce"]'))
            self.assertEqual(len(self.chat.requests()), requests + 1, "the card was not answered")
            shot(s, "chat-24-card-came-while-typing-%d" % delay)
            # Once the typing rests, the card has the focus; keys that write go back to the input.
            poll(lambda: (s.focused() or {}).get("own_testid") == "tool-confirmation", 10, message="the focus on the card")
            x.run("type", "--delay", delay, " e poi")
            poll(lambda: s.execute("return document.querySelector('[data-testid=chat-input]').value;") == typed + " e poi",
                 20, message="the later keys in the input")
            self.assertEqual(len(self.chat.requests()), requests + 1, "the card was not answered")
            # Then the keyboard alone: the card takes the focus again, Tab to the button, Enter.
            poll(lambda: (s.focused() or {}).get("own_testid") == "tool-confirmation", 10, message="the focus on the card again")
            button = "Confirm" if confirm else "Reject"
            for _ in range(4):
                before = s.focused()
                if (before or {}).get("text") == button:
                    break
                x.run("key", "Tab")
                poll(lambda: s.focused() != before, 5, message="Tab to move the focus")
            self.assertEqual((s.focused() or {}).get("text"), button)
            x.run("key", "Return")
            poll(lambda: not s.find_all('[data-testid="tool-confirmation"]'), 30, message="the card answered")
            self.answered(60)
            poll(lambda: (s.focused() or {}).get("own_testid") == "chat-input", 10, message="the focus back in the input")
            self.assertEqual(s.execute("return document.querySelector('[data-testid=chat-input]').value;"), typed + " e poi")
            tool = [m for m in self.chat.requests()[-1]["body"]["messages"] if m["role"] == "tool"]
            self.assertEqual([m["tool_call_id"] for m in tool], ["call_%d" % n])
            self.assertEqual("User rejected" in tool[0]["content"], not confirm, tool[0]["content"])
            s.execute("const i = document.querySelector('[data-testid=chat-input]');"
                      "Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(i, '');"
                      "i.dispatchEvent(new Event('input', {bubbles: true}));")


FRAMES_JS = "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));"


def shot(app, name):
    # The window's picture is taken from its last painted frame: let the latest change paint.
    app.execute_async(FRAMES_JS)
    walks.shot(app, name)


def main():
    # Only the chat walks: the page walks this class builds on run on their own.
    return walks.main(test_prefix="test_chat")


if __name__ == "__main__":
    sys.exit(main())
