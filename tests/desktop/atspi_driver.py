"""Acts on the running program through the accessibility bus, as assistive
technology would: each step names a role and an accessible name.

    atspi_driver.py STEP ROLE NAME [STEP ROLE NAME ...]

STEP is "press" (the element's first action: Press, Toggle or Click) or
"wait" (it appears). Each step waits up to 15 s for its element.
Exit status: 0 done; 1 an element did not appear; 2 no accessibility bus.
"""
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

LIMIT = 15.0


def find(node, role, name):
    try:
        if node.get_role_name() == role and node.get_name() == name and \
                node.get_state_set().contains(Atspi.StateType.SHOWING):
            return node
        for i in range(node.get_child_count()):
            child = node.get_child_at_index(i)
            if child is not None:
                found = find(child, role, name)
                if found is not None:
                    return found
    except gi.repository.GLib.Error:
        # The element went away while we looked; the next look starts again.
        pass
    return None


def wait_for(role, name):
    deadline = time.monotonic() + LIMIT
    while time.monotonic() < deadline:
        node = find(Atspi.get_desktop(0), role, name)
        if node is not None:
            return node
        time.sleep(0.1)
    return None


def press(node):
    action = node.get_action_iface()
    names = [action.get_action_name(i) for i in range(action.get_n_actions())]
    index = 0
    for wanted in ("Press", "Toggle", "Click"):
        if wanted in names:
            index = names.index(wanted)
            break
    # A button that opens a modal box answers only once the box is closed:
    # the press has been delivered when the call is merely slow to return.
    Atspi.set_timeout(2000, -1)
    try:
        action.do_action(index)
    except gi.repository.GLib.Error as e:
        if "Did not receive a reply" not in str(e):
            raise
    finally:
        Atspi.set_timeout(25000, -1)


def main(args):
    if len(args) % 3 != 0:
        print(__doc__)
        return 2
    try:
        Atspi.get_desktop(0).get_child_count()
    except gi.repository.GLib.Error as e:
        print("no accessibility bus:", e)
        return 2
    for i in range(0, len(args), 3):
        step, role, name = args[i:i + 3]
        node = wait_for(role, name)
        if node is None:
            print(f"not found: {role} '{name}'")
            return 1
        if step == "press":
            press(node)
    print("done")
    return 0


if __name__ == "__main__":
    import warnings
    warnings.simplefilter("ignore", DeprecationWarning)
    sys.exit(main(sys.argv[1:]))
