"""End-to-end test of the assistant in the real window: a streamed answer arrives as events, a
dangerous tool raises "tool_confirmation", confirming runs it and rejecting gives "User rejected";
chats belong to the account that is open, and an exchange ends with its account: an answer that
arrives after a switch or a logout is stored nowhere, and a lock withdraws a waiting card. The loopback chat service
(tests/peers/chat_completions.py) stands in for the provider; the page's side is driven through
the bridge from WebDriver scripts."""

import json
import random
import string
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


class ChatInTheWindow(unittest.TestCase):
    """The application with the loopback chat service, and the page's listeners of both events."""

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

    def send(self, session, content, command="chat_send_message_streaming"):
        """Starts an exchange (streamed unless told) from the page without waiting for its reply."""
        self.app.execute("""
            const [command, input] = arguments;
            window.__DRAVIK__.invoke(command, {input}).then(
              (value) => window.__chat.replies.push({session: input.sessionId, value}),
              (error) => window.__chat.replies.push({session: input.sessionId, error}));
        """, command, {"sessionId": session, "content": content, "contextSnapshot": SNAPSHOT})

    def send_plain(self, session, content):
        self.send(session, content, "chat_send_message")

    def events_of(self, session):
        return self.app.execute("return window.__chat.stream.filter((e) => e.sessionId === arguments[0]);", session)

    def wait_for_reply(self, session):
        return self.app.wait_for(f"window.__chat.replies.find((r) => r.session === {json.dumps(session)})")

    def confirmation(self, call_id):
        return self.app.wait_for(f"window.__chat.confirm.find((c) => c.toolCallId === {json.dumps(call_id)})")



class AssistantInTheWindow(ChatInTheWindow):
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
        self.assertEqual(asked, {"messageId": asked["messageId"], "toolCallId": "yes-1", "tool": "fs.read_file",
                                 "args": {"path": str(notes)}, "dangerous": True,
                                 "description": "Read file %s" % opened, "target": opened})
        self.assertEqual(asked["messageId"], self.events_of("confirmed")[0]["messageId"])
        ok, value = self.app.invoke("chat_send_tool_confirmation",
                                    {"messageId": asked["messageId"], "toolCallId": "yes-1", "confirmed": True})
        self.assertEqual((ok, value), (True, None))
        self.wait_for_reply("confirmed")
        results = [e["toolResults"][0] for e in self.events_of("confirmed") if "toolResults" in e]
        self.assertEqual(len(results), 1)
        self.assertTrue(results[0]["success"], results[0])
        self.assertEqual(results[0]["data"], {"content": "first line\n", "path": str(notes)})
        self.assertEqual(self.events_of("confirmed")[-2]["chunk"], "read it")

        self.send("rejected", "read them again")
        refused = self.confirmation("no-1")
        ok, value = self.app.invoke("chat_send_tool_confirmation",
                                    {"messageId": refused["messageId"], "toolCallId": "no-1", "confirmed": False})
        self.assertTrue(ok, value)
        self.wait_for_reply("rejected")
        results = [e["toolResults"][0] for e in self.events_of("rejected") if "toolResults" in e]
        self.assertEqual(results[0]["error"], "User rejected")
        self.assertFalse(results[0]["success"])
        self.assertIsNone(results[0]["data"])
        self.assertEqual(self.events_of("rejected")[-1]["done"], True)
        # The entry left with the answer: a second one finds nothing.
        ok, error = self.app.invoke("chat_send_tool_confirmation",
                                    {"messageId": refused["messageId"], "toolCallId": "no-1", "confirmed": True})
        self.assertFalse(ok)
        self.assertEqual(error["code"], "E_NOT_FOUND")
        self.assertEqual(error["message"], "Tool confirmation no-1 not found")
        # The provider saw the refusal as the tool's answer.
        follow_up = self.service.requests()[-1]["body"]["messages"]
        self.assertEqual(follow_up[-1], {"content": "User rejected", "role": "tool", "tool_call_id": "no-1"})


PASSPHRASES = {"Ada": "Ada-Pass-42!", "Bea": "Bea-Pass-42!"}


class ChatsOfTheOpenAccount(ChatInTheWindow):
    def account(self, name):
        ok, made = self.app.invoke("user_create", {"input": {"displayName": name, "passphrase": PASSPHRASES[name]}})
        self.assertTrue(ok, made)
        return made["data"]["id"]

    def log_in(self, user_id, name):
        ok, answer = self.app.invoke("user_switch", {"input": {"userId": user_id, "passphrase": PASSPHRASES[name]}})
        self.assertTrue(ok, answer)

    def log_out(self):
        ok, answer = self.app.invoke("user_logout")
        self.assertTrue(ok, answer)

    def session_files(self):
        root = Path(self.app.home) / ".config" / "quorvel-dravik" / "chat_sessions"
        return {str(p.relative_to(root)): p.read_bytes() for p in root.rglob("*") if p.is_file()}

    def messages(self, session):
        ok, value = self.app.invoke("chat_get_session", {"sessionId": session})
        self.assertTrue(ok, value)
        return [m["content"] for m in value["messages"]]

    def test_with_no_account_open_no_chats_are_reachable(self):
        ada = self.account("Ada")
        self.service.control("queue", replies=[{"stream": [{"text": "noted"}]}])
        self.send("ada-chat", "secret of ada")
        self.assertEqual(self.wait_for_reply("ada-chat")["value"], None)
        self.log_out()

        files, requests = self.session_files(), len(self.service.requests())
        self.assertIn(f"{ada}/ada-chat.json", files)
        self.assertEqual(self.app.invoke("chat_list_sessions"), (True, []))
        for command, args in [("chat_get_session", {"sessionId": "ada-chat"}),
                              ("chat_rename_session", {"sessionId": "ada-chat", "title": "mine now"}),
                              ("chat_delete_session", {"sessionId": "ada-chat"})]:
            ok, error = self.app.invoke(command, args)
            self.assertFalse(ok, command)
            self.assertEqual(error["code"], "E_NOT_FOUND", command)
        ok, error = self.app.invoke("chat_create_session")
        self.assertFalse(ok)
        self.assertEqual(error["message"], "No account is open: sign in to use the chats")
        self.app.execute("window.__chat.replies = [];")
        self.send("ada-chat", "who is there?")
        self.send_plain("plain-chat", "anyone?")
        for session in ("ada-chat", "plain-chat"):
            refused = self.wait_for_reply(session)
            self.assertEqual(refused["error"]["message"], "No account is open: sign in to use the chats")
        self.assertEqual(len(self.service.requests()), requests)
        self.assertEqual(self.session_files(), files)

        # A new account starts with none, and Ada finds hers as she left it.
        self.account("Bea")
        self.assertEqual(self.app.invoke("chat_list_sessions"), (True, []))
        self.log_in(ada, "Ada")
        self.assertEqual(self.messages("ada-chat"), ["secret of ada", "noted"])

    def test_a_late_answer_after_its_account_closed_is_stored_nowhere(self):
        ada, bea = self.account("Ada"), self.account("Bea")
        # A streamed answer held while Bea logs in, a plain one held while Ada logs out: the
        # account's lock ends its exchange, so neither is stored, in Ada's chats or Bea's.
        for session, send, reply, meanwhile in [
                ("across-switch", self.send, {"stream": [{"text": "late "}, {"text": "answer"}]},
                 lambda: self.log_in(bea, "Bea")),
                ("across-logout", self.send_plain,
                 {"json": {"choices": [{"index": 0, "message": {"role": "assistant", "content": "late answer"}}]}},
                 self.log_out)]:
            with self.subTest(session):
                self.log_in(ada, "Ada")
                self.service.control("queue", replies=[dict(reply, hold_until=session)])
                requests = len(self.service.requests())
                send(session, "ask")
                poll(lambda: len(self.service.requests()) > requests, 30, message="the held request")
                meanwhile()
                self.service.control("open", gate=session)
                reply = self.wait_for_reply(session)
                if send == self.send:
                    self.assertNotIn("error", reply)
                else:
                    self.assertEqual(reply["error"]["message"], "No account is open: sign in to use the chats")
                ok, listed = self.app.invoke("chat_list_sessions")
                self.assertTrue(ok, listed)
                self.assertNotIn(session, [item["id"] for item in listed])
                self.log_in(ada, "Ada")
                self.assertEqual(self.messages(session), ["ask"])
        for path in self.session_files():
            if "across-" in path:
                self.assertTrue(path.startswith(f"{ada}/"), path)

    def test_the_lock_withdraws_a_waiting_card_and_its_confirm(self):
        ada = self.account("Ada")
        secret = "SECRET-" + "".join(random.choice(string.ascii_letters) for _ in range(24))
        env = Path(self.app.home) / "proj" / ".env"
        env.parent.mkdir()
        env.write_text(f"API_TOKEN={secret}\n")
        self.log_in(ada, "Ada")
        self.service.control("queue", replies=[tool_stream("call_0", "fs.read_file", {"path": str(env)})])
        requests = len(self.service.requests())
        self.send("locked", "read my env")
        card = self.confirmation("call_0")
        ok, value = self.app.invoke("signer_lock")
        self.assertTrue(ok, value)
        # The exchange ends with no answer from the user: the page hears the call will not run.
        self.assertEqual(self.wait_for_reply("locked"), {"session": "locked", "value": None})
        results = [e["toolResults"][0] for e in self.events_of("locked") if "toolResults" in e]
        self.assertEqual([(r["id"], r["success"], r["error"]) for r in results],
                         [("call_0", False, "The account was locked: the exchange ended")])
        ok, error = self.app.invoke("chat_send_tool_confirmation",
                                    {"messageId": card["messageId"], "toolCallId": "call_0", "confirmed": True})
        self.assertFalse(ok)
        self.assertEqual(error["code"], "E_NOT_FOUND")
        self.assertEqual(len(self.service.requests()), requests + 1)
        self.assertNotIn(secret, json.dumps(self.service.requests()))
        self.log_in(ada, "Ada")
        self.assertEqual(self.messages("locked"), ["read my env"])


if __name__ == "__main__":
    unittest.main()
