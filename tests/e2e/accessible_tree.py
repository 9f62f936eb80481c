#!/usr/bin/env python3
"""Prints what assistive technology sees of a program: its accessible tree
as AT-SPI gives it on the accessibility bus of the session bus that
DBUS_SESSION_BUS_ADDRESS names.

Usage: accessible_tree.py PID
One line per object, indented by depth: its role, its name in quotes, the
text of a leaf that has text, "focused" where the keyboard is and "hidden"
where the object is not on screen (the toolkit says so of some containers
whose children show). Prints
nothing when no application of that process is on the bus. At most 2000
objects, 40 deep: a test page is small.
"""
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

MOST_OBJECTS = 2000
DEEPEST = 40
LONGEST_TEXT = 120


def describe(node):
    line = "%s %r" % (node.get_role_name(), node.get_name() or "")
    if node.get_child_count() == 0 and "Text" in node.get_interfaces():
        content = Atspi.Text.get_text(node, 0, min(Atspi.Text.get_character_count(node), LONGEST_TEXT)).strip()
        if content:
            line += " text=%r" % content
    states = node.get_state_set()
    if states.contains(Atspi.StateType.FOCUSED):
        line += " focused"
    if node.get_role() != Atspi.Role.APPLICATION and not states.contains(Atspi.StateType.SHOWING):
        line += " hidden"
    return line


def walk(node, depth, lines):
    if node is None or len(lines) >= MOST_OBJECTS or depth > DEEPEST:
        return
    try:
        lines.append("  " * depth + describe(node))
        count = node.get_child_count()
    except gi.repository.GLib.Error as error:  # gone while it was read, or its process doesn't answer
        lines.append("  " * depth + "unreadable: %s" % error.message)
        return
    for index in range(count):
        try:
            child = node.get_child_at_index(index)
        except gi.repository.GLib.Error as error:
            lines.append("  " * (depth + 1) + "unreadable: %s" % error.message)
            continue
        walk(child, depth + 1, lines)


def main():
    pid = int(sys.argv[1])
    # A process that doesn't answer (a page's web process waiting for the
    # user's answer to its question) costs a second, not half a minute.
    Atspi.set_timeout(1000, 1000)
    desktop = Atspi.get_desktop(0)
    lines = []
    for index in range(desktop.get_child_count()):
        application = desktop.get_child_at_index(index)
        try:
            if application is not None and application.get_process_id() == pid:
                walk(application, 0, lines)
        except gi.repository.GLib.Error:
            continue
    print("\n".join(lines))


if __name__ == "__main__":
    main()
