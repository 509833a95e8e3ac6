#!/usr/bin/python3
"""A polkit authentication agent for tests: registered for one process, it
answers every prompt as if the administrator had typed the password, and
writes one line per prompt ("prompt ACTION") to stdout. Run as root: polkit
takes an answer without a password only from root.

Usage: answer_agent.py PID
"""
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

AGENT_PATH = "/example/kestrune/TestAgent"


def start_time(pid):
    # Field 22 of /proc/PID/stat, after the command name in parentheses.
    with open(f"/proc/{pid}/stat") as f:
        return int(f.read().rsplit(")", 1)[1].split()[19])


class Agent(dbus.service.Object):
    def __init__(self, bus, authority):
        super().__init__(bus, AGENT_PATH)
        self.authority = authority

    @dbus.service.method("org.freedesktop.PolicyKit1.AuthenticationAgent", in_signature="sssa{ss}sa(sa{sv})")
    def BeginAuthentication(self, action_id, message, icon_name, details, cookie, identities):
        print(f"prompt {action_id}", flush=True)
        self.authority.AuthenticationAgentResponse2(dbus.UInt32(0), cookie, identities[0])

    @dbus.service.method("org.freedesktop.PolicyKit1.AuthenticationAgent", in_signature="s")
    def CancelAuthentication(self, cookie):
        print("cancelled", flush=True)


def main():
    pid = int(sys.argv[1])
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    authority = dbus.Interface(bus.get_object("org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority"),
                               "org.freedesktop.PolicyKit1.Authority")
    Agent(bus, authority)
    subject = ("unix-process", {"pid": dbus.UInt32(pid), "start-time": dbus.UInt64(start_time(pid))})
    authority.RegisterAuthenticationAgent(subject, "C", AGENT_PATH)
    print("registered", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
