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
# Storing a message (its time and the bytes it writes) stays within this of the one-exchange case.
# The commands' waits are microseconds of scheduling at every size, where a ratio is noise; the
# baseline beside every figure is the whole file rewritten and flushed per message under the lock,
# as the store did before.
GOAL = 1.3


def run_bench(binary: Path, runs: int) -> list:
    proc = subprocess.run(
        [str(binary), "--benchmark_filter=BM_StoreOneMessage|BM_CommandWaitWhileAnExchangeWrites",
         f"--benchmark_repetitions={runs}", "--benchmark_enable_random_interleaving=true",
         "--benchmark_format=json"],
        stdout=subprocess.PIPE, text=True, check=True, timeout=900)
    return json.loads(proc.stdout)["benchmarks"]


def medians(benchmarks: list) -> dict:
    """(what, way, exchanges) -> (median, runs); way "store" or "whole" (the baseline)."""
    samples: dict = {}
    for b in benchmarks:
        if b.get("run_type") != "iteration":
            continue
        parts = b.get("run_name", b["name"]).split("/")
        key = parts[0].removeprefix("BM_")
        args = [int(p) for p in parts[1:] if p.isdigit()]
        if key == "StoreOneMessage":
            way = "whole" if args[1] else "store"
            samples.setdefault(("message-ms", way, args[0]), []).append(b["real_time"])
            samples.setdefault(("message-bytes", way, args[0]), []).append(b["written_bytes_per_message"])
        else:
            command = "rename" if args[1] == 0 else "get"
            way = "whole" if args[2] else "store"
            samples.setdefault((command + "-wait-us", way, args[0]), []).append(1000 * b["lock_wait_ms"])
    return {key: (statistics.median(values), len(values)) for key, values in samples.items()}


LABELS = {
    "message-ms": "one message stored until it is on disk, ms",
    "message-bytes": "bytes written per message",
    "rename-wait-us": "chat_rename_session's wait for the store while an exchange writes, us",
    "get-wait-us": "chat_get_session's wait for the store while an exchange writes, us",
}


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
    for what, label in LABELS.items():
        small, runs = figures[(what, "store", 1)]
        for size in SIZES[1:]:
            large, _ = figures[(what, "store", size)]
            baseline, _ = figures[(what, "whole", size)]
            ratio = large / small if small > 0 else float("inf")
            if what.endswith("-wait-us"):
                # Microseconds of scheduling, whatever the size: the goal is that no disk write is
                # among them, so they are set beside one message's store.
                disk_us = 1000 * figures[("message-ms", "store", size)][0]
                goal = f"(goal: far under one message's store, {disk_us:.4g} us)"
            else:
                goal = f"(goal <= {GOAL}x)"
            prefix = "growth " if size == SIZES[-1] else "  "
            print(f"{prefix}chat-store {what}: {size} exchanges {large:.4g} vs 1 exchange {small:.4g} "
                  f"(medians of {runs}): {ratio:.2f}x {goal}; the whole file rewritten "
                  f"per message: {baseline:.4g}  [{label}]")
    return 0


if __name__ == "__main__":
    sys.exit(main())
