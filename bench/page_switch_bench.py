#!/usr/bin/python3
"""Switching between pages in the real window. The pages are one document: a click on a sidebar
entry changes the route inside the running shell. Measured from the click to the first animation
frame that shows the new route's content, for the dashboard, the agents page, the wallet and the
settings, signed in; each route's first visit in a document (its page chunk is fetched then) and
a visit again. Median of the runs.

Baseline from the same run, interleaved: a bare full-document switch to the not-found page, which
loads one document with its scripts from the application's scheme but draws no shell and calls no
command; the ratio is what an in-document switch costs against a bare document switch.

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

# Clicks the sidebar entry of a route after the script has answered, noting the click's time.
CLICK_JS = """
performance.clearMarks("dravik:page-shown");
window.__benchClickAt = null;
const link = document.querySelector('[data-testid="sidebar"] a[data-href="' + arguments[0] + '"]');
if (!link) return false;
setTimeout(() => { window.__benchClickAt = performance.timeOrigin + performance.now(); link.click(); }, 0);
return true;
"""

CLICK_SHOWN_JS = """
const m = performance.getEntriesByName("dravik:page-shown")[0];
return m && window.__benchClickAt !== null ? [window.__benchClickAt, performance.timeOrigin + m.startTime] : null;
"""


def switch(app, route):
    """(ms from leaving the current page to the first frame of `route` with its content,
    ms of that spent before the new document began): a whole new document."""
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


def click(app, route):
    """ms from the click on the sidebar entry of `route` to the first frame with its content."""
    if not app.execute(CLICK_JS, route):
        raise SystemExit(f"no sidebar entry for {route}")

    def shown():
        if app.execute("return location.pathname;") != route:
            return None
        return app.execute(CLICK_SHOWN_JS)

    clicked, painted = poll(shown, 30, interval=0.005, message=route)
    return painted - clicked


def enter_shell(app):
    """A new document on the dashboard, its shell drawn (not measured)."""
    switch(app, "/dashboard")
    poll(lambda: app.find_all('[data-testid="sidebar"] a[data-href="/agents"]'), 30, message="the sidebar")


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
        targets = ["/agents", "/wallet", "/settings", "/dashboard"]
        # One pass first, so that every script has been fetched once.
        enter_shell(app)
        for route in targets:
            click(app, route)
        switch(app, "/404")

        first = {route: [] for route in targets}
        again = {route: [] for route in targets}
        bare = []
        for i in range(args.runs):
            enter_shell(app)
            for route in targets:
                first[route].append(click(app, route))
            for route in targets:
                again[route].append(click(app, route))
            for _ in targets:
                bare.append(switch(app, "/404")[0])
            print(f"run {i + 1}: " + ", ".join(f"{r} {first[r][-1]:.0f}/{again[r][-1]:.0f} ms" for r in targets)
                  + f"; bare document switch {statistics.median(bare[-len(targets):]):.0f} ms", flush=True)
        base = statistics.median(bare)
        for route in targets:
            f, g = statistics.median(first[route]), statistics.median(again[route])
            print(f"median {route}: first visit {f:.1f} ms ({f / base:.2f}x), again {g:.1f} ms ({g / base:.2f}x)"
                  f" the bare document switch ({base:.0f} ms)")
        every = statistics.median([v for d in (first, again) for values in d.values() for v in values])
        firsts = statistics.median([v for values in first.values() for v in values])
        print(f"median of every in-document switch: {every:.1f} ms ({every / base:.2f}x the bare switch, {base:.0f} ms);"
              f" first visits alone {firsts:.1f} ms ({firsts / base:.2f}x)")


if __name__ == "__main__":
    main()
