"""Closing the window ends the process at once, whatever the commands in flight are waiting on:
an airdrop whose confirmation never comes, balance reads on an endpoint that never answers."""

import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent / "harness"))

from dravik_driver import AppSession, WebDriverError, _alive, poll, settle_on_quiet_page  # noqa: E402
from solana_peer import SolanaRpcPeer  # noqa: E402

# The longest a quit may take, from the close request to the end of the process.
QUIT_LIMIT = 2.0
HANGING_READS = 32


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


def close_and_time(app):
    """Closes the window the way a user does; seconds until the process has ended."""
    pid = app.app_pid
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


def airdrop_never_confirmed(app, rpc, _reads):
    rpc.control("status_mode", mode="never")
    wallet_id = use_endpoint(app, rpc.url)
    start_unanswered(app, "devnet_auto_airdrop", {"walletId": wallet_id, "minBalanceSol": 1})
    poll(lambda: any(c["method"] == "getSignatureStatuses" for c in rpc.calls()), 30,
         message="the airdrop's confirmation polls")


def balances_hanging(app, rpc, reads):
    use_endpoint(app, rpc.url)
    rpc.control("delay", method="getBalance", seconds=3600)
    start_unanswered(app, "wallet_balance", {"request": {"pubkey": ""}}, HANGING_READS)
    poll(lambda: sum(c["method"] == "getBalance" for c in rpc.calls()) >= reads, 30,
         message=f"{reads} balance reads at the endpoint")


SCENARIOS = {"airdrop never confirmed": airdrop_never_confirmed, "balance reads hanging": balances_hanging}


def measure(scenario, binary=None, reads=HANGING_READS):
    """Runs one scenario in a fresh application; seconds from closing the window to its end.
    reads: how many of the balance reads must have reached the endpoint before the window closes."""
    with SolanaRpcPeer() as rpc, AppSession(binary=binary) as app:
        settle_on_quiet_page(app)
        SCENARIOS[scenario](app, rpc, reads)
        return close_and_time(app)


class Quitting(unittest.TestCase):
    def test_quits_at_once_whatever_waits(self):
        for scenario in SCENARIOS:
            with self.subTest(scenario):
                self.assertLess(measure(scenario), QUIT_LIMIT)


if __name__ == "__main__":
    unittest.main()
