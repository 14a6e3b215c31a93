"""Listening ports for tests written in Python, taken the same way as freeLoopbackPort() in
LoopbackPorts.cpp takes them: this process locks a block of ports for its whole life (a lock
file per block in one directory for the whole machine), then hands out ports of its block only,
so no test process running at the same time, in Python or C++, gets the same port."""

import fcntl
import os
import socket
import struct

BLOCK_SIZE = 64
FIRST_BLOCK_PORT = 10000
LOCK_DIRECTORY = "/tmp/tessorin-test-ports"

_block = None


def _block_count():
    low = 32768
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range", encoding="ascii") as f:
            low = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        pass
    count = (low - FIRST_BLOCK_PORT) // BLOCK_SIZE
    if count < 1:
        raise RuntimeError("no room for test port blocks below the local range")
    return count


def _bindable(port):
    # A plain bind, without SO_REUSEADDR: no listener, no connection still waiting out its close.
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


class _Block:
    def __init__(self):
        try:
            os.mkdir(LOCK_DIRECTORY, 0o1777)
            os.chmod(LOCK_DIRECTORY, 0o1777)
        except OSError:
            pass
        count = _block_count()
        start = os.getpid() % count
        for i in range(count):
            block = (start + i) % count
            path = os.path.join(LOCK_DIRECTORY, "block-%d.lock" % block)
            try:
                fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o644)
            except OSError:
                continue
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError:
                os.close(fd)
                continue
            # Kept open (and locked) until the process ends.
            self.fd = fd
            self.first = FIRST_BLOCK_PORT + block * BLOCK_SIZE
            stored = os.pread(fd, 4, 0)
            self.next = struct.unpack("=i", stored)[0] if len(stored) == 4 else 0
            if not 0 <= self.next < BLOCK_SIZE:
                self.next = 0
            return
        raise RuntimeError("every test port block is taken")

    def take(self):
        for _ in range(BLOCK_SIZE):
            port = self.first + self.next
            self.next = (self.next + 1) % BLOCK_SIZE
            if _bindable(port):
                os.pwrite(self.fd, struct.pack("=i", self.next), 0)
                return port
        raise RuntimeError("every port of this test process's block is in use")


def free_loopback_port():
    """A TCP port on 127.0.0.1 for this test process alone; nothing listens on it yet."""
    global _block
    if _block is None:
        _block = _Block()
    return _block.take()


def main(argv):
    """`loopback_ports.py run COMMAND...` runs COMMAND with TESSORIN_TEST_PORTS holding four
    ports of this process's block, separated by spaces, and holds the block until it ends: for
    tests written as shell scripts."""
    import subprocess

    if len(argv) < 3 or argv[1] != "run":
        print("usage: loopback_ports.py run COMMAND [ARGUMENT...]", file=sys.stderr)
        return 2
    env = dict(os.environ)
    env["TESSORIN_TEST_PORTS"] = " ".join(str(free_loopback_port()) for _ in range(4))
    return subprocess.run(argv[2:], env=env, check=False).returncode


if __name__ == "__main__":
    import sys

    sys.exit(main(sys.argv))
