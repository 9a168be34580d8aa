#!/usr/bin/env python3
"""Fails when a source file includes a module its layer may not use.

The layers, lowest first, and what each may include besides itself. A
module's folder is its layer; src/shell/gtk is a layer of its own above the
portable shell. Run from anywhere: python3 scripts/check_layers.py [SRC]
"""

import pathlib
import re
import sys

BASE = ["common", "platform", "logging"]
DOMAIN = ["detection", "api", "update", "debug_mode", "installer", "diagnostics", "doctor", "repair"]

# module -> the modules it may include (its own folder is always allowed).
ALLOWED = {
    "common": [],
    "platform": ["common"],
    "logging": ["common", "platform"],
    # The contract between the page bridge and the commands behind it.
    "dispatch": ["common", "logging"],
    "shell": BASE + ["dispatch"],
    "shell/gtk": BASE + ["dispatch", "shell"],
    "detection": BASE,
    "api": BASE,
    "update": BASE,
    "debug_mode": BASE + ["detection"],
    "installer": BASE + ["api", "debug_mode", "detection"],
    "diagnostics": BASE + ["api", "debug_mode", "detection", "installer"],
    "doctor": BASE + ["debug_mode", "detection", "installer"],
    "repair": BASE + ["api", "debug_mode", "detection", "installer", "doctor"],
    "commands": BASE + DOMAIN + ["dispatch"],
    "app": BASE + DOMAIN + ["dispatch", "commands", "shell", "shell/gtk"],
    "cli": BASE + DOMAIN + ["dispatch", "commands"],
    "main.cpp": ["app", "common"],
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


def main() -> int:
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent / "src")
    problems = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in {".cpp", ".hpp", ".h", ".in"} or not path.is_file():
            continue
        relative = path.relative_to(src)
        module = module_of(relative)
        if module not in ALLOWED:
            problems.append(f"{relative}: the module {module!r} has no layer: add it to scripts/check_layers.py")
            continue
        allowed = set(ALLOWED[module]) | {module}
        for include in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            target = included_module(include)
            if target is None or target not in ALLOWED or target in allowed:
                continue
            problems.append(f"{relative}: includes {include}, but {module} may only use {', '.join(sorted(allowed))}")
    for problem in problems:
        print(problem)
    if problems:
        print(f"layers: {len(problems)} include(s) reach a layer they may not use")
        return 1
    print(f"layers: every include of {src} stays within its layer")
    return 0


if __name__ == "__main__":
    sys.exit(main())
