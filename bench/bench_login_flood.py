#!/usr/bin/env python3
"""A quiet peer link's Ping round trip while wrong logins flood the web interface, beside the
same round trip idle, in one run of the real executable (`tessorin --headless`).

A raw TCP peer on loopback completes the peer handshake and sends a Ping every 20 ms, timing
each Pong. Idle first; then 300 clients, each bound to its own loopback address (127.0.x.y),
send one wrong password to POST /api/login; a client answered 429 tries again after its
Retry-After, until it has its 401 (its password was hashed) or the flood's deadline passes.
Prints both round trips (median and p90) and their ratio beside the goal, asserting nothing.

Usage: bench_login_flood.py TESSORIN [--clients N] [--seconds S]

The servent's profile, HOME and XDG directories are in a temporary directory, removed at the
end; its host file holds only dead loopback ports. Every wait has a deadline.
"""
import os
import selectors
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
import loopback_ports  # noqa: E402

PASSWORD = "the right password"
PING, PONG = 0x00, 0x01


def option(name, default):
    return sys.argv[sys.argv.index(name) + 1] if name in sys.argv else default


def wait_for(what, condition, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.05)
    raise SystemExit("timed out waiting for " + what)


class QuietPeer:
    """One peer link after the handshake: Pings out, Pongs timed."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.sock.sendall(b"TESSORIN CONNECT/0.4\n\n")
        self.buffer = b""
        deadline = time.monotonic() + 10
        while b"\n\n" not in self.buffer:
            if time.monotonic() > deadline:
                raise SystemExit("no handshake answer")
            chunk = self.sock.recv(4096)
            if not chunk:
                raise SystemExit("the servent closed the peer link during the handshake")
            self.buffer += chunk
        head, self.buffer = self.buffer.split(b"\n\n", 1)
        if not head.startswith(b"TESSORIN OK"):
            raise SystemExit("handshake refused: %r" % head)
        self.counter = 0

    def round_trip(self):
        """Seconds from a Ping sent to its Pong read; None when none came within 5 s."""
        self.counter += 1
        guid = struct.pack("<QQ", 0x5EED, self.counter)
        sent = time.monotonic()
        self.sock.sendall(guid + bytes([PING, 1, 0]) + struct.pack("<I", 0))
        deadline = sent + 5
        while True:
            while len(self.buffer) >= 23:
                length = struct.unpack("<I", self.buffer[19:23])[0]
                if len(self.buffer) < 23 + length:
                    break
                message, self.buffer = self.buffer[:23 + length], self.buffer[23 + length:]
                if message[16] == PONG and message[:16] == guid:
                    return time.monotonic() - sent
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                return None
            if not chunk:
                raise SystemExit("the servent closed the quiet link")
            self.buffer += chunk


def ping_for(peer, seconds, until=None):
    times, lost = [], 0
    end = time.monotonic() + seconds
    while time.monotonic() < end or (until is not None and not until.is_set()
                                     and time.monotonic() < end + 60):
        rtt = peer.round_trip()
        if rtt is None:
            lost += 1
        else:
            times.append(rtt)
        time.sleep(0.02)
    return times, lost


def percentile(values, p):
    if not values:
        return 0.0
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(p * len(ordered)))]


def login_flood(web_port, clients, seconds, result, done):
    """Every client sends its wrong login, again after each 429's Retry-After, until its 401."""
    body = b'{"password":"not the password"}'
    request = (b"POST /api/login HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
               b"Content-Type: application/json\r\nContent-Length: %d\r\n"
               b"Connection: close\r\n\r\n" % (web_port, len(body))) + body
    selector = selectors.DefaultSelector()
    next_try = {i: 0.0 for i in range(clients)}
    open_sockets = {}
    refused = throttled = other = 0
    deadline = time.monotonic() + seconds
    while (next_try or open_sockets) and time.monotonic() < deadline:
        now = time.monotonic()
        for i in [i for i, t in next_try.items() if t <= now]:
            del next_try[i]
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.bind(("127.0.%d.%d" % (1 + i // 250, 1 + i % 250), 0))
            s.setblocking(False)
            s.connect_ex(("127.0.0.1", web_port))
            open_sockets[s] = [i, b"", False]
            selector.register(s, selectors.EVENT_WRITE | selectors.EVENT_READ)
        for key, events in selector.select(timeout=0.01):
            s = key.fileobj
            state = open_sockets[s]
            if events & selectors.EVENT_WRITE and not state[2]:
                s.sendall(request)
                state[2] = True
                selector.modify(s, selectors.EVENT_READ)
                continue
            if events & selectors.EVENT_READ:
                try:
                    chunk = s.recv(65536)
                except OSError:
                    chunk = b""
                state[1] += chunk
                if chunk:
                    continue
                selector.unregister(s)
                s.close()
                del open_sockets[s]
                answer = state[1]
                if answer.startswith(b"HTTP/1.1 401"):
                    refused += 1
                elif answer.startswith(b"HTTP/1.1 429"):
                    throttled += 1
                    wait = 1.0
                    for line in answer.split(b"\r\n"):
                        if line.lower().startswith(b"retry-after:"):
                            wait = float(line.split(b":", 1)[1])
                    next_try[state[0]] = time.monotonic() + wait
                else:
                    other += 1
        if not open_sockets and next_try:
            time.sleep(max(0.0, min(min(next_try.values()) - time.monotonic(), 0.01)))
    for s in open_sockets:
        s.close()
    result.update(refused=refused, throttled=throttled, other=other)
    done.set()


def main():
    program = sys.argv[1]
    clients = int(option("--clients", "300"))
    seconds = float(option("--seconds", "20"))
    root = tempfile.mkdtemp(prefix="bench-login-flood-")
    profile = os.path.join(root, "profile")
    os.makedirs(profile)
    environment = dict(os.environ, HOME=root, XDG_CONFIG_HOME=os.path.join(root, "config"),
                       XDG_DATA_HOME=os.path.join(root, "data"),
                       XDG_CACHE_HOME=os.path.join(root, "cache"),
                       XDG_STATE_HOME=os.path.join(root, "state"))
    peer_port, web_port = loopback_ports.free_loopback_port(), loopback_ports.free_loopback_port()
    dead = ["127.0.0.1:%d" % loopback_ports.free_loopback_port() for _ in range(4)]
    with open(os.path.join(profile, "tessorin.ini"), "w", encoding="utf-8") as f:
        f.write("[tessorin]\nport=%d\nkeepupnet=0\nportmapping=0\nwebenabled=1\nwebport=%d\n"
                "databasepath=%s\n" % (peer_port, web_port, os.path.join(root, "shared")))
    os.makedirs(os.path.join(root, "shared"))
    with open(os.path.join(profile, "tessorin.net"), "w", encoding="utf-8") as f:
        f.write("".join(h + "\n" for h in dead) + "\n")
    subprocess.run([program, "--profile", profile, "--web-password"], env=environment,
                   input=(PASSWORD + "\n").encode(), check=True, timeout=30,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    log_path = os.path.join(root, "stderr.log")
    log = open(log_path, "wb")
    servent = subprocess.Popen([program, "--headless", "--profile", profile], env=environment,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log)

    def logged(text):
        with open(log_path, encoding="utf-8", errors="replace") as f:
            return text in f.read()
    try:
        wait_for("the web interface", lambda: logged("web interface on http://127.0.0.1:%d/"
                                                     % web_port))
        peer = QuietPeer(peer_port)
        idle, idle_lost = ping_for(peer, 3)
        result, done = {}, threading.Event()
        flood = threading.Thread(target=login_flood,
                                 args=(web_port, clients, seconds, result, done))
        started = time.monotonic()
        flood.start()
        loaded, loaded_lost = ping_for(peer, 0.5, until=done)
        flood.join(timeout=seconds + 30)
        elapsed = time.monotonic() - started
    finally:
        servent.send_signal(signal.SIGTERM)
        try:
            servent.wait(timeout=20)
        except subprocess.TimeoutExpired:
            servent.kill()
            servent.wait()
        log.close()
        shutil.rmtree(root, ignore_errors=True)
    idle50, load50 = percentile(idle, 0.5), percentile(loaded, 0.5)
    print("%-58s %-12s %s" % ("figure", "goal", "measured"))
    print("%-58s %-12s %d answered 401 (hashed), %d answers 429, %d other, in %.1f s"
          % ("%d wrong logins from %d loopback addresses" % (clients, clients), "",
             result.get("refused", 0), result.get("throttled", 0), result.get("other", 0),
             elapsed))
    print("%-58s %-12s %.2f ms (p90 %.2f ms, %d pings, %d lost)"
          % ("  quiet-link Ping round trip, idle", "", idle50 * 1e3,
             percentile(idle, 0.9) * 1e3, len(idle), idle_lost))
    print("%-58s %-12s %.2f ms (p90 %.2f ms, max %.2f ms, %d pings, %d lost)"
          % ("  quiet-link Ping round trip during the logins", "", load50 * 1e3,
             percentile(loaded, 0.9) * 1e3, max(loaded or [0]) * 1e3, len(loaded),
             loaded_lost))
    print("%-58s %-12s %.2fx" % ("  during the logins against idle (median)", "<= 1.2x",
                                 load50 / idle50 if idle50 > 0 else 0))


if __name__ == "__main__":
    main()
