#!/usr/bin/env python3
"""Checks that the code depends on itself in one direction.

Layers: the folders under src/ depend on each other in one direction: a
production file may include headers of its own folder and of folders on lower
layers, never of a folder above or beside it. Tests, fuzz targets and program
entry points are not checked.

Circles: inside each folder of src/ and of tools/, the files depend on each
other in one direction too. A stem is one node: foo.h with foo.cc and its
platform halves foo_win.cc and foo_posix.cc (with a foo_win.h of its own,
foo_win is another interface and a stem of its own). A production file of A
makes an edge
  - A -> B when it includes a header of B;
  - A -> B and B -> A when it defines a member of a class declared in a
    header of B (`Type::Name(` at the start of a line): the class is spread
    over both stems, its code in one calling into the other;
  - A -> C when it calls a function declared in a header B that has no
    source of its own (a header that only declares what other stems define)
    and defined in a file of C: such a header stands for those stems.
Program entry points (*_main.cc) are sources of edges: nothing includes them,
so a circle through one shows that something depends on the entry point,
which is the fault (a command calling back into the table that calls it).
Tests and fuzz targets are not.

Usage: check_layers.py [SRC_DIR]   (default: the src/ beside this script;
tools/ beside SRC_DIR is checked for circles when it exists)
Prints each offending include and each circle with the edges that make it,
and exits 1 if there is any."""
import re
import sys
from pathlib import Path

LAYERS = {
    "base": 0,
    "package": 1, "serverlist": 1,
    "hardware": 2, "update": 2,
    "ui": 3,
    "app": 4, "download": 4,
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/[^"]+"', re.M)


def is_production(path: Path) -> bool:
    name = path.name
    return not (name.endswith(("_test.cc", "_fuzz.cc", "_main.cc")))


def offences(src: Path):
    for path in sorted(src.glob("*/*")):
        folder = path.parent.name
        if folder not in LAYERS or path.suffix not in (".cc", ".h") or not is_production(path):
            continue
        for line_no, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = match.group(1)
            if target == folder or target not in LAYERS:
                continue
            if LAYERS[target] >= LAYERS[folder]:
                where = "above" if LAYERS[target] > LAYERS[folder] else "beside"
                yield f"{path.relative_to(src.parent)}:{line_no}: {folder} includes {target}, a layer {where} it"


# ---- Circles of files inside a folder ---------------------------------------

ANY_INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]+"(?:([A-Za-z_]\w*)/)?([^"/]+\.h)"', re.M)
# A class or struct defined (not only declared) at the start of a line.
CLASS = re.compile(r'^[ \t]*(?:class|struct)[ \t]+(?:\[\[[^\]]*\]\][ \t]*)?(\w+)(?:[ \t]+final)?[ \t]*(?:[:{]|$)', re.M)
# Before a function's name at the start of a line: its return type, if any.
RETURN_TYPE = r'(?:\[\[\w+\]\][ \t]*)?(?:[A-Za-z_][\w:<>,*&\t ]*?[ \t*&])?'
MEMBER = re.compile(r'^' + RETURN_TYPE + r'(\w+)(?:::\w+)*::(~?\w+)[ \t]*\(', re.M)
# A free function declared, or defined, at the start of a line.
DECLARED = re.compile(r'^' + RETURN_TYPE + r'(\w+)[ \t]*\(([^;{}]*)\)[ \t]*(?:noexcept[ \t]*)?;', re.M)
DEFINED = re.compile(r'^' + RETURN_TYPE + r'(\w+)[ \t]*\(([^;{}]*)\)[ \t]*(?:noexcept[ \t]*)?\{', re.M)
NOT_FUNCTIONS = {"if", "for", "while", "switch", "return", "sizeof", "static_assert", "TEST", "TEST_F"}
COMMENT = re.compile(r'//[^\n]*|/\*.*?\*/', re.S)


def stem(name: str, headers) -> str:
    """The node of a file: foo_win.cc and foo_posix.cc are halves of foo.h,
    unless they have a header of their own (foo_win.h: another interface)."""
    base = name.rsplit(".", 1)[0]
    if base + ".h" in headers:
        return base
    for suffix in ("_win", "_posix"):
        if base.endswith(suffix):
            return base[: -len(suffix)]
    return base


def is_edge_source(path: Path) -> bool:
    return not path.name.endswith(("_test.cc", "_fuzz.cc"))


def without_comments(text: str) -> str:
    """`text` with its comments blanked, line breaks kept."""
    return COMMENT.sub(lambda m: re.sub(r'[^\n]', ' ', m.group(0)), text)


def line_of(text: str, at: int) -> int:
    return text.count("\n", 0, at) + 1


def folder_edges(folder: Path, root: Path):
    """{(A, B): why} for the stems of `folder`."""
    files = {p: without_comments(p.read_text(encoding="utf-8", errors="replace"))
             for p in sorted(folder.iterdir()) if p.suffix in (".cc", ".h") and is_edge_source(p)}
    edges = {}

    def add(a, b, why):
        if a != b:
            edges.setdefault((a, b), why)

    def where(path, text, at):
        return f"{path.relative_to(root)}:{line_of(text, at)}"

    headers = {p.name for p in folder.iterdir() if p.suffix == ".h"}

    def stem_of(name):
        return stem(name, headers)

    has_source = {stem_of(p.name) for p in files if p.suffix == ".cc"}
    classes = {}    # class name -> stems whose headers define it
    declared = {}   # header-only stem -> names of the functions it declares
    for path, text in files.items():
        if path.suffix != ".h":
            continue
        for match in CLASS.finditer(text):
            classes.setdefault(match.group(1), set()).add(stem_of(path.name))
        if stem_of(path.name) not in has_source:
            names = {m.group(1) for m in DECLARED.finditer(text)} - NOT_FUNCTIONS
            declared.setdefault(stem_of(path.name), set()).update(names)
    definers = {}   # function name -> (stem, file) of each definition
    for path, text in files.items():
        for match in DEFINED.finditer(text):
            definers.setdefault(match.group(1), []).append((stem_of(path.name), path))

    for path, text in files.items():
        a = stem_of(path.name)
        for match in ANY_INCLUDE.finditer(text):
            prefix, header = match.group(1), match.group(2)
            if prefix != folder.name and not (prefix is None and (folder / header).exists()):
                continue
            b = stem_of(header)
            add(a, b, f"{where(path, text, match.start())} includes {header}")
            for name in sorted(declared.get(b, ())):
                call = re.search(r'\b' + re.escape(name) + r'[ \t]*\(', text)
                if not call:
                    continue
                for c, defining in definers.get(name, []):
                    if c != b:
                        add(a, c, f"{where(path, text, call.start())} calls {name}, declared in {header} "
                                  f"and defined in {defining.name}")
        for match in MEMBER.finditer(text):
            owners = classes.get(match.group(1), set())
            if a in owners:  # a class of its own stem
                continue
            for b in sorted(owners):
                member = f"{match.group(1)}::{match.group(2)}"
                add(a, b, f"{where(path, text, match.start())} defines {member}, a member of a class of {b}")
                add(b, a, f"{b}'s class {match.group(1)} has its member {member} in {path.name}")
    return edges


def strong_components(nodes, edges):
    """Tarjan's strongly connected components, each sorted."""
    successors = {n: sorted(b for (a, b) in edges if a == n) for n in nodes}
    index, low, on_stack, stack, found = {}, {}, set(), [], []

    def visit(n):
        index[n] = low[n] = len(index)
        stack.append(n)
        on_stack.add(n)
        for m in successors[n]:
            if m not in index:
                visit(m)
                low[n] = min(low[n], low[m])
            elif m in on_stack:
                low[n] = min(low[n], index[m])
        if low[n] == index[n]:
            component = []
            while True:
                m = stack.pop()
                on_stack.discard(m)
                component.append(m)
                if m == n:
                    break
            found.append(sorted(component))

    for n in sorted(nodes):
        if n not in index:
            visit(n)
    return found


def circles(src: Path):
    root = src.parent
    folders = [p for p in sorted(src.iterdir()) if p.is_dir()]
    if (root / "tools").is_dir():
        folders += [p for p in sorted((root / "tools").iterdir()) if p.is_dir()]
    for folder in folders:
        edges = folder_edges(folder, root)
        nodes = {n for edge in edges for n in edge}
        for component in strong_components(nodes, edges):
            if len(component) < 2:
                continue
            lines = [f"{folder.relative_to(root)}: a circle of files: {', '.join(component)}"]
            for (a, b), why in sorted(edges.items()):
                if a in component and b in component:
                    lines.append(f"  {a} -> {b}: {why}")
            yield "\n".join(lines)


def main():
    src = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parents[1] / "src"
    found = list(offences(src))
    for line in found:
        print(line)
    found_circles = list(circles(src))
    for circle in found_circles:
        print(circle)
    if found:
        print(f"check_layers: {len(found)} include(s) point up or sideways", file=sys.stderr)
    if found_circles:
        print(f"check_layers: {len(found_circles)} circle(s) of files", file=sys.stderr)
    return 1 if found or found_circles else 0


if __name__ == "__main__":
    sys.exit(main())
