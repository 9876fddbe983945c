"""The loopback Solana JSON-RPC peer (tests/peers/solana_rpc.py) as a child process of a test.

    from solana_peer import SolanaRpcPeer
    with SolanaRpcPeer() as rpc:
        rpc.control("set_balance", pubkey=address, lamports=1_000_000_000)
        app = AppSession(env={"SOLANA_RPC_URL": rpc.url})
        ...
        rpc.calls()          # every JSON-RPC request it received, in order
"""

import json
import shutil
import subprocess
import tempfile
import urllib.request
from pathlib import Path

from dravik_driver import DEFAULT_TIMEOUT, poll, stop_pids

PEER = Path(__file__).resolve().parents[2] / "peers" / "solana_rpc.py"


class SolanaRpcPeer:
    """Binds a free port on 127.0.0.1; stop() (or with) ends it and removes its folder."""

    def __init__(self, timeout=DEFAULT_TIMEOUT):
        self._folder = Path(tempfile.mkdtemp(prefix="dravik-rpc-"))
        port_file = self._folder / "port"
        self.process = subprocess.Popen(["/usr/bin/python3", str(PEER), "--port-file", str(port_file)],
                                        stdout=subprocess.DEVNULL)
        try:
            # The port file appears (atomically) once the server accepts connections.
            poll(lambda: port_file.exists() or self.process.poll() is not None, timeout, message="the RPC peer")
            if not port_file.exists():
                raise RuntimeError(f"the RPC peer exited with {self.process.returncode}")
            self.port = int(port_file.read_text())
        except BaseException:
            self.stop()
            raise
        self.url = f"http://127.0.0.1:{self.port}"

    def control(self, op, **fields):
        """One control operation (see tests/peers/solana_rpc.py): set_balance, fail, delay, ..."""
        request = urllib.request.Request(self.url + "/control", data=json.dumps(dict(op=op, **fields)).encode(),
                                         method="POST", headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=10) as response:
            return json.loads(response.read())

    def _get(self, what):
        with urllib.request.urlopen(f"{self.url}/control/{what}", timeout=10) as response:
            return json.loads(response.read())

    def calls(self):
        return self._get("calls")

    def transactions(self):
        return self._get("transactions")

    def accounts(self):
        return self._get("accounts")

    def stop(self):
        if self.process:
            stop_pids([self.process.pid])
            self.process.wait()
            self.process = None
        shutil.rmtree(self._folder, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
