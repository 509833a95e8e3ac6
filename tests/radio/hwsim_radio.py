#!/usr/bin/python3
"""Adds or removes a simulated radio that can only be a station (no access
point), through the simulated radios' own generic netlink family.

Usage: hwsim_radio.py new NAME   prints the new radio's network interface
       hwsim_radio.py del NAME
"""
import os
import socket
import struct
import sys
import time

NETLINK_GENERIC = 16
GENL_ID_CTRL = 0x10
CTRL_CMD_GETFAMILY = 3
CTRL_ATTR_FAMILY_ID = 1
CTRL_ATTR_FAMILY_NAME = 2
NLM_F_REQUEST = 1
NLM_F_ACK = 4
NLMSG_ERROR = 2

HWSIM_CMD_NEW_RADIO = 4
HWSIM_CMD_DEL_RADIO = 5
HWSIM_ATTR_CHANNELS = 9
HWSIM_ATTR_RADIO_NAME = 17
HWSIM_ATTR_IFTYPE_SUPPORT = 23
NL80211_IFTYPE_STATION = 2


def attr(kind, payload):
    size = 4 + len(payload)
    return struct.pack("HH", size, kind) + payload + b"\0" * ((4 - size % 4) % 4)


def request(sock, family, command, attrs):
    body = struct.pack("BBH", command, 1, 0) + b"".join(attrs)
    sock.send(struct.pack("IHHII", 16 + len(body), family, NLM_F_REQUEST | NLM_F_ACK, 1, 0) + body)
    reply = sock.recv(65536)
    length, kind = struct.unpack("IH", reply[:6])
    if kind == NLMSG_ERROR:
        error = struct.unpack("i", reply[16:20])[0]
        if error < 0:
            raise OSError(-error, os.strerror(-error))
        return None
    return reply[20:length]


def family_id(sock, name):
    payload = request(sock, GENL_ID_CTRL, CTRL_CMD_GETFAMILY, [attr(CTRL_ATTR_FAMILY_NAME, name.encode() + b"\0")])
    while payload:
        size, kind = struct.unpack("HH", payload[:4])
        if kind == CTRL_ATTR_FAMILY_ID:
            return struct.unpack("H", payload[4:6])[0]
        payload = payload[(size + 3) & ~3:]
    raise OSError("no family " + name)


def main():
    verb, name = sys.argv[1], sys.argv[2]
    sock = socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, NETLINK_GENERIC)
    sock.bind((0, 0))
    family = family_id(sock, "MAC80211_HWSIM")
    label = attr(HWSIM_ATTR_RADIO_NAME, name.encode())
    if verb == "del":
        request(sock, family, HWSIM_CMD_DEL_RADIO, [label])
        return
    request(sock, family, HWSIM_CMD_NEW_RADIO,
            [label, attr(HWSIM_ATTR_CHANNELS, struct.pack("I", 1)),
             attr(HWSIM_ATTR_IFTYPE_SUPPORT, struct.pack("I", 1 << NL80211_IFTYPE_STATION))])
    for _ in range(50):
        for iface in sorted(os.listdir("/sys/class/net")):
            phy = "/sys/class/net/%s/phy80211" % iface
            if os.path.islink(phy) and os.path.basename(os.readlink(phy)) == name:
                print(iface)
                return
        time.sleep(0.1)
    raise OSError("the new radio has no interface")


if __name__ == "__main__":
    main()
