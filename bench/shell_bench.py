#!/usr/bin/python3
"""Whole-process measurements of the shell, each run in a fresh HOME on its own Xvfb:

- the bridge's round trip in the real web view (bench/shell_ipc_bench: get_config beside the
  bare echo of the same message handler, 5,000 each, same run);
- cold start: from launching the executable to the first call of a page script (median of runs);
- resident memory of the application's own process once idle (its web processes apart).

usage: bench/shell_bench.py BUILD_DIR [--runs N]
"""

import argparse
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


def one_start(binary, display):
    """Launches the app; returns (ms to the first page call, app RSS MiB at idle, web processes MiB)."""
    home = tempfile.mkdtemp(prefix="dravik-bench-")
    env = clean_env(home, display)
    env["SPDLOG_LEVEL"] = "quorvel_dravik_lib::shell=debug"
    first_call = threading.Event()
    start = time.monotonic()
    process = subprocess.Popen([binary], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    stamp = {}

    def read():
        for line in process.stdout:
            if " invoke " in line and not first_call.is_set():
                stamp["first"] = time.monotonic()
                first_call.set()

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    try:
        if not first_call.wait(60):
            raise RuntimeError("no page call within 60 s")
        cold_ms = (stamp["first"] - start) * 1000
        # Idle: the resident size has stopped growing (three samples within 1 MiB), or 30 s.
        samples = []
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            samples.append(rss_kib(process.pid))
            if len(samples) >= 3 and max(samples[-3:]) - min(samples[-3:]) < 1024:
                break
            time.sleep(0.5)
        app_mib = samples[-1] / 1024
        web_mib = sum(rss_kib(p) for p in descendants(process.pid)) / 1024
        return cold_ms, app_mib, web_mib
    finally:
        stop_pids(descendants(process.pid) + [process.pid])
        process.wait()
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    build = Path(args.build_dir).resolve()
    binary = str(build / "quorvel-dravik")
    bench = build / "bench" / "shell_ipc_bench"
    if not bench.exists():
        bench = build / "shell_ipc_bench"

    display = VirtualDisplay()
    try:
        home = tempfile.mkdtemp(prefix="dravik-bench-")
        try:
            print("== IPC round trip in the web view", flush=True)
            subprocess.run([str(bench)], env=clean_env(home, display.display), check=True)
        finally:
            shutil.rmtree(home, ignore_errors=True)

        print("\n== cold start and idle memory", flush=True)
        runs = [one_start(binary, display.display) for _ in range(args.runs)]
        for i, (cold, app, web) in enumerate(runs):
            print(f"run {i + 1}: first page call {cold:.0f} ms, app RSS {app:.1f} MiB, web processes {web:.1f} MiB")
        print(f"median: first page call {statistics.median(r[0] for r in runs):.0f} ms (target <= 1000), "
              f"app RSS {statistics.median(r[1] for r in runs):.1f} MiB (target <= 200), "
              f"web processes {statistics.median(r[2] for r in runs):.1f} MiB")
    finally:
        display.stop()


if __name__ == "__main__":
    main()
