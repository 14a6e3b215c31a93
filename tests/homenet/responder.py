#!/usr/bin/python3
"""A scripted neighbour: publishes, through the avahi-daemon of its namespace (the system bus
named by DBUS_SYSTEM_BUS_ADDRESS), DNS-SD records of the servents' service that a servent must
refuse, and a flood of records it must bound, then holds them until stdin closes.

  responder.py OWN_ADDRESS FAR_ADDRESS OWN_ID FLOOD

OWN_ADDRESS: this namespace's address (the flood points there, on ports nobody listens on);
FAR_ADDRESS: an address outside every network of the bed; OWN_ID: the identifier of a servent
that must not take the record for another servent; FLOOD: how many records of the flood.
Prints "published ..." once the daemon took them, with one well-formed canary record; on the
line "flood" from stdin publishes the flood and prints "flooded N".
"""

import os
import sys

import dbus

SERVICE = "_tessorin._tcp"
IF_UNSPEC = dbus.Int32(-1)
PROTO_INET = dbus.Int32(0)


def txt(*entries):
    return dbus.Array([dbus.Array([dbus.Byte(b) for b in e.encode()], signature="y")
                       for e in entries], signature="ay")


def main():
    own_address, far_address, own_id, flood = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    bus = dbus.SystemBus()
    server = dbus.Interface(bus.get_object("org.freedesktop.Avahi", "/"),
                            "org.freedesktop.Avahi.Server")
    group = dbus.Interface(bus.get_object("org.freedesktop.Avahi", server.EntryGroupNew()),
                           "org.freedesktop.Avahi.EntryGroup")
    flags = dbus.UInt32(0)

    def service(name, port, entries, host=""):
        group.AddService(IF_UNSPEC, PROTO_INET, flags, name, SERVICE, "", host,
                         dbus.UInt16(port), entries)

    count = 0
    # An address outside the local network, and loopback, each under a host name of its own.
    group.AddAddress(IF_UNSPEC, PROTO_INET, flags, "far-away.local", far_address)
    service("refused far away", 6346, txt("id=" + "A1" * 16), "far-away.local")
    count += 1
    try:
        group.AddAddress(IF_UNSPEC, PROTO_INET, flags, "loopback-host.local", "127.0.0.1")
        service("refused loopback", 6346, txt("id=" + "A2" * 16), "loopback-host.local")
        count += 1
    except dbus.DBusException:
        pass  # the daemon refuses to publish loopback itself
    # Port 0, an oversized TXT record, no identifier, a bad identifier, the servent's own.
    service("refused port zero", 0, txt("id=" + "A3" * 16))
    service("refused oversized text", 6346, txt(*(["id=" + "A4" * 16] +
                                                   ["pad%02d=%s" % (i, "x" * 60) for i in range(30)])))
    service("refused no identifier", 6346, txt("version=1"))
    service("refused bad identifier", 6346, txt("id=not-hex"))
    service("refused own identifier", 6346, txt("id=" + own_id))
    count += 5
    # One well-formed record beside them, published at the same moment: once it is found,
    # the others were seen too.
    service("canary", 30000, txt("id=" + "C0" * 16))
    group.Commit()
    print("published %d refused and 1 canary" % count, flush=True)
    # On "flood": many well-formed records on this address, on ports nobody listens on.
    if sys.stdin.readline().strip() == "flood":
        group = dbus.Interface(bus.get_object("org.freedesktop.Avahi", server.EntryGroupNew()),
                               "org.freedesktop.Avahi.EntryGroup")
        for i in range(flood):
            service("flood %04d" % i, 20000 + i, txt("id=%032X" % (0xF100D0000 + i)))
        group.Commit()
        print("flooded %d" % flood, flush=True)
    sys.stdin.read()  # held until the bed closes stdin
    os._exit(0)


if __name__ == "__main__":
    main()
