#!/usr/bin/python3
"""A scripted gateway for the router bed, answering SSDP, its description and control address
(UPnP IGD) and NAT-PMP on the home network's gateway address, each mode with one answer a
servent must not believe:

  private    the external address is 192.168.77.1       zero       it is 0.0.0.0
  broadcast  it is 255.255.255.255                      oversized  a 1 MiB description
  foreign    the description's control address is on another host (the canary)
  lease      NAT-PMP only: a reserved 198.18.7.7 with a lease of 2^32 - 1 seconds

`canary ADDRESS` instead listens on ADDRESS:8080 and prints "dialled" for each connection.
Prints "ready" once it answers; ends on SIGTERM.
"""

import socket
import struct
import sys
import threading

HTTP_PORT = 5000
CANARY_PORT = 8080
SERVICE = "urn:schemas-upnp-org:service:WANIPConnection:1"

DESCRIPTION = """<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0"><specVersion><major>1</major><minor>0</minor>
</specVersion>%(padding)s<device>
<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>
<friendlyName>bed gateway</friendlyName><deviceList><device>
<deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType><serviceList><service>
<serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType>
<serviceId>urn:upnp-org:serviceId:WANCommonIFC1</serviceId><controlURL>/ctl/common</controlURL>
<eventSubURL>/evt/common</eventSubURL><SCPDURL>/common.xml</SCPDURL></service></serviceList>
<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>
<serviceList><service><serviceType>%(service)s</serviceType>
<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId><controlURL>%(control)s</controlURL>
<eventSubURL>/evt/ip</eventSubURL><SCPDURL>/ip.xml</SCPDURL></service></serviceList>
</device></deviceList></device></deviceList></device></root>
"""

EXTERNAL = {"private": "192.168.77.1", "zero": "0.0.0.0", "broadcast": "255.255.255.255",
            "oversized": "81.2.69.160", "foreign": "81.2.69.160", "lease": "198.18.7.7"}


def soap(action, fields):
    body = "".join("<%s>%s</%s>" % (k, v, k) for k, v in fields)
    return ('<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/'
            'envelope/" s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
            '<u:%sResponse xmlns:u="%s">%s</u:%sResponse></s:Body></s:Envelope>'
            % (action, SERVICE, body, action))


def http(conn, body, content_type="text/xml"):
    data = body.encode()
    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: " + content_type.encode() +
                 b"\r\nContent-Length: " + str(len(data)).encode() +
                 b"\r\nConnection: close\r\n\r\n" + data)


def serve_http(mode, address, canary):
    control = ("http://%s:%d/ctl/ip" % (canary, CANARY_PORT)) if mode == "foreign" else "/ctl/ip"
    padding = "<!-- %s -->" % ("x" * (1 << 20)) if mode == "oversized" else ""
    description = DESCRIPTION % {"padding": padding, "service": SERVICE, "control": control}
    mapped = {}
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((address, HTTP_PORT))
    server.listen(16)
    while True:
        conn, peer = server.accept()
        conn.settimeout(3)
        try:
            data = b""
            while b"\r\n\r\n" not in data:
                chunk = conn.recv(4096)
                if not chunk:
                    break
                data += chunk
            head, _, body = data.partition(b"\r\n\r\n")
            length = 0
            action = ""
            for line in head.decode(errors="replace").split("\r\n")[1:]:
                key, _, value = line.partition(":")
                if key.lower() == "content-length":
                    length = int(value.strip() or 0)
                if key.lower() == "soapaction":
                    action = value.strip().strip('"').split("#")[-1]
            while len(body) < length:
                chunk = conn.recv(4096)
                if not chunk:
                    break
                body += chunk
            if head.startswith(b"GET"):
                http(conn, description)
            elif action == "GetStatusInfo":
                http(conn, soap(action, [("NewConnectionStatus", "Connected"),
                                         ("NewLastConnectionError", "ERROR_NONE"),
                                         ("NewUptime", "100")]))
            elif action == "GetExternalIPAddress":
                http(conn, soap(action, [("NewExternalIPAddress", EXTERNAL[mode])]))
            elif action == "AddPortMapping":
                text = body.decode(errors="replace")
                port = text.split("<NewExternalPort>")[1].split("<")[0]
                mapped[port] = text.split("<NewInternalClient>")[1].split("<")[0]
                http(conn, soap(action, []))
            elif action == "GetSpecificPortMappingEntry":
                text = body.decode(errors="replace")
                port = text.split("<NewExternalPort>")[1].split("<")[0]
                http(conn, soap(action, [("NewInternalPort", port),
                                         ("NewInternalClient", mapped.get(port, "")),
                                         ("NewEnabled", "1"),
                                         ("NewPortMappingDescription", "x"),
                                         ("NewLeaseDuration", "3600")]))
            else:
                http(conn, soap(action or "Unknown", []))
        except (OSError, IndexError, ValueError):
            pass
        finally:
            conn.close()


def serve_ssdp(address):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM, socket.IPPROTO_UDP)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("", 1900))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                 socket.inet_aton("239.255.255.250") + socket.inet_aton(address))
    while True:
        data, peer = s.recvfrom(2048)
        text = data.decode(errors="replace")
        if not text.startswith("M-SEARCH"):
            continue
        st = "upnp:rootdevice"
        for line in text.split("\r\n"):
            if line.lower().startswith("st:"):
                st = line[3:].strip()
        answer = ("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: %s\r\n"
                  "USN: uuid:bed-gateway::%s\r\nEXT:\r\nSERVER: bed/1 UPnP/1.1\r\n"
                  "LOCATION: http://%s:%d/rootDesc.xml\r\n\r\n" % (st, st, address, HTTP_PORT))
        s.sendto(answer.encode(), peer)


def serve_natpmp(mode, address):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((address, 5351))
    external = socket.inet_aton(EXTERNAL[mode])
    while True:
        data, peer = s.recvfrom(64)
        if len(data) >= 2 and data[0] == 0 and data[1] == 0:
            s.sendto(struct.pack("!BBHI", 0, 128, 0, 100) + external, peer)
        elif len(data) >= 12 and data[0] == 0 and data[1] in (1, 2):
            private, public, lifetime = struct.unpack("!HHI", data[4:12])
            granted = 0xFFFFFFFF if lifetime else 0
            s.sendto(struct.pack("!BBHIHHI", 0, 128 + data[1], 0, 100, private, public,
                                 granted), peer)


def canary(address):
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((address, CANARY_PORT))
    server.listen(16)
    print("ready", flush=True)
    while True:
        conn, peer = server.accept()
        print("dialled by %s" % peer[0], flush=True)
        conn.close()


def main():
    mode = sys.argv[1]
    if mode == "canary":
        canary(sys.argv[2])
        return
    address, other = sys.argv[2], sys.argv[3]
    threads = []
    if mode != "lease":
        threads.append(threading.Thread(target=serve_http, args=(mode, address, other),
                                        daemon=True))
        threads.append(threading.Thread(target=serve_ssdp, args=(address,), daemon=True))
    if mode == "lease":
        threads.append(threading.Thread(target=serve_natpmp, args=(mode, address),
                                        daemon=True))
    for t in threads:
        t.start()
    print("ready", flush=True)
    for t in threads:
        t.join()


if __name__ == "__main__":
    main()
