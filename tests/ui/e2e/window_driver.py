"""The window as a person meets it, through what assistive technology sees (AT-SPI) and a real
mouse and keyboard (xdotool). Finds controls by their accessible names, clicks them where they
are drawn and types into whatever has the keyboard focus."""
import re
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


class Failure(Exception):
    pass


def log(message):
    print(message, file=sys.stderr, flush=True)


def nodes(root):
    """Every accessible object under `root` that is showing, depth first."""
    stack = [root]
    while stack:
        node = stack.pop()
        try:
            count = node.get_child_count()
            states = node.get_state_set()
        except Exception:
            continue
        if node is not root and not states.contains(Atspi.StateType.SHOWING):
            continue
        yield node
        for i in reversed(range(count)):
            child = node.get_child_at_index(i)
            if child is not None:
                stack.append(child)


def name_of(node):
    try:
        return node.get_name() or ""
    except Exception:
        return ""


def role_of(node):
    try:
        return node.get_role_name()
    except Exception:
        return ""


class Window:
    def __init__(self, app_name="Tavrel", timeout=120):
        self.timeout = timeout
        self.app = self.wait(lambda: self._find_app(app_name), "the program on the accessibility bus")

    @staticmethod
    def _find_app(app_name):
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is not None and name_of(app) == app_name and app.get_child_count() > 0:
                return app
        return None

    def wait(self, probe, what, timeout=None):
        deadline = time.time() + (timeout or self.timeout)
        while time.time() < deadline:
            found = probe()
            if found:
                return found
            time.sleep(0.3)
        raise Failure("timed out waiting for " + what + "\nshowing:\n" + self.dump())

    def texts(self):
        return [name_of(n) for n in nodes(self.app) if name_of(n)]

    def dump(self):
        try:
            return "\n".join(f"  {role_of(n)}: {name_of(n)}" for n in nodes(self.app) if name_of(n))
        except Exception as e:  # the program may be gone
            return f"  ({e})"

    def find(self, pattern, role=None):
        regex = re.compile(pattern)
        for node in nodes(self.app):
            if (role is None or role_of(node) == role) and regex.search(name_of(node)):
                return node
        return None

    def wait_for(self, pattern, role=None, timeout=None):
        return self.wait(lambda: self.find(pattern, role), f'"{pattern}"' + (f" ({role})" if role else ""), timeout)

    def wait_until_enabled(self, node, what):
        return self.wait(lambda: node.get_state_set().contains(Atspi.StateType.ENABLED) and node, what + " enabled")

    def click(self, node):
        """A real left click in the middle of where the control is drawn."""
        box = node.get_component_iface().get_extents(Atspi.CoordType.SCREEN)
        x, y = box.x + box.width // 2, box.y + box.height // 2
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)

    def click_named(self, pattern, role=None):
        node = self.wait_for(pattern, role)
        self.click(node)
        return node


def type_text(text):
    subprocess.run(["xdotool", "type", "--delay", "40", text], check=True)


def key(*names):
    subprocess.run(["xdotool", "key", "--delay", "80", *names], check=True)
