#!/usr/bin/python3
"""A sidecar restart must not hold the window: in the real application, a sidecar_start of a
sidecar whose earlier process is still registered (a launcher that exited and left a child
running) stops that tree first. The page starts the restart and, at once, asks sidecar_list; the
figure is how long that list call waits, from the page, beside the same call with no restart in
flight, and the restart's own reply time. Cases, interleaved in one run: no restart, a restart
whose earlier child ends at SIGTERM, and one whose child ignores SIGTERM (so the stop waits out
its grace).

usage: /usr/bin/python3 bench/growth/sidecar_restart.py BUILD_DIR [--runs N]
"""

import argparse
import json
import statistics
import sys
from pathlib import Path

root = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(root / "tests" / "e2e" / "harness"))
from dravik_driver import AppSession, poll, settle_on_quiet_page  # noqa: E402

GOAL_MS = 150.0
SIDECARS = {
    "plain": "sleep 60 & exit 0",
    "ignoring": "trap '' TERM; sleep 60 & exit 0",
}

MEASURE = """
const [restartId, done] = arguments;
const bridge = window.__DRAVIK__;
const began = performance.now();
const restart = restartId ? bridge.invoke('sidecar_start', {id: restartId}) : Promise.resolve(null);
const asked = performance.now();
bridge.invoke('sidecar_list').then(async () => {
  const listMs = performance.now() - asked;
  let ok = true;
  try { await restart; } catch (e) { ok = false; }
  done({listMs, restartMs: performance.now() - began, ok});
}, (error) => done({error: String(error)}));
"""


def declare(app):
    config = app.home / ".config/quorvel-dravik/config.toml"
    poll(config.exists, message="the default config.toml")
    text = config.read_text().replace("sidecars = []\n", "")
    for sidecar_id, script in SIDECARS.items():
        text += (f'\n[[sidecars]]\nid = "{sidecar_id}"\nname = "{sidecar_id}"\nbinary_path = "/bin/sh"\n'
                 f'args = {json.dumps(["-c", script])}\nauto_start = false\nrestart_policy = "no"\n')
    config.write_text(text)
    app.restart()
    settle_on_quiet_page(app)


def ready_for_restart(app, sidecar_id):
    """Its launcher has exited cleanly while its child runs on in the registered tree."""
    def launched():
        ok, listed = app.invoke("sidecar_list")
        record = next(r for r in listed if r["id"] == sidecar_id)
        return ok and record["status"] == "stopped" and record["start_time"] is not None
    poll(launched, message=f"{sidecar_id} launched")


def measure(app, case):
    sidecar_id = None if case == "no restart" else case
    if sidecar_id:
        ready_for_restart(app, sidecar_id)
    result = app.execute_async(MEASURE, sidecar_id)
    if "error" in result or not result["ok"]:
        raise RuntimeError(f"{case}: {result}")
    return result["listMs"], result["restartMs"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--runs", type=int, default=5)
    options = parser.parse_args()
    binary = str(Path(options.build_dir).resolve() / "quorvel-dravik")
    cases = ("no restart", "plain", "ignoring")
    lists = {case: [] for case in cases}
    restarts = {case: [] for case in cases}
    with AppSession(binary=binary) as app:
        declare(app)
        for sidecar_id in SIDECARS:
            ok, info = app.invoke("sidecar_start", {"id": sidecar_id})
            if not ok:
                raise RuntimeError(info)
        for _ in range(options.runs):
            for case in cases:
                list_ms, restart_ms = measure(app, case)
                lists[case].append(list_ms)
                restarts[case].append(restart_ms)
        for sidecar_id in SIDECARS:
            app.invoke("sidecar_stop", {"id": sidecar_id})
    base = statistics.median(lists["no restart"])
    for case in cases:
        print(f"sidecar_list {case:10s}: list {statistics.median(lists[case]):7.1f} ms"
              f"   restart reply {statistics.median(restarts[case]):7.1f} ms"
              f"   (medians of {options.runs})", flush=True)
    for case, label in (("plain", "child ends at TERM"), ("ignoring", "TERM-ignoring child")):
        during = statistics.median(lists[case])
        print(f"growth sidecar-restart: a call during a restart ({label}) {during:.1f} ms vs no restart "
              f"{base:.1f} ms (medians of {options.runs}): {during / base:.2f}x "
              f"(goal: answers within {GOAL_MS:.0f} ms; restart reply {statistics.median(restarts[case]):.0f} ms)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
