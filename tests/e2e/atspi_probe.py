#!/usr/bin/python3
"""Reads a running program's window through the accessibility bus, as a
screen reader does, and prints what it finds as JSON.

    atspi_probe.py PID              every object of the program: role, name,
                                    attributes, states and text, depth first
    atspi_probe.py PID press NAME   does the action of the push button named
                                    NAME (what a screen reader's "activate" does)

Needs the accessibility bus of the session the program runs in (AT-SPI, a
private D-Bus session in the tests). Exits with 1 and a message on stderr when
the program or the button is not on the bus.
"""

import json
import sys

import pyatspi

MAX_DEPTH = 40
MAX_OBJECTS = 2000


def find_application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:  # an application that left the bus meanwhile
            continue
    return None


def text_of(obj):
    try:
        text = obj.queryText()
    except NotImplementedError:
        return None
    return text.getText(0, text.characterCount)


def walk(obj, depth=0, seen=None):
    """The object and all below it, depth first, as (depth, object)."""
    seen = set() if seen is None else seen
    if obj is None or depth > MAX_DEPTH or len(seen) >= MAX_OBJECTS or obj in seen:
        return
    seen.add(obj)
    yield depth, obj
    try:
        children = [obj.getChildAtIndex(index) for index in range(obj.childCount)]
    except Exception:  # the page changed under the walk: its old objects are gone
        return
    for child in children:
        yield from walk(child, depth + 1, seen)


def key_binding(obj):
    """The keys of the object's first action ("mnemonic;path;shortcut" for menus), or None."""
    try:
        action = obj.queryAction()
    except NotImplementedError:
        return None
    return action.getKeyBinding(0) if action.nActions > 0 else None


def describe(depth, obj):
    return {
        "depth": depth,
        "role": obj.getRoleName(),
        "name": obj.name or "",
        "attributes": dict(item.split(":", 1) for item in obj.getAttributes() if ":" in item),
        "states": sorted(pyatspi.stateToString(state) for state in obj.getState().getStates()),
        "text": text_of(obj),
        "keys": key_binding(obj),
    }


def press(app, name):
    for _, obj in walk(app):
        if obj.getRole() == pyatspi.ROLE_PUSH_BUTTON and obj.name == name:
            action = obj.queryAction()
            if action.nActions == 0:
                break
            return action.doAction(0)
    raise LookupError(f'no push button named "{name}" with an action')


def main(argv):
    if len(argv) not in (2, 4) or (len(argv) == 4 and argv[2] != "press"):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    app = find_application(int(argv[1]))
    if app is None:
        print(f"no application with process id {argv[1]} on the accessibility bus", file=sys.stderr)
        return 1
    try:
        if len(argv) == 4:
            print(json.dumps({"pressed": bool(press(app, argv[3]))}))
        else:
            print(json.dumps([describe(depth, obj) for depth, obj in walk(app)], ensure_ascii=False))
    except LookupError as error:
        print(error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
