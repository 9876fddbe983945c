"""End-to-end tests of the application shell: the real executable under Xvfb, driven by
WebKitWebDriver. Each test gets its own HOME, driver port and application."""

import json
import os
import stat
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent / "harness"))

from dravik_driver import AppSession, descendants, poll, settle_on_quiet_page, stop_pids  # noqa: E402
from x11_windows import X11Windows  # noqa: E402

SHELL_DEBUG = {"SPDLOG_LEVEL": "quorvel_dravik_lib::shell=debug"}


def log_text(app):
    return app.log_path.read_text(errors="replace")


class ShellTest(unittest.TestCase):
    env = {}

    def setUp(self):
        self.app = AppSession(env=dict(SHELL_DEBUG, **self.env))
        self.addCleanup(self.app.close)
        settle_on_quiet_page(self.app)


class OpensOnTheIndexPage(unittest.TestCase):
    def setUp(self):
        self.app = AppSession(env=dict(SHELL_DEBUG, SOLANA_CLUSTER="e2e-cluster"))
        self.addCleanup(self.app.close)

    def test_page_script_reads_the_configuration_through_the_bridge(self):
        # The page's own scripts called the bridge before the test did anything, on the first
        # page or the one it sent the window on to.
        poll(lambda: "invoke " in log_text(self.app), message="the page's first bridge call")
        self.app.wait_for("document.readyState === 'complete' && !!window.__DRAVIK__")
        self.assertTrue(self.app.url().startswith("dravik://localhost/"))
        ok, config = self.app.invoke("get_config")
        self.assertTrue(ok, config)
        self.assertEqual(config["cluster"], "e2e-cluster")
        self.assertEqual(list(config), ["rpcUrl", "programId", "cluster"])
        self.assertEqual(self.app.title(), "Quorvel Dravik")
        if self.app.execute("return document.getElementById('cluster') !== null;"):
            # The stand-in page set reads the configuration at once and shows the cluster.
            poll(lambda: "invoke get_config" in log_text(self.app), message="the page's get_config call")
            poll(lambda: self.app.text("#cluster") == "e2e-cluster", message="the cluster on the page")
            return
        # The pages of web/ read it behind their account gate: with an account, the top bar asks
        # for it by itself and shows the cluster it names.
        ok, made = self.app.invoke("user_create", {"input": {"displayName": "Shell", "passphrase": "Shell-Pass-42!"}})
        self.assertTrue(ok, made)
        calls_before = log_text(self.app).count("invoke get_config")
        self.app.navigate("/dashboard")
        badge = poll(lambda: self.app.visible('[data-testid="cluster-badge"]'), 60, message="the top bar")
        poll(lambda: badge.text() == "e2e-cluster", message="the cluster in the top bar")
        self.assertGreater(log_text(self.app).count("invoke get_config"), calls_before)

    def test_window_is_main_at_its_size_and_keeps_its_minimum(self):
        settle_on_quiet_page(self.app)
        rect = self.app.window_rect()
        self.assertEqual((rect["width"], rect["height"]), (1280, 800))
        rect = self.app.set_window_rect(width=500, height=300)
        self.assertGreaterEqual(rect["width"], 800)
        self.assertGreaterEqual(rect["height"], 600)
        ok, title = self.app.invoke("plugin:window|title", {"label": "main"})
        self.assertEqual((ok, title), (True, "Quorvel Dravik"))


class BridgeAnswers(ShellTest):
    def test_unknown_commands_and_refused_plugin_commands_reject_with_their_texts(self):
        cases = [
            ("x", {}, "Command x not found"),
            ("get_config ", {}, "Command get_config  not found"),
            ("plugin:window|set_size", {"label": "main", "value": {"width": 1, "height": 1}},
             "Command plugin:window|set_size not allowed by ACL"),
            ("plugin:window|create", {}, "Command plugin:window|create not allowed by ACL"),
            ("plugin:opener|open_path", {"path": "/etc"}, "Command plugin:opener|open_path not allowed by ACL"),
        ]
        for command, args, text in cases:
            with self.subTest(command=command):
                self.assertEqual(self.app.invoke(command, args), (False, text))

    def test_granted_plugin_commands_run(self):
        self.assertEqual(self.app.invoke("plugin:app|version"), (True, "0.1.0"))
        self.assertEqual(self.app.invoke("plugin:app|name"), (True, "Quorvel Dravik"))
        self.assertEqual(self.app.invoke("plugin:window|set_title", {"label": "main", "value": "Titolo"}), (True, None))
        self.assertEqual(self.app.invoke("plugin:window|title", {"label": "main"}), (True, "Titolo"))
        ok, size = self.app.invoke("plugin:window|inner_size", {"label": "main"})
        self.assertTrue(ok)
        self.assertEqual(set(size), {"width", "height"})

    def test_replies_keep_their_json_and_errors_their_raw_value(self):
        # A plain-text failure arrives as a string; argument errors are the dispatcher's own.
        ok, error = self.app.invoke("switch_cluster", {})
        self.assertFalse(ok)
        self.assertEqual(error, "invalid args `cluster` for command `switch_cluster`: "
                                "command switch_cluster missing required key cluster")
        self.assertEqual(self.app.invoke("plugin:event|listen", {"event": "e"}),
                         (False, "invalid args `handler` for command `listen`"))

    def test_events_reach_listeners_in_order_until_unlisten(self):
        result = self.app.execute_async("""
            const done = arguments[0];
            (async () => {
              const seen = [];
              const unlisten = await window.__DRAVIK__.listen("shell_test", (e) => seen.push(e));
              for (let i = 0; i < 50; i++)
                await window.__DRAVIK__.invoke("plugin:event|emit", {event: "shell_test", payload: {n: i}});
              await window.__DRAVIK__.invoke("plugin:event|emit", {event: "other", payload: 1});
              unlisten();
              await window.__DRAVIK__.invoke("plugin:event|emit", {event: "shell_test", payload: {n: -1}});
              // One more round trip: a delivery after unlisten would have arrived by now.
              await window.__DRAVIK__.invoke("plugin:app|version");
              done(seen);
            })().catch((e) => done({error: String(e)}));
        """)
        self.assertIsInstance(result, list, result)
        self.assertEqual([e["payload"]["n"] for e in result], list(range(50)))
        self.assertTrue(all(e["event"] == "shell_test" for e in result))
        self.assertEqual(len({e["id"] for e in result}), 1)

    def test_injected_confirm_reaches_its_granted_command(self):
        # window.confirm opens a native dialog and answers with a promise: the dialog is a new
        # top-level window, and closing it answers the page with false.
        with X11Windows(self.app.display.display) as x:
            pid = self.app.app_pid
            before = x.shown(pid)
            self.assertTrue(before, "no window of the application shown")
            state = self.app.execute("""
                window.__confirm = "pending";
                const answer = window.confirm("Procedere?");
                if (!(answer instanceof Promise)) return "not a promise";
                answer.then((v) => { window.__confirm = "answered " + v; }, (e) => { window.__confirm = "refused: " + e; });
                return "pending";
            """)
            self.assertEqual(state, "pending")
            dialogs = poll(lambda: {w: t for w, t in x.shown(pid).items() if w not in before}, message="the dialog window")
            self.assertEqual(list(dialogs.values()), ["Quorvel Dravik"])
            self.assertEqual(self.app.execute("return window.__confirm;"), "pending")
            x.close(next(iter(dialogs)))
            poll(lambda: self.app.execute("return window.__confirm;") != "pending", message="the dialog's answer")
            self.assertEqual(self.app.execute("return window.__confirm;"), "answered false")
            poll(lambda: not set(x.shown(pid)) & set(dialogs), message="the dialog to close")


class OnlyTheAppsOwnPagesMayCall(ShellTest):
    def test_a_frame_of_another_origin_is_refused(self):
        # A sandboxed frame has an opaque origin. The bridge is not installed there, and a script
        # in it that reaches the message handler itself lacks the bridge's token: refused.
        self.app.execute("""
            const frame = document.createElement("iframe");
            frame.id = "foreign";
            frame.sandbox = "allow-scripts";
            frame.srcdoc = "<p>foreign</p>";
            document.body.appendChild(frame);
        """)
        self.app.switch_to_frame("#foreign")
        self.app.wait_for("document.readyState === 'complete'")
        answer = self.app.execute_async("""
            const done = arguments[0];
            const handlers = window.webkit && window.webkit.messageHandlers;
            if (!handlers || !handlers.dravik) { done({bridge: typeof window.__DRAVIK__, handler: false}); return; }
            handlers.dravik.postMessage(JSON.stringify({t: "guess", c: "get_config", a: {}})).then(
              (reply) => done({bridge: typeof window.__DRAVIK__, handler: true, reply}),
              (error) => done({bridge: typeof window.__DRAVIK__, handler: true, reply: "error " + error}));
        """)
        self.app.switch_to_top()
        self.assertEqual(answer["bridge"], "undefined")
        if answer["handler"]:
            self.assertEqual(answer["reply"], "0" + json.dumps("Command get_config not allowed by ACL"))
        # The top document still calls as before.
        self.assertTrue(self.app.invoke("get_config")[0])

    def test_navigation_out_of_the_app_and_new_views_are_refused(self):
        self.app.execute("window.__marker = 'kept'; location.href = 'https://example.invalid/away';")
        poll(lambda: "refused navigation to https://example.invalid/away" in log_text(self.app),
             message="the refused navigation")
        self.assertEqual(self.app.execute("return window.__marker;"), "kept")
        self.assertTrue(self.app.url().startswith("dravik://localhost/"))
        self.assertIsNone(self.app.execute("return window.open('dravik://localhost/index.html');"))
        self.assertIsNone(self.app.execute("return window.open('https://example.invalid/');"))


class PagesAreServedUnderTheirPolicy(ShellTest):
    def test_responses_carry_type_policy_and_origin(self):
        result = self.app.execute_async("""
            const done = arguments[0];
            Promise.all(["/", "/no/such/route"].map((p) => fetch(p).then((r) => ({
              status: r.status, type: r.headers.get("content-type"),
              csp: r.headers.get("content-security-policy"), origin: r.headers.get("access-control-allow-origin")}))))
              .then(done, (e) => done({error: String(e)}));
        """)
        self.assertIsInstance(result, list, result)
        for response in result:
            self.assertEqual(response["status"], 200)
            self.assertEqual(response["type"], "text/html")
            self.assertEqual(response["origin"], "dravik://localhost")
            self.assertIn("script-src 'self' 'wasm-unsafe-eval'", response["csp"])
            self.assertIn("connect-src 'self' https://api.mainnet-beta.solana.com", response["csp"])
            self.assertIn("https://price.jup.ag https://api.coingecko.com", response["csp"])
            for directive in ("object-src 'none';", "base-uri 'self';", "form-action 'none';"):
                self.assertIn(directive, response["csp"])

    def test_plugins_other_bases_and_form_sending_are_refused(self):
        result = self.app.execute_async("""
            const done = arguments[0];
            const violations = [];
            document.addEventListener("securitypolicyviolation", (e) => violations.push(e.effectiveDirective));
            const object = document.createElement("object");
            object.data = "dravik://localhost/index.html";
            document.body.appendChild(object);
            const base = document.createElement("base");
            base.href = "https://example.invalid/";
            document.head.appendChild(base);
            const moved = document.baseURI;
            const form = document.createElement("form");
            form.action = "dravik://localhost/index.html";
            form.method = "post";
            document.body.appendChild(form);
            form.submit();
            const wait = (n) => n === 0 || violations.length >= 3 ? done({violations, moved, href: location.href})
                                                                  : setTimeout(() => wait(n - 1), 50);
            wait(100);
        """)
        for directive in ("object-src", "base-uri", "form-action"):
            self.assertIn(directive, result["violations"], result)
        self.assertTrue(result["moved"].startswith("dravik://localhost/"), result)
        self.assertTrue(self.app.url().startswith("dravik://localhost/"))

    def test_scripts_outside_the_policy_do_not_run(self):
        result = self.app.execute_async("""
            const done = arguments[0];
            const violations = [];
            document.addEventListener("securitypolicyviolation", (e) => violations.push(e.violatedDirective));
            const s = document.createElement("script");
            s.textContent = "window.__injected = true;";
            document.head.appendChild(s);
            let evalRefused = false;
            try { (0, eval)("1"); } catch (e) { evalRefused = e instanceof EvalError; }
            const wasm = WebAssembly.compile(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0])).then(() => "compiled", (e) => String(e));
            fetch("https://example.invalid/").then(() => "reached", () => "refused").then((connect) =>
              wasm.then((wasm) => window.__DRAVIK__.invoke("plugin:app|version").then(() =>
                done({injected: window.__injected === true, evalRefused, wasm, connect, violations}))));
        """)
        self.assertFalse(result["injected"])
        self.assertTrue(result["evalRefused"])
        self.assertEqual(result["wasm"], "compiled")
        self.assertEqual(result["connect"], "refused")
        self.assertTrue(any(v.startswith("script-src") for v in result["violations"]), result)
        self.assertTrue(any(v.startswith("connect-src") for v in result["violations"]), result)

    def test_the_policy_admits_the_page_scripts_by_their_hashes(self):
        if self.app.execute("return document.getElementById('cluster') !== null;"):
            # The stand-in index page's inline script runs because its hash was recorded.
            self.assertEqual(self.app.execute("return document.documentElement.dataset.inline;"), "ran")
        # Whatever the page set: the policy the page was served with names the hash of every
        # script it loads and of every inline script it holds.
        result = self.app.execute_async("""
            const done = arguments[0];
            const hash = async (text) => "'sha256-" + btoa(String.fromCharCode(
              ...new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text))))) + "'";
            (async () => {
              const policy = (await fetch(location.pathname)).headers.get("content-security-policy");
              const scripts = [...document.querySelectorAll("script")];
              const hashes = [];
              for (const s of scripts)
                hashes.push(await hash(s.src ? await (await fetch(s.src)).text() : s.textContent));
              done({policy, count: scripts.length, hashes});
            })().catch((e) => done({error: String(e)}));
        """)
        self.assertNotIn("error", result, result)
        self.assertGreater(result["count"], 0, "the page loads no script")
        directive = next(d for d in result["policy"].split(";") if d.strip().startswith("script-src"))
        for h in result["hashes"]:
            self.assertIn(h, directive.split())


RECORDER = """#!/bin/sh
printf '%s\\n' "$1" >> "$HOME/opened-urls"
"""


class ExternalLinksGoToTheSystemHandler(unittest.TestCase):
    def setUp(self):
        # A fresh HOME whose default web and mail handler only records what it was asked to open.
        self.app = None
        from tempfile import mkdtemp
        home = Path(mkdtemp(prefix="dravik-e2e-opener-"))
        self.home = home
        recorder = home / "record-url"
        recorder.write_text(RECORDER)
        recorder.chmod(recorder.stat().st_mode | stat.S_IEXEC)
        apps = home / ".local/share/applications"
        apps.mkdir(parents=True)
        (apps / "record-url.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Recorder\n"
            f"Exec={recorder} %u\n"
            "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/tel;\n")
        config = home / ".config"
        config.mkdir()
        (config / "mimeapps.list").write_text(
            "[Default Applications]\n" + "".join(
                f"x-scheme-handler/{s}=record-url.desktop\n" for s in ("http", "https", "mailto", "tel")))
        self.app = AppSession(home=home, env=SHELL_DEBUG)
        self.addCleanup(self._cleanup)
        settle_on_quiet_page(self.app)

    def _cleanup(self):
        self.app.close()
        import shutil
        shutil.rmtree(self.home, ignore_errors=True)

    def opened(self):
        path = self.home / "opened-urls"
        return path.read_text().splitlines() if path.exists() else []

    def test_open_url_within_the_scope_only(self):
        self.assertEqual(self.app.invoke("plugin:opener|open_url", {"url": "https://example.com/a?b=1"}), (True, None))
        poll(lambda: "https://example.com/a?b=1" in self.opened(), message="the recorded address")
        self.assertEqual(self.app.invoke("plugin:opener|open_url", {"url": "file:///etc/passwd"}),
                         (False, "Not allowed to open url file:///etc/passwd"))
        ok, _ = self.app.invoke("plugin:opener|open_url", {"url": "https://example.com/", "with": "firefox"})
        self.assertFalse(ok)

    def test_a_blank_target_link_opens_outside_and_the_page_stays(self):
        self.app.execute("""
            const a = document.createElement("a");
            a.id = "external"; a.href = "https://example.com/explorer"; a.target = "_blank"; a.textContent = "x";
            a.style = "position:fixed;top:0;left:0;z-index:99999;padding:20px;background:#fff";
            document.body.appendChild(a);
            window.__marker = "kept";
        """)
        self.app.click("#external")
        poll(lambda: "https://example.com/explorer" in self.opened(), message="the link opened outside")
        self.assertEqual(self.app.execute("return window.__marker;"), "kept")


class TheServedFirstScreen(ShellTest):
    """The gate's screen drawn into the page as it is served: bounded whatever the stored names,
    and in the document's language, as every later screen is."""

    PASSPHRASE = "Served-Pass-42!"

    def served_length(self):
        return self.app.execute_async(
            "const done = arguments[0]; fetch('/').then((r) => r.text()).then((t) => done(t.length), (e) => done(String(e)));")

    def lang(self):
        return self.app.execute("return document.documentElement.lang;")

    def test_a_huge_display_name_is_kept_and_no_served_page_grows_with_it(self):
        # Past the bound many times over (the unit tests take 8 MiB): five languages' login
        # screens with it would be 10 MiB a page. The pages' own select with such a name makes
        # every later call in the page slow, so it stays at that.
        size = 2 << 20
        made = self.app.execute_async("""
            const [size, passphrase, done] = arguments;
            window.__DRAVIK__.invoke("user_create", {input: {displayName: "N".repeat(size), passphrase}})
              .then(() => done(true), (e) => done(e));""", size, self.PASSPHRASE)
        self.assertIs(made, True, made)
        self.assertTrue(self.app.invoke("signer_lock")[0])
        for moment in ("a reload", "a restart"):
            if moment == "a reload":
                self.app.navigate("/")
            else:
                self.app.restart()
                self.app.wait_for("document.readyState === 'complete' && !!window.__DRAVIK__", 60)
            length = self.served_length()
            self.assertIsInstance(length, int, length)
            self.assertLess(length, 1 << 20, moment)
            kept = self.app.execute_async("""
                const done = arguments[0];
                window.__DRAVIK__.invoke("user_list").then((r) => done(r.data.map((u) => u.displayName.length)), (e) => done(e));""")
            self.assertEqual(kept, [size], moment)
            # The pages draw the login themselves.
            poll(lambda: self.app.execute("return !!document.querySelector('[data-testid=\"login-screen\"]');"),
                 120, message=f"the login after {moment}")
            if os.environ.get("DRAVIK_SHOTS"):
                self.app.screenshot(Path(os.environ["DRAVIK_SHOTS"]) / f"huge-name-{moment.split()[-1]}.png")

    def test_the_document_is_in_the_language_shown_on_every_screen(self):
        for code, route, screen in (("de", "/", "#usw-name"), ("fr", "/", "#usw-name")):
            self.app.execute(f"localStorage.setItem('quorvel-language', '{code}');")
            self.app.navigate(route)
            self.app.wait_css(screen, 60)
            self.assertEqual(self.lang(), code, f"the account wizard in {code}")
        ok, made = self.app.invoke("user_create", {"input": {"displayName": "Lang", "passphrase": self.PASSPHRASE}})
        self.assertTrue(ok, made)
        self.assertTrue(self.app.invoke("signer_lock")[0])
        for code in ("es", "it"):
            self.app.execute(f"localStorage.setItem('quorvel-language', '{code}');")
            self.app.navigate("/")
            self.app.wait_css('[data-testid="login-screen"]', 60)
            self.assertEqual(self.lang(), code, f"the login in {code}")
        self.assertTrue(self.app.invoke("signer_unlock", {"input": {"passphrase": self.PASSPHRASE}})[0])
        for code in ("en", "de"):
            self.app.execute(f"localStorage.setItem('quorvel-language', '{code}');")
            self.app.navigate("/dashboard")
            self.app.wait_css('[data-testid="cluster-badge"]', 60)
            self.assertEqual(self.lang(), code, f"the dashboard in {code}")



class OneInstancePerConfigurationFolder(unittest.TestCase):
    """A second launch on the HOME of a running application: with a session bus it hands over to
    the running one, which brings its window to the front, and ends; without one it is refused
    with a message. Either way it reads, sweeps and saves nothing of the folder, where the running
    one may be in the middle of creating a wallet."""

    def private_bus(self):
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(lambda: (bus.terminate(), bus.wait(10), bus.stdout.close()))
        address = bus.stdout.readline().strip()
        self.assertTrue(address, "dbus-daemon gave no address")
        return address

    def running(self, bus_address):
        app = AppSession(env={"DBUS_SESSION_BUS_ADDRESS": bus_address})
        self.addCleanup(app.close)
        settle_on_quiet_page(app)
        return app

    def mid_creation(self, app):
        """A wallet whose key file is written while config.toml on disk does not list it yet, and a
        save half done: what a wallet creation leaves for a moment."""
        config = app.home / ".config/quorvel-dravik/config.toml"
        before = config.read_text()
        ok, made = app.invoke("create_wallet", {"request": {"name": "Fresh", "cluster": "devnet"}})
        self.assertTrue(ok, made)
        config.write_text(before)
        temporary = config.parent / "agents.json.dtmp-0123456789abcdef.tmp"
        temporary.write_text("{}")
        return made["data"]["id"], made["data"]["pubkey"], temporary

    def second_launch(self, app, bus_address, refused=False):
        """The second launch's outcome; a refused one must show its dialog, which is then closed
        as the user would."""
        env = app._environment({"DBUS_SESSION_BUS_ADDRESS": bus_address})
        second = subprocess.Popen([app.binary], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: second.poll() is None and stop_pids([second.pid]))
        if refused:
            with X11Windows(app.display.display) as x:
                dialog = poll(lambda: x.shown(second.pid) or second.poll() is not None,
                              message="the refusal's dialog")
                self.assertIsInstance(dialog, dict, "the refused launch ended without a dialog")
                self.assertEqual(list(dialog.values()), ["Quorvel Dravik"])
                self.assertIsNone(second.poll(), "the launch ends only once its dialog is closed")
                for window in dialog:
                    x.close(window)
        try:
            out, err = second.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            stop_pids(descendants(second.pid) + [second.pid])
            second.communicate()
            self.fail("the second launch kept running beside the first")
        return subprocess.CompletedProcess(second.args, second.returncode, out, err)

    def assert_untouched(self, app, wallet_id, pubkey, temporary):
        folder = app.home / ".config/quorvel-dravik"
        self.assertTrue((folder / "keys" / f"{wallet_id}.json").exists(), "the new key file was moved")
        self.assertTrue(temporary.exists(), "the temporary file was removed")
        self.assertEqual([p.name for p in folder.iterdir() if p.name.startswith("orphaned-")], [])
        # The wallet keeps its address.
        ok, loaded = app.invoke("switch_wallet", {"request": {"walletId": wallet_id}})
        self.assertTrue(ok, loaded)
        self.assertEqual(loaded["data"], pubkey)

    def test_with_a_session_bus_it_brings_the_running_window_to_the_front(self):
        address = self.private_bus()
        app = self.running(address)
        wallet_id, pubkey, temporary = self.mid_creation(app)
        second = self.second_launch(app, address)
        output = second.stdout + second.stderr
        self.assertEqual(second.returncode, 0, output)
        self.assertIn("its window was brought to the front", output)
        poll(lambda: "Another launch on this configuration folder" in log_text(app),
             message="the running instance asked for its window")
        with X11Windows(app.display.display) as x:
            self.assertEqual(list(x.shown(app.app_pid).values()), ["Quorvel Dravik"])
        self.assert_untouched(app, wallet_id, pubkey, temporary)

    def test_without_a_session_bus_it_is_refused_with_a_message(self):
        address = f"unix:path={tempfile.gettempdir()}/dravik-no-session-bus-{os.getpid()}"
        app = self.running(address)
        wallet_id, pubkey, temporary = self.mid_creation(app)
        second = self.second_launch(app, address, refused=True)
        self.assertEqual(second.returncode, 1, second.stdout + second.stderr)
        folder = app.home / ".config/quorvel-dravik"
        self.assertIn(f'Quorvel Dravik is already running on the configuration folder "{folder}"', second.stderr)
        self.assertIn("there is no session bus", second.stderr)
        self.assert_untouched(app, wallet_id, pubkey, temporary)


class WebStorageSurvivesARestart(unittest.TestCase):
    def test_local_storage_is_kept_in_the_data_folder(self):
        from tempfile import mkdtemp
        import shutil
        home = Path(mkdtemp(prefix="dravik-e2e-storage-"))
        self.addCleanup(shutil.rmtree, home, True)
        with AppSession(home=home) as first:
            settle_on_quiet_page(first)
            first.execute("localStorage.setItem('quorvel-language', 'en');")
            self.assertEqual(first.execute("return localStorage.getItem('quorvel-language');"), "en")
        self.assertTrue((home / ".local/share/quorvel-dravik").is_dir())
        with AppSession(home=home) as second:
            settle_on_quiet_page(second)
            self.assertEqual(second.execute("return localStorage.getItem('quorvel-language');"), "en")


if __name__ == "__main__":
    unittest.main()
