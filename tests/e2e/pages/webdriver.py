"""A small W3C WebDriver client over the standard library, enough for the page walks."""

import base64
import json
import time
import urllib.error
import urllib.request

ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"


class WebDriverError(Exception):
    pass


class Session:
    def __init__(self, driver_url, capabilities):
        self.base = driver_url.rstrip("/")
        reply = self._raw("POST", "/session", {"capabilities": capabilities})
        self.id = reply["sessionId"]

    def _raw(self, method, path, body=None, timeout=120):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                payload = json.loads(response.read() or b"{}")
        except urllib.error.HTTPError as error:
            payload = json.loads(error.read() or b"{}")
            value = payload.get("value", {})
            raise WebDriverError("%s %s: %s: %s" % (method, path, value.get("error"), value.get("message"))) from None
        return payload.get("value", payload)

    def cmd(self, method, path, body=None):
        return self._raw(method, "/session/%s%s" % (self.id, path), body)

    def quit(self):
        try:
            self._raw("DELETE", "/session/%s" % self.id, timeout=30)
        except (WebDriverError, OSError):
            pass

    # navigation and scripts
    def get(self, url):
        self.cmd("POST", "/url", {"url": url})

    def url(self):
        return self.cmd("GET", "/url")

    def execute(self, script, *args):
        return self.cmd("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self.cmd("POST", "/execute/async", {"script": script, "args": list(args)})

    def invoke(self, command, args=None):
        """Calls a back-end command through the page bridge; returns {"ok": ..., "value"|"error": ...}."""
        return self.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.__DRAVIK__.invoke(arguments[0], arguments[1])"
            ".then(v => done({ok: true, value: v}), e => done({ok: false, error: e}));",
            command, args or {})

    def screenshot(self, path):
        png = base64.b64decode(self.cmd("GET", "/screenshot"))
        with open(path, "wb") as out:
            out.write(png)

    # elements
    def find(self, css):
        found = self.cmd("POST", "/elements", {"using": "css selector", "value": css})
        return [Element(self, f[ELEMENT_KEY]) for f in found]

    def wait(self, predicate, timeout=20.0, what="condition"):
        """Polls predicate until it gives a true value; never sleeps for a fixed time alone."""
        deadline = time.monotonic() + timeout
        last_error = None
        while time.monotonic() < deadline:
            try:
                value = predicate()
                if value:
                    return value
            except WebDriverError as error:
                last_error = error
            time.sleep(0.1)
        raise AssertionError("timed out waiting for %s%s" % (what, "" if last_error is None else " (%s)" % last_error))

    def visible(self, css):
        """The first element matching css that is laid out on the page."""
        found = self.execute(
            "for (const e of document.querySelectorAll(arguments[0])) {"
            "  const r = e.getBoundingClientRect();"
            "  if (r.width > 0 && r.height > 0) return e;"
            "}"
            "return null;", css)
        return Element(self, found[ELEMENT_KEY]) if found else None

    def wait_css(self, css, timeout=20.0):
        return self.wait(lambda: self.visible(css), timeout, "element %s" % css)

    def wait_text(self, text, timeout=20.0):
        return self.wait(lambda: text in self.body_text(), timeout, "text %r" % text)

    def body_text(self):
        return self.execute("return document.body ? document.body.innerText : '';")

    def button(self, text, within=None):
        """The first visible, enabled button whose text contains text."""
        script = (
            "const root = arguments[1] ? document.querySelector(arguments[1]) : document;"
            "if (!root) return null;"
            "for (const b of root.querySelectorAll('button')) {"
            "  if (b.innerText.includes(arguments[0]) && !b.disabled && b.offsetParent !== null) return b;"
            "}"
            "return null;")
        found = self.execute(script, text, within)
        return Element(self, found[ELEMENT_KEY]) if found else None

    def click_button(self, text, within=None, timeout=20.0):
        self.wait(lambda: self.button(text, within), timeout, "button %r" % text).click()


class Element:
    def __init__(self, session, element_id):
        self.session = session
        self.id = element_id

    def click(self, timeout=10.0):
        """Clicks, waiting while something (a toast, an animation) still covers the element."""
        def attempt():
            try:
                self.session.cmd("POST", "/element/%s/click" % self.id, {})
                return True
            except WebDriverError as error:
                if "intercepted" in str(error) or "not interactable" in str(error):
                    return False
                raise
        self.session.wait(attempt, timeout, "a click to land")

    def clear(self):
        self.session.cmd("POST", "/element/%s/clear" % self.id, {})

    def type(self, text):
        self.session.cmd("POST", "/element/%s/value" % self.id, {"text": text})

    def text(self):
        return self.session.cmd("GET", "/element/%s/text" % self.id)

    def attr(self, name):
        return self.session.cmd("GET", "/element/%s/attribute/%s" % (self.id, name))

    def prop(self, name):
        return self.session.cmd("GET", "/element/%s/property/%s" % (self.id, name))
