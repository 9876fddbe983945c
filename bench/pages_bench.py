#!/usr/bin/python3
"""Whole-process measurement of the pages: from launching the executable to the first frame that
shows the access gate's screen (its login screen, or the account creation it opens with in a
fresh HOME), each launch in a fresh HOME on one shared Xvfb, median of the runs.

The application is launched by WebKitWebDriver (automation mode), so the figure holds the
driver's launch as well; two baselines come from the same run, interleaved with it:
- the shell's cold start (bench/shell_bench.py: direct launch to the first page call);
- the first page call of the same automated launch (from the application's log).

usage: bench/pages_bench.py BUILD_DIR [--runs N]
"""

import argparse
import re
import statistics
import sys
from datetime import datetime, timezone
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e" / "harness"))
from dravik_driver import LAID_OUT_JS, AppSession, VirtualDisplay, poll  # noqa: E402
from shell_bench import one_start  # noqa: E402

GATE_SCREEN = '[data-testid="login-screen"], [data-testid="user-setup-wizard"]'

# Resolves with the wall-clock time of the first animation frame that has the screen laid out, or
# null after a while (a page that sends the window on ends the script; the caller asks again).
FIRST_FRAME_JS = f"""
const [css, done] = arguments;
const shown = () => ({LAID_OUT_JS})(css) !== null;
if (shown()) {{ done({{at: Date.now(), before: true}}); return; }}
const give_up = setTimeout(() => done(null), 2000);
const frame = () => {{
  if (shown()) {{ clearTimeout(give_up); done({{at: Date.now(), before: false}}); }}
  else requestAnimationFrame(frame);
}};
requestAnimationFrame(frame);
"""

LOG_CALL = re.compile(r"^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d+)Z +debug quorvel_dravik_lib::shell: invoke ", re.M)


def first_call_in_log(text):
    match = LOG_CALL.search(text)
    if not match:
        return None
    return datetime.strptime(match.group(1), "%Y-%m-%dT%H:%M:%S.%f").replace(tzinfo=timezone.utc).timestamp()


def one_gate(binary, display):
    """Returns (ms to the gate's first frame, ms to the first page call, seen before the first probe)."""
    with AppSession(binary, display=display, timeout=60,
                    env={"SPDLOG_LEVEL": "quorvel_dravik_lib::shell=debug"}) as app:
        stamp = poll(lambda: app.execute_async(FIRST_FRAME_JS, GATE_SCREEN), 60, interval=0.005,
                     message="the gate's screen")
        first_call = poll(lambda: first_call_in_log(app.log_path.read_text(errors="replace")), 10,
                          message="the first page call in the log")
        return stamp["at"] - app.launched_at * 1000, (first_call - app.launched_at) * 1000, stamp["before"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    binary = str(Path(args.build_dir).resolve() / "quorvel-dravik")

    display = VirtualDisplay()
    try:
        gate, shell = [], []
        for i in range(args.runs):
            shell.append(one_start(binary, display.display)[0])
            gate.append(one_gate(binary, display.display))
            visible, call, before = gate[-1]
            print(f"run {i + 1}: gate screen {visible:.0f} ms (first page call {call:.0f} ms)"
                  f"{' [already shown at the first probe: an upper bound]' if before else ''}; "
                  f"shell cold start {shell[-1]:.0f} ms", flush=True)
        visible = statistics.median(g[0] for g in gate)
        call = statistics.median(g[1] for g in gate)
        cold = statistics.median(shell)
        print(f"median: gate screen visible {visible:.0f} ms after launch; "
              f"{visible / cold:.2f}x the shell's cold start to the first page call ({cold:.0f} ms); "
              f"{visible / call:.2f}x the first page call of the same launches ({call:.0f} ms)")
    finally:
        display.stop()


if __name__ == "__main__":
    main()
