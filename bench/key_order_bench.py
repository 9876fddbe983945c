#!/usr/bin/python3
"""How often a click made right after typing acts on everything typed, with real X input
(xdotool): first on a bare WebKitGTK form (bench/bare_window, one text field and one button whose
click reads the field), then on the application's login (typed into the passphrase field, then
"Sblocca" at once; the login must succeed), in the same run. Each at 70 ms a key (a person) and
8 ms (a password manager), on an idle page and on one that holds every key 30 ms (a loaded
machine, a render per key). The bare form shows what the engine does with keys still queued
behind a click; the application should keep every key before its click.

usage: key_order_bench.py BUILD_DIR [--runs N]   (default 3 rounds a case)
"""

import argparse
import os
import shutil
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e" / "harness"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
import dravik_driver  # noqa: E402
from dravik_driver import AppSession, poll  # noqa: E402
from shell_bench import bare_window  # noqa: E402

TEXT = "Walk-Pass-42!"
PACES = [(70, 0), (70, 30), (8, 0), (8, 30)]
SLOW_KEYS_JS = """const ms = arguments[0];
window.addEventListener("keydown", () => { const end = performance.now() + ms; while (performance.now() < end) {} }, true);"""
FORM_JS = """document.body.innerHTML = '<input id="f"><button id="b">Go</button>';
window.__seen = null;
document.getElementById("b").addEventListener("click", () => { window.__seen = document.getElementById("f").value; });
document.getElementById("f").focus();"""
CENTRE_JS = """const r = document.querySelector(arguments[0]).getBoundingClientRect();
return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];"""


def xdotool(session, *args):
    subprocess.run(["xdotool", *map(str, args)], check=True, timeout=120,
                   env=dict(os.environ, DISPLAY=session.display.display))


def type_then_click(session, delay, css):
    x, y = session.execute(CENTRE_JS, css)
    xdotool(session, "mousemove", x, y)
    xdotool(session, "type", "--delay", delay, TEXT)
    xdotool(session, "mousemove", x, y, "click", "1")


def bare_round(session, delay, slow):
    session.execute(FORM_JS)
    if slow:
        session.execute(SLOW_KEYS_JS, slow)
    type_then_click(session, delay, "#b")
    # The keys left over after the click go to the button, not the field: the click's reading counts.
    seen = poll(lambda: session.execute("return window.__seen === null ? null : [window.__seen];"), 30,
                message="the click")
    return seen[0] == TEXT


def app_round(session, delay, slow):
    session.restart()
    session.wait_css("#login-pass", 30)
    poll(lambda: session.execute("return document.activeElement && document.activeElement.id;") == "login-pass", 30,
         message="the focus in the passphrase field")
    if slow:
        session.execute(SLOW_KEYS_JS, slow)
    type_then_click(session, delay, '[data-testid="login-submit"]')
    poll(lambda: session.find_all('[data-testid="app-shell"]') or session.find_all('[data-testid="login-error"]'), 60,
         message="the login's outcome")
    return bool(session.find_all('[data-testid="app-shell"]'))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    if not shutil.which("xdotool"):
        raise SystemExit("key_order_bench: needs xdotool (Debian package xdotool)")
    build = Path(args.build).resolve()
    bare = str(bare_window(build))
    app = str(build / "quorvel-dravik")

    # The bare window has no web storage on its scheme: the harness's price switch is not for it.
    switch = dravik_driver.PRICE_READS_OFF_JS
    dravik_driver.PRICE_READS_OFF_JS = "return true;"
    try:
        with AppSession(binary=bare) as session:
            for delay, slow in PACES:
                kept = sum(bare_round(session, delay, slow) for _ in range(args.runs))
                print(f"key-order bare form: {delay} ms a key, page holding each key {slow} ms: "
                      f"{kept} of {args.runs} clicks read every key", flush=True)
    finally:
        dravik_driver.PRICE_READS_OFF_JS = switch

    with AppSession(binary=app) as session:
        ok, value = session.invoke("user_create", {"input": {"displayName": "Bench", "passphrase": TEXT}})
        if not ok:
            raise SystemExit(f"key_order_bench: no account: {value}")
        for delay, slow in PACES:
            kept = sum(app_round(session, delay, slow) for _ in range(args.runs))
            print(f"key-order app login: {delay} ms a key, page holding each key {slow} ms: "
                  f"{kept} of {args.runs} logins with every key", flush=True)


if __name__ == "__main__":
    main()
