#!/usr/bin/env python3
"""Fails when a source file includes a module its layer may not use.

The layer table is the build's: CMake writes it as layers.json in the build
folder from the foldmix_layer(...) and foldmix_program_uses(...) calls
(cmake/Layers.cmake). Each module, a folder under src/ (a nested one such as
src/shell/gtk is a module of its own), may include its own headers and those
of the modules it links (its DEPS), and of theirs in turn; each program, a
folder under programs/, those of the modules it uses, and of theirs. Every
build runs this before it compiles a library:

python3 scripts/check_layers.py LAYERS_JSON [ROOT]

ROOT holds src/ and programs/ (the checkout this script is in, unless told).
Exit 0 when every include stays within its layer, 1 otherwise, each problem
on a line of its own.
"""

import json
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
SOURCE_SUFFIXES = {".cpp", ".hpp", ".h", ".in"}


def read_table(path: pathlib.Path):
    """The modules and the programs, each with the modules it links directly."""
    table = json.loads(path.read_text(encoding="utf-8"))
    return table["modules"], table["programs"]


def reachable(uses, modules) -> set:
    """`uses` and every module they link, directly or through others."""
    seen = set()
    pending = list(uses)
    while pending:
        module = pending.pop()
        if module in seen:
            continue
        seen.add(module)
        pending.extend(modules.get(module, []))
    return seen


def module_of(parts, modules):
    """The module a path under src/ belongs to: its deepest folder that is one."""
    for depth in range(len(parts) - 1, 0, -1):
        folder = "/".join(parts[:depth])
        if folder in modules:
            return folder
    return None


def sources(root: pathlib.Path):
    for path in sorted(root.rglob("*")):
        if path.suffix in SOURCE_SUFFIXES and path.is_file():
            yield path


def reaches(path: pathlib.Path, modules, allowed: set):
    """The includes of a file that name a module outside `allowed`. An
    include without a folder, or whose folder is no module (a third-party or
    generated header), is not the table's business."""
    for include in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
        target = module_of(pathlib.PurePosixPath(include).parts, modules)
        if target is not None and target not in allowed:
            yield include


def module_problems(src: pathlib.Path, modules):
    for path in sources(src):
        relative = path.relative_to(src.parent)
        module = module_of(path.relative_to(src).parts, modules)
        if module is None:
            yield f"{relative}: lies in no module: declare its folder with foldmix_layer(...) in CMakeLists.txt"
            continue
        allowed = reachable([module], modules)
        for include in reaches(path, modules, allowed):
            yield f"{relative}: includes {include}, but {module} may only use {', '.join(sorted(allowed))}"


def program_problems(programs_dir: pathlib.Path, modules, programs):
    for path in sources(programs_dir):
        relative = path.relative_to(programs_dir.parent)
        program = path.relative_to(programs_dir).parts[0]
        if program not in programs:
            yield (f"{relative}: the program {program!r} has no entry: "
                   f"give it foldmix_program_uses(...) in programs/CMakeLists.txt")
            continue
        allowed = reachable(programs[program], modules)
        for include in reaches(path, modules, allowed):
            yield f"{relative}: includes {include}, but {program} may only use {', '.join(sorted(allowed))}"


def main(argv) -> int:
    if len(argv) not in (2, 3):
        print(f"usage: {argv[0]} LAYERS_JSON [ROOT]", file=sys.stderr)
        return 2
    modules, programs = read_table(pathlib.Path(argv[1]))
    root = pathlib.Path(argv[2]) if len(argv) == 3 else pathlib.Path(__file__).resolve().parent.parent
    problems = list(module_problems(root / "src", modules))
    problems += list(program_problems(root / "programs", modules, programs))
    for problem in problems:
        print(problem)
    if problems:
        print(f"layers: {len(problems)} include(s) reach a layer they may not use")
        return 1
    print(f"layers: every include of {root} stays within its layer")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
