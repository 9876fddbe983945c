#!/usr/bin/python3
"""CPU while the window sits still on a screen, in the real window: the application's process and
its web processes, summed from /proc/<pid>/stat over a window of seconds once the screen has
settled (nothing is asked of the page meanwhile), as a share of one core. Screens:

- first-start: the account wizard over the moving backdrop, in a fresh HOME;
- login: the login screen of a returning user (over the same backdrop);
- dashboard: signed in, the shell with its pulsing status dot and the chat column open;
- chat: the agents page with the chat column showing a stored conversation;
- wallet, settings, tools, runtime: those pages of the shell, with the same conversation in the
  column (the runtime page with its clock);
- not-found: the not-found page, where nothing moves.

Baseline from the same run, interleaved: the bare WebKitGTK window (bench/bare_window) painting
in software, as the application does on a machine without a GPU render node (and without it,
WebKit's default painting, where the application composites through GL too). Each figure is also
given as the share of a core above that baseline. The page's focus and visibility during the
window are printed with it, since the backdrop rests while the window is hidden or unfocused.

usage: bench/idle_bench.py BUILD_DIR [--runs N] [--seconds S] [--screens a,b,...]
"""

import argparse
import json
import os
import shutil
import statistics
import sys
import tempfile
import time
from pathlib import Path

root = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(root / "tests" / "e2e" / "harness"))
from dravik_driver import AppSession, VirtualDisplay, descendants, poll  # noqa: E402
from chat_bench import conversation  # noqa: E402
from shell_bench import bare_window, paints_in_software  # noqa: E402

SCREENS = ("first-start", "login", "dashboard", "chat", "wallet", "settings", "tools", "runtime", "not-found")
# The shell's pages measured after the chat, each with the conversation in its column.
SHELL_PAGES = ("wallet", "settings", "tools", "runtime")
PASSPHRASE = "Bench-Pass-42!"
TICKS = os.sysconf("SC_CLK_TCK")
# What a screen shows once it is up, and the frame it must have drawn before the window starts.
SHOWN = {
    "first-start": '[data-testid="user-setup-wizard"]',
    "login": '[data-testid="login-screen"]',
    "dashboard": '[data-testid="app-shell"] .status-dot.on',
    "chat": '[data-testid="chat-msg-assistant"]',
    **{page: '[data-testid="app-shell"] .status-dot.on' for page in SHELL_PAGES},
    "not-found": "body",
    "bare": '[data-testid="bare-screen"]',
}
STATE_JS = ("return {focus: document.hasFocus(), visibility: document.visibilityState,"
            " animations: document.getAnimations().length};")


def cpu_seconds(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        # utime and stime are fields 14 and 15 of the line; [0] here is field 3.
        return (int(fields[11]) + int(fields[12])) / TICKS
    except OSError:
        return 0.0


def tree_cpu(pid):
    """{pid: CPU seconds} of a process and everything under it."""
    return {p: cpu_seconds(p) for p in [pid, *descendants(pid)]}


def tree_share(pid, seconds):
    """(app process, web processes) CPU over `seconds`, as shares of one core."""
    before, t0 = tree_cpu(pid), time.monotonic()
    time.sleep(seconds)
    after, t1 = tree_cpu(pid), time.monotonic()
    wall = t1 - t0
    own = (after.get(pid, 0) - before.get(pid, 0)) / wall
    web = sum(after[p] - before.get(p, 0.0) for p in after if p != pid) / wall
    return own, web


def settle(pid, least_s):
    """Waits out what follows a screen's first frame (the pages fetched and parsed behind it, the
    collector): at least `least_s`, then until two 2-s windows agree (20 s at most)."""
    time.sleep(least_s)
    last = sum(tree_share(pid, 2))
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        now = sum(tree_share(pid, 2))
        if abs(now - last) <= max(0.015, 0.25 * last):
            return
        last = now


def idle_share(app, css, seconds, settle_s):
    """Share of one core (app process, web processes) over `seconds` once `css` is shown and the
    processes have settled; nothing is asked of the page meanwhile."""
    app.wait_css(css, 60)
    app.execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(1)));")
    settle(app.app_pid, settle_s)
    state = app.execute(STATE_JS)
    own, web = tree_share(app.app_pid, seconds)
    state_after = app.execute(STATE_JS)
    state["focus"] = state["focus"] and state_after["focus"]
    return own, web, state


def session(binary, display, home, attempts=3):
    """An application session in `home`; a driver that hangs starting it (seen on a loaded
    machine) is given another try."""
    for attempt in range(attempts):
        try:
            return AppSession(binary, display=display, timeout=60, home=home)
        except (TimeoutError, OSError):
            if attempt == attempts - 1:
                raise


def app_screens(binary, display, wanted, seconds, settle_s):
    """One fresh HOME through every wanted screen: {screen: (app, web, state)}. The login screen
    is measured in a second launch of the same HOME, as a returning user meets it."""
    out = {}
    home = tempfile.mkdtemp(prefix="dravik-idle-")
    try:
        with session(binary, display, home) as app:
            if "first-start" in wanted:
                out["first-start"] = idle_share(app, SHOWN["first-start"], seconds, settle_s)
            app.navigate("/404")
            ok, reply = app.invoke("user_create", {"input": {"displayName": "Bench", "passphrase": PASSPHRASE}})
            if not ok:
                raise SystemExit(f"user_create failed: {reply}")
            if "dashboard" in wanted:
                app.navigate("/dashboard")
                out["dashboard"] = idle_share(app, SHOWN["dashboard"], seconds, settle_s)
            # The list kept before chats had owners: the next document gives it to the account.
            app.execute("localStorage.setItem('quorvel-chat-sessions-v3', arguments[0]);",
                        json.dumps(conversation(20)))
            for screen, route in (("chat", "/agents"), *((page, "/" + page) for page in SHELL_PAGES)):
                if screen not in wanted:
                    continue
                app.navigate(route)
                app.wait_css('[data-testid="chat-msg-assistant"]', 60)
                if app.find_all('[data-testid="connect-agent-dialog"] .chat-dialog-close'):
                    app.click('[data-testid="connect-agent-dialog"] .chat-dialog-close')
                out[screen] = idle_share(app, SHOWN[screen], seconds, settle_s)
            if "not-found" in wanted:
                app.navigate("/404")
                out["not-found"] = idle_share(app, SHOWN["not-found"], seconds, settle_s)
        if "login" in wanted:
            with session(binary, display, home) as app:
                out["login"] = idle_share(app, SHOWN["login"], seconds, settle_s)
    finally:
        shutil.rmtree(home, ignore_errors=True)
    return out


def bare_screen(bare, display, software, seconds, settle_s):
    args = ("--automation", "--software-painting") if software else ("--automation",)
    with AppSession(bare, display=display, timeout=60, args=args) as app:
        return idle_share(app, SHOWN["bare"], seconds, settle_s)


def pct(x):
    return f"{100 * x:.1f}%"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--settle", type=float, default=4.0, help="least seconds between the screen's first frame and the window")
    parser.add_argument("--screens", default=",".join(SCREENS))
    args = parser.parse_args()
    wanted = [s for s in args.screens.split(",") if s]
    for s in wanted:
        if s not in SCREENS:
            raise SystemExit(f"unknown screen {s}; one of {', '.join(SCREENS)}")
    build = Path(args.build_dir).resolve()
    binary = str(build / "quorvel-dravik")
    bare = str(bare_window(build))
    software = paints_in_software()
    print(f"load average at start: {' '.join(f'{x:.1f}' for x in os.getloadavg())}; "
          f"painting: {'software (no GPU render node)' if software else 'GPU compositing'}", flush=True)

    display = VirtualDisplay()
    figures = {s: [] for s in wanted}
    baseline = []
    try:
        for i in range(args.runs):
            baseline.append(bare_screen(bare, display.display, software, args.seconds, args.settle))
            screens = app_screens(binary, display.display, wanted, args.seconds, args.settle)
            b_own, b_web, _ = baseline[-1]
            parts = [f"bare window {pct(b_own + b_web)}"]
            for s in wanted:
                own, web, state = screens[s]
                figures[s].append(own + web)
                parts.append(f"{s} {pct(own + web)} (app {pct(own)}, web {pct(web)}; focus {state['focus']}, "
                             f"{state['visibility']}, {state['animations']} animations)")
            print(f"run {i + 1} (load {os.getloadavg()[0]:.1f}): " + "; ".join(parts), flush=True)
    finally:
        display.stop()

    base = statistics.median(b[0] + b[1] for b in baseline)
    kind = "painting in software" if software else "with WebKit's default painting"
    print(f"median over {args.runs} runs, {args.seconds:.0f} s each; the bare window {kind}: {pct(base)} of a core")
    targets = {"first-start": 0.10, "login": 0.10, "dashboard": 0.03, "chat": 0.03,
               **{page: 0.03 for page in SHELL_PAGES}}
    for s in wanted:
        m = statistics.median(figures[s])
        goal = targets.get(s)
        goal_text = f" (target <= {pct(goal)})" if goal is not None else " (keep)"
        print(f"median: {s} {pct(m)} of a core, {pct(m - base)} above the bare window{goal_text}")
    print(f"load average at the end: {' '.join(f'{x:.1f}' for x in os.getloadavg())}")


if __name__ == "__main__":
    main()
