#!/usr/bin/env python3
"""Prints the folder-level include graph of src/: each folder with the folders it includes,
the loops between folders (if any), and the levels (a folder sits one level above the highest
folder it includes). With --uses (the file the configuration writes, build/folder_uses.txt), it
also checks every include between folders against the uses each folder declares in
CMakeLists.txt, and lists the declared uses no include needs.

    python3 tools/include_graph.py [--uses build/folder_uses.txt] [src-dir, by default the src/ beside tools/]

Exits 1 when the graph has a loop or an include runs along an undeclared edge.
"""

import argparse
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
ROOT = "(root)"


def folder_of(path: pathlib.Path, root: pathlib.Path) -> str:
    rel = path.relative_to(root)
    return rel.parts[0] if len(rel.parts) > 1 else ROOT


def graph(root: pathlib.Path) -> tuple[dict[str, set[str]], dict[tuple[str, str], list[str]]]:
    """The edges between folders, and for each edge the files whose includes make it."""
    folders = {p.name for p in root.iterdir() if p.is_dir()}
    edges: dict[str, set[str]] = {}
    where: dict[tuple[str, str], list[str]] = {}
    for path in sorted(root.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        source = folder_of(path, root)
        edges.setdefault(source, set())
        for target in INCLUDE.findall(path.read_text(errors="replace")):
            head = target.split("/", 1)[0]
            if "/" in target and head in folders and head != source:
                edges[source].add(head)
                where.setdefault((source, head), []).append(f"{path.relative_to(root)}: {target}")
    return edges, where


def read_uses(path: pathlib.Path) -> dict[str, set[str]]:
    """Lines of "folder: use use ...", as the configuration writes them."""
    uses: dict[str, set[str]] = {}
    for line in path.read_text().splitlines():
        if not line.strip():
            continue
        name, _, listed = line.partition(":")
        uses[name.strip()] = set(listed.split())
    return uses


def loops(edges: dict[str, set[str]]) -> list[list[str]]:
    """Strongly connected components of more than one folder (Tarjan)."""
    index: dict[str, int] = {}
    low: dict[str, int] = {}
    stack: list[str] = []
    on_stack: set[str] = set()
    found: list[list[str]] = []

    def visit(node: str) -> None:
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for nxt in sorted(edges.get(node, ())):
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            component = []
            while True:
                top = stack.pop()
                on_stack.discard(top)
                component.append(top)
                if top == node:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    for node in sorted(edges):
        if node not in index:
            visit(node)
    return found


def levels(edges: dict[str, set[str]], cycles: list[list[str]]) -> dict[str, int]:
    # A loop's folders share one level, so the levels stay defined when the graph has loops.
    group = {n: n for n in edges}
    for cycle in cycles:
        for n in cycle:
            group[n] = cycle[0]
    level: dict[str, int] = {}

    def level_of(node: str, seen: frozenset[str]) -> int:
        g = group[node]
        if g in level:
            return level[g]
        members = [n for n in edges if group[n] == g]
        below = {group[t] for n in members for t in edges[n]} - {g}
        value = 0
        for b in below:
            if b not in seen:
                value = max(value, level_of(b, seen | {g}) + 1)
        level[g] = value
        return value

    return {n: level_of(n, frozenset()) for n in edges}


def undeclared(edges: dict[str, set[str]], where: dict[tuple[str, str], list[str]],
               uses: dict[str, set[str]]) -> list[str]:
    """One line per include that runs along an edge its folder does not declare."""
    found = []
    for source in sorted(edges):
        if source not in uses:
            found.append(f"src/{source}: not declared in CMakeLists.txt (dravik_folder)")
            continue
        for target in sorted(edges[source] - uses[source]):
            found.extend(f"{source} -> {target}: {line}" for line in where[(source, target)])
    return found


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--uses", type=pathlib.Path, help="the declared uses (build/folder_uses.txt)")
    parser.add_argument("src", nargs="?", default=pathlib.Path(__file__).resolve().parents[1] / "src",
                        type=pathlib.Path)
    args = parser.parse_args()
    edges, where = graph(args.src)
    cycles = loops(edges)
    print("includes:")
    for node in sorted(edges):
        print(f"  {node:10} -> {' '.join(sorted(edges[node])) or '-'}")
    print("loops:")
    for cycle in cycles:
        print("  " + " <-> ".join(cycle))
    if not cycles:
        print("  none")
    print("levels:")
    level = levels(edges, cycles)
    for value in sorted(set(level.values())):
        print(f"  {value}: {' '.join(sorted(n for n in level if level[n] == value))}")
    failed = bool(cycles)
    if args.uses:
        uses = read_uses(args.uses)
        bad = undeclared(edges, where, uses)
        print("undeclared includes:")
        for line in bad:
            print("  " + line)
        if not bad:
            print("  none")
        # A use no include needs yet is allowed; listed so that a stale one is seen.
        unused = [f"{n} -> {u}" for n in sorted(uses) for u in sorted(uses[n] - edges.get(n, set()))]
        print("declared, not included:")
        print("  " + (" ".join(unused) if unused else "none"))
        failed = failed or bool(bad)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
