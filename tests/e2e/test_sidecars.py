"""End-to-end: the sidecar commands in the real application, and a started sidecar that does
not outlive the application's quit, even when it ignores SIGTERM."""

import os
import stat
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent / "harness"))

from dravik_driver import AppSession, poll, settle_on_quiet_page, wait_gone  # noqa: E402

PROBE = """#!/bin/sh
trap '' TERM
echo ready
while :; do sleep 0.05; done
"""


class SidecarsEndWithTheApplication(unittest.TestCase):
    def test_quit_stops_started_sidecars(self):
        app = AppSession()
        self.addCleanup(app.close)
        config = app.home / ".config/quorvel-dravik/config.toml"
        poll(config.exists, message="the default config.toml")
        script = app.home / "probe.sh"
        script.write_text(PROBE)
        script.chmod(script.stat().st_mode | stat.S_IXUSR)
        text = config.read_text().replace("sidecars = []\n", "")
        text += (f'\n[[sidecars]]\nid = "probe"\nname = "Probe"\nbinary_path = "{script}"\n'
                 'auto_start = false\nrestart_policy = "no"\n')
        config.write_text(text)
        app.restart()
        settle_on_quiet_page(app)

        ok, info = app.invoke("sidecar_start", {"id": "probe"})
        self.assertTrue(ok, info)
        self.assertEqual(info["status"], "starting")

        def running_pid():
            ok, listed = app.invoke("sidecar_list")
            self.assertTrue(ok, listed)
            return listed[0]["pid"] if listed[0]["status"] == "running" else None

        pid = poll(running_pid, message="the probe running")
        ok, logs = app.invoke("sidecar_logs", {"id": "probe", "n": 10})
        self.assertEqual((ok, logs), (True, [["ready"], []]))

        # End the session ourselves: the harness would stop whatever is left afterwards.
        app_pid = app.app_pid
        app._request("DELETE", f"/session/{app.session_id}", timeout=10)
        app.session_id = None
        self.assertTrue(wait_gone([app_pid], 30), "the application did not quit")
        self.assertTrue(wait_gone([pid], 2), "the sidecar outlived the application")


if __name__ == "__main__":
    unittest.main()
