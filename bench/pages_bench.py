#!/usr/bin/python3
"""Whole-process measurement of the pages: from launching the executable to the first frame that
shows the access gate's screen, median of the runs, on one shared Xvfb: the account wizard a new
user meets (each launch in a fresh HOME) and the login screen of a returning user (each launch in
one HOME that holds an account). The frame is the one the page itself marks (performance marks
"dravik:gate-shown" and, in the bare window, "dravik:bare-shown"), at the end of the frame, once
its style, layout and painting are done, so a screen that is up before the driver's first look is
still timed. The application serves the page with that screen drawn in, which the pages' first
render then takes over: the time of that render (performance mark "dravik:first-render") is
reported beside it.

The application is launched by WebKitWebDriver (automation mode), so the figure holds the
driver's launch as well; the baselines come from the same run, interleaved with it:
- the bare WebKitGTK window (bench/bare_window: the main window's size, one static page), launched
  by the same driver the same way, to the first frame that shows its screen; where the application
  paints in software (no GPU render node), the bare window painting that way too, and that
  like-for-like window is then the headline baseline (the other given for reference);
- the shell's cold start (bench/shell_bench.py: direct launch to the first page call);
- the first page call of the same automated launch (from the application's log).

Then the resident memory of the web processes once idle, after the application has shown every
route (each route's document loaded in turn, its gate screen seen), beside the bare window's web
processes once idle (the same like-for-like headline); and the same with an account signed in, each
route's page drawn in the shell (a fresh HOME whose account is created first).

usage: bench/pages_bench.py BUILD_DIR [--runs N] [--memory-runs N]
"""

import argparse
import os
import re
import shutil
import statistics
import sys
import tempfile
from datetime import datetime, timezone
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e" / "harness"))
from dravik_driver import LAID_OUT_JS, AppSession, VirtualDisplay, descendants, poll  # noqa: E402
from shell_bench import bare_window, one_start, paints_in_software, rss_kib, settle  # noqa: E402

GATE_SCREEN = '[data-testid="login-screen"], [data-testid="user-setup-wizard"]'
LOGIN_SCREEN = '[data-testid="login-screen"]'
BARE_SCREEN = '[data-testid="bare-screen"]'
ROUTES_FILE = Path(__file__).resolve().parents[1] / "web" / "routes.ts"

# The marks the pages (the gate's screens) and the bare window set on the frame that first shows them.
GATE_MARK = "dravik:gate-shown"
BARE_MARK = "dravik:bare-shown"
# The pages' first render, which takes over a screen the page may have shown before its scripts ran.
FIRST_RENDER_MARK = "dravik:first-render"

# Resolves with the wall-clock time of the first animation frame that showed the screen, as the
# screen's own mark of that frame says, once the screen is laid out and marked; null after a while
# (a page that sends the window on ends the script; the caller asks again).
FIRST_FRAME_JS = f"""
const [css, mark, done] = arguments;
const stamp = () => {{
  const marked = performance.getEntriesByName(mark)[0];
  return marked && ({LAID_OUT_JS})(css) !== null ? performance.timeOrigin + marked.startTime : null;
}};
const give_up = setTimeout(() => done(null), 2000);
const frame = () => {{
  const at = stamp();
  if (at !== null) {{ clearTimeout(give_up); done({{at}}); }}
  else requestAnimationFrame(frame);
}};
frame();
"""

LOG_CALL = re.compile(r"^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d+)Z +debug quorvel_dravik_lib::shell: invoke ", re.M)


def first_call_in_log(text, since):
    """The first page call logged at or after `since` (epoch seconds): a reused HOME keeps the log
    of the launches before."""
    for match in LOG_CALL.finditer(text):
        at = datetime.strptime(match.group(1), "%Y-%m-%dT%H:%M:%S.%f").replace(tzinfo=timezone.utc).timestamp()
        if at >= since:
            return at
    return None


# The wall-clock time of the pages' first render (the scripts holding the screen), once it is done.
FIRST_RENDER_JS = f"""
const marked = performance.getEntriesByName("{FIRST_RENDER_MARK}")[0];
return marked ? performance.timeOrigin + marked.startTime : null;
"""


def one_gate(binary, display, home=None, css=GATE_SCREEN):
    """Returns (ms to the gate's first frame, ms to the first page call, ms to the pages' first
    render); `home`: a HOME to reuse."""
    with AppSession(binary, display=display, timeout=60, home=home,
                    env={"SPDLOG_LEVEL": "quorvel_dravik_lib::shell=debug"}) as app:
        stamp = poll(lambda: app.execute_async(FIRST_FRAME_JS, css, GATE_MARK), 60, interval=0.005,
                     message="the gate's screen")
        first_call = poll(lambda: first_call_in_log(app.log_path.read_text(errors="replace"), app.launched_at), 10,
                          message="the first page call in the log")
        try:
            rendered = poll(lambda: app.execute(FIRST_RENDER_JS), 10, message="the pages' first render")
        except TimeoutError:
            rendered = None  # a build whose pages set no such mark
        return (stamp["at"] - app.launched_at * 1000, (first_call - app.launched_at) * 1000,
                None if rendered is None else rendered - app.launched_at * 1000)


def returning_home(binary, display):
    """A HOME that holds one account, as a returning user's does."""
    home = tempfile.mkdtemp(prefix="dravik-pages-")
    with AppSession(binary, display=display, timeout=60, home=home) as app:
        first_frame(app, GATE_SCREEN, GATE_MARK)
        ok, reply = app.invoke("user_create", {"input": {"displayName": "Bench", "passphrase": "Bench-Pass-42!"}})
        if not ok:
            raise SystemExit(f"user_create failed: {reply}")
    return home


def first_frame(app, css, mark):
    """ms from the launch to the first frame that shows css (the frame the page marked)."""
    stamp = poll(lambda: app.execute_async(FIRST_FRAME_JS, css, mark), 60, interval=0.005, message=css)
    return stamp["at"] - app.launched_at * 1000


def one_bare(binary, display, software=False):
    """Returns (ms to the bare window's first frame, web processes MiB once idle)."""
    args = ("--automation", "--software-painting") if software else ("--automation",)
    with AppSession(binary, display=display, timeout=60, args=args) as app:
        visible = first_frame(app, BARE_SCREEN, BARE_MARK)
        settle(app.app_pid)
        return visible, web_mib(app.app_pid)


def web_mib(pid):
    return sum(rss_kib(p) for p in descendants(pid)) / 1024


def routes():
    """The routes the pages serve, from web/routes.ts ("index" is the start page that sends the user on)."""
    text = ROUTES_FILE.read_text()
    names = re.search(r"ROUTE_NAMES = \[(.*?)\]", text, re.S).group(1)
    return ["/" + n for n in re.findall(r'"([^"]+)"', names) if n not in ("index", "404")]


SHELL_PAGE = '[data-testid="app-shell"] .page'


def all_routes_memory(binary, display, signed_in=False):
    """Web processes' MiB once idle after every route has shown its gate screen, or, `signed_in`,
    its page in the shell."""
    home = tempfile.mkdtemp(prefix="dravik-pages-") if signed_in else None
    try:
        with AppSession(binary, display=display, timeout=60, home=home) as app:
            first_frame(app, GATE_SCREEN, GATE_MARK)
            if signed_in:
                ok, reply = app.invoke("user_create", {"input": {"displayName": "Bench", "passphrase": "Bench-Pass-42!"}})
                if not ok:
                    raise SystemExit(f"user_create failed: {reply}")
            css = SHELL_PAGE if signed_in else GATE_SCREEN
            for route in routes():
                app.navigate(route)
                poll(lambda: app.visible(css), 30, message=f"{'the page' if signed_in else 'the gate'} on {route}")
            settle(app.app_pid)
            return web_mib(app.app_pid)
    finally:
        if home:
            shutil.rmtree(home, ignore_errors=True)


def ms(value):
    return "n/a" if value is None else f"{value:.0f} ms"


def ratio_line(what, value, like, like_name, other=None, other_name=None, goal=None):
    text = f"median: {what} {value:.0f} ms after launch; {value / like:.2f}x {like_name} ({like:.0f} ms"
    text += f", target <= {goal:.2f})" if goal else ")"
    if other is not None:
        text += f"; {value / other:.2f}x {other_name} ({other:.0f} ms)"
    return text


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--memory-runs", type=int, default=None, help="launches through every route (runs // 2 unless given; 0: none)")
    args = parser.parse_args()
    build = Path(args.build_dir).resolve()
    binary = str(build / "quorvel-dravik")
    bare = str(bare_window(build))
    print(f"load average at start: {os.getloadavg()[0]:.1f}", flush=True)

    display = VirtualDisplay()
    home = None
    try:
        software = paints_in_software()
        home = returning_home(binary, display.display)
        gate, login, shell, bare_runs, soft_runs = [], [], [], [], []
        for i in range(args.runs):
            shell.append(one_start(binary, display.display)[0])
            gate.append(one_gate(binary, display.display))
            bare_runs.append(one_bare(bare, display.display))
            login.append(one_gate(binary, display.display, home=home, css=LOGIN_SCREEN))
            if software:
                soft_runs.append(one_bare(bare, display.display, software=True))
            print(f"run {i + 1} (load {os.getloadavg()[0]:.1f}): first start {gate[-1][0]:.0f} ms (first page call "
                  f"{gate[-1][1]:.0f} ms, first render {ms(gate[-1][2])}); login {login[-1][0]:.0f} ms (first page "
                  f"call {login[-1][1]:.0f} ms, first render {ms(login[-1][2])}); "
                  f"bare window's screen {bare_runs[-1][0]:.0f} ms; "
                  + (f"bare painting in software {soft_runs[-1][0]:.0f} ms; " if software else "")
                  + f"shell cold start {shell[-1]:.0f} ms", flush=True)
        cold = statistics.median(shell)
        bare_visible = statistics.median(b[0] for b in bare_runs)
        # The headline baseline paints as the application does.
        if software:
            like = statistics.median(b[0] for b in soft_runs)
            like_name, other, other_name = "the bare window painting in software", bare_visible, \
                "the bare window with WebKit's default painting"
        else:
            like, like_name, other, other_name = bare_visible, "the bare window", None, None
        for what, runs in (("first-start screen (account wizard)", gate), ("login screen", login)):
            visible = statistics.median(g[0] for g in runs)
            call = statistics.median(g[1] for g in runs)
            marks = [g[2] for g in runs if g[2] is not None]
            rendered = statistics.median(marks) if marks else None
            print(ratio_line(what, visible, like, like_name, other, other_name, goal=1.10)
                  + f"; {visible / cold:.2f}x the shell's cold start to the first page call ({cold:.0f} ms); "
                  f"{visible / call:.2f}x the first page call of the same launches ({call:.0f} ms)"
                  + (f"; the pages' first render took the screen over at {rendered:.0f} ms ({rendered / like:.2f}x)"
                     if rendered is not None else ""),
                  flush=True)

        memory_runs = args.memory_runs if args.memory_runs is not None else max(1, args.runs // 2)
        memory, signed = [], []
        for i in range(memory_runs):
            memory.append(all_routes_memory(binary, display.display))
            signed.append(all_routes_memory(binary, display.display, signed_in=True))
            print(f"memory run {i + 1}: web processes {memory[-1]:.1f} MiB after all {len(routes())} routes on the "
                  f"gate, {signed[-1]:.1f} MiB after all of them signed in")
        for what, runs in (("on the gate", memory), ("signed in", signed)):
            if not runs:
                continue
            used = statistics.median(runs)
            bare_memory = statistics.median(b[1] for b in bare_runs)
            if software:
                soft_memory = statistics.median(b[1] for b in soft_runs)
                print(f"median: web processes {used:.1f} MiB after every route {what} against the bare window "
                      f"painting in software: {soft_memory:.1f} MiB, {used / soft_memory:.2f}x (target <= 1.25); "
                      f"reference: the bare window with WebKit's default painting {bare_memory:.1f} MiB "
                      f"({used / bare_memory:.2f}x)")
            else:
                print(f"median: web processes {used:.1f} MiB after every route {what} against the bare window's "
                      f"{bare_memory:.1f} MiB: {used / bare_memory:.2f}x (target <= 1.25)")
        print(f"load average at the end: {os.getloadavg()[0]:.1f}")
    finally:
        display.stop()
        if home:
            shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
