#!/usr/bin/python3
"""How the cost grows with the user's work: each section in bench/growth/ measures one kind of
growth (many wallets, a long conversation, many sessions, a sidecar restart, large lists) at a
small and a large size in the same run and prints each large case's ratio to its small one, with
the goal beside it.

Every section is a script of its own, runnable alone with the same arguments:
    /usr/bin/python3 bench/growth/SECTION.py BUILD_DIR [--runs N]
It prints its figures as lines beginning "growth " (medians of N runs and their ratios); this
runner runs each in turn and repeats those lines together at the end.

usage: bench/growth_bench.py BUILD_DIR [--runs N] [--sections a,b,...]
"""

import argparse
import subprocess
import sys
from pathlib import Path

here = Path(__file__).resolve().parent / "growth"


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--sections", default="")
    args = parser.parse_args()
    wanted = {s for s in args.sections.split(",") if s}
    sections = sorted(p for p in here.glob("*.py") if not p.name.startswith("_"))
    if wanted:
        sections = [p for p in sections if p.stem in wanted]
    summary: list[str] = []
    failed = []
    for section in sections:
        print(f"== {section.stem}", flush=True)
        proc = subprocess.run(
            [sys.executable, str(section), args.build_dir, "--runs", str(args.runs)],
            stdout=subprocess.PIPE, text=True)
        sys.stdout.write(proc.stdout)
        summary += [line for line in proc.stdout.splitlines() if line.startswith("growth ")]
        if proc.returncode != 0:
            failed.append(section.stem)
    print("\n== summary")
    print("\n".join(summary))
    if failed:
        print(f"sections that failed: {', '.join(failed)}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
