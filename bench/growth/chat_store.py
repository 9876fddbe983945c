#!/usr/bin/python3
"""A long conversation: the cost of storing one message until it is on disk, and how long a
command of the pages (chat_rename_session, chat_get_session) waits for the chat store while an
exchange keeps storing messages, with 1, 100 and 1,000 earlier exchanges in the session; the
answer time of chat_create_session, chat_rename_session and chat_delete_session, which answer once
their change is on disk; and how long chat_get_session (one session of 1, 1,000 and 10,000
exchanges) and chat_list_sessions (1, 1,000 and 10,000 sessions) hold the main loop. Drives the
chat_store_bench executable; each large case's median is set beside the one-exchange case's, and
the commands' figures beside those measured before they waited for the disk and left the main loop
(BEFORE, same machine, same bench).

usage: bench/growth/chat_store.py BUILD_DIR [--runs N]
"""

import argparse
import json
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

SIZES = (1, 100, 1000)
# Storing a message (its time and the bytes it writes) stays within this of the one-exchange case.
# The commands' waits are microseconds of scheduling at every size, where a ratio is noise; the
# baseline beside every figure is the whole file rewritten and flushed per message under the lock,
# as the store did before.
GOAL = 1.3


READ_SIZES = (1, 1000, 10000)
# A frame of the window: no command may hold the main loop longer.
FRAME_MS = 16.0
# Measured with this bench before the commands answered from the writer and the readers ran as
# tasks (medians of 5, load average about 25 on 8 cores): the answer came before the write, and both
# readers ran on the main loop.
BEFORE = {
    "create-answer-ms": 0.0124,
    "rename-answer-ms": 0.0062,
    "delete-answer-ms": 0.0040,
    ("get-hold-ms", 1): 0.0243,
    ("get-hold-ms", 1000): 61.35,
    ("get-hold-ms", 10000): 418.1,
    ("list-hold-ms", 1): 0.0052,
    ("list-hold-ms", 1000): 6.477,
    ("list-hold-ms", 10000): 48.92,
}


def run_bench(binary: Path, runs: int) -> list:
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run(
            [str(binary),
             "--benchmark_filter=BM_StoreOneMessage|BM_CommandWaitWhileAnExchangeWrites|"
             "BM_SessionCommandAnswer|BM_ReadCommandHold",
             f"--benchmark_repetitions={runs}", "--benchmark_enable_random_interleaving=true",
             f"--benchmark_out={out.name}", "--benchmark_out_format=json"],
            stdout=subprocess.DEVNULL, check=True, timeout=1800)
        # The application's own lines go to standard output: the figures come from a file.
        with open(out.name, encoding="utf-8") as figures:
            return json.load(figures)["benchmarks"]


def medians(benchmarks: list) -> dict:
    """(what, way, exchanges) -> (median, runs); way "store" or "whole" (the baseline)."""
    samples: dict = {}
    for b in benchmarks:
        if b.get("run_type") != "iteration":
            continue
        parts = b.get("run_name", b["name"]).split("/")
        key = parts[0].removeprefix("BM_")
        args = [int(p) for p in parts[1:] if p.isdigit()]
        if key == "SessionCommandAnswer":
            for command in ("create", "rename", "delete"):
                samples.setdefault((command + "-answer-ms", "store", 0), []).append(
                    b[command + "_answer_ms"])
            continue
        if key == "ReadCommandHold":
            command = "list" if args[1] else "get"
            samples.setdefault((command + "-hold-ms", "store", args[0]), []).append(b["main_hold_ms"])
            samples.setdefault((command + "-answer-ms", "store", args[0]), []).append(b["answer_ms"])
            continue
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
    for command in ("create", "rename", "delete"):
        what = command + "-answer-ms"
        value, runs = figures[(what, "store", 0)]
        print(f"  chat-store {what}: {value:.4g} (median of {runs}), once on disk; "
              f"before, answered ahead of the write: {before(BEFORE[what])}  "
              f"[chat_{command}_session from the call to its answer, ms]")
    for command, name, unit in (("get", "chat_get_session", "exchanges in the session"),
                                ("list", "chat_list_sessions", "sessions")):
        for size in READ_SIZES:
            hold, runs = figures[(command + "-hold-ms", "store", size)]
            answer, _ = figures[(command + "-answer-ms", "store", size)]
            prefix = "growth " if size == READ_SIZES[-1] else "  "
            print(f"{prefix}chat-store {command}-hold-ms: {size} {unit} {hold:.4g} (median of {runs}, "
                  f"goal < {FRAME_MS:g}, a frame); before: {before(BEFORE[(command + '-hold-ms', size)])}; "
                  f"answered in {answer:.4g}  [{name}'s hold of the main loop, ms]")
    return 0


def before(value) -> str:
    return "not measured" if value is None else f"{value:.4g}"


if __name__ == "__main__":
    sys.exit(main())
