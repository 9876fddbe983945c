#!/usr/bin/env python3
"""Prints the folder-level include graph of src/: each folder with the folders it includes,
the loops between folders (if any), and the floors (a folder sits one floor above the highest
folder it includes).

    python3 tools/include_graph.py [src-dir]
"""

import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def folder_of(path: pathlib.Path, root: pathlib.Path) -> str:
    rel = path.relative_to(root)
    return rel.parts[0] if len(rel.parts) > 1 else "(root)"


def graph(root: pathlib.Path) -> dict[str, set[str]]:
    folders = {p.name for p in root.iterdir() if p.is_dir()}
    edges: dict[str, set[str]] = {}
    for path in sorted(root.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        source = folder_of(path, root)
        edges.setdefault(source, set())
        for target in INCLUDE.findall(path.read_text(errors="replace")):
            head = target.split("/", 1)[0]
            if "/" in target and head in folders and head != source:
                edges[source].add(head)
    return edges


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


def floors(edges: dict[str, set[str]], cycles: list[list[str]]) -> dict[str, int]:
    # A loop's folders share one floor, so the levels stay defined when the graph has loops.
    group = {n: n for n in edges}
    for cycle in cycles:
        for n in cycle:
            group[n] = cycle[0]
    level: dict[str, int] = {}

    def floor(node: str, seen: frozenset[str]) -> int:
        g = group[node]
        if g in level:
            return level[g]
        members = [n for n in edges if group[n] == g]
        below = {group[t] for n in members for t in edges[n]} - {g}
        value = 0
        for b in below:
            if b not in seen:
                value = max(value, floor(b, seen | {g}) + 1)
        level[g] = value
        return value

    return {n: floor(n, frozenset()) for n in edges}


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "src")
    edges = graph(root)
    cycles = loops(edges)
    print("includes:")
    for node in sorted(edges):
        print(f"  {node:10} -> {' '.join(sorted(edges[node])) or '-'}")
    print("loops:")
    for cycle in cycles:
        print("  " + " <-> ".join(cycle))
    if not cycles:
        print("  none")
    print("floors:")
    level = floors(edges, cycles)
    for value in sorted(set(level.values())):
        print(f"  {value}: {' '.join(sorted(n for n in level if level[n] == value))}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
