"""Closing the window ends the process at once and cleanly (status 0, nothing crashed on the
way), whatever the commands in flight are waiting on: an airdrop whose confirmation never comes,
balance reads on an endpoint that never answers, chat answers under way (one waiting for the
user's confirmation, one still streaming, one whose reply has not begun, a plain one)."""

import json
import os
import re
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent / "harness"))

from dravik_driver import (AppSession, WebDriverError, _alive, app_binary, descendants, poll,  # noqa: E402
                           settle_on_quiet_page)
from loopback_peer import ChatPeer  # noqa: E402
from solana_peer import SolanaRpcPeer  # noqa: E402

# The longest a quit may take, from the close request to the end of the process.
QUIT_LIMIT = 2.0
HANGING_READS = 32
# What a process that did not end cleanly leaves in its log.
CRASH_MARKS = re.compile(r"terminate called|Aborted|Segmentation fault|core dumped|AddressSanitizer|"
                         r"ThreadSanitizer|runtime error:|double free|FATAL")
# The driver starts the application and keeps its exit status to itself: this wrapper, started
# in its place, writes the status to a file.
WRAPPER = """#!/bin/sh
"$DRAVIK_QUIT_BINARY" "$@"
echo $? > "$DRAVIK_QUIT_STATUS.part" && mv "$DRAVIK_QUIT_STATUS.part" "$DRAVIK_QUIT_STATUS"
"""
SNAPSHOT = {"currentRoute": "/chat", "cluster": "devnet", "signerStatus": "locked", "agentCount": 0,
            "activeAgentIds": [], "sidecarIds": [], "pendingPayments": 0, "pendingReceipts": 0,
            "runtimeStatus": "idle", "openFiles": [], "buildErrors": [], "recentEvents": []}


def use_endpoint(app, url):
    """Points the devnet profile at url and makes a new devnet wallet the default one."""
    ok, config = app.invoke("get_config")
    assert ok, config
    ok, answer = app.invoke("update_config", {"req": {"rpcUrl": url, "programId": config["programId"],
                                                       "cluster": "devnet"}})
    assert ok, answer
    ok, wallet = app.invoke("create_wallet", {"request": {"name": "Quit", "cluster": "devnet"}})
    assert ok, wallet
    wallet_id = wallet["data"]["id"] if "data" in wallet else wallet["id"]
    ok, answer = app.invoke("switch_wallet", {"request": {"walletId": wallet_id}})
    assert ok, answer
    return wallet_id


def start_unanswered(app, command, args, count=1):
    """Sends the calls without waiting for their answers."""
    app.execute("for (let i = 0; i < arguments[2]; i++) window.__DRAVIK__.invoke(arguments[0], arguments[1]);"
                " return true;", command, args, count)


def close_and_time(app, pid):
    """Closes the window the way a user does; seconds until the process has ended."""
    started = time.monotonic()
    # Closed just after the script has returned; on a slow machine the window may still go before
    # the driver has the script's answer, which then fails to arrive.
    try:
        app.execute("setTimeout(() => window.__DRAVIK__.invoke('plugin:window|close', {label: 'main'}), 50);"
                    " return true;")
    except WebDriverError:
        pass
    poll(lambda: not _alive(pid), 60, interval=0.01, message="the end of the process")
    return time.monotonic() - started


def airdrop_never_confirmed(app, rpc, _chat, _reads):
    rpc.control("status_mode", mode="never")
    wallet_id = use_endpoint(app, rpc.url)
    start_unanswered(app, "devnet_auto_airdrop", {"walletId": wallet_id, "minBalanceSol": 1})
    poll(lambda: any(c["method"] == "getSignatureStatuses" for c in rpc.calls()), 30,
         message="the airdrop's confirmation polls")


def balances_hanging(app, rpc, _chat, reads):
    use_endpoint(app, rpc.url)
    rpc.control("delay", method="getBalance", seconds=3600)
    start_unanswered(app, "wallet_balance", {"request": {"pubkey": ""}}, HANGING_READS)
    poll(lambda: sum(c["method"] == "getBalance" for c in rpc.calls()) >= reads, 30,
         message=f"{reads} balance reads at the endpoint")


def chat_exchanges_in_flight(app, _rpc, chat, _reads):
    app.execute_async("""
        const done = arguments[0];
        window.__quit = {stream: [], confirm: []};
        Promise.all([
          window.__DRAVIK__.listen("chat_stream_event", (e) => window.__quit.stream.push(e.payload.sessionId)),
          window.__DRAVIK__.listen("tool_confirmation", (e) => window.__quit.confirm.push(e.payload.toolCallId)),
        ]).then(() => done(true), (e) => done(String(e)));
    """)
    asked = {"tool_calls": [{"id": "quit-ask", "type": "function",
                             "function": {"name": "fs.read_file", "arguments": json.dumps({"path": "/etc/hostname"})}}]}
    held_reply = {"json": {"choices": [{"index": 0, "message": {"role": "assistant", "content": "never"}}]},
                  "hold_until": "never"}
    exchanges = [
        ("asking", "chat_send_message_streaming", {"stream": [asked]}, "window.__quit.confirm.length === 1"),
        ("streaming", "chat_send_message_streaming", {"stream": [{"text": "slow "}] * 600, "delay_ms": 100},
         "window.__quit.stream.includes('streaming')"),
        ("held", "chat_send_message_streaming", {"stream": [{"text": "never"}], "hold_until": "never"}, None),
        ("plain", "chat_send_message", held_reply, None),
    ]
    for number, (session, command, reply, arrived) in enumerate(exchanges, 1):
        chat.control("queue", replies=[reply])
        start_unanswered(app, command, {"input": {"sessionId": session, "content": "go", "contextSnapshot": SNAPSHOT}})
        poll(lambda: len(chat.requests()) >= number, 30, message=f"the request of {session}")
        if arrived:
            app.wait_for(arrived)


SCENARIOS = {"airdrop never confirmed": airdrop_never_confirmed, "balance reads hanging": balances_hanging,
             "chat exchanges in flight": chat_exchanges_in_flight}


def quit_in_flight(scenario, binary=None, reads=HANGING_READS):
    """Runs one scenario in a fresh application and closes its window: the seconds from the close
    to the end of the process, its exit status and its log.
    reads: how many of the balance reads must have reached the endpoint before the window closes."""
    real = str(Path(binary or app_binary()).resolve())
    with tempfile.TemporaryDirectory(prefix="dravik-quit-") as folder:
        wrapper = Path(folder) / "run-app"
        wrapper.write_text(WRAPPER)
        wrapper.chmod(0o755)
        status_file = Path(folder) / "status"
        env = {"DRAVIK_QUIT_BINARY": real, "DRAVIK_QUIT_STATUS": str(status_file)}
        with SolanaRpcPeer() as rpc, ChatPeer() as chat:
            env["LLM_BASE_URL"] = chat.url + "/v1"
            with AppSession(binary=str(wrapper), env=env) as app:
                pid = poll(lambda: next((p for p in descendants(app.driver.pid)
                                         if os.path.realpath(f"/proc/{p}/exe") == real), None),
                           30, message="the application's process")
                settle_on_quiet_page(app)
                SCENARIOS[scenario](app, rpc, chat, reads)
                seconds = close_and_time(app, pid)
                poll(status_file.exists, 30, message="the application's exit status")
                log = app.log_path.read_text(errors="replace")
                return {"seconds": seconds, "status": int(status_file.read_text()), "log": log}


def measure(scenario, binary=None, reads=HANGING_READS):
    """Seconds from closing the window to the end of the process (quit_in_flight)."""
    return quit_in_flight(scenario, binary, reads)["seconds"]


class Quitting(unittest.TestCase):
    def test_quits_at_once_and_cleanly_whatever_waits(self):
        for scenario in SCENARIOS:
            with self.subTest(scenario):
                outcome = quit_in_flight(scenario)
                self.assertLess(outcome["seconds"], QUIT_LIMIT)
                self.assertEqual(outcome["status"], 0, outcome["log"][-4000:])
                self.assertIsNone(CRASH_MARKS.search(outcome["log"]), outcome["log"][-4000:])


if __name__ == "__main__":
    unittest.main()
