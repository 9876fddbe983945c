"""The chat store through the real window: what a chat command answered is on disk (the process
killed with SIGKILL as soon as the answers arrive loses none of it), and after a normal quit each
session's file holds its whole conversation, with no journal left beside it."""

import json
import os
import signal
import sys
import tempfile
import unittest
import uuid
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent / "harness"))

from dravik_driver import AppSession, _alive, poll, settle_on_quiet_page  # noqa: E402
from loopback_peer import ChatPeer  # noqa: E402

SNAPSHOT = {"currentRoute": "/chat", "cluster": "devnet", "signerStatus": "locked", "agentCount": 0,
            "activeAgentIds": [], "sidecarIds": [], "pendingPayments": 0, "pendingReceipts": 0,
            "runtimeStatus": "idle", "openFiles": [], "buildErrors": [], "recentEvents": []}
BURST = 120


class ChatStoreInTheWindow(unittest.TestCase):
    def setUp(self):
        self.service = ChatPeer()
        self.addCleanup(self.service.stop)
        folder = tempfile.TemporaryDirectory(prefix="dravik-chat-store-")
        self.addCleanup(folder.cleanup)
        self.home = Path(folder.name)
        # With no account at all the chats are the master keystore's.
        self.sessions = self.home / ".config" / "quorvel-dravik" / "chat_sessions" / "master"
        self.app = AppSession(home=self.home, env={"LLM_BASE_URL": self.service.url + "/v1",
                                                   "OPENAI_API_KEY": "", "LLM_MODEL": "loopback"})
        self.addCleanup(self.app.close)
        settle_on_quiet_page(self.app)

    def stored(self):
        """Session id -> title, as the files hold them (journals applied as a start would)."""
        titles = {}
        for file in self.sessions.glob("*.json"):
            session = json.loads(file.read_text())
            titles[session["id"]] = session["title"]
            journal = file.with_suffix(".jnl")
            if journal.exists():
                for line in journal.read_text().splitlines():
                    entry = json.loads(line)
                    if entry.get("title") is not None:
                        titles[session["id"]] = entry["title"]
        return titles

    def kill_and_restart(self):
        pid = self.app.app_pid
        os.kill(pid, signal.SIGKILL)
        poll(lambda: not _alive(pid), 30, message="the killed application's end")
        self.app.restart()
        settle_on_quiet_page(self.app)

    def burst(self, calls):
        """Sends every call at once from the page; returns (index, reply) of each answered, in the
        order the answers arrived, once half of them have; the process is killed right then."""
        self.app.execute("""
            const calls = arguments[0];
            window.__answered = [];
            calls.forEach(([command, args], i) => window.__DRAVIK__.invoke(command, args).then(
              (value) => window.__answered.push([i, value === undefined ? null : value])));
        """, calls)
        answered = self.app.wait_for(f"window.__answered.length >= {len(calls) // 2} && window.__answered")
        self.kill_and_restart()
        return answered

    def test_nothing_answered_is_lost_to_a_kill(self):
        answered = self.burst([["chat_create_session", {}]] * BURST)
        created = [value["id"] for _, value in answered]
        self.assertTrue(set(created) <= set(self.stored()))
        titles = {session: "t-" + uuid.uuid4().hex[:8] for session in created}
        answered = self.burst([["chat_rename_session", {"sessionId": s, "title": t}] for s, t in titles.items()])
        stored = self.stored()
        for index, _ in answered:
            session = created[index]
            self.assertEqual(stored[session], titles[session], session)
        answered = self.burst([["chat_delete_session", {"sessionId": s}] for s in created])
        stored = self.stored()
        for index, _ in answered:
            self.assertNotIn(created[index], stored)

    def test_after_a_quit_the_session_file_is_the_conversation(self):
        ok, session = self.app.invoke("chat_create_session")
        self.assertTrue(ok, session)
        for i in range(3):
            ok, reply = self.app.invoke("chat_send_message", {"input": {
                "sessionId": session["id"], "content": f"question {i}", "contextSnapshot": SNAPSHOT}})
            self.assertTrue(ok, reply)
        pid = self.app.app_pid
        self.app.execute("setTimeout(() => window.__DRAVIK__.invoke('plugin:window|close', {label: 'main'}), 50);"
                         " return true;")
        poll(lambda: not _alive(pid), 60, message="the end of the process")
        stored = json.loads((self.sessions / f"{session['id']}.json").read_text())
        self.assertEqual([m["content"] for m in stored["messages"][::2]], ["question 0", "question 1", "question 2"])
        self.assertEqual(len(stored["messages"]), 6)
        journal = self.sessions / f"{session['id']}.jnl"
        self.assertFalse(journal.exists() and journal.stat().st_size > 0)


if __name__ == "__main__":
    unittest.main()
