"""The Debian package as a user gets it: the files it holds, its desktop entry and metadata, and the
application started from the package's extracted tree under Xvfb with a fresh HOME, the source
and build trees hidden from it (each behind an empty folder, in a mount namespace of its own).

    DRAVIK_PACKAGE=$PWD/build/quorvel-dravik_0.1.0_amd64.deb DRAVIK_HIDE=$PWD:$PWD/build \\
        /usr/bin/python3 tests/package/test_installed.py -v

DRAVIK_SHOTS names a folder for a screenshot of the first screen. scripts/test runs it after
building the package. Standard library only, beside the end-to-end harness.
"""

import configparser
import os
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e" / "harness"))
from dravik_driver import (DEFAULT_TIMEOUT, AppSession, VirtualDisplay, descendants, poll,  # noqa: E402
                           settle_on_quiet_page, stop_pids)
from x11_windows import X11Windows  # noqa: E402

APP_ID = "com.quorvel.dravik"
TITLE = "Quorvel Dravik"
ICON_SIZES = (32, 128, 256, 512)
EXPECTED_FILES = {
    "usr/bin/quorvel-dravik",
    # The sidecars' keeper, found by the executable at ../lib/quorvel-dravik/ from itself.
    "usr/lib/quorvel-dravik/quorvel-dravik-keeper",
    f"usr/share/applications/{APP_ID}.desktop",
    f"usr/share/metainfo/{APP_ID}.metainfo.xml",
    *(f"usr/share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png" for n in ICON_SIZES),
    "usr/share/man/man1/quorvel-dravik.1.gz",
    "usr/share/doc/quorvel-dravik/copyright",
    "usr/share/doc/quorvel-dravik/changelog.gz",
}


def read_png(path):
    """(width, height, RGBA bytes) of an 8-bit RGBA PNG."""
    data = Path(path).read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG"
    pos, idat, header = 8, b"", None
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert (depth, colour, interlace) == (8, 6, 0), f"{path}: not 8-bit RGBA without interlace"
    raw, stride, out, prior = zlib.decompress(idat), width * 4, bytearray(), bytearray(width * 4)
    for y in range(height):
        kind, row = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = row[i - 4] if i >= 4 else 0
            up, corner = prior[i], prior[i - 4] if i >= 4 else 0
            if kind == 1:
                row[i] = (row[i] + left) & 0xFF
            elif kind == 2:
                row[i] = (row[i] + up) & 0xFF
            elif kind == 3:
                row[i] = (row[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                row[i] = (row[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        out += row
        prior = row
    return width, height, bytes(out)


def desktop_entry(path):
    parser = configparser.ConfigParser(interpolation=None, delimiters=("=",))
    parser.optionxform = str
    parser.read(path, encoding="utf-8")
    return parser["Desktop Entry"]


class InstalledPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.deb = Path(os.environ["DRAVIK_PACKAGE"]).resolve()
        cls.work = Path(tempfile.mkdtemp(prefix="dravik-package-"))
        cls.root = cls.work / "root"
        subprocess.run(["dpkg-deb", "-x", str(cls.deb), str(cls.root)], check=True)
        cls.share = cls.root / "usr" / "share"
        cls.entry = desktop_entry(cls.share / "applications" / f"{APP_ID}.desktop")
        cls.launcher = cls.work / "launch"
        cls._write_launcher()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def _write_launcher(cls):
        """A script that starts the installed executable as a desktop does (working folder HOME)
        with every folder of DRAVIK_HIDE behind an empty read-only one, in the same process."""
        hidden = {os.path.realpath(h) for h in os.environ.get("DRAVIK_HIDE", "").split(":") if h}
        # A folder inside another hidden one is gone with it.
        hidden = sorted(h for h in hidden if not any(h.startswith(other + "/") for other in hidden))
        mounts = "".join(f"mount -t tmpfs -o ro,mode=000 hidden {shlex.quote(h)} && " for h in hidden)
        app = shlex.quote(str(cls.root / "usr" / "bin" / "quorvel-dravik"))
        if hidden and subprocess.run(["unshare", "--mount", "true"], capture_output=True).returncode == 0:
            inner = mounts + f'exec {app} "$@"'
            start = f'exec unshare --mount -- /bin/sh -c {shlex.quote(inner)} sh "$@"'
        else:
            if hidden:
                print("test_installed: WARNING: no mount namespace here; the source and build trees stay visible",
                      file=sys.stderr)
            hidden = []
            start = f'exec {app} "$@"'
        cls.hidden = hidden
        cls.launcher.write_text(f'#!/bin/sh\ncd "$HOME" || exit 1\n{start}\n')
        cls.launcher.chmod(0o755)

    def _environment(self, home, display):
        """A desktop session's environment for a new user: the installed tree's commands and data
        first, no session bus (nothing may start one on the side)."""
        env = {k: v for k, v in os.environ.items()
               if k in ("LANG", "LC_ALL", "TMPDIR", "LIBGL_ALWAYS_SOFTWARE", "USER", "LOGNAME")}
        env.update({
            "HOME": str(home),
            "DISPLAY": display,
            "PATH": f"{self.root}/usr/bin:/usr/bin:/bin",
            "XDG_DATA_DIRS": f"{self.share}:/usr/local/share:/usr/share",
            "DBUS_SESSION_BUS_ADDRESS": f"unix:path={home}/no-session-bus",
            "NO_AT_BRIDGE": "1",
            "GTK_A11Y": "none",
            "GIO_USE_VFS": "local",
            "SPDLOG_LEVEL": "quorvel_dravik_lib::shell=debug",
        })
        return env

    def test_the_package_holds_the_installed_files_and_nothing_else(self):
        listing = subprocess.run(["dpkg-deb", "-c", str(self.deb)], check=True, capture_output=True,
                                 text=True).stdout.splitlines()
        files = {line.split()[-1].removeprefix("./") for line in listing if not line.startswith("d")}
        self.assertEqual(files, EXPECTED_FILES)
        binary = self.root / "usr" / "bin" / "quorvel-dravik"
        self.assertTrue(os.access(binary, os.X_OK))
        self.assertTrue(os.access(self.root / "usr" / "lib" / "quorvel-dravik" / "quorvel-dravik-keeper", os.X_OK))
        for size in ICON_SIZES:
            width, height, _ = read_png(self.share / "icons" / "hicolor" / f"{size}x{size}" / "apps" / f"{APP_ID}.png")
            self.assertEqual((width, height), (size, size))

    def test_entry_and_metadata_are_valid_and_name_the_installed_files(self):
        entry_path = self.share / "applications" / f"{APP_ID}.desktop"
        metainfo_path = self.share / "metainfo" / f"{APP_ID}.metainfo.xml"
        # Valid, and without a hint: desktop-file-validate prints nothing for a clean entry.
        entry_check = subprocess.run(["desktop-file-validate", str(entry_path)], capture_output=True, text=True)
        self.assertEqual((entry_check.returncode, entry_check.stdout + entry_check.stderr), (0, ""))
        metainfo_check = subprocess.run(["appstreamcli", "validate", "--no-net", "--pedantic", str(metainfo_path)],
                                        capture_output=True, text=True)
        self.assertEqual(metainfo_check.returncode, 0, metainfo_check.stdout + metainfo_check.stderr)

        self.assertEqual(self.entry["Name"], TITLE)
        self.assertEqual(self.entry["Icon"], APP_ID)
        self.assertEqual(self.entry["StartupWMClass"], APP_ID)
        self.assertIn("Development", self.entry["Categories"].split(";"))
        program = shlex.split(self.entry["Exec"])[0]
        self.assertEqual(shutil.which(program, path=f"{self.root}/usr/bin:/usr/bin:/bin"),
                         str(self.root / "usr" / "bin" / "quorvel-dravik"))

        component = ElementTree.parse(metainfo_path).getroot()
        self.assertEqual(component.findtext("id"), APP_ID)
        self.assertEqual(component.findtext("name"), TITLE)
        self.assertEqual(component.findtext("launchable[@type='desktop-id']"), f"{APP_ID}.desktop")
        self.assertEqual(component.find("releases/release").get("version"), "0.1.0")

    def test_the_desktop_entry_command_opens_the_window_in_a_fresh_home(self):
        home = Path(tempfile.mkdtemp(prefix="home-", dir=self.work))
        display = VirtualDisplay()
        self.addCleanup(display.stop)
        log = open(home.parent / f"{home.name}.log", "w+b")
        self.addCleanup(log.close)
        args = shlex.split(self.entry["Exec"])[1:]
        app = subprocess.Popen([str(self.launcher), *args], env=self._environment(home, display.display),
                               stdout=log, stderr=subprocess.STDOUT)
        self.addCleanup(app.wait)
        self.addCleanup(lambda: stop_pids([app.pid, *descendants(app.pid)]))
        x = X11Windows(display.display)
        self.addCleanup(x.__exit__)

        def the_window():
            if app.poll() is not None:
                raise AssertionError(f"the application ended with {app.returncode}: {self._log_text(log)}")
            return next((w for w, title in x.shown(app.pid).items() if title == TITLE), None)

        window = poll(the_window, message="the window of the installed application")
        for tree in self.hidden:
            self.assertEqual(os.listdir(f"/proc/{app.pid}/root{tree}"), [], f"{tree} is not hidden from the application")
        # What the desktop groups and draws the window by: the entry's class and the entry's icon.
        self.assertEqual(x.wm_class(window), (APP_ID, APP_ID))
        width, height, rgba = read_png(self.share / "icons" / "hicolor" / "32x32" / "apps" / f"{APP_ID}.png")
        expected = [(rgba[i + 3] << 24) | (rgba[i] << 16) | (rgba[i + 1] << 8) | rgba[i + 2]
                    for i in range(0, len(rgba), 4)]
        icons = x.icons(window)
        self.assertTrue((width, height, expected) in icons,
                        f"no window icon is the entry's {width}x{height} icon; sizes: {[i[:2] for i in icons]}")

        # The first start wrote the default configuration, and the embedded pages called the back end.
        poll(lambda: (home / ".config" / "quorvel-dravik" / "config.toml").is_file(), message="config.toml")
        poll(lambda: "invoke " in self._log_text(log), message="the first page's bridge call")

        x.close(window)
        self.assertEqual(app.wait(DEFAULT_TIMEOUT), 0, self._log_text(log))

    def test_the_first_screen_shows_from_the_extracted_tree(self):
        with AppSession(binary=str(self.launcher), env={"XDG_DATA_DIRS": f"{self.share}:/usr/share"}) as session:
            real = str(self.root / "usr" / "bin" / "quorvel-dravik")
            self.assertTrue(any(os.path.realpath(f"/proc/{pid}/exe") == real
                                for pid in descendants(session.driver.pid) if os.path.exists(f"/proc/{pid}/exe")))
            session.wait_css('[data-testid="user-setup-wizard"]')
            session.wait_css("#usw-title")
            shots = os.environ.get("DRAVIK_SHOTS")
            if shots:
                Path(shots).mkdir(parents=True, exist_ok=True)
                session.screenshot(str(Path(shots) / "installed-first-screen.png"))

    def test_a_sidecar_starts_under_the_installed_keeper(self):
        with AppSession(binary=str(self.launcher), env={"XDG_DATA_DIRS": f"{self.share}:/usr/share"}) as session:
            config = session.home / ".config" / "quorvel-dravik" / "config.toml"
            poll(config.exists, message="the default config.toml")
            probe = session.home / "probe.sh"
            probe.write_text("#!/bin/sh\necho up\nwhile :; do sleep 0.05; done\n")
            probe.chmod(0o755)
            config.write_text(config.read_text().replace("sidecars = []\n", "") +
                              f'\n[[sidecars]]\nid = "p"\nname = "p"\nbinary_path = "{probe}"\n'
                              'auto_start = false\nrestart_policy = "no"\n')
            session.restart()
            settle_on_quiet_page(session)
            ok, info = session.invoke("sidecar_start", {"id": "p"})
            self.assertTrue(ok, info)

            def running_pid():
                ok, listed = session.invoke("sidecar_list")
                self.assertTrue(ok, listed)
                return listed[0]["pid"] if listed[0]["status"] == "running" else None

            pid = poll(running_pid, message="the sidecar running")
            with open(f"/proc/{pid}/stat") as stat:
                keeper = int(stat.read().rsplit(")", 1)[1].split()[1])
            self.assertEqual(os.path.realpath(f"/proc/{keeper}/exe"),
                             str(self.root / "usr" / "lib" / "quorvel-dravik" / "quorvel-dravik-keeper"))
            ok, info = session.invoke("sidecar_stop", {"id": "p"})
            self.assertEqual((ok, info["status"]), (True, "stopped"), info)

    @staticmethod
    def _log_text(log):
        log.flush()
        log.seek(0)
        return log.read().decode("utf-8", "replace")


if __name__ == "__main__":
    unittest.main()
