#!/usr/bin/env python3
"""Fails when a source file includes a module its layer may not use.

The layers, lowest first, and what each may include besides itself. A
module's folder is its layer; src/shell/gtk is a layer of its own above the
portable shell. The programs beside src/ (programs/<program>/) are held to
the modules each one needs. Run from anywhere:
python3 scripts/check_layers.py [SRC]
"""

import pathlib
import re
import sys

BASE = ["common", "platform", "logging"]
DOMAIN = ["detection", "api", "update", "package_signature", "debug_mode", "installer", "diagnostics", "doctor",
          "repair"]

# module -> the modules it may include (its own folder is always allowed).
ALLOWED = {
    "common": [],
    "platform": ["common"],
    "logging": ["common", "platform"],
    # The contract between the page bridge and the commands behind it.
    "dispatch": ["common", "logging"],
    "shell": BASE + ["dispatch"],
    "shell/gtk": BASE + ["dispatch", "shell"],
    # The ZIP reader, extraction and writer, below every domain module.
    "zip": BASE,
    "detection": BASE,
    "api": BASE,
    "update": BASE,
    # The signature a CEP package carries; libxml2 and OpenSSL beside the base.
    "package_signature": BASE,
    "debug_mode": BASE + ["detection"],
    "installer": BASE + ["api", "debug_mode", "detection", "package_signature", "zip"],
    "diagnostics": BASE + ["api", "debug_mode", "detection", "installer", "package_signature", "zip"],
    "doctor": BASE + ["debug_mode", "detection", "installer", "package_signature"],
    "repair": BASE + ["api", "debug_mode", "detection", "installer", "doctor", "package_signature"],
    "commands": BASE + DOMAIN + ["dispatch"],
    "app": BASE + DOMAIN + ["dispatch", "commands", "shell", "shell/gtk"],
    "cli": BASE + DOMAIN + ["dispatch", "commands"],
}

# program folder under programs/ -> the modules its code may include.
PROGRAMS = {
    "window": ["app", "common"],
    "cli": ["cli", "common"],
    "update-helper": BASE + ["update"],
    "macos-stand-ins": BASE,
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def module_of(relative: pathlib.PurePath) -> str:
    parts = relative.parts
    if len(parts) == 1:
        return parts[0]
    if parts[0] == "shell" and len(parts) > 2 and parts[1] == "gtk":
        return "shell/gtk"
    return parts[0]


def included_module(include: str):
    parts = pathlib.PurePosixPath(include).parts
    if len(parts) < 2:
        return None  # a generated or third-party header beside the file
    return module_of(pathlib.PurePosixPath(include))


def sources(root: pathlib.Path):
    for path in sorted(root.rglob("*")):
        if path.suffix in {".cpp", ".hpp", ".h", ".in"} and path.is_file():
            yield path


def reaches(path: pathlib.Path, allowed: set):
    """The includes of a file that name a module outside `allowed`."""
    for include in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
        target = included_module(include)
        if target is not None and target in ALLOWED and target not in allowed:
            yield include


def module_problems(src: pathlib.Path):
    for path in sources(src):
        relative = path.relative_to(src)
        module = module_of(relative)
        if module not in ALLOWED:
            yield f"{relative}: the module {module!r} has no layer: add it to scripts/check_layers.py"
            continue
        allowed = set(ALLOWED[module]) | {module}
        for include in reaches(path, allowed):
            yield f"{relative}: includes {include}, but {module} may only use {', '.join(sorted(allowed))}"


def program_problems(programs: pathlib.Path):
    for path in sources(programs):
        relative = path.relative_to(programs.parent)
        program = path.relative_to(programs).parts[0]
        if program not in PROGRAMS:
            yield f"{relative}: the program {program!r} has no entry: add it to scripts/check_layers.py"
            continue
        allowed = set(PROGRAMS[program])
        for include in reaches(path, allowed):
            yield f"{relative}: includes {include}, but {program} may only use {', '.join(sorted(allowed))}"


def main() -> int:
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent / "src")
    problems = list(module_problems(src)) + list(program_problems(src.parent / "programs"))
    for problem in problems:
        print(problem)
    if problems:
        print(f"layers: {len(problems)} include(s) reach a layer they may not use")
        return 1
    print(f"layers: every include of {src} stays within its layer")
    return 0


if __name__ == "__main__":
    sys.exit(main())
