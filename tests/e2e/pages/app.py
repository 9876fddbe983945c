"""Starts what the page walks need: a display, the loopback Solana JSON-RPC peer, WebKitWebDriver
and the real application in a fresh HOME, and stops every process it started."""

import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import urllib.request

from webdriver import Session

HERE = os.path.dirname(os.path.abspath(__file__))
PEERS = os.path.normpath(os.path.join(HERE, "..", "..", "peers"))
APP_URL = "dravik://localhost/"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    raise RuntimeError("timed out waiting for %s" % what)


class Display:
    """The current display, or an Xvfb of our own when there is none."""

    def __init__(self):
        self.proc = None
        self.name = os.environ.get("DISPLAY")
        if self.name:
            return
        for number in range(90, 140):
            if not os.path.exists("/tmp/.X11-unix/X%d" % number) and not os.path.exists("/tmp/.X%d-lock" % number):
                break
        self.proc = subprocess.Popen(["Xvfb", ":%d" % number, "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: os.path.exists("/tmp/.X11-unix/X%d" % number) or self.proc.poll() is not None, 20, "Xvfb")
        if self.proc.poll() is not None:
            raise RuntimeError("Xvfb did not start")
        self.name = ":%d" % number

    def stop(self):
        if self.proc:
            self.proc.terminate()
            self.proc.wait(10)


class RpcPeer:
    def __init__(self, workdir):
        port_file = os.path.join(workdir, "rpc.port")
        self.proc = subprocess.Popen(["/usr/bin/python3", os.path.join(PEERS, "solana_rpc.py"), "--port-file", port_file],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: os.path.exists(port_file) or self.proc.poll() is not None, 20, "the RPC peer")
        with open(port_file) as f:
            self.port = int(f.read())
        self.url = "http://127.0.0.1:%d" % self.port

    def control(self, op, **fields):
        body = json.dumps(dict(op=op, **fields)).encode()
        request = urllib.request.Request(self.url + "/control", data=body, method="POST",
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=10) as response:
            return json.loads(response.read())

    def calls(self):
        with urllib.request.urlopen(self.url + "/control/calls", timeout=10) as response:
            return json.loads(response.read())

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


class App:
    """The application under WebKitWebDriver with its own HOME; restart() keeps the HOME."""

    def __init__(self, binary, display):
        self.binary = binary
        self.home = tempfile.mkdtemp(prefix="dravik-e2e-home-")
        # Only this walk's HOME and display: no configuration folders, cluster or provider
        # settings of the machine are picked up by chance.
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("XDG_", "SOLANA_", "BRQ_", "WEBKIT_", "OPENAI_", "ANTHROPIC_", "XAI_", "LLM_", "OLLAMA_"))}
        env.update(HOME=self.home, DISPLAY=display.name, NO_AT_BRIDGE="1", GIO_USE_VFS="local")
        env.pop("WAYLAND_DISPLAY", None)
        env.setdefault("DBUS_SESSION_BUS_ADDRESS", "unix:path=%s/no-session-bus" % self.home)
        self.port = free_port()
        self.driver = subprocess.Popen(["WebKitWebDriver", "--port=%d" % self.port], env=env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.driver_url = "http://127.0.0.1:%d" % self.port
        wait_until(self._driver_ready, 20, "WebKitWebDriver")
        self.session = None
        self.start()

    def _driver_ready(self):
        if self.driver.poll() is not None:
            raise RuntimeError("WebKitWebDriver exited")
        try:
            with urllib.request.urlopen(self.driver_url + "/status", timeout=2) as r:
                return json.loads(r.read()).get("value", {}).get("ready", True)
        except OSError:
            return False

    def start(self):
        # The application lets WebDriver in only when started with --automation.
        caps = {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": self.binary, "args": ["--automation"]}}}
        self.session = Session(self.driver_url, caps)
        self.session.cmd("POST", "/timeouts", {"script": 60000})
        return self.session

    def restart(self):
        self.session.quit()
        return self.start()

    def stop(self):
        if self.session:
            self.session.quit()
        self.driver.terminate()
        try:
            self.driver.wait(10)
        except subprocess.TimeoutExpired:
            self.driver.kill()
        shutil.rmtree(self.home, ignore_errors=True)
