#!/usr/bin/python3
"""A long conversation: the cost of storing one message until it is on disk, and how long a
command of the pages (chat_rename_session, chat_get_session) waits for the chat store while an
exchange keeps storing messages, with 1, 100 and 1,000 earlier exchanges in the session. Drives
the chat_store_bench executable; each large case's median is set beside the one-exchange case's.

usage: bench/growth/chat_store.py BUILD_DIR [--runs N]
"""

import argparse
import json
import statistics
import subprocess
import sys
from pathlib import Path

SIZES = (1, 100, 1000)
# Storing a message and the commands' wait stay within this of the one-exchange case.
GOAL = 1.3


def run_bench(binary: Path, runs: int) -> list:
    proc = subprocess.run(
        [str(binary), "--benchmark_filter=BM_StoreOneMessage|BM_CommandWaitWhileAnExchangeWrites",
         f"--benchmark_repetitions={runs}", "--benchmark_enable_random_interleaving=true",
         "--benchmark_format=json"],
        stdout=subprocess.PIPE, text=True, check=True, timeout=600)
    return json.loads(proc.stdout)["benchmarks"]


def medians(benchmarks: list) -> dict:
    samples: dict = {}
    for b in benchmarks:
        if b.get("run_type") != "iteration":
            continue
        name = b["run_name"] if "run_name" in b else b["name"]
        parts = name.split("/")
        key = parts[0].removeprefix("BM_")
        args = [int(p) for p in parts[1:] if p.isdigit()]
        if key == "StoreOneMessage":
            samples.setdefault(("message", args[0]), []).append(b["real_time"])
        else:
            command = "rename" if args[1] == 0 else "get"
            samples.setdefault((command + "-wait", args[0]), []).append(b["lock_wait_ms"])
            samples.setdefault((command, args[0]), []).append(b["real_time"])
    return {key: (statistics.median(values), len(values)) for key, values in samples.items()}


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    binary = Path(args.build_dir) / "bench" / "chat_store_bench"
    if not binary.exists():
        print(f"no {binary}: build the benchmarks first", file=sys.stderr)
        return 1
    figures = medians(run_bench(binary, args.runs))
    labels = {
        "message": "one message stored and on disk",
        "rename-wait": "chat_rename_session's wait for the store during an exchange",
        "get-wait": "chat_get_session's wait for the store during an exchange",
        "rename": "chat_rename_session during an exchange",
        "get": "chat_get_session during an exchange (copies the whole session)",
    }
    for what, label in labels.items():
        small, runs = figures[(what, 1)]
        for size in SIZES[1:]:
            large, _ = figures[(what, size)]
            ratio = large / small if small > 0 else float("inf")
            goal = f" (goal <= {GOAL}x)" if what in ("message", "rename-wait", "get-wait", "rename") else ""
            prefix = "growth " if size == SIZES[-1] else "  "
            print(f"{prefix}chat-store {what}: {size} exchanges {large:.4f} ms vs 1 exchange "
                  f"{small:.4f} ms (medians of {runs}): {ratio:.2f}x{goal}  [{label}]")
    return 0


if __name__ == "__main__":
    sys.exit(main())
