"""Drives the real Quorvel Dravik executable through W3C WebDriver (WebKitWebDriver).

Each AppSession gets its own fresh HOME, a free port for the driver and, when there is no
DISPLAY, its own Xvfb. Everything it starts is stopped when it closes. Standard library only.

    from dravik_driver import AppSession
    with AppSession() as app:
        app.wait_for("document.readyState === 'complete'")
        ok, value = app.invoke("get_config")
        app.wait_css("#usw-name").type("Ada")        # an element once laid out
        app.restart()                       # the same HOME, a new application process
"""

import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request
from pathlib import Path

APP_ORIGIN = "dravik://localhost"
ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"
DEFAULT_TIMEOUT = float(os.environ.get("DRAVIK_E2E_TIMEOUT", "30"))
PRICE_READS_OFF_JS = ("localStorage.setItem('quorvel-price-reads', 'off');"
                      "return localStorage.getItem('quorvel-price-reads') === 'off';")
# A page function: the first element matching a css selector that is laid out (has an area), or null.
LAID_OUT_JS = ("(css) => { for (const e of document.querySelectorAll(css)) {"
               " const r = e.getBoundingClientRect(); if (r.width > 0 && r.height > 0) return e; } return null; }")
# A page expression: the page still shows the first screen it was served with (web/public/first-screen.js).
SERVED_SCREEN_JS = "(document.getElementById('root')?.dataset.firstScreen !== undefined)"

# A one-pixel element that changes (invisibly) on every frame until stopped, 30 s at most: the
# driver's screenshot waits for the view's next painted frame, and a view painting in software
# paints only when something on the page changes.
REPAINT_START_JS = """
let pixel = document.getElementById("e2e-repaint");
if (!pixel) {
  pixel = document.createElement("div");
  pixel.id = "e2e-repaint";
  pixel.setAttribute("aria-hidden", "true");
  pixel.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647";
  document.documentElement.appendChild(pixel);
}
let n = 0;
const end = performance.now() + 30000;
const step = () => {
  if (!pixel.isConnected || performance.now() > end) return pixel.remove();
  pixel.style.backgroundColor = n++ % 2 ? "rgba(0, 0, 0, 0)" : "rgba(0, 0, 1, 0)";
  requestAnimationFrame(step);
};
requestAnimationFrame(step);
"""
REPAINT_STOP_JS = 'document.getElementById("e2e-repaint")?.remove();'


# WebDriver's codes of the keys a walk presses by name (anything else is typed as text).
KEYS = {"Tab": "\ue004", "Enter": "\ue007", "Escape": "\ue00c", "Shift": "\ue008", "Space": " ",
        "Backspace": "\ue003", "End": "\ue010", "Home": "\ue011", "ArrowLeft": "\ue012", "ArrowUp": "\ue013",
        "ArrowRight": "\ue014", "ArrowDown": "\ue015"}
# What has the focus: its test id, id, tag, role, label and text (the first 60 characters).
FOCUSED_JS = """const e = document.activeElement;
if (!e || e === document.body) return null;
return {testid: e.dataset.testid || e.closest("[data-testid]")?.dataset.testid || null, own_testid: e.dataset.testid || null,
        id: e.id || null, tag: e.tagName.toLowerCase(), role: e.getAttribute("role"),
        label: e.getAttribute("aria-label") || e.getAttribute("title"), text: (e.innerText || "").trim().slice(0, 60)};"""


class WebDriverError(Exception):
    def __init__(self, status, error, message):
        super().__init__(f"{status} {error}: {message}")
        self.status = status
        self.error = error
        self.message = message


def app_binary():
    """The executable under test: DRAVIK_APP_BINARY, else the default build folder's."""
    path = os.environ.get("DRAVIK_APP_BINARY")
    if path:
        return path
    return str(Path(__file__).resolve().parents[3] / "build" / "quorvel-dravik")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def poll(condition, timeout=DEFAULT_TIMEOUT, interval=0.05, message="condition"):
    """Calls condition() until it returns a truthy value, which is returned; fails after timeout."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = condition()
            if value:
                return value
        except WebDriverError as error:  # e.g. a page that is still loading
            last_error = error
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out after {timeout}s waiting for {message}" + (f" ({last_error})" if last_error else ""))
        time.sleep(interval)


def settle_on_quiet_page(app):
    """Goes to the not-found page and waits until the window is there with the bridge. The first
    page may send the window on (the pages' index redirects to their dashboard), and that redirect
    can land after our own navigation; the not-found page stays where it is whichever page set is
    embedded."""
    def on_quiet_page():
        if app.execute("return location.pathname;") != "/404":
            app.navigate("/404")
            return False
        return app.execute("return document.readyState === 'complete' && !!window.__DRAVIK__;")

    poll(on_quiet_page, 30, interval=0.2, message="the not-found page with the bridge")


def _alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def _children(pid):
    out = []
    try:
        for tid in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{tid}/children") as f:
                out += [int(c) for c in f.read().split()]
    except OSError:
        pass
    return out


def descendants(pid):
    found, todo = [], [pid]
    while todo:
        for child in _children(todo.pop()):
            found.append(child)
            todo.append(child)
    return found


def wait_gone(pids, timeout):
    """Waits up to timeout for every pid to end; True when none is left."""
    deadline = time.monotonic() + timeout
    while any(_alive(p) for p in pids):
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def stop_pids(pids, grace=10.0):
    """SIGTERM, then SIGKILL what is left after the grace period; waits for every pid to go."""
    pids = [p for p in pids if _alive(p)]
    for pid in pids:
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    wait_gone(pids, grace)
    for pid in pids:
        if _alive(pid):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


class VirtualDisplay:
    """Xvfb on a display number it picks itself; only started when there is no display to use
    (display, else DISPLAY)."""

    def __init__(self, display=None):
        self.process = None
        self.display = display or os.environ.get("DISPLAY")
        if self.display:
            return
        read_fd, write_fd = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
            pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            self.stop()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number

    def stop(self):
        if self.process:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
            self.process = None


class Element:
    """An element found in the current page of a session."""

    def __init__(self, session, element_id):
        self.session = session
        self.id = element_id

    def _call(self, method, path, body=None):
        return self.session._session(method, f"/element/{self.id}{path}", body)

    def click(self, timeout=10.0):
        """Clicks, waiting while something (a toast, an animation) still covers the element."""
        def attempt():
            try:
                self._call("POST", "/click", {})
                return True
            except WebDriverError as error:
                if error.error in ("element click intercepted", "element not interactable"):
                    return False
                raise
        poll(attempt, timeout, message="a click to land")

    def clear(self):
        self._call("POST", "/clear", {})

    def type(self, text, timeout=10.0):
        """Types into the element. The driver first asks the page whether the element is a file
        field; while the page is still rendering that question can fail before any key is sent,
        and the typing is then tried again."""
        def attempt():
            try:
                self._call("POST", "/value", {"text": text})
                return True
            except WebDriverError as error:
                if "file upload information" in (error.message or ""):
                    return False
                raise
        poll(attempt, timeout, message="the typing to land")

    def text(self):
        return self._call("GET", "/text")

    def attr(self, name):
        return self._call("GET", f"/attribute/{name}")

    def prop(self, name):
        return self._call("GET", f"/property/{name}")


def seeded_config(rpc_url):
    """The first-run config.toml with every network profile on the given (loopback) address."""
    ws_url = "ws" + rpc_url[len("http"):] if rpc_url.startswith("http") else rpc_url
    profiles = "".join(
        f'[network.{name}]\nrpc_url = "{rpc_url}"\nprogram_id = "Ehhqvw6E5LJnokkNTXqz2SV44dvaRBg2SZCtV8VY9w9W"\n'
        f'ws_url = "{ws_url}"\n\n' for name in ("devnet", "mainnet", "localnet"))
    return ('agents = []\nsub_agents = []\nsidecars = []\nusers = []\n\n'
            '[general]\napp_name = "Quorvel Dravik"\nversion = "0.1.0"\ndefault_cluster = "devnet"\n'
            'auto_lock_minutes = 30\ntheme = "dark"\n\n' + profiles +
            '[[wallets]]\nid = "default"\nname = "Default Dev Wallet"\n'
            'path = "~/.config/quorvel-dravik/keys/default.json"\ncluster = "devnet"\nsource = "file"\n'
            'is_default = true\n')


class AppSession:
    """One running application in its own HOME, driven over WebDriver.

    home: reuse a HOME folder (to test what survives a restart); it is then not removed.
    env: extra environment variables for the application. Without SOLANA_RPC_URL (or LLM_BASE_URL)
    the session starts a loopback Solana (or chat) peer of its own and points the application at
    it; a HOME without config.toml gets one whose network profiles all name that Solana peer, so
    nothing the application reads by itself leaves the machine.
    display: an X display to use (e.g. one Xvfb shared by several sessions) instead of DISPLAY
    or an Xvfb of its own.
    """

    def __init__(self, binary=None, home=None, env=None, timeout=DEFAULT_TIMEOUT, args=("--automation",),
                 display=None):
        self.binary = binary or app_binary()
        self.timeout = timeout
        self.own_home = home is None
        self.home = Path(home) if home else Path(tempfile.mkdtemp(prefix="dravik-e2e-"))
        self.display = None
        self.driver = None
        self.session_id = None
        self.app_pid = None
        self.launched_at = None
        self.log_path = self.home / "driver.log"
        self._log = None
        self._args = list(args)
        self._peers = []
        try:
            self._start(env or {}, display)
        except BaseException:
            self.close()
            raise

    # ---- life cycle ----

    def _environment(self, extra):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("XDG_", "SOLANA_", "BRQ_", "WEBKIT_", "OPENAI_", "ANTHROPIC_", "XAI_", "LLM_",
                                    "OLLAMA_"))}
        env.update({
            "HOME": str(self.home),
            "DISPLAY": self.display.display,
            "NO_AT_BRIDGE": "1",
            "GTK_A11Y": "none",
            "GIO_USE_VFS": "local",
        })
        env.pop("WAYLAND_DISPLAY", None)
        # Without a session bus nothing may start one on the side (dbus autolaunch).
        env.setdefault("DBUS_SESSION_BUS_ADDRESS", f"unix:path={self.home}/no-session-bus")
        env.update(extra)
        return env

    def _loopback_network(self, extra):
        """The environment with the chain and chat addresses on loopback peers."""
        # Imported here: the peers' module builds on this one.
        from loopback_peer import ChatPeer
        from solana_peer import SolanaRpcPeer
        env = dict(extra)
        if "SOLANA_RPC_URL" not in env:
            self._peers.append(SolanaRpcPeer(timeout=self.timeout))
            env["SOLANA_RPC_URL"] = self._peers[-1].url
        if "LLM_BASE_URL" not in env:
            self._peers.append(ChatPeer(timeout=self.timeout))
            env["LLM_BASE_URL"] = self._peers[-1].url + "/v1"
        config = self.home / ".config" / "quorvel-dravik" / "config.toml"
        if not config.exists():
            config.parent.mkdir(mode=0o700, parents=True, exist_ok=True)
            config.write_text(seeded_config(env["SOLANA_RPC_URL"]))
            config.chmod(0o600)
        return env

    def _start(self, extra_env, display):
        extra_env = self._loopback_network(extra_env)
        self.display = VirtualDisplay(display)
        port = free_port()
        self.base = f"http://127.0.0.1:{port}"
        self._log = open(self.log_path, "ab")
        self.driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=self._environment(extra_env),
                                       stdout=self._log, stderr=subprocess.STDOUT)
        poll(lambda: self._driver_ready(), self.timeout, message="WebKitWebDriver")
        self._launch()

    def _launch(self):
        """A new session: the driver starts the application (its environment is the driver's)."""
        capabilities = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": self.binary, "args": self._args}}}}
        self.launched_at = time.time()
        reply = self._request("POST", "/session", capabilities, timeout=self.timeout)
        self.session_id = reply["sessionId"]
        self.app_pid = self._find_app_pid()
        self._request("POST", f"/session/{self.session_id}/timeouts", {"script": int(self.timeout * 1000)})
        # No price service answers on the loopback network: the pages are told not to ask. Web
        # storage is kept in HOME, and the reads start only behind the account gate, after this.
        poll(lambda: self.execute(PRICE_READS_OFF_JS), self.timeout, message="the price reads turned off")

    def _end_session(self):
        """Ends the session and stops what it left running of the application."""
        pids = descendants(self.driver.pid)
        if self.session_id:
            try:
                self._request("DELETE", f"/session/{self.session_id}", timeout=10)
            except Exception:
                pass
            self.session_id = None
        # Ending the session closes the application; give it the time to finish on its own.
        wait_gone(pids, 10)
        stop_pids(pids)
        self.app_pid = None

    def restart(self):
        """Stops the application and starts it again in the same HOME, driver and display."""
        self._end_session()
        self._launch()
        return self

    def _driver_ready(self):
        if self.driver.poll() is not None:
            raise RuntimeError(f"WebKitWebDriver exited with {self.driver.returncode}; see {self.log_path}")
        try:
            return self._request("GET", "/status", timeout=2) is not None
        except (urllib.error.URLError, ConnectionError, OSError):
            return False

    def _find_app_pid(self):
        target = os.path.realpath(self.binary)
        for pid in descendants(self.driver.pid):
            try:
                if os.path.realpath(f"/proc/{pid}/exe") == target:
                    return pid
            except OSError:
                continue
        return None

    def close(self):
        """Ends the session and stops the application, its web processes, the driver and Xvfb."""
        if self.driver:
            self._end_session()
            stop_pids([self.driver.pid])
            self.driver.wait()
            self.driver = None
        if self.display:
            self.display.stop()
            self.display = None
        if self._log:
            self._log.close()
            self._log = None
        for peer in self._peers:
            peer.stop()
        self._peers = []
        if self.own_home and self.home.exists():
            shutil.rmtree(self.home, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # ---- WebDriver ----

    def _request(self, method, path, body=None, timeout=None):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json; charset=utf-8"})
        try:
            with urllib.request.urlopen(request, timeout=timeout or self.timeout + 10) as response:
                payload = json.loads(response.read() or b"null")
        except urllib.error.HTTPError as error:
            payload = json.loads(error.read() or b"{}")
            value = payload.get("value", {}) if isinstance(payload, dict) else {}
            raise WebDriverError(error.code, value.get("error"), value.get("message")) from None
        return payload.get("value") if isinstance(payload, dict) else payload

    def _session(self, method, path, body=None):
        return self._request(method, f"/session/{self.session_id}{path}", body)

    def navigate(self, path="/"):
        """Loads a page of the app ("/wallet") or any address. For a page of the app it returns once
        scripts run in the new document."""
        url = path if "://" in path else APP_ORIGIN + (path if path.startswith("/") else "/" + path)
        # While the first document of a launch still loads, the driver can answer before the new
        # document has replaced it, and an element found then belongs to the old one: the old
        # document is marked, and the call waits for a document without the mark.
        try:
            self.execute("window.__e2eReplaced = true;")
        except WebDriverError:
            pass
        self._session("POST", "/url", {"url": url})
        if url.startswith(APP_ORIGIN + "/"):
            poll(lambda: self.execute("return !window.__e2eReplaced;"), self.timeout, interval=0.02,
                 message=f"the document of {url}")

    def url(self):
        return self._session("GET", "/url")

    def title(self):
        return self._session("GET", "/title")

    def execute(self, script, *args):
        """Runs a function body in the page and returns its result."""
        return self._session("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        """Runs a function body whose last argument is the callback that delivers the result."""
        return self._session("POST", "/execute/async", {"script": script, "args": list(args)})

    def invoke(self, command, args=None):
        """Calls a command through the page bridge: (True, value) or (False, error value)."""
        result = self.execute_async(
            "const [command, args, done] = arguments;"
            "window.__DRAVIK__.invoke(command, args).then("
            "  (value) => done({ok: true, value: value === undefined ? null : value}),"
            "  (error) => done({ok: false, error: error instanceof Error ? String(error) : error}));",
            command, args if args is not None else {})
        return (True, result["value"]) if result["ok"] else (False, result["error"])

    def wait_for(self, expression, timeout=None):
        """Polls a page expression until it is truthy; returns its value."""
        return poll(lambda: self.execute(f"return ({expression});"), timeout or self.timeout, message=expression)

    def find(self, css):
        return self._session("POST", "/element", {"using": "css selector", "value": css})[ELEMENT_KEY]

    def find_all(self, css):
        """Every element matching css, laid out or not (an empty list when none)."""
        found = self._session("POST", "/elements", {"using": "css selector", "value": css})
        return [Element(self, f[ELEMENT_KEY]) for f in found]

    def visible(self, css):
        """The first element matching css that is laid out on the page, or None. None too while
        the page still shows the first screen it was served with: the pages' first render
        replaces those elements with its own (web/src/startup/keptInput.ts), and a test drives the
        page that answers."""
        found = self.execute(f"return {SERVED_SCREEN_JS} ? null : ({LAID_OUT_JS})(arguments[0]);", css)
        return Element(self, found[ELEMENT_KEY]) if found else None

    def wait_css(self, css, timeout=None):
        """Waits for a laid-out element matching css and returns it."""
        return poll(lambda: self.visible(css), timeout or self.timeout, message=f"element {css}")

    def body_text(self):
        return self.execute("return document.body ? document.body.innerText : '';")

    def wait_text(self, text, timeout=None):
        """Waits until the page shows text."""
        return poll(lambda: text in self.body_text(), timeout or self.timeout, message=f"text {text!r}")

    def button(self, text, within=None):
        """The first visible, enabled button whose text contains text (inside the css within)."""
        found = self.execute(
            f"if {SERVED_SCREEN_JS} return null;"
            "const root = arguments[1] ? document.querySelector(arguments[1]) : document;"
            "if (!root) return null;"
            "for (const b of root.querySelectorAll('button')) {"
            "  if (b.innerText.includes(arguments[0]) && !b.disabled && b.offsetParent !== null) return b;"
            "}"
            "return null;", text, within)
        return Element(self, found[ELEMENT_KEY]) if found else None

    def click_button(self, text, within=None, timeout=None):
        poll(lambda: self.button(text, within), timeout or self.timeout, message=f"button {text!r}").click()

    def text(self, css):
        return self._session("GET", f"/element/{self.find(css)}/text")

    def click(self, css):
        self._session("POST", f"/element/{self.find(css)}/click", {})

    def switch_to_frame(self, css):
        """Runs later scripts inside the frame element matched by css."""
        self._session("POST", "/frame", {"id": {ELEMENT_KEY: self.find(css)}})

    def switch_to_top(self):
        self._session("POST", "/frame", {"id": None})

    def screenshot(self, path):
        """Saves the driver's picture of the view as a PNG file. The driver waits for the view's next
        painted frame: one invisible pixel changes on every frame while the picture is taken, so
        that a page where nothing moves answers too where the view paints in software."""
        import base64
        self.execute(REPAINT_START_JS)
        try:
            data = self._session("GET", "/screenshot")
        finally:
            self.execute(REPAINT_STOP_JS)
        Path(path).write_bytes(base64.b64decode(data))

    def keys(self, *strokes):
        """Presses keys on whatever has the focus, as the keyboard does: each stroke is a key name
        of KEYS, a chord joined by "+" ("Shift+Tab"), or text typed one character at a time."""
        actions = []
        for stroke in strokes:
            names = stroke.split("+") if all(n in KEYS for n in stroke.split("+")) else None
            if names:
                codes = [KEYS[n] for n in names]
                actions += [{"type": "keyDown", "value": c} for c in codes]
                actions += [{"type": "keyUp", "value": c} for c in reversed(codes)]
            else:
                for ch in stroke:
                    actions += [{"type": "keyDown", "value": ch}, {"type": "keyUp", "value": ch}]
        self._session("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})
        self._session("DELETE", "/actions")

    def focused(self):
        """What has the focus (a dict: testid, own_testid, id, tag, role, label, text), or None
        when nothing does (the focus is on the page itself)."""
        return self.execute(FOCUSED_JS)

    def window_rect(self):
        return self._session("GET", "/window/rect")

    def set_window_rect(self, **rect):
        return self._session("POST", "/window/rect", rect)
