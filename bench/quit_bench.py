#!/usr/bin/python3
"""Time from closing the window to the end of the process, with work in flight: an airdrop whose
confirmation never comes, balance reads hanging on an endpoint that never answers, and chat
answers under way (waiting for a confirmation, streaming, held before their reply). Each run is a
fresh application in its own HOME (tests/e2e/test_quit.py's scenarios); medians.

usage: bench/quit_bench.py BUILD_DIR [--baseline OTHER_BINARY] [--runs N]

--baseline runs the same scenarios with another build of the executable in the same run (for
instance one of an earlier commit), to report the ratio. Its task pool may let fewer balance reads
reach the endpoint; --baseline-reads says how many to wait for (default 16).
"""

import argparse
import statistics
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
import test_quit  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--baseline")
    parser.add_argument("--baseline-reads", type=int, default=16)
    parser.add_argument("--runs", type=int, default=3)
    options = parser.parse_args()
    binary = str(Path(options.build_dir).resolve() / "quorvel-dravik")
    for scenario in test_quit.SCENARIOS:
        times = {"this build": [], "baseline": []}
        for _ in range(options.runs):
            times["this build"].append(test_quit.measure(scenario, binary))
            if options.baseline:
                times["baseline"].append(test_quit.measure(scenario, options.baseline, options.baseline_reads))
        line = f"{scenario:28s} this build {statistics.median(times['this build']):7.2f} s"
        if options.baseline:
            base = statistics.median(times["baseline"])
            line += f"   baseline {base:7.2f} s   ratio {statistics.median(times['this build']) / base:.3f}"
        print(line, flush=True)


if __name__ == "__main__":
    main()
