#!/usr/bin/python3
"""Walks through the pages as one document in the real window: a streamed answer and a tool
confirmation that outlive route changes, Back and Forward, a reload on a deep route, the agent
connection card opened once per start, the not-found page's way back.

Against the loopback chat-completion and Solana JSON-RPC services.

Usage: document_walks.py --app PATH/quorvel-dravik [--screenshots DIR] [unittest options]
"""

import sys

sys.dont_write_bytecode = True  # importing the walks leaves no cache beside them
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "harness"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
import chat_walks  # noqa: E402
import walks  # noqa: E402
from chat_walks import PANEL, tool_call  # noqa: E402
from dravik_driver import poll  # noqa: E402

CARD = '[data-testid="connect-agent-dialog"]'

# A token kept on the window: it outlives only in-document switches, never a page load.
MARK_JS = "window.__walkDocument = arguments[0]; return true;"
# Whether a click at the middle of the newest toast lands on the toast itself.
TOAST_HIT_JS = """
const t = [...document.querySelectorAll('.toaster .toast')].pop();
if (!t) return null;
const r = t.getBoundingClientRect();
const e = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
return e ? !!e.closest('.toaster') : null;
"""
MARKED_JS = "return window.__walkDocument === undefined ? null : window.__walkDocument;"


def shot(app, name):
    walks.shot(app, "document-" + name)


class DocumentWalk(chat_walks.ChatWalk):
    def go_sidebar(self, route, landmark):
        """Follows the sidebar entry of `route` and waits for the page's own content."""
        s = self.app
        s.click(f'[data-testid="sidebar"] a[data-href="{route}"]')
        poll(lambda: s.execute("return location.pathname;") == route, 10, message=f"the address {route}")
        s.wait_css(landmark, 30)

    def same_document(self, token):
        self.assertEqual(self.app.execute(MARKED_JS), token, "the document was loaded again")

    def card_stays_closed(self):
        """The panel's own reading of the agents (which would open the card) has had time to
        end: one more reading through the bridge has come back, and two frames have passed."""
        s = self.app
        s.wait_css('[data-testid="agents-button"]', 30)
        ok, reply = s.invoke("agent_list", {})
        self.assertTrue(ok, reply)
        s.execute_async(chat_walks.FRAMES_JS)
        self.assertEqual(s.find_all(CARD), [])

    def test_doc_stream_back_forward_and_reload(self):
        chunks = ["Primo pezzo. ", "Secondo pezzo. ", "Terzo pezzo. ", "Quarto pezzo. ", "Fine della risposta."]
        self.chat.control("queue", replies=[{"stream": [{"text": c} for c in chunks], "delay_ms": 500}])
        s = self.app
        self.open_chat("Doc Stream")
        shot(s, "01-card-on-first-page")
        self.close_dialog()
        s.execute(MARK_JS, "doc-1")
        self.send("Rispondi piano")
        poll(lambda: "Primo pezzo." in (self.last_answer().text() if self.last_answer() else ""), 30,
             message="the first chunk")
        # Two pages while the answer streams: the panel and its stream stay.
        self.go_sidebar("/agents", '[data-testid="agents-page"]')
        self.assertNotIn("Fine della risposta.", self.last_answer().text(), "the stream ended before the switches")
        self.go_sidebar("/wallet", '[data-testid="wallet-page"]')
        shot(s, "02-streaming-on-wallet")
        self.answered(60)
        self.assertIn("".join(chunks).strip(), " ".join(self.last_answer().text().split()))
        self.same_document("doc-1")
        self.assertEqual(len(self.chat.requests()), 1, "the question was sent again")
        self.assertEqual(s.find_all(CARD), [], "the connection card opened again on another page")
        self.assertIn("active", s.find_all('[data-testid="sidebar"] a[data-href="/wallet"]')[0].attr("class"))

        # Back and Forward through the three routes, inside the same document.
        s.execute("history.back();")
        s.wait_css('[data-testid="agents-page"]', 30)
        self.assertEqual(s.execute("return location.pathname;"), "/agents")
        s.execute("history.back();")
        s.wait_css('[data-testid="dashboard-page"]', 30)
        self.assertEqual(s.execute("return location.pathname;"), "/dashboard")
        s.execute("history.forward();")
        s.wait_css('[data-testid="agents-page"]', 30)
        s.execute("history.forward();")
        s.wait_css('[data-testid="wallet-page"]', 30)
        self.assertIn("active", s.find_all('[data-testid="sidebar"] a[data-href="/wallet"]')[0].attr("class"))
        self.same_document("doc-1")
        s.wait_text("Fine della risposta.")

        # A reload on a deep route draws that route; the card was shown once for this start.
        s.execute("location.assign('/agents/new?mode=manual');")
        poll(lambda: s.execute(MARKED_JS) is None, 30, message="the new document")
        s.wait_css('[data-testid="agent-new-page"]', 30)
        self.assertEqual(s.execute("return location.pathname + location.search;"), "/agents/new?mode=manual")
        s.wait_css(PANEL, 30)
        s.wait_text("Fine della risposta.")
        self.card_stays_closed()
        shot(s, "03-reload-deep-route")
        s.execute("location.reload();")
        poll(lambda: s.execute("return document.readyState === 'complete' && !!document.querySelector("
                               "'[data-testid=agent-new-page]');"), 30, message="the reloaded page")
        self.card_stays_closed()

        # The not-found page leads back into the shell, in the same document.
        s.navigate("/404")
        s.wait_css('[data-testid="not-found"]', 30)
        s.execute(MARK_JS, "doc-2")
        shot(s, "04-not-found")
        s.click('[data-testid="not-found-back"]')
        s.wait_css('[data-testid="dashboard-page"]', 30)
        self.same_document("doc-2")
        self.assertNotEqual(s.execute("return document.title;"), "404: This page could not be found.")

        # A path that names no page ends on the dashboard.
        s.navigate("/nessuna/pagina/qui")
        poll(lambda: s.execute("return location.pathname;") == "/dashboard", 30, message="the dashboard")
        s.wait_css('[data-testid="dashboard-page"]', 30)

    def test_doc_confirmation_answered_on_another_route(self):
        listed = Path(self.app.home, "cartella")
        listed.mkdir()
        Path(listed, "nota.txt").write_text("ciao")
        self.chat.control("queue", replies=[
            {"stream": [{"text": "Guardo."}, {"tool_calls": [tool_call(0, "call_list", "fs.list_dir", {"path": str(listed)})]}]},
            {"stream": [{"text": "Nella cartella c'è nota.txt."}]},
        ])
        s = self.app
        self.open_chat("Doc Confirm")
        # No runtime service: the card closes with an error toast over the panel's header,
        # which lets clicks through to the controls below it.
        s.click_button("Local Runtime")
        s.wait_css(".toaster .toast", 10)
        shot(s, "05-toast-over-header")
        self.assertIs(s.execute(TOAST_HIT_JS), False, "the toast takes the clicks of what it covers")
        poll(lambda: not s.find_all(CARD), 10, message="the card to close")
        s.execute(MARK_JS, "doc-1")
        self.send("Elenca la cartella")
        card = s.wait_css('[data-testid="tool-confirmation"]', 30)
        self.assertIn("fs.list_dir", card.text())
        self.go_sidebar("/settings", '[data-testid="settings-page"]')
        self.go_sidebar("/tools", '[data-testid="tools-page"]')
        card = s.wait_css('[data-testid="tool-confirmation"]', 10)
        self.assertIn("fs.list_dir", card.text())
        shot(s, "06-confirmation-on-tools")
        s.click_button("Confirm", within='[data-testid="tool-confirmation"]')
        self.answered(60)
        s.wait_text("Nella cartella c'è nota.txt.")
        self.same_document("doc-1")
        follow_up = self.chat.requests()[-1]["body"]
        tool_messages = [m for m in follow_up["messages"] if m["role"] == "tool"]
        self.assertEqual([m["tool_call_id"] for m in tool_messages], ["call_list"])
        self.assertIn("nota.txt", tool_messages[0]["content"])


if __name__ == "__main__":
    # Only these walks: the chat and page walks this class builds on run on their own.
    sys.exit(walks.main(test_prefix="test_doc"))
