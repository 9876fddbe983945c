"""tools/include_graph.py on small source trees: a loop and an undeclared include fail the check,
a graph within its declared uses passes."""

import pathlib
import subprocess
import sys
import tempfile
import unittest

TOOL = pathlib.Path(__file__).resolve().parents[2] / "tools" / "include_graph.py"


def run(files: dict[str, str], uses: str | None) -> subprocess.CompletedProcess:
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        for name, text in files.items():
            path = root / "src" / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        args = [sys.executable, str(TOOL)]
        if uses is not None:
            (root / "uses.txt").write_text(uses)
            args += ["--uses", str(root / "uses.txt")]
        return subprocess.run(args + [str(root / "src")], capture_output=True, text=True)


class IncludeGraph(unittest.TestCase):
    def test_cases(self):
        lower = {"base/a.h": "#pragma once\n", "top/b.cpp": '#include "base/a.h"\n'}
        cases = [
            ("declared", lower, "base:\ntop: base\n", 0, "undeclared includes:\n  none"),
            ("no uses given", lower, None, 0, "loops:\n  none"),
            ("undeclared", lower, "base:\ntop:\n", 1, "top -> base: top/b.cpp: base/a.h"),
            ("folder not declared", lower, "base:\n", 1, "src/top: not declared"),
            ("loop", {**lower, "base/a.cpp": '#include "top/b.h"\n', "top/b.h": ""}, None, 1,
             "base <-> top"),
            ("declared but unused", lower, "base:\ntop: base other\nother:\n", 0, "top -> other"),
        ]
        for name, files, uses, code, text in cases:
            with self.subTest(name):
                result = run(files, uses)
                self.assertEqual(result.returncode, code, result.stdout + result.stderr)
                self.assertIn(text, result.stdout)


if __name__ == "__main__":
    unittest.main()
