"""End-to-end test of the assistant in the real window: a streamed answer arrives as events, a
dangerous tool raises "tool_confirmation", confirming runs it and rejecting gives "User rejected".
The loopback chat service (tests/peers/chat_completions.py) stands in for the provider; the page's
side is driven through the bridge from WebDriver scripts."""

import json
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent / "harness"))

from dravik_driver import AppSession, poll, settle_on_quiet_page  # noqa: E402
from loopback_peer import ChatPeer  # noqa: E402

SNAPSHOT = {"currentRoute": "/chat", "cluster": "devnet", "signerStatus": "locked", "agentCount": 0,
            "activeAgentIds": [], "sidecarIds": [], "pendingPayments": 0, "pendingReceipts": 0,
            "runtimeStatus": "idle", "openFiles": [], "buildErrors": [], "recentEvents": []}


def tool_stream(call_id, name, arguments):
    return {"stream": [{"tool_calls": [{"id": call_id, "type": "function",
                                        "function": {"name": name, "arguments": json.dumps(arguments)}}]}]}


class AssistantInTheWindow(unittest.TestCase):
    def setUp(self):
        self.service = ChatPeer()
        self.addCleanup(self.service.stop)
        self.app = AppSession(env={"LLM_BASE_URL": self.service.url + "/v1", "OPENAI_API_KEY": "",
                                   "LLM_MODEL": "loopback"})
        self.addCleanup(self.app.close)
        settle_on_quiet_page(self.app)
        self.app.execute_async("""
            const done = arguments[0];
            window.__chat = {stream: [], confirm: [], replies: []};
            Promise.all([
              window.__DRAVIK__.listen("chat_stream_event", (e) => window.__chat.stream.push(e.payload)),
              window.__DRAVIK__.listen("tool_confirmation", (e) => window.__chat.confirm.push(e.payload)),
            ]).then(() => done(true), (e) => done(String(e)));
        """)

    def send(self, session, content):
        """Starts a streamed exchange from the page without waiting for its reply."""
        self.app.execute("""
            const [input] = arguments;
            window.__DRAVIK__.invoke("chat_send_message_streaming", {input}).then(
              (value) => window.__chat.replies.push({session: input.sessionId, value}),
              (error) => window.__chat.replies.push({session: input.sessionId, error: String(error)}));
        """, {"sessionId": session, "content": content, "contextSnapshot": SNAPSHOT})

    def events_of(self, session):
        return self.app.execute("return window.__chat.stream.filter((e) => e.sessionId === arguments[0]);", session)

    def wait_for_reply(self, session):
        return self.app.wait_for(f"window.__chat.replies.find((r) => r.session === {json.dumps(session)})")

    def confirmation(self, call_id):
        return self.app.wait_for(f"window.__chat.confirm.find((c) => c.toolCallId === {json.dumps(call_id)})")

    def test_streamed_answer_and_the_confirmation_walk(self):
        self.service.control("queue", replies=[{"stream": [{"text": "Ciao"}, {"text": ", mondo"}]}])
        self.send("plain", "hello")
        self.assertEqual(self.wait_for_reply("plain"), {"session": "plain", "value": None})
        events = self.events_of("plain")
        self.assertEqual([(e["chunk"], e["done"]) for e in events],
                         [("Ciao", False), (", mondo", False), ("", True), ("", True)])
        self.assertEqual(len({e["messageId"] for e in events}), 1)
        ok, session = self.app.invoke("chat_get_session", {"sessionId": "plain"})
        self.assertTrue(ok, session)
        self.assertEqual(session["messages"][1]["content"], "Ciao, mondo")
        self.assertEqual(session["title"], "hello")

        notes = Path(self.app.home) / "notes.txt"
        notes.write_text("first line\n")
        self.service.control("queue", replies=[tool_stream("yes-1", "fs.read_file", {"path": str(notes)}),
                                                {"stream": [{"text": "read it"}]},
                                                tool_stream("no-1", "fs.read_file", {"path": str(notes)}),
                                                {"stream": [{"text": "not allowed"}]}])
        self.send("confirmed", "read my notes")
        asked = self.confirmation("yes-1")
        opened = str(notes.resolve())
        self.assertEqual(asked, {"toolCallId": "yes-1", "tool": "fs.read_file", "args": {"path": str(notes)},
                                 "dangerous": True, "description": "Read file %s" % opened, "target": opened})
        ok, value = self.app.invoke("chat_send_tool_confirmation", {"toolCallId": "yes-1", "confirmed": True})
        self.assertEqual((ok, value), (True, None))
        self.wait_for_reply("confirmed")
        results = [e["toolResults"][0] for e in self.events_of("confirmed") if "toolResults" in e]
        self.assertEqual(len(results), 1)
        self.assertTrue(results[0]["success"], results[0])
        self.assertEqual(results[0]["data"], {"content": "first line\n", "path": str(notes)})
        self.assertEqual(self.events_of("confirmed")[-2]["chunk"], "read it")

        self.send("rejected", "read them again")
        self.confirmation("no-1")
        ok, value = self.app.invoke("chat_send_tool_confirmation", {"toolCallId": "no-1", "confirmed": False})
        self.assertTrue(ok, value)
        self.wait_for_reply("rejected")
        results = [e["toolResults"][0] for e in self.events_of("rejected") if "toolResults" in e]
        self.assertEqual(results[0]["error"], "User rejected")
        self.assertFalse(results[0]["success"])
        self.assertIsNone(results[0]["data"])
        self.assertEqual(self.events_of("rejected")[-1]["done"], True)
        # The entry left with the answer: a second one finds nothing.
        ok, error = self.app.invoke("chat_send_tool_confirmation", {"toolCallId": "no-1", "confirmed": True})
        self.assertFalse(ok)
        self.assertEqual(error["code"], "E_NOT_FOUND")
        self.assertEqual(error["message"], "Tool confirmation no-1 not found")
        # The provider saw the refusal as the tool's answer.
        follow_up = self.service.requests()[-1]["body"]["messages"]
        self.assertEqual(follow_up[-1], {"content": "User rejected", "role": "tool", "tool_call_id": "no-1"})


if __name__ == "__main__":
    unittest.main()
