#!/usr/bin/python3
"""Whole-process measurement of the pages: from launching the executable to the first frame that
shows the access gate's screen (its login screen, or the account creation it opens with in a
fresh HOME), each launch in a fresh HOME on one shared Xvfb, median of the runs. The frame is the
one the page itself marks (performance marks "dravik:gate-shown" and, in the bare window,
"dravik:bare-shown"), so a screen that is up before the driver's first look is still timed.

The application is launched by WebKitWebDriver (automation mode), so the figure holds the
driver's launch as well; the baselines come from the same run, interleaved with it:
- the bare WebKitGTK window (bench/bare_window: the main window's size, one static page), launched
  by the same driver the same way, to the first frame that shows its screen; where the application
  paints in software (no GPU render node), also the bare window painting that way, for reference;
- the shell's cold start (bench/shell_bench.py: direct launch to the first page call);
- the first page call of the same automated launch (from the application's log).

Then the resident memory of the web processes once idle, after the application has shown every
route (each route's document loaded in turn, its gate screen seen), beside the bare window's web
processes once idle.

usage: bench/pages_bench.py BUILD_DIR [--runs N]
"""

import argparse
import os
import re
import statistics
import sys
from datetime import datetime, timezone
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e" / "harness"))
from dravik_driver import LAID_OUT_JS, AppSession, VirtualDisplay, descendants, poll  # noqa: E402
from shell_bench import bare_window, one_start, paints_in_software, rss_kib, settle  # noqa: E402

GATE_SCREEN = '[data-testid="login-screen"], [data-testid="user-setup-wizard"]'
BARE_SCREEN = '[data-testid="bare-screen"]'
ROUTES_FILE = Path(__file__).resolve().parents[1] / "web" / "routes.ts"

# The marks the pages (the gate's screens) and the bare window set on the frame that first shows them.
GATE_MARK = "dravik:gate-shown"
BARE_MARK = "dravik:bare-shown"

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


def first_call_in_log(text):
    match = LOG_CALL.search(text)
    if not match:
        return None
    return datetime.strptime(match.group(1), "%Y-%m-%dT%H:%M:%S.%f").replace(tzinfo=timezone.utc).timestamp()


def one_gate(binary, display):
    """Returns (ms to the gate's first frame, ms to the first page call)."""
    with AppSession(binary, display=display, timeout=60,
                    env={"SPDLOG_LEVEL": "quorvel_dravik_lib::shell=debug"}) as app:
        stamp = poll(lambda: app.execute_async(FIRST_FRAME_JS, GATE_SCREEN, GATE_MARK), 60, interval=0.005,
                     message="the gate's screen")
        first_call = poll(lambda: first_call_in_log(app.log_path.read_text(errors="replace")), 10,
                          message="the first page call in the log")
        return stamp["at"] - app.launched_at * 1000, (first_call - app.launched_at) * 1000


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


def all_routes_memory(binary, display):
    """Web processes' MiB once idle after every route has shown its gate screen."""
    with AppSession(binary, display=display, timeout=60) as app:
        first_frame(app, GATE_SCREEN, GATE_MARK)
        for route in routes():
            app.navigate(route)
            poll(lambda: app.visible(GATE_SCREEN), 30, message=f"the gate on {route}")
        settle(app.app_pid)
        return web_mib(app.app_pid)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    build = Path(args.build_dir).resolve()
    binary = str(build / "quorvel-dravik")
    bare = str(bare_window(build))
    print(f"load average at start: {os.getloadavg()[0]:.1f}", flush=True)

    display = VirtualDisplay()
    try:
        software = paints_in_software()
        gate, shell, bare_runs, soft_runs = [], [], [], []
        for i in range(args.runs):
            shell.append(one_start(binary, display.display)[0])
            gate.append(one_gate(binary, display.display))
            bare_runs.append(one_bare(bare, display.display))
            if software:
                soft_runs.append(one_bare(bare, display.display, software=True))
            visible, call = gate[-1]
            print(f"run {i + 1}: gate screen {visible:.0f} ms (first page call {call:.0f} ms); "
                  f"bare window's screen {bare_runs[-1][0]:.0f} ms; "
                  + (f"bare painting in software {soft_runs[-1][0]:.0f} ms; " if software else "")
                  + f"shell cold start {shell[-1]:.0f} ms", flush=True)
        visible = statistics.median(g[0] for g in gate)
        call = statistics.median(g[1] for g in gate)
        cold = statistics.median(shell)
        bare_visible = statistics.median(b[0] for b in bare_runs)
        print(f"median: gate screen visible {visible:.0f} ms after launch; "
              f"{visible / bare_visible:.2f}x the bare window's first screen ({bare_visible:.0f} ms, target <= 1.10); "
              f"{visible / cold:.2f}x the shell's cold start to the first page call ({cold:.0f} ms); "
              f"{visible / call:.2f}x the first page call of the same launches ({call:.0f} ms)", flush=True)

        if software:
            soft_visible = statistics.median(b[0] for b in soft_runs)
            print(f"reference: the bare window painting in software (as the application does here) shows its "
                  f"screen at {soft_visible:.0f} ms: the gate is {visible / soft_visible:.2f}x that", flush=True)

        memory = [all_routes_memory(binary, display.display) for _ in range(max(1, args.runs // 2))]
        bare_memory = statistics.median(b[1] for b in bare_runs)
        for i, mib in enumerate(memory):
            print(f"memory run {i + 1}: web processes {mib:.1f} MiB after all {len(routes())} routes")
        print(f"median: web processes {statistics.median(memory):.1f} MiB after every route against the bare "
              f"window's {bare_memory:.1f} MiB: {statistics.median(memory) / bare_memory:.2f}x (target <= 1.25)")
        if software:
            soft_memory = statistics.median(b[1] for b in soft_runs)
            print(f"reference: the bare window painting in software: {soft_memory:.1f} MiB "
                  f"({statistics.median(memory) / soft_memory:.2f}x)")
        print(f"load average at the end: {os.getloadavg()[0]:.1f}")
    finally:
        display.stop()


if __name__ == "__main__":
    main()
