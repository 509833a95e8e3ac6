"""The real program on the simulated machine, seen only from outside: through
the accessibility bus as a screen reader sees it, through the tray protocol as
a desktop's panel drives it, and through the X server."""
import os
import re
import signal
import subprocess
import sys
import unittest

sys.dont_write_bytecode = True  # no cache folder in the checkout
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_session import SessionTestCase, do_action, find, program_on_bus, showing, wait_until, walk  # noqa: E402

BIN_DIR, SOURCE_DIR = sys.argv[1], sys.argv[2]
del sys.argv[1:3]

import dbus  # noqa: E402
import pyatspi  # noqa: E402

TAB_KEYCODE = 23  # X keycode of Tab


class Program(SessionTestCase):
    BIN_DIR, SOURCE_DIR = BIN_DIR, SOURCE_DIR

    @classmethod
    def start_programs(cls):
        cls.program = cls.session.start_program()
        cls.app = program_on_bus(cls.program.pid)
        cls.frame = wait_until(lambda: next((f for f in cls.app if f is not None and showing(f)), None),
                               what="the main window")

    def find(self, role, name, root=None, visible=True, timeout=10.0):
        return find(root or self.app, role, name, visible, timeout)

    def status_panels(self):
        bar = self.find("status bar", re.compile(".*"))
        return [p.name for p in bar]

    def answer_message(self, text):
        box = self.find("alert", re.compile(".*"))
        self.find("label", text, root=box)
        do_action(self.find("push button", "OK", root=box), "Press")
        wait_until(lambda: not showing(box), what="the message box to close")

    def show_page(self, button_name, marker_role, marker_name):
        button = self.find("radio button", button_name)
        do_action(button, "Press")
        self.find(marker_role, marker_name)
        wait_until(lambda: button.getState().contains(pyatspi.STATE_CHECKED), what=button_name + " checked")

    def test_1_home_page_reads_the_internet_state_with_named_pictures(self):
        self.find("label", "Internet is connected.", timeout=20)
        self.find("image", "Internet: Connected")
        for picture in ("Internet: Connected", "Internet: Disconnected", "Source connection: Connected",
                        "Wireless connection: Disconnected"):
            self.find("image", picture, visible=False)

    def test_2_page_buttons_activate_their_pages(self):
        # Through the very action a screen reader invokes, each button shows its page.
        self.show_page("WiFi Settings", "panel", "My Wireless Connection Status")
        self.assertFalse(showing(self.find("push button", "Refresh Internet Status", visible=False)))
        self.show_page("How To Connect", "label", "2. I WANT TO CONNECT TO A KESTRUNE.")
        self.find("label", "KESTRUNE")  # the network name, read on the Connect page
        self.show_page("Home Instruction", "panel", "My Internet Status")
        for name in ("Home Instruction", "WiFi Settings", "How To Connect"):
            button = self.find("radio button", name)
            self.assertEqual(button.getState().contains(pyatspi.STATE_CHECKED), name == "Home Instruction")

    def test_3_start_and_stop_wifi_announce_the_sharing_state(self):
        self.show_page("WiFi Settings", "panel", "My Wireless Connection Status")
        wait_until(lambda: "Ready for Sharing" in self.status_panels(), what="Ready for Sharing")
        events = []
        listener = lambda e: events.append(e.source.name)  # noqa: E731
        pyatspi.Registry.registerEventListener(listener, "object:property-change:accessible-name")
        try:
            do_action(self.find("push button", "Start WiFi"), "Press")
            self.answer_message("Wi-Fi started successfully!")
            wait_until(lambda: "Internet Sharing Enabled" in self.status_panels(), what="Internet Sharing Enabled")
            self.assertIn("Connected to Internet", self.status_panels())
            bar = self.find("status bar", re.compile(".*"))
            self.assertIn("Internet Sharing Enabled", bar.name)
            do_action(self.find("push button", "Stop WiFi"), "Press")
            self.answer_message("Wi-Fi stopped successfully!")
            wait_until(lambda: "Ready for Sharing" in self.status_panels(), what="Ready for Sharing again")
        finally:
            pyatspi.Registry.deregisterEventListener(listener, "object:property-change:accessible-name")
        # The change was announced, not only there to be read.
        self.assertIn("Internet Sharing Enabled", events)

    def focused(self):
        return next((o for o in walk(self.frame) if o.getState().contains(pyatspi.STATE_FOCUSED)), None)


    TOP_BAR = ["Home Instruction", "WiFi Settings", "How To Connect", "Exit"]
    PAGES = [
        ("Home Instruction", ["Setup my computer as a KESTRUNE.", "Click here to connect to KESTRUNE.",
                              "Refresh Internet Status"]),
        ("WiFi Settings", ["Select...", "My connection  through which Internet goes live", "Select...",
                           "My Wireless Connection Status", "Refresh", "Start WiFi"]),
        ("How To Connect", ["Options", "Join code", "Refresh"]),
    ]

    def test_4_focus_follows_the_reading_order(self):
        for page_button, controls in self.PAGES:
            with self.subTest(page=page_button):
                button = self.find("radio button", page_button)
                # No window manager here: a click on the page's button makes the window active and shows
                # the page; a tool button takes no focus from a click, so it is then given the focus.
                box = button.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                pyatspi.Registry.generateMouseEvent(box.x + box.width // 2, box.y + box.height // 2,
                                                    pyatspi.MOUSE_B1C)
                wait_until(lambda: button.getState().contains(pyatspi.STATE_CHECKED), what=page_button + " shown")
                button.queryComponent().grabFocus()
                wait_until(lambda: self.focused() is not None and self.focused().name == page_button,
                           what="focus on " + page_button)
                # Tab round the window once; every stop must be a control one can see.
                cycle = [page_button]
                for _ in range(20):
                    before = self.focused()
                    pyatspi.Registry.generateKeyboardEvent(TAB_KEYCODE, None, pyatspi.KEY_PRESSRELEASE)
                    now = wait_until(lambda: (lambda f: f if f is not None and f != before else None)(self.focused()),
                                     timeout=5, what="focus to move on from " + cycle[-1])
                    self.assertTrue(showing(now), "focus went to a hidden %s" % now.getRoleName())
                    if now.name == page_button:
                        break
                    cycle.append(now.name)
                start = cycle.index("Home Instruction")
                self.assertEqual(cycle[start:] + cycle[:start], self.TOP_BAR + controls)

    def window_mapped(self):
        tree = subprocess.run(["xwininfo", "-root", "-tree"], env=self.session.env, capture_output=True,
                              text=True, check=True).stdout
        ids = re.findall(r'^\s+(0x[0-9a-f]+) "KESTRUNE"', tree, re.M)
        for wid in ids:
            info = subprocess.run(["xwininfo", "-id", wid], env=self.session.env, capture_output=True,
                                  text=True, check=True).stdout
            if "IsViewable" in info:
                return True
        return False

    def test_5_one_tray_activation_opens_the_window_and_the_menu_keeps_its_items(self):
        bus = dbus.SessionBus()
        watcher = dbus.Interface(bus.get_object("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher"),
                                 "org.freedesktop.DBus.Mock")
        # The program names its item to the watcher, as a panel learns of it.
        item_name = wait_until(lambda: next((str(call[2][0]) for call in watcher.GetCalls()
                                             if call[1] == "RegisterStatusNotifierItem"), None),
                               what="the program's tray item")
        self.assertEqual(bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus").GetConnectionUnixProcessID(
            item_name, dbus_interface="org.freedesktop.DBus"), self.program.pid)
        item = bus.get_object(item_name, "/StatusNotifierItem")
        menu_path = item.Get("org.kde.StatusNotifierItem", "Menu", dbus_interface="org.freedesktop.DBus.Properties")
        _, layout = bus.get_object(item_name, menu_path).GetLayout(
            0, -1, dbus.Array([], signature="s"), dbus_interface="com.canonical.dbusmenu")
        labels = [str(child[1].get("label", "")).replace("_", "") for child in layout[2]]
        self.assertEqual([label for label in labels if label], ["Open Main Window", "Connected devices", "Exit"])

        wait_until(self.window_mapped, what="the window on screen")
        do_action(self.find("menu item", "Minimize To Tray", visible=False), "Press")
        wait_until(lambda: not self.window_mapped(), what="the window to hide")
        item.Activate(dbus.Int32(0), dbus.Int32(0), dbus_interface="org.kde.StatusNotifierItem")
        wait_until(self.window_mapped, what="the window to come back after one activation")

    def decoded_on_screen(self, title):
        """What zbarimg reads in the pictures the X server shows of the windows with this title."""
        tree = subprocess.run(["xwininfo", "-root", "-tree"], env=self.session.env, capture_output=True,
                              text=True, check=True).stdout
        texts = []
        for wid in re.findall(r'^\s+(0x[0-9a-f]+) "%s"' % re.escape(title), tree, re.M):
            info = subprocess.run(["xwininfo", "-id", wid], env=self.session.env, capture_output=True,
                                  text=True, check=True).stdout
            if "IsViewable" not in info:
                continue
            shot = os.path.join(self.session.env["HOME"], "window.png")
            subprocess.run(["/usr/bin/import", "-window", wid, shot], env=self.session.env, check=True)
            read = subprocess.run(["zbarimg", "--quiet", "--raw", shot], capture_output=True, text=True)
            texts += [line for line in read.stdout.splitlines() if line]
        return texts

    def test_6_the_join_code_on_screen_reads_as_the_network(self):
        # The pictures the X server shows, read by an independent decoder, as a phone's camera would.
        self.show_page("How To Connect", "label", "2. I WANT TO CONNECT TO A KESTRUNE.")
        expected = "WIFI:T:WEP;S:KESTRUNE;P:73914;;"
        self.assertEqual(wait_until(lambda: self.decoded_on_screen("KESTRUNE"), what="a code in the window"),
                         [expected])
        do_action(self.find("push button", "Join code"), "Press")
        self.assertEqual(wait_until(lambda: self.decoded_on_screen("Join code"), what="a code in its window"),
                         [expected])

    def test_9_the_program_ends_cleanly_with_assistive_technology_attached(self):
        # Last: what a log-off sends. Under the sanitizers a fault or leak would show in the exit code.
        self.program.send_signal(signal.SIGTERM)
        self.assertEqual(self.program.wait(60), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
