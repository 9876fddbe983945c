#!/usr/bin/python3
"""Switching between pages in the real window: from the moment a page sends the window on to the
first animation frame that shows the next page's content, for the dashboard, the agents page,
an agent's page and the new-agent form, signed in, with agents listed. Median of the runs.

Baseline from the same run, interleaved: the same switch to the not-found page, which loads the
same way (one document, its scripts from the application's scheme) but draws no shell and calls
no command, so the ratio is what the shell and the page itself add to a bare document switch.

usage: bench/page_switch_bench.py BUILD_DIR [--runs N]
"""

import argparse
import statistics
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e" / "harness"))
from dravik_driver import AppSession, poll  # noqa: E402

# The page marks the frame that first shows its own content; the mark's wall-clock time, or null
# while there is none yet (or the previous document is still the one answering).
SHOWN_AT_JS = """
const m = performance.getEntriesByName("dravik:page-shown")[0];
return m ? [performance.timeOrigin, performance.timeOrigin + m.startTime] : null;
"""

# Leaves the current page the way a link does, after the script has answered.
SEND_ON_JS = "const at = Date.now(); setTimeout(() => location.assign(arguments[0]), 0); return at;"


def switch(app, route):
    """(ms from leaving the current page to the first frame of `route` with its content,
    ms of that spent before the new document began)."""
    start = app.execute(SEND_ON_JS, route)

    def arrived():
        try:
            if app.execute("return location.pathname + location.search;") != route:
                return None
            return app.execute(SHOWN_AT_JS)
        except Exception:  # the old document went away under the script
            return None

    origin, shown = poll(arrived, 30, interval=0.01, message=route)
    return shown - start, origin - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    binary = str(Path(args.build_dir).resolve() / "quorvel-dravik")

    with AppSession(binary, timeout=60) as app:
        app.navigate("/404")
        ok, reply = app.invoke("user_create", {"input": {"displayName": "Bench", "passphrase": "Bench-Pass-42!", "securityProfile": "standard"}})
        if not ok:
            raise SystemExit(f"user_create failed: {reply}")
        agents = app.invoke("agent_list", {})[1] or {}
        pubkey = (agents.get("data") or [{"pubkey": "11111111111111111111111111111111"}])[0]["pubkey"]
        targets = ["/dashboard", "/agents", f"/agents/view?id={pubkey}", "/agents/new"]
        # One switch of each kind first, so that every page's scripts have been fetched once.
        for route in targets:
            switch(app, route)
        switch(app, "/404")

        pages = {route: [] for route in targets}
        bare, before = [], []
        for i in range(args.runs):
            for route in targets:
                total, unload = switch(app, route)
                pages[route].append(total)
                before.append(unload)
                bare.append(switch(app, "/404")[0])
            print(f"run {i + 1}: " + ", ".join(f"{r.split('?')[0]} {pages[r][-1]:.0f} ms" for r in targets)
                  + f"; not-found page {statistics.median(bare[-len(targets):]):.0f} ms", flush=True)
        base = statistics.median(bare)
        for route in targets:
            m = statistics.median(pages[route])
            print(f"median {route.split('?')[0]}: {m:.0f} ms to first paint ({m / base:.2f}x the bare switch, {base:.0f} ms)")
        every = statistics.median([v for values in pages.values() for v in values])
        print(f"median of every page switch: {every:.0f} ms ({statistics.median(before):.0f} ms of it before the new "
              f"document began); {every / base:.2f}x the bare switch ({base:.0f} ms)")


if __name__ == "__main__":
    main()
