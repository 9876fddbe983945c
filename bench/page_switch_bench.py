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
from dravik_driver import LAID_OUT_JS, AppSession, poll  # noqa: E402

# The wall-clock time of the first frame with the page's content laid out, or null for a while
# (the previous document may still be the one answering).
FIRST_FRAME_JS = f"""
const [css, done] = arguments;
const shown = () => ({LAID_OUT_JS})(css) !== null;
if (shown()) {{ done(Date.now()); return; }}
const give_up = setTimeout(() => done(null), 2000);
const frame = () => {{
  if (shown()) {{ clearTimeout(give_up); done(Date.now()); }}
  else requestAnimationFrame(frame);
}};
requestAnimationFrame(frame);
"""

# Leaves the current page the way a link does, after the script has answered.
SEND_ON_JS = "const at = Date.now(); setTimeout(() => location.assign(arguments[0]), 0); return at;"


def switch(app, route, css):
    """ms from leaving the current page to the first frame of `route` showing `css`."""
    start = app.execute(SEND_ON_JS, route)

    def arrived():
        try:
            if app.execute("return location.pathname + location.search;") != route:
                return None
            return app.execute_async(FIRST_FRAME_JS, css)
        except Exception:  # the old document went away under the script
            return None

    return poll(arrived, 30, interval=0.005, message=route) - start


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
        targets = [
            ("/dashboard", '[data-testid="dashboard-page"] .stat-tile'),
            ("/agents", '[data-testid="agents-page"] [data-testid="agents-count"]'),
            (f"/agents/view?id={pubkey}", '[data-testid^="agent-view"]'),
            ("/agents/new", '[data-testid="agent-new-page"] #new-name'),
        ]
        # One switch of each kind first, so that every page's scripts have been fetched once.
        for route, css in targets:
            switch(app, route, css)
        switch(app, "/404", '[data-testid="not-found"] h1')

        pages = {route: [] for route, _ in targets}
        bare = []
        for i in range(args.runs):
            for route, css in targets:
                pages[route].append(switch(app, route, css))
                bare.append(switch(app, "/404", '[data-testid="not-found"] h1'))
            print(f"run {i + 1}: " + ", ".join(f"{r.split('?')[0]} {pages[r][-1]:.0f} ms" for r, _ in targets)
                  + f"; not-found page {statistics.median(bare[-len(targets):]):.0f} ms", flush=True)
        base = statistics.median(bare)
        for route, _ in targets:
            m = statistics.median(pages[route])
            print(f"median {route.split('?')[0]}: {m:.0f} ms to first paint ({m / base:.2f}x the bare switch, {base:.0f} ms)")
        every = statistics.median([v for values in pages.values() for v in values])
        print(f"median of every page switch: {every:.0f} ms; {every / base:.2f}x the bare switch ({base:.0f} ms)")


if __name__ == "__main__":
    main()
