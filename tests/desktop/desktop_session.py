"""A desktop session of the test's own: an X server (Xvfb), a private session
bus, the accessibility bus, and the real program run from a folder of its own
on the simulated machine. Every process started here is ended by its id."""
import os
import shutil
import signal
import subprocess
import tempfile
import time


def wait_until(check, timeout=20.0, step=0.1, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        result = check()
        if result:
            return result
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(step)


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

    def start_accessibility_bus(self):
        self._start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], stderr=subprocess.DEVNULL)
        import dbus
        bus = dbus.SessionBus()
        wait_until(lambda: bus.name_has_owner("org.a11y.Bus"), what="the accessibility bus")

    def start_program(self, extra_env=None):
        app = os.path.join(self.dir, "app")
        os.makedirs(app)
        for name in ("kestrune", "libwireless.so"):
            shutil.copy2(os.path.join(self.bin_dir, name), app)
        shutil.copy2(os.path.join(self.source_dir, "data", "update.dll"), app)
        env = dict(self.env)
        env.update({
            "QT_QPA_PLATFORM": "xcb",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "KESTRUNE_PLATFORM": "sim",
            "KESTRUNE_SIM_AIR": os.path.join(self.dir, "air"),
            # Read by sanitizer builds only.
            "LSAN_OPTIONS": "suppressions=" + os.path.join(os.path.dirname(os.path.abspath(__file__)), "lsan.supp"),
        })
        env.update(extra_env or {})
        self.program = self._start([os.path.join(app, "kestrune")], env=env)
        return self.program

    def close(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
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
