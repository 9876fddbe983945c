#!/usr/bin/python3
"""Whole-process measurements of the shell, each run in a fresh HOME on its own Xvfb, every figure
beside a bare baseline taken in the same run:

- the bridge's round trip in the real web view (bench/shell_ipc_bench: get_config and a plugin
  call beside the bare echo of the same message handler, 5,000 each per run, on the not-found
  page): medians and p99 of each run, ratios to the echo, then the median over the runs; and
  get_config on the two screens that draw while they sit (the first start's account wizard over
  its backdrop, the dashboard with its pulsing status dot; 1,000 calls each, beside the echo on
  the same screen), as ratios to the same call on the not-found page of the same run;
- cold start: from launching the executable to the first call of a page script, beside the bare
  WebKitGTK window (bench/bare_window: the main window's size, one static page whose script posts
  one message), launches interleaved;
- resident memory once idle: the application's own process and its web processes, beside the
  bare window's.

Where the application paints in software (no GPU render node), the bare window is also launched
painting that way, and that like-for-like window is the headline baseline of the start and the
memory; the bare window with WebKit's default painting is then given for reference.

usage: bench/shell_bench.py BUILD_DIR [--runs N] [--ipc-runs N]
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e" / "harness"))
from dravik_driver import VirtualDisplay, descendants, stop_pids  # noqa: E402

APP_FIRST_CALL = " invoke "
BARE_FIRST_CALL = "first page call"


def clean_env(home, display):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "SOLANA_", "BRQ_", "WEBKIT_"))}
    env.update({"HOME": home, "DISPLAY": display, "NO_AT_BRIDGE": "1", "GTK_A11Y": "none", "GIO_USE_VFS": "local"})
    env.setdefault("DBUS_SESSION_BUS_ADDRESS", f"unix:path={home}/no-session-bus")
    return env


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def settle(pid):
    """Waits until the process tree's resident size stops growing (three samples within 1 MiB, 30 s at most)."""
    samples = []
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        samples.append(rss_kib(pid) + sum(rss_kib(p) for p in descendants(pid)))
        if len(samples) >= 3 and max(samples[-3:]) - min(samples[-3:]) < 1024:
            break
        time.sleep(0.5)


def one_start(binary, display, marker=APP_FIRST_CALL, args=()):
    """Launches a program; returns (ms to the first page call, own RSS MiB at idle, web processes MiB)."""
    home = tempfile.mkdtemp(prefix="dravik-bench-")
    env = clean_env(home, display)
    env["SPDLOG_LEVEL"] = "quorvel_dravik_lib::shell=debug"
    first_call = threading.Event()
    start = time.monotonic()
    process = subprocess.Popen([binary, *args], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               text=True)
    stamp = {}

    def read():
        for line in process.stdout:
            if marker in line and not first_call.is_set():
                stamp["first"] = time.monotonic()
                first_call.set()

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    try:
        if not first_call.wait(60):
            raise RuntimeError(f"{binary}: no page call within 60 s")
        cold_ms = (stamp["first"] - start) * 1000
        settle(process.pid)
        app_mib = rss_kib(process.pid) / 1024
        web_mib = sum(rss_kib(p) for p in descendants(process.pid)) / 1024
        return cold_ms, app_mib, web_mib
    finally:
        stop_pids(descendants(process.pid) + [process.pid])
        process.wait()
        shutil.rmtree(home, ignore_errors=True)


def bare_start(build, display, software=False):
    return one_start(str(bare_window(build)), display, marker=BARE_FIRST_CALL,
                     args=("--software-painting",) if software else ())


def paints_in_software():
    """Whether the application paints without GL compositing here (shell.cpp: no GPU render node,
    or software GL forced); the bare window is then also measured painting that way, for reference."""
    forced = os.environ.get("LIBGL_ALWAYS_SOFTWARE", "")
    if forced and forced != "0":
        return True
    try:
        return not any(name.startswith("renderD") for name in os.listdir("/dev/dri"))
    except OSError:
        return True


def bare_window(build):
    for candidate in (build / "bench" / "bare_window", build / "bare_window"):
        if candidate.exists():
            return candidate
    raise SystemExit(f"no bare_window in {build}: build the bench targets")


def ipc_run(bench, display):
    """One run of shell_ipc_bench; returns {name: {median_ms, p99_ms, mean_ms}}."""
    home = tempfile.mkdtemp(prefix="dravik-bench-")
    try:
        done = subprocess.run([str(bench), "--benchmark_format=json"], env=clean_env(home, display.display),
                              capture_output=True, text=True)
        if done.returncode != 0:
            # The bench says on its standard error where it stopped.
            raise SystemExit(f"{bench} failed ({done.returncode}):\n" + "\n".join(done.stderr.splitlines()[-15:]))
        out = done.stdout
    finally:
        shutil.rmtree(home, ignore_errors=True)
    report, _ = json.JSONDecoder().raw_decode(out[out.index("{"):])
    figures = {b["name"].split("/")[1].split("/")[0]: {k: b[k] for k in ("median_ms", "p99_ms", "mean_ms")}
               for b in report["benchmarks"]}
    figures["stages"] = next((line for line in out.splitlines() if line.startswith("get_config stages")), "")
    return figures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--ipc-runs", type=int, default=3)
    args = parser.parse_args()
    build = Path(args.build_dir).resolve()
    binary = str(build / "quorvel-dravik")
    bench = build / "bench" / "shell_ipc_bench"
    if not bench.exists():
        bench = build / "shell_ipc_bench"
    print(f"load average at start: {os.getloadavg()[0]:.1f}", flush=True)

    display = VirtualDisplay()
    try:
        print("== IPC round trip in the web view (ms per call; ratios to the bare echo of the same run)", flush=True)
        # echo_with_page_work: the bare echo with the bridge's page-side work around it (the
        # same text written, the reply parsed), the floor of a bridge call.
        ratios = {"get_config": ([], []), "plugin_on_main_thread": ([], []), "echo_with_page_work": ([], [])}
        screens = {"first_start": [], "dashboard": []}
        for i in range(args.ipc_runs):
            run = ipc_run(bench, display)
            echo = run["bare_echo"]
            line = [f"run {i + 1}: echo median {echo['median_ms']:.3f} p99 {echo['p99_ms']:.3f}"]
            for name, (medians, p99s) in ratios.items():
                medians.append(run[name]["median_ms"] / echo["median_ms"])
                p99s.append(run[name]["p99_ms"] / echo["p99_ms"])
                line.append(f"{name} median {run[name]['median_ms']:.3f} ({medians[-1]:.2f}x) "
                            f"p99 {run[name]['p99_ms']:.3f} ({p99s[-1]:.2f}x)")
            print("; ".join(line), flush=True)
            line = []
            for name, against_quiet in screens.items():
                call, echo_here = run[f"get_config_{name}"], run[f"bare_echo_{name}"]
                against_quiet.append(call["median_ms"] / run["get_config"]["median_ms"])
                line.append(f"{name}: get_config median {call['median_ms']:.3f} ({against_quiet[-1]:.2f}x the "
                            f"not-found page's; echo there {echo_here['median_ms']:.3f}, "
                            f"{call['median_ms'] / echo_here['median_ms']:.2f}x it)")
            print("  " + "; ".join(line), flush=True)
            if run["stages"]:
                print(f"  {run['stages']}", flush=True)
        for name, (medians, p99s) in ratios.items():
            goal = " (target <= 1.15)" if name == "get_config" else ""
            print(f"median over runs: {name} {statistics.median(medians):.2f}x the echo's median{goal}, "
                  f"p99 {statistics.median(p99s):.2f}x the echo's p99 (target <= 1.20)")
        for name, against_quiet in screens.items():
            print(f"median over runs: get_config on {name.replace('_', ' ')} {statistics.median(against_quiet):.2f}x "
                  f"the same call on the not-found page (target <= 1.50)")
        floor = [c / w for c, w in zip(ratios["get_config"][0], ratios["echo_with_page_work"][0])]
        print(f"median over runs: get_config {statistics.median(floor):.2f}x the median of the echo with page work")

        software = paints_in_software()
        print("\n== cold start and idle memory (launches interleaved with the bare window"
              f"{', and with the bare window painting in software as the application does here' if software else ''})",
              flush=True)
        app_runs, bare_runs, soft_runs = [], [], []
        for i in range(args.runs):
            app_runs.append(one_start(binary, display.display))
            bare_runs.append(bare_start(build, display.display))
            (cold, app, web), (bare_cold, bare_ui, bare_web) = app_runs[-1], bare_runs[-1]
            line = (f"run {i + 1}: first page call {cold:.0f} ms (bare {bare_cold:.0f} ms), "
                    f"app RSS {app:.1f} MiB (bare UI process {bare_ui:.1f}), "
                    f"web processes {web:.1f} MiB (bare {bare_web:.1f})")
            if software:
                soft_runs.append(bare_start(build, display.display, software=True))
                line += f"; bare painting in software: {soft_runs[-1][0]:.0f} ms, web processes {soft_runs[-1][2]:.1f} MiB"
            print(line, flush=True)

        def med(runs, k):
            return statistics.median(r[k] for r in runs)

        # The headline baseline paints as the application does: in software where it paints that
        # way here, the other way given for reference.
        like, other = (soft_runs, bare_runs) if software else (bare_runs, None)
        kind = "the bare window painting in software" if software else "the bare window"
        if other:
            print(f"reference: the bare window with WebKit's default painting (GL compositing, in software GL "
                  f"here): first page call {med(other, 0):.0f} ms ({med(app_runs, 0) / med(other, 0):.2f}x), "
                  f"UI process {med(other, 1):.1f} MiB, web processes {med(other, 2):.1f} MiB "
                  f"({med(app_runs, 2) / med(other, 2):.2f}x)")
        print(f"median: first page call {med(app_runs, 0):.0f} ms against {kind}'s {med(like, 0):.0f} ms: "
              f"{med(app_runs, 0) / med(like, 0):.2f}x (target <= 1.10)")
        print(f"median: app RSS {med(app_runs, 1):.1f} MiB against {kind}'s UI process {med(like, 1):.1f} MiB: "
              f"{med(app_runs, 1) / med(like, 1):.2f}x")
        print(f"median: web processes {med(app_runs, 2):.1f} MiB against {kind}'s {med(like, 2):.1f} MiB: "
              f"{med(app_runs, 2) / med(like, 2):.2f}x (target <= 1.25)")
        print(f"load average at the end: {os.getloadavg()[0]:.1f}")
    finally:
        display.stop()


if __name__ == "__main__":
    main()
