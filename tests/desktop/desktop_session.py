"""A desktop session of the test's own: an X server (Xvfb), a private session
bus, the accessibility bus, a notification area, and the real program run
from a folder of its own on the simulated machine. The program is driven
through the accessibility bus as assistive technology would, and its windows
are looked at through the X server's own properties. Every process started
here is ended by its id."""
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
import warnings

warnings.simplefilter("ignore", DeprecationWarning)  # pyatspi's own calls into its library

import gi  # noqa: E402

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402
import pyatspi  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def wait_until(check, timeout=20.0, step=0.1, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        result = check()
        if result:
            return result
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(step)


def showing(obj):
    try:
        return obj.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def walk(obj, depth=0):
    yield obj
    if depth > 20:
        return
    for child in obj:
        if child is not None:
            yield from walk(child, depth + 1)


def do_action(obj, name):
    action = obj.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    if name not in names:
        raise AssertionError("%s %r offers %s, not %s" % (obj.getRoleName(), obj.name, names, name))
    # A button that opens a modal box answers only once the box is closed:
    # the action has been delivered when the call is merely slow to return.
    Atspi.set_timeout(2000, -1)
    try:
        action.doAction(names.index(name))
    except GLib.Error as e:
        if "Did not receive a reply" not in str(e):
            raise
    finally:
        Atspi.set_timeout(25000, -1)


def press(obj):
    """The element's first action among Press, Toggle and Click, else its first one, as a screen reader offers it."""
    action = obj.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    do_action(obj, next((n for n in ("Press", "Toggle", "Click") if n in names), names[0]))


def find(root, role, name, visible=True, timeout=15.0):
    """The first object under root of a role and name (a string, or a pattern) that is showing."""
    def match(o):
        try:
            named = o.name == name if isinstance(name, str) else name.fullmatch(o.name or "")
            return o.getRoleName() == role and named and (showing(o) or not visible)
        except Exception:
            return False
    return wait_until(lambda: next((o for o in walk(root) if match(o)), None), timeout=timeout,
                      what="%s %r" % (role, name))


def program_on_bus(pid, timeout=20.0):
    """The accessibility tree of the program with this process id."""
    desktop = pyatspi.Registry.getDesktop(0)
    return wait_until(lambda: next((a for a in desktop if a is not None and a.get_process_id() == pid), None),
                      timeout=timeout, what="the program on the accessibility bus")


def answer_box(app, text, button="OK"):
    """Reads text in the open box and closes it with button."""
    box = find(app, "alert", re.compile(".*"))
    find(box, "label", text)
    do_action(find(box, "push button", button), "Press")
    wait_until(lambda: not showing(box), what="the box to close")


class DesktopSession:
    def __init__(self, bin_dir, source_dir):
        self.bin_dir = bin_dir
        self.source_dir = source_dir
        self.procs = []
        self.dir = tempfile.mkdtemp(prefix="kestrune-desktop-")
        self.env = {
            "PATH": "/usr/bin:/bin",
            "HOME": os.path.join(self.dir, "home"),
            "XDG_RUNTIME_DIR": os.path.join(self.dir, "run"),
            "LANG": "C.UTF-8",
        }
        for d in (self.env["HOME"], self.env["XDG_RUNTIME_DIR"]):
            os.makedirs(d, mode=0o700)

    def _start(self, argv, env=None, **kw):
        proc = subprocess.Popen(argv, env=env or self.env, stdin=subprocess.DEVNULL, **kw)
        self.procs.append(proc)
        return proc

    def start_x(self):
        # No reset when the last client goes: a client connecting just then would be refused.
        # A display number nobody uses, abstract sockets included: servers in
        # other mount namespaces leave no lock file here but share those.
        with open("/proc/net/unix") as f:
            in_use = f.read()
        candidates = [n for n in range(200 + os.getpid() % 500, 1000)
                      if not os.path.exists("/tmp/.X%d-lock" % n) and "/tmp/.X11-unix/X%d\n" % n not in in_use]
        for number in candidates[:10]:
            r, w = os.pipe()
            proc = self._start(["Xvfb", ":%d" % number, "-displayfd", str(w), "-nolisten", "tcp", "-noreset",
                                "-screen", "0", "1024x768x24"], pass_fds=(w,), stderr=subprocess.DEVNULL)
            os.close(w)
            with os.fdopen(r) as f:
                ready = f.readline().strip()
            if ready and proc.poll() is None:
                self.env["DISPLAY"] = ":%d" % number
                return
        raise RuntimeError("Xvfb did not start")

    def start_session_bus(self):
        address = "unix:path=" + os.path.join(self.dir, "session-bus")
        proc = self._start(["dbus-daemon", "--session", "--nofork", "--print-address=1", "--address=" + address],
                           stdout=subprocess.PIPE)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = proc.stdout.readline().decode().strip()
        proc.stdout.close()
        os.environ.update(self.env)

    def start(self):
        """X, the session bus with a notification area, and the accessibility bus."""
        self.start_x()
        self.start_session_bus()
        self.start_notification_area()
        self.start_accessibility_bus()

    def start_accessibility_bus(self):
        self._start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], stderr=subprocess.DEVNULL)
        import dbus
        bus = dbus.SessionBus()
        wait_until(lambda: bus.name_has_owner("org.a11y.Bus"), what="the accessibility bus")

    def program_folder(self, name="app"):
        """A fresh copy of the program, its library and its branding file; returns its folder."""
        app = os.path.join(self.dir, name)
        shutil.rmtree(app, ignore_errors=True)
        os.makedirs(app)
        for name in ("kestrune", "libwireless.so"):
            shutil.copy2(os.path.join(self.bin_dir, name), app)
        shutil.copy2(os.path.join(self.source_dir, "data", "update.dll"), app)
        return app

    def start_program(self, extra_env=None, app=None, prefix=(), log=None):
        """The program of folder app (a fresh one by default), run after the command prefix;
        its output goes to log when given. Its simulated air and sharing record are the folder's."""
        app = app or self.program_folder()
        env = dict(self.env)
        env.update({
            "QT_QPA_PLATFORM": "xcb",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "KESTRUNE_PLATFORM": "sim",
            "KESTRUNE_SIM_AIR": os.path.join(app, "air"),
            "KESTRUNE_SIM_STATE": os.path.join(app, "sharing.txt"),
            # Read by sanitizer builds only: D-Bus libraries built without the sanitizers.
            "LSAN_OPTIONS": "suppressions=" + os.path.join(HERE, "lsan.supp"),
            "TSAN_OPTIONS": "suppressions=" + os.path.join(HERE, "tsan.supp"),
        })
        env.update(extra_env or {})
        out = open(log, "ab") if log else None
        try:
            self.program = self._start(list(prefix) + [os.path.join(app, "kestrune")], env=env,
                                       stdout=out, stderr=out)
        finally:
            if out:
                out.close()
        return self.program

    def start_notification_area(self):
        """A panel's notification area: the tray watcher and a notification service that records what it shows."""
        self._start(["/usr/bin/python3", "-m", "dbusmock", "--session", "-t", "notification_daemon"],
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        import dbus
        bus = dbus.SessionBus()
        wait_until(lambda: bus.name_has_owner("org.freedesktop.Notifications"), what="the notification service")
        start_tray_watcher(self)

    def notifications(self):
        """Every notification shown so far: (title, text, timeout in ms)."""
        import dbus
        mock = dbus.Interface(dbus.SessionBus().get_object("org.freedesktop.Notifications",
                                                           "/org/freedesktop/Notifications"),
                              "org.freedesktop.DBus.Mock")
        return [(str(args[3]), str(args[4]), int(args[7])) for _, method, args in mock.GetCalls()
                if method == "Notify"]

    def windows(self):
        """The viewable top-level windows that have a WM_NAME: (id, _NET_WM_NAME, WM_NAME)."""
        def run(*argv):
            return subprocess.run(argv, env=self.env, capture_output=True, text=True).stdout
        out = []
        for wid in re.findall(r"^\s+(0x[0-9a-f]+) (?!\(has no name\))", run("xwininfo", "-root", "-children"), re.M):
            if "Map State: IsViewable" not in run("xwininfo", "-id", wid):
                continue
            props = run("xprop", "-id", wid, "_NET_WM_NAME", "WM_NAME")
            names = {}
            for key in ("_NET_WM_NAME", "WM_NAME"):
                m = re.search(r"^%s\(\w+\) = \"(.*)\"$" % key, props, re.M)
                names[key] = m.group(1) if m else ""
            if names["WM_NAME"]:
                out.append((wid, names["_NET_WM_NAME"], names["WM_NAME"]))
        return out

    @staticmethod
    def end(proc):
        """Ends a process of the session by its id: asked first, killed after 10 s."""
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()

    def close(self):
        for proc in reversed(self.procs):
            self.end(proc)
        shutil.rmtree(self.dir, ignore_errors=True)


def start_tray_watcher(session):
    """A StatusNotifierItem watcher with a host, as KDE Plasma and GNOME's
    AppIndicator extension provide: Qt then shows its tray icon over D-Bus."""
    import dbus
    session._start(["/usr/bin/python3", "-m", "dbusmock", "--session", "org.kde.StatusNotifierWatcher",
                    "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher"], stdout=subprocess.DEVNULL)
    bus = dbus.SessionBus()
    wait_until(lambda: bus.name_has_owner("org.kde.StatusNotifierWatcher"), what="the tray watcher")
    mock = dbus.Interface(bus.get_object("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher"),
                          "org.freedesktop.DBus.Mock")
    mock.AddProperties("org.kde.StatusNotifierWatcher", {
        "IsStatusNotifierHostRegistered": True,
        "ProtocolVersion": dbus.Int32(0),
        "RegisteredStatusNotifierItems": dbus.Array([], signature="s"),
    })
    for method in ("RegisterStatusNotifierItem", "RegisterStatusNotifierHost"):
        mock.AddMethod("org.kde.StatusNotifierWatcher", method, "s", "", "")


class SessionTestCase(unittest.TestCase):
    """Tests on a desktop session of their own, started once for the class from
    the build's folder BIN_DIR and the checkout SOURCE_DIR; start_programs then
    starts what the whole class shares."""
    BIN_DIR = SOURCE_DIR = None

    @classmethod
    def setUpClass(cls):
        cls.session = DesktopSession(cls.BIN_DIR, cls.SOURCE_DIR)
        try:
            cls.session.start()
            cls.start_programs()
        except Exception:
            cls.session.close()
            raise

    @classmethod
    def start_programs(cls):
        pass

    @classmethod
    def tearDownClass(cls):
        cls.session.close()
