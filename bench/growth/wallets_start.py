#!/usr/bin/python3
"""Growth with the wallets: launch to the first page call with 1, 100 and 1,000 wallets listed in
config.toml, each with its key file in keys/, a returning user's start (the HOME copied afresh
from one prepared by an earlier launch, so the web data and config.toml are there). The sizes
are launched interleaved on one Xvfb; the large cases' medians are given as ratios to the
one-wallet start of the same run.

usage: bench/growth/wallets_start.py BUILD_DIR [--runs N]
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

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "e2e" / "harness"))
from dravik_driver import VirtualDisplay, descendants, stop_pids  # noqa: E402

SIZES = (1, 100, 1000)
GOAL = 1.3
FIRST_CALL = " invoke "
CONFIG = ".config/quorvel-dravik"


def environment(home, display):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "SOLANA_", "BRQ_", "WEBKIT_"))}
    env.update({"HOME": str(home), "DISPLAY": display, "NO_AT_BRIDGE": "1", "GTK_A11Y": "none",
                "GIO_USE_VFS": "local", "SPDLOG_LEVEL": "quorvel_dravik_lib::shell=debug"})
    env.setdefault("DBUS_SESSION_BUS_ADDRESS", f"unix:path={home}/no-session-bus")
    return env


def launch(binary, home, display):
    """ms from the launch to the first page call; the application is stopped after it."""
    done = threading.Event()
    stamp = {}
    start = time.monotonic()
    process = subprocess.Popen([binary], env=environment(home, display), stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True)

    def read():
        for line in process.stdout:
            if FIRST_CALL in line and not done.is_set():
                stamp["at"] = time.monotonic()
                done.set()

    threading.Thread(target=read, daemon=True).start()
    try:
        if not done.wait(120):
            raise RuntimeError("no page call within 120 s")
        return (stamp["at"] - start) * 1000
    finally:
        stop_pids(descendants(process.pid) + [process.pid])
        process.wait()


def prepared(base, count, root):
    """A copy of the base HOME whose config.toml lists `count` wallets with their key files."""
    home = Path(tempfile.mkdtemp(prefix=f"wallets-{count}-", dir=root))
    shutil.copytree(base, home, dirs_exist_ok=True, symlinks=True)
    folder = home / CONFIG
    keys = folder / "keys"
    keys.mkdir(exist_ok=True)
    tables = []
    key = "[" + ",".join(str((i * 7) % 256) for i in range(64)) + "]"
    for i in range(count):
        wallet_id = f"wallet_{i:08x}"
        (keys / f"{wallet_id}.json").write_text(key)
        tables.append(f'\n[[wallets]]\nid = "{wallet_id}"\nname = "Wallet {i}"\n'
                      f'path = "~/{CONFIG}/keys/{wallet_id}.json"\ncluster = "devnet"\nsource = "file"\n'
                      f'is_default = false\n')
    with open(folder / "config.toml", "a") as f:
        f.write("".join(tables))
    return home


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    binary = str(Path(args.build_dir).resolve() / "quorvel-dravik")
    display = VirtualDisplay()
    root = Path(tempfile.mkdtemp(prefix="dravik-growth-wallets-"))
    try:
        base = root / "base"
        base.mkdir()
        launch(binary, base, display.display)  # writes config.toml and the web data
        times = {n: [] for n in SIZES}
        for run in range(args.runs):
            for n in SIZES:
                home = prepared(base, n, root)
                times[n].append(launch(binary, home, display.display))
                moved = [p for p in (home / CONFIG).iterdir() if p.name.startswith("orphaned-")]
                if moved:
                    raise RuntimeError(f"{n} wallets: listed key files were moved aside")
                shutil.rmtree(home, ignore_errors=True)
            print(f"run {run + 1}: " + ", ".join(f"{n} wallets {times[n][-1]:.0f} ms" for n in SIZES), flush=True)
        one = statistics.median(times[1])
        for n in SIZES[1:]:
            large = statistics.median(times[n])
            print(f"growth wallets-start: {n} wallets {large / 1000:.2f} s vs 1 wallet {one / 1000:.2f} s "
                  f"(medians of {args.runs}): {large / one:.2f}x (goal <= {GOAL}x)")
        return 0
    finally:
        display.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
