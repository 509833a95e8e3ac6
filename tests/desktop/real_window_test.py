"""The real executable on a desktop of the test's own, started on the simulated
machine and driven through the accessibility bus: how it ends (signals, Exit)
when its settings cannot be written, what the window system shows as its
windows' titles, the background balloon, and one language on a German desktop."""
import os
import re
import shutil
import signal
import subprocess
import sys
import unittest

import pyatspi

sys.dont_write_bytecode = True  # no cache folder in the checkout
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_session import (SessionTestCase, answer_box, do_action, find, press, program_on_bus,  # noqa: E402
                             showing, wait_until, walk)

BIN_DIR, SOURCE_DIR = sys.argv[1], sys.argv[2]
del sys.argv[1:3]


def read(path):
    """The file's text with its line ends as they are; empty when it cannot be read."""
    try:
        with open(path, encoding="utf-8", errors="replace", newline="") as f:
            return f.read()
    except OSError:
        return ""


def plain(text):
    """A text as a screen reader gets it: no accelerator mark, blanks and breaks as one space."""
    return " ".join(text.replace("&", "").split())


def catalogue(po):
    """msgid -> msgstr of a catalogue, both as a screen reader gets them."""
    text = subprocess.run(["msgcat", "--no-wrap", po], capture_output=True, text=True, check=True).stdout
    entries = {}
    for m in re.finditer(r'^msgid "(.*)"\nmsgstr "(.*)"$', text, re.M):
        def clean(s):
            return plain(re.sub(r'\\(.)', lambda e: {"n": "\n", "r": "\r", "t": "\t"}.get(e.group(1), e.group(1)), s))
        if m.group(1):
            entries[clean(m.group(1))] = clean(m.group(2))
    return entries


def read_only_prefix(path):
    """A command prefix that makes path read-only for the program. Root writes any file it may open,
    so for root the file is read-only the way a read-only mount makes it: in a mount namespace of
    the program's own, which goes with it."""
    if os.getuid() != 0:
        return []
    return ["unshare", "--mount", "--propagation", "private", "sh", "-c",
            'mount --bind "$0" "$0" && mount -o remount,bind,ro "$0" "$0" && exec "$1"', path]


class RealWindow(SessionTestCase):
    # The session's panel with its notification area is there before any program starts.
    BIN_DIR, SOURCE_DIR = BIN_DIR, SOURCE_DIR

    def setUp(self):
        self.dir = self.session.program_folder("app-" + self._testMethodName)

    def path(self, name):
        return os.path.join(self.dir, name)

    def start(self, extra_env=None, prefix=()):
        self.program = self.session.start_program(extra_env, app=self.dir, prefix=prefix, log=self.path("log"))
        self.app = program_on_bus(self.program.pid)
        return self.program

    def hosted(self):
        """Networks the program has on the simulated air."""
        try:
            names = os.listdir(self.path("air"))
        except OSError:
            return 0
        return sum(n.startswith("host-%d-" % self.program.pid) for n in names)

    def sharing(self):
        record = read(self.path("sharing.txt"))
        return "public=" in record or "private=" in record

    def ended(self, limit=10):
        try:
            return self.program.wait(limit)
        except subprocess.TimeoutExpired:
            self.fail("still running after the signal\n" + read(self.path("log")))

    def press(self, role, name):
        press(find(self.app, role, name))

    def start_wifi(self):
        """"Start WiFi" as a user reaches it, and the box that confirms it answered."""
        self.press("menu item", "Controls")
        self.press("menu item", "WiFi Settings")
        self.press("push button", "Start WiFi")
        answer_box(self.app, "Wi-Fi started successfully!")
        self.assertEqual(self.hosted(), 1, read(self.path("log")))
        self.assertTrue(self.sharing(), read(self.path("sharing.txt")))

    def test_signals_end_the_run_without_waiting_for_anyone(self):
        # A log-off's SIGTERM, a terminal's SIGINT and SIGHUP, with a settings file that cannot be
        # written: no box waits for anyone, the computer stops hosting and sharing, the failure goes
        # to standard error, and the process ends.
        settings = self.path("setup.ini")
        for kind in ("folder", "read-only file"):
            for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
                with self.subTest(settings=kind, signal=sig):
                    shutil.rmtree(settings, ignore_errors=True)
                    if os.path.exists(settings):
                        os.remove(settings)
                    if os.path.exists(self.path("log")):
                        os.remove(self.path("log"))
                    prefix = []
                    if kind == "folder":
                        os.mkdir(settings)
                    else:
                        with open(settings, "w", newline="") as f:
                            f.write("[System]\r\nSSID=Mine\r\n")
                        os.chmod(settings, 0o444)
                        prefix = read_only_prefix(settings)
                    self.start(prefix=prefix)
                    self.start_wifi()
                    self.program.send_signal(sig)
                    self.assertEqual(self.ended(), 0, read(self.path("log")))
                    self.assertEqual(self.hosted(), 0)
                    self.assertFalse(self.sharing(), read(self.path("sharing.txt")))
                    self.assertIn("Unable to write to " + settings, read(self.path("log")))
                    if kind == "folder":
                        self.assertTrue(os.path.isdir(settings))
                    else:
                        with open(settings, newline="") as f:
                            self.assertEqual(f.read(), "[System]\r\nSSID=Mine\r\n")

    def test_exit_shows_the_failure_only_after_hosting_and_sharing_are_off(self):
        # Exit by a person still tells them, once the computer is clean.
        os.mkdir(self.path("setup.ini"))
        self.start()
        self.start_wifi()
        self.press("push button", "Exit")
        question = find(self.app, "alert", re.compile(".*"))
        do_action(find(question, "push button", "Yes"), "Press")
        wait_until(lambda: not showing(question), what="the question to close")
        box = find(self.app, "alert", re.compile(".*"))
        find(box, "label", "Unable to write to " + self.path("setup.ini"))
        self.assertEqual(self.hosted(), 0)
        self.assertFalse(self.sharing())
        self.assertIsNone(self.program.poll())
        do_action(find(box, "push button", "OK"), "Press")
        self.assertEqual(self.ended(), 0, read(self.path("log")))

    def test_a_signal_while_a_box_is_open_still_ends_the_run(self):
        # A box left open by a person does not hold a log-off.
        self.start()
        self.start_wifi()
        self.press("push button", "Exit")
        find(self.app, "push button", "No")
        self.program.send_signal(signal.SIGTERM)
        self.assertEqual(self.ended(), 0, read(self.path("log")))
        self.assertEqual(self.hosted(), 0)
        self.assertFalse(self.sharing())
        self.assertIn("SSID=KESTRUNE\r\n", read(self.path("setup.ini")))

    def test_the_window_system_sees_the_box_as_message_and_the_window_by_its_branded_name(self):
        # What a window manager shows: _NET_WM_NAME, not only the title asked for.
        # The branding file's "[System]\r\nAPPLICATION_NAME=Foo Router\r\n".
        with open(self.path("update.dll"), "w") as f:
            f.write("W1N5c3RlbV0NCkFQUExJQ0FUSU9OX05BTUU9Rm9vIFJvdXRlcg0K\n")
        self.start()
        self.press("menu item", "Controls")
        self.press("menu item", "WiFi Settings")
        self.press("push button", "Start WiFi")
        box = find(self.app, "alert", re.compile(".*"))
        find(box, "push button", "OK")
        windows = self.session.windows()
        main = [w for w in windows if w[2] == "Foo Router"]
        boxes = [w for w in windows if w[2] == "Message"]
        self.assertEqual([w[1] for w in main], ["Foo Router"], windows)
        self.assertEqual([w[1] for w in boxes], ["Message"], windows)
        do_action(find(box, "push button", "OK"), "Press")

    def test_minimize_to_tray_shows_the_background_balloon(self):
        # Closing to the tray tells the user, through the desktop's notifications, that it still runs.
        self.start()
        self.press("menu item", "File")
        self.press("menu item", "Minimize To Tray")
        balloon = ("KESTRUNE", "KESTRUNE is running in the background!", 3000)
        wait_until(lambda: balloon in self.session.notifications(), what="the balloon")
        self.assertEqual(self.session.notifications().count(balloon), 1)
        self.assertIsNone(self.program.poll())

    def test_a_german_desktop_sees_one_language(self):
        # An installed copy with the catalogue beside it, on a German desktop: the window, its
        # menus, the Options dialog's check, the question before Exit and Qt's own buttons speak
        # German, and no text of the window is an English text the catalogue translates.
        shutil.copytree(os.path.join(BIN_DIR, "locale"), self.path("locale"))
        with open(self.path("setup.ini"), "w", newline="") as f:
            f.write("[System]\r\nPassword=123\r\n")
        self.start({"LC_ALL": "C.UTF-8", "LANGUAGE": "de"})
        find(self.app, "label", "Mit dem Internet verbunden")
        german = catalogue(os.path.join(SOURCE_DIR, "po", "de.po"))
        english = {i for i, s in german.items() if i != s}

        def english_names():
            return sorted({plain(o.name) for o in walk(self.app) if plain(o.name or "") in english})
        for page in ("Start Anleitung", "WLAN-Einstellungen", "Verbinden: So geht's"):
            button = find(self.app, "radio button", page)
            press(button)
            wait_until(lambda: button.getState().contains(pyatspi.STATE_CHECKED), what=page + " shown")
            self.assertEqual(english_names(), [], page)

        self.press("menu item", "Steuerung")
        self.press("menu item", "Optionen")
        dialog = find(self.app, "dialog", "Optionen")
        for name in ("Mit Windows automatisch starten", "Minimiert starten"):
            find(dialog, "check box", name)
        self.assertEqual([w[1] for w in self.session.windows() if w[2] == "Optionen"], ["Optionen"])
        do_action(find(dialog, "push button", "OK"), "Press")
        answer_box(self.app, "Das Kennwort MUSS aus 5 oder 13 Ziffern oder Buchstaben bestehen.")
        self.assertEqual(english_names(), [])
        do_action(find(dialog, "push button", "Abbrechen"), "Press")
        wait_until(lambda: not showing(dialog), what="Options to close")

        self.press("push button", "Beenden")
        box = find(self.app, "alert", re.compile(".*"))
        find(box, "label", "Alle anderen Geräte, die mit Ihrem Computer verbunden sind, werden getrennt. "
                           "Möchten Sie das Programm beenden?")
        self.assertEqual([w[2] for w in self.session.windows() if w[2] in ("Meldung", "Message")], ["Meldung"])
        find(box, "push button", "Ja")
        do_action(find(box, "push button", "Nein"), "Press")
        wait_until(lambda: not showing(box), what="the question to close")
        self.assertIsNone(self.program.poll())

        self.press("menu item", "Datei")
        self.press("menu item", "In den Infobereich minimieren")
        balloon = ("KESTRUNE", "KESTRUNE läuft im Hintergrund!", 3000)
        wait_until(lambda: balloon in self.session.notifications(), what="the balloon in German")

    def tearDown(self):
        if getattr(self, "program", None) is not None:
            self.session.end(self.program)


if __name__ == "__main__":
    unittest.main(verbosity=2)
