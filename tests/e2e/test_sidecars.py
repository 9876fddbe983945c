"""End-to-end: the sidecar commands in the real application, and started sidecars that do not
outlive the application's quit or its crash: one that ignores SIGTERM, what a launcher that exited
at once left running, and a server that a launcher moved into a session of its own; and a stop that
cannot vouch for the tree, its keeper killed from inside it, does not answer stopped; a keeper started
while the signer was unlocked holds neither the secret key nor the passphrase after an export and
the lock."""

import json
import os
import secrets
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


def executable(path, text):
    path.write_text(text)
    path.chmod(path.stat().st_mode | stat.S_IXUSR)
    return path


class SidecarsEndWithTheApplication(unittest.TestCase):
    def declare(self, app):
        """The probe, a launcher that leaves its server running, and one that moves its server
        into a session of its own; the servers' pid files."""
        config = app.home / ".config/quorvel-dravik/config.toml"
        poll(config.exists, message="the default config.toml")
        script = executable(app.home / "probe.sh", PROBE)
        server = executable(app.home / "server.sh", SERVER)
        pid_files = {}
        text = config.read_text().replace("sidecars = []\n", "")
        text += (f'\n[[sidecars]]\nid = "probe"\nname = "Probe"\nbinary_path = "{script}"\n'
                 'auto_start = false\nrestart_policy = "no"\n')
        for sidecar_id, launch in (("launcher", '"$0" "$1" & exit 0'), ("setsid", 'setsid "$0" "$1" & exit 0')):
            pid_files[sidecar_id] = app.home / f"{sidecar_id}.pid"
            args = json.dumps(["-c", launch, str(server), str(pid_files[sidecar_id])])
            text += (f'\n[[sidecars]]\nid = "{sidecar_id}"\nname = "{sidecar_id}"\nbinary_path = "/bin/sh"\n'
                     f'args = {args}\nauto_start = false\nrestart_policy = "no"\n')
        config.write_text(text)
        app.restart()
        settle_on_quiet_page(app)
        return server, pid_files

    def start_all(self, app, server, pid_files):
        """Starts the three; the probe's pid and the servers' pids once each serves."""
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

        servers = []
        for row, sidecar_id in ((1, "launcher"), (2, "setsid")):
            # The launcher ends by itself, its server runs on.
            ok, info = app.invoke("sidecar_start", {"id": sidecar_id})
            self.assertTrue(ok, info)

            def launcher_ended():
                ok, listed = app.invoke("sidecar_list")
                self.assertTrue(ok, listed)
                return listed[row]["pid"] is None and listed[row]["stdout_lines"] == ["serving"]

            poll(launcher_ended, message=f"the {sidecar_id} launcher ended with its server serving")
            server_pid = int(pid_files[sidecar_id].read_text())
            self.addCleanup(stop_if_still, server_pid, str(server))
            self.assertTrue(_alive(server_pid))
            servers.append(server_pid)
        return pid, servers

    def test_quit_stops_started_sidecars(self):
        app = AppSession()
        self.addCleanup(app.close)
        server, pid_files = self.declare(app)
        pid, (server_pid, setsid_pid) = self.start_all(app, server, pid_files)

        # End the session ourselves: the harness would stop whatever is left afterwards.
        app_pid = app.app_pid
        app._request("DELETE", f"/session/{app.session_id}", timeout=10)
        app.session_id = None
        self.assertTrue(wait_gone([app_pid], 30), "the application did not quit")
        self.assertTrue(wait_gone([pid], 2), "the sidecar outlived the application")
        self.assertTrue(wait_gone([server_pid], 2), "the launcher's server outlived the application")
        self.assertTrue(wait_gone([setsid_pid], 2), "the server in its own session outlived the application")

    def test_a_crash_takes_the_sidecars_along(self):
        app = AppSession()
        self.addCleanup(app.close)
        server, pid_files = self.declare(app)
        pid, servers = self.start_all(app, server, pid_files)

        os.kill(app.app_pid, 9)
        self.assertTrue(wait_gone([app.app_pid], 10), "the application did not die")
        # SIGTERM at once, SIGKILL after the grace for the probe that ignores it.
        self.assertTrue(wait_gone([pid], 3), "the sidecar outlived the crashed application")
        self.assertTrue(wait_gone(servers, 3), "a server outlived the crashed application")

        # The next start finds nothing of them and starts them afresh.
        app.restart()
        settle_on_quiet_page(app)
        ok, listed = app.invoke("sidecar_list")
        self.assertTrue(ok, listed)
        self.assertEqual([r["status"] for r in listed], ["idle", "idle", "idle"])
        ok, info = app.invoke("sidecar_start", {"id": "probe"})
        self.assertTrue(ok, info)
        ok, info = app.invoke("sidecar_stop", {"id": "probe"})
        self.assertEqual((ok, info["status"]), (True, "stopped"))


# Starts a server in a session of its own, then kills its keeper (its parent) once $3 exists.
KEEPER_KILLER = """#!/bin/sh
setsid "$1" "$2" &
K=$PPID
(while [ ! -e "$3" ]; do sleep 0.02; done; kill -9 $K) &
echo up
while :; do sleep 0.05; done
"""


class AKeeperKilledFromInside(unittest.TestCase):
    def test_the_stop_does_not_say_stopped(self):
        app = AppSession()
        self.addCleanup(app.close)
        config = app.home / ".config/quorvel-dravik/config.toml"
        poll(config.exists, message="the default config.toml")
        killer = executable(app.home / "killer.sh", KEEPER_KILLER)
        server = executable(app.home / "server.sh", SERVER)
        pid_file, go = app.home / "server.pid", app.home / "go"
        args = json.dumps([str(server), str(pid_file), str(go)])
        text = config.read_text().replace("sidecars = []\n", "")
        text += (f'\n[[sidecars]]\nid = "k"\nname = "k"\nbinary_path = "{killer}"\nargs = {args}\n'
                 'auto_start = false\nrestart_policy = "no"\n')
        config.write_text(text)
        app.restart()
        settle_on_quiet_page(app)

        ok, info = app.invoke("sidecar_start", {"id": "k"})
        self.assertTrue(ok, info)

        def listed():
            ok, records = app.invoke("sidecar_list")
            self.assertTrue(ok, records)
            return records[0]

        program = poll(lambda: listed()["pid"] if listed()["status"] == "running" else None,
                       message="the sidecar running")
        server_pid = poll(lambda: pid_file.exists() and int(pid_file.read_text() or 0), message="the server")
        self.addCleanup(stop_if_still, server_pid, str(server))
        go.write_text("")
        poll(lambda: listed()["status"] == "error", message="the sidecar in error once its keeper is gone")
        self.assertTrue(wait_gone([program], 5), "the program outlived its keeper")

        ok, answer = app.invoke("sidecar_stop", {"id": "k"})
        self.assertFalse(ok, answer)
        self.assertIn("non arrestato", str(answer))
        self.assertEqual(listed()["status"], "error")
        # Out of reach of the application, and said to be: the test ends it.
        self.assertTrue(_alive(server_pid))


BASE58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"


def base58_decode(text):
    number = 0
    for char in text:
        number = number * 58 + BASE58.index(char)
    body = number.to_bytes((number.bit_length() + 7) // 8, "big")
    return b"\0" * (len(text) - len(text.lstrip("1"))) + body


def writable_memory_counts(pid, needles):
    """How often each needle stands in the process's writable mappings."""
    counts = [0] * len(needles)
    with open(f"/proc/{pid}/maps") as maps, open(f"/proc/{pid}/mem", "rb", buffering=0) as mem:
        for line in maps:
            fields = line.split()
            if "w" not in fields[1]:
                continue
            start, end = (int(x, 16) for x in fields[0].split("-"))
            try:
                mem.seek(start)
                region = mem.read(end - start)
            except OSError:
                continue
            for i, needle in enumerate(needles):
                counts[i] += region.count(needle)
    return counts


class TheKeeperHoldsNoSecret(unittest.TestCase):
    def test_a_keeper_started_while_unlocked_keeps_no_secret_after_the_lock(self):
        app = AppSession()
        self.addCleanup(app.close)
        config = app.home / ".config/quorvel-dravik/config.toml"
        poll(config.exists, message="the default config.toml")
        probe = executable(app.home / "probe.sh", PROBE)
        text = config.read_text().replace("sidecars = []\n", "")
        text += (f'\n[[sidecars]]\nid = "probe"\nname = "Probe"\nbinary_path = "{probe}"\n'
                 'auto_start = false\nrestart_policy = "no"\n')
        config.write_text(text)
        app.restart()
        settle_on_quiet_page(app)

        passphrase = secrets.token_urlsafe(18)
        ok, value = app.invoke("signer_init", {"input": {"passphrase": passphrase}})
        self.assertTrue(ok, value)
        ok, info = app.invoke("sidecar_start", {"id": "probe"})
        self.assertTrue(ok, info)

        def running_pid():
            ok, listed = app.invoke("sidecar_list")
            self.assertTrue(ok, listed)
            return listed[0]["pid"] if listed[0]["status"] == "running" else None

        pid = poll(running_pid, message="the probe running")
        ok, exported = app.invoke("export_wallet_key", {"req": {
            "wallet_id": "default", "passphrase": passphrase, "confirmed": True, "confirmed_again": True,
            "format": "base58"}})
        self.assertTrue(ok, exported)
        encoded = exported["data"]["secretKey"]
        keypair = base58_decode(encoded)
        self.assertEqual(len(keypair), 64)
        ok, value = app.invoke("signer_lock")
        self.assertTrue(ok, value)

        with open(f"/proc/{pid}/stat") as stat:
            keeper = int(stat.read().rsplit(")", 1)[1].split()[1])
        counts = writable_memory_counts(keeper, [keypair[:32], passphrase.encode(), encoded.encode(),
                                                 str(probe).encode()])
        self.assertEqual(counts[:3], [0, 0, 0], "the secret key, the passphrase, the exported text")
        self.assertGreater(counts[3], 0, "the scan reads the keeper's memory: its program's path is there")


if __name__ == "__main__":
    unittest.main()
