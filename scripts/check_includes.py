#!/usr/bin/env python3
"""Checks the component order in the includes of src/.

A file of src/<component>/ may include headers of its own component and of
the components its CMakeLists.txt names in DEPS, which must all come before
it in RUVO_COMPONENTS (top-level CMakeLists.txt). src/python comes after every
component. Prints each offending include and exits 1 when there is one.
"""
import pathlib
import re
import sys

root = pathlib.Path(__file__).resolve().parent.parent
src = root / "src"


def components():
    text = (root / "CMakeLists.txt").read_text()
    m = re.search(r"set\(RUVO_COMPONENTS\s+([^)]*)\)", text)
    return m.group(1).split()


def deps_of(name):
    text = (src / name / "CMakeLists.txt").read_text()
    m = re.search(r"ruvo_component\(\s*" + name + r"\b([^)]*)\)", text)
    if not m:
        return None
    words = m.group(1).split()
    deps, taking = [], False
    for w in words:
        if w in ("DEPS", "LIBS", "TEST_LIBS", "PCH"):
            taking = w == "DEPS"
        elif taking:
            deps.append(w)
    return deps


def main():
    order = components()
    folders = {p.name for p in src.iterdir() if (p / "CMakeLists.txt").exists()}
    allowed = {}
    problems = []
    for i, name in enumerate(order):
        if name not in folders:
            continue
        deps = deps_of(name) or []
        for d in deps:
            if d not in order[:i]:
                problems.append(f"src/{name}/CMakeLists.txt: DEPS names {d}, "
                                f"which does not come before {name}")
        allowed[name] = {name, *deps}
    allowed["python"] = folders
    include = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/')
    for folder in sorted(folders):
        if folder not in allowed:
            problems.append(f"src/{folder}: not listed in RUVO_COMPONENTS")
            continue
        for path in sorted((src / folder).rglob("*")):
            if path.suffix not in (".h", ".cc"):
                continue
            for lineno, line in enumerate(path.read_text().splitlines(), 1):
                m = include.match(line)
                if m and m.group(1) in folders and m.group(1) not in allowed[folder]:
                    problems.append(f"{path.relative_to(root)}:{lineno}: includes "
                                    f"{m.group(1)}/, which {folder} does not name in DEPS")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
