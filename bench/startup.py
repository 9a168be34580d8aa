#!/usr/bin/env python3
"""Start-up time and resident memory of a web-view program.

    startup.py installer HOME PROGRAM
    startup.py peer HOME PROGRAM PAGE_DIR

Starts PROGRAM with HOME and fresh XDG folders under HOME (DISPLAY from the
environment) and waits for the page's first log line: for the installer the
first "[frontend]" line of its log, for the peer the line "first log line"
on its output. One second later it sums the resident memory of the program
and every process it started (the web processes), then ends them all.
Prints "SECONDS KIB".
"""

import os
import signal
import subprocess
import sys
import time

LIMIT = 60


def descendants(root):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                parent = int(stat.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(parent, []).append(int(entry))
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def resident_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def environment(home):
    env = dict(os.environ, HOME=home, GTK_A11Y="none", NO_AT_BRIDGE="1")
    for name in ("XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"):
        folder = os.path.join(home, ".xdg", name.lower())
        os.makedirs(folder, mode=0o700, exist_ok=True)
        env[name] = folder
    return env


def main(kind, home, program, *rest):
    log = os.path.join(home, "Library/Logs/FoldmixPluginInstaller/installer.log")
    started = time.monotonic()
    child = subprocess.Popen([program, *rest], env=environment(home), stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, start_new_session=True)
    os.set_blocking(child.stdout.fileno(), False)
    output = b""
    try:
        while True:
            if child.poll() is not None:
                sys.exit(f"{program} exited with {child.returncode} before its first log line")
            if time.monotonic() - started > LIMIT:
                sys.exit(f"{program} showed no log line within {LIMIT} s")
            if kind == "installer":
                try:
                    with open(log, "rb") as text:
                        if b"[frontend]" in text.read():
                            break
                except OSError:
                    pass
            else:
                output += child.stdout.read() or b""
                if b"first log line" in output:
                    break
            time.sleep(0.002)
        seconds = time.monotonic() - started
        time.sleep(1)
        kib = sum(resident_kib(pid) for pid in descendants(child.pid))
        print(f"{seconds:.3f} {kib}")
    finally:
        try:
            os.killpg(child.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass  # it and all it started have ended already
        child.wait()


if __name__ == "__main__":
    main(*sys.argv[1:])
