"""End-to-end: the sidecar commands in the real application, and started sidecars that do not
outlive the application's quit: one that ignores SIGTERM, and what a launcher that exited at once
left running."""

import json
import os
import stat
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent / "harness"))

from dravik_driver import AppSession, _alive, poll, settle_on_quiet_page, stop_pids, wait_gone  # noqa: E402

PROBE = """#!/bin/sh
trap '' TERM
echo ready
while :; do sleep 0.05; done
"""

# Started in the background by `sh -c "server & exit 0"`: writes its pid to $1, then serves on.
SERVER = """#!/bin/sh
echo $$ > "$1"
echo serving
while :; do sleep 0.05; done
"""


def stop_if_still(pid, command):
    """Stops the process when it is still the one running the command (a failed test's leftover)."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            if command.encode() not in f.read():
                return
    except OSError:
        return
    stop_pids([pid], 1)


class SidecarsEndWithTheApplication(unittest.TestCase):
    def test_quit_stops_started_sidecars(self):
        app = AppSession()
        self.addCleanup(app.close)
        config = app.home / ".config/quorvel-dravik/config.toml"
        poll(config.exists, message="the default config.toml")
        script = app.home / "probe.sh"
        script.write_text(PROBE)
        script.chmod(script.stat().st_mode | stat.S_IXUSR)
        server = app.home / "server.sh"
        server.write_text(SERVER)
        server.chmod(server.stat().st_mode | stat.S_IXUSR)
        server_pid_file = app.home / "server.pid"
        launcher_args = json.dumps(["-c", '"$0" "$1" & exit 0', str(server), str(server_pid_file)])
        text = config.read_text().replace("sidecars = []\n", "")
        text += (f'\n[[sidecars]]\nid = "probe"\nname = "Probe"\nbinary_path = "{script}"\n'
                 'auto_start = false\nrestart_policy = "no"\n')
        text += (f'\n[[sidecars]]\nid = "launcher"\nname = "Launcher"\nbinary_path = "/bin/sh"\n'
                 f'args = {launcher_args}\nauto_start = false\nrestart_policy = "no"\n')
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

        # The launcher has ended by itself, its server runs on.
        ok, info = app.invoke("sidecar_start", {"id": "launcher"})
        self.assertTrue(ok, info)

        def launcher_ended():
            ok, listed = app.invoke("sidecar_list")
            self.assertTrue(ok, listed)
            return listed[1]["pid"] is None and listed[1]["stdout_lines"] == ["serving"]

        poll(launcher_ended, message="the launcher ended with its server serving")
        server_pid = int(server_pid_file.read_text())
        self.addCleanup(stop_if_still, server_pid, str(server))
        self.assertTrue(_alive(server_pid))

        # End the session ourselves: the harness would stop whatever is left afterwards.
        app_pid = app.app_pid
        app._request("DELETE", f"/session/{app.session_id}", timeout=10)
        app.session_id = None
        self.assertTrue(wait_gone([app_pid], 30), "the application did not quit")
        self.assertTrue(wait_gone([pid], 2), "the sidecar outlived the application")
        self.assertTrue(wait_gone([server_pid], 2), "the launcher's server outlived the application")


if __name__ == "__main__":
    unittest.main()
