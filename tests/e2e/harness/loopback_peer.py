"""A loopback peer of tests/peers as a child process of a test: the start on a free port, the
control requests and the stop that the Solana JSON-RPC and the chat-completion peers share.

    from loopback_peer import ChatPeer
    with ChatPeer() as chat:
        chat.control("queue", replies=[...])
        app = AppSession(env={"LLM_BASE_URL": chat.url + "/v1"})
        ...
        chat.requests()      # every request it received, in order
"""

import json
import shutil
import subprocess
import tempfile
import urllib.request
from pathlib import Path

from dravik_driver import DEFAULT_TIMEOUT, poll, stop_pids

PEERS = Path(__file__).resolve().parents[2] / "peers"


class LoopbackPeer:
    """Binds a free port on 127.0.0.1; stop() (or with) ends it and removes its folder."""

    script = None  # the peer's program in tests/peers
    name = "the peer"

    def __init__(self, timeout=DEFAULT_TIMEOUT):
        self._folder = Path(tempfile.mkdtemp(prefix="dravik-peer-"))
        port_file = self._folder / "port"
        self.process = subprocess.Popen(["/usr/bin/python3", str(PEERS / self.script), "--port-file", str(port_file)],
                                        stdout=subprocess.DEVNULL)
        try:
            # The port file appears (atomically) once the server accepts connections.
            poll(lambda: port_file.exists() or self.process.poll() is not None, timeout, message=self.name)
            if not port_file.exists():
                raise RuntimeError(f"{self.name} exited with {self.process.returncode}")
            self.port = int(port_file.read_text())
        except BaseException:
            self.stop()
            raise
        self.url = f"http://127.0.0.1:{self.port}"

    def control(self, op, **fields):
        """One control operation (see the peer's program)."""
        request = urllib.request.Request(self.url + "/control", data=json.dumps(dict(op=op, **fields)).encode(),
                                         method="POST", headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=10) as response:
            return json.loads(response.read())

    def _get(self, what):
        with urllib.request.urlopen(f"{self.url}/control/{what}", timeout=10) as response:
            return json.loads(response.read())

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


class ChatPeer(LoopbackPeer):
    """The loopback chat-completion service (tests/peers/chat_completions.py)."""

    script = "chat_completions.py"
    name = "the chat peer"

    def requests(self):
        return self._get("requests")
