#!/usr/bin/python3
"""A network of real tessorin servents, one per network namespace, on bridges of the bed's own.

Each member runs the real executable headless (--headless --profile DIR) on its own address of
a block that this script picks after reading every address and route of the machine (and of
its existing namespaces), so that it collides with none of them: a 10.x.y.0/24 for up to 253
members, a /22 or /21 of 172.16.0.0/12 for more (up to 2,000). The bridges, one per 256
members joined by a core bridge, live in a namespace of the bed's own; the machine gets one
veth pair into it, holding the driver's address. The members share generated files, know a
few other members from their net files and are driven and read through their web JSON API
(docs/WEB.md). Nothing leaves the namespaces made here; everything is stopped and removed at
the end, on an error and on Ctrl+C.

Scenarios (each prints its figures; --json FILE keeps them for tests/netbed/model.py):
  formation  time until every member holds keepupnet links; the link-degree distribution
  search     from S members, TTL 1..7: share of the members within the TTL that answered,
             first/last hit, messages per search summed from every member's counters, and the
             count flooding predicts on the measured graph
  firewall   a quarter of the members (or --firewalled K) drop every incoming connection
             (nftables); downloads from them must come by Push, from the others directly
  churn      members stopped (SIGTERM) and restarted from their files at a steady rate, a few
             killed with SIGKILL; searches go on finding what is reachable, host catchers refill,
             restarted members' files stay whole
  reach      from many members (--reach-sources, a batch at a time), TTL 1..4: reach and
             messages per search, what the model is checked against
  load       every member but a few probes searching at a stated rate, stepped up until the
             probes' reach falls; beside each step the model's capacity ratio
  --delay    100 ms +- 20 ms each way on the access link of enough members that about a quarter
             of the links cross one (vde_switch + wirefilter; the kernel here has no netem);
             the scenarios then give their figures again with the delay

--ci checks the stated bounds (see BOUNDS) and exits 1 when a figure breaks one.
Needs root (namespaces), iproute2, nftables; vde2 only with --delay. Installs what is missing.
"""

import argparse
import collections
import concurrent.futures
import errno
import hashlib
import http.client
import ipaddress
import json
import multiprocessing
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

SERVENT_PORT = 6346
WEB_PORT = 6347
BRIDGE_PORTS = 256  # members per bridge; a bridge takes at most 1,024 ports
PASSWORD = "netbed-password"
COMMON_WORD = "netbedcommon"

# Bounds --ci holds the small run to (10 members, keepupnet 3).
BOUNDS = {
    # every member holds its links within this many seconds of the last start; a member whose
    # host catcher ran dry waits up to 30 s for its next Update
    "formation_s": 45.0,
    "reach_ttl7": 1.0,  # share of the members within TTL 7 that answered (all of them)
    "reach_min": 0.9,  # the least share within the TTL that answered, for every TTL
    "model_ratio_low": 0.5,  # measured / predicted messages per search, TTL 7
    "model_ratio_high": 1.5,
    "downloads": 1.0,  # share of downloads that completed, direct and by Push
    "direct_s": 10.0,  # a direct download of the 256 KiB file, search included
    "push_s": 30.0,  # one by Push: the connect time-out (10 s), the Push, the transfer
}


def log(text):
    print(text, flush=True)


def run(args, check=True, quiet=False, **kw):
    result = subprocess.run(args, capture_output=True, text=True, **kw)
    if check and result.returncode != 0:
        raise RuntimeError("%s: %s" % (" ".join(args), result.stderr.strip()))
    return result


def ensure_packages(packages):
    """Installs the Debian packages the bed needs when one is missing."""
    missing = [p for p in packages if "install ok installed" not in run(
        ["dpkg-query", "-W", "-f=${Status}", p], check=False).stdout]
    if not missing:
        return
    log("installing " + " ".join(missing))
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    if run(["apt-get", "install", "-y", "--no-install-recommends"] + missing, check=False,
           env=env).returncode != 0:
        run(["apt-get", "update"], check=False, env=env)
        run(["apt-get", "install", "-y", "--no-install-recommends"] + missing, env=env)


def deadline_wait(predicate, seconds, step=0.2):
    """Polls predicate until it is true or the deadline passes; returns its last value."""
    end = time.monotonic() + seconds
    while True:
        value = predicate()
        if value or time.monotonic() >= end:
            return value
        time.sleep(step)


# ---------------------------------------------------------------- the subnet

def machine_networks():
    """Every IPv4 network of an address or route on this machine and in its namespaces."""
    nets = []
    spaces = [None]
    listed = run(["ip", "-j", "netns", "list"], check=False).stdout.strip()
    if listed:
        spaces += [n["name"] for n in json.loads(listed)]
    for space in spaces:
        pre = ["ip"] + (["-n", space] if space else [])
        addrs = run(pre + ["-j", "-4", "addr"], check=False).stdout or "[]"
        for link in json.loads(addrs):
            for a in link.get("addr_info", []):
                nets.append(ipaddress.ip_network("%s/%s" % (a["local"], a["prefixlen"]),
                                                 strict=False))
        routes = run(pre + ["-j", "-4", "route", "show", "table", "all"], check=False).stdout
        for r in json.loads(routes or "[]"):
            dst = r.get("dst", "")
            if dst in ("default", ""):
                continue  # the default route covers everything and is no collision
            try:
                nets.append(ipaddress.ip_network(dst if "/" in dst else dst + "/32",
                                                 strict=False))
            except ValueError:
                pass
    return nets


def pick_subnet(rng, members=10):
    """A block of addresses for the bed that overlaps no address or route of the machine.

    Up to 253 members (and the driver's address): a 10.x.y.0/24, since the servent takes two
    10.x addresses for one network only when their first three numbers agree. Larger beds get
    a /22 or /21 of 172.16.0.0/12, which the servent treats like any public address, so every
    member accepts every other's address from a Pong or a hit."""
    taken = machine_networks()
    if members + 1 <= 254:
        candidates = ["10.%d.%d.0/24" % (a, b) for a in range(64, 250) for b in range(0, 256)]
    else:
        prefix = 22 if members + 1 <= 1022 else 21
        step = 1 << (24 - prefix)
        candidates = ["172.%d.%d.0/%d" % (a, b, prefix) for a in range(16, 32)
                      for b in range(0, 256, step)]
    rng.shuffle(candidates)
    for text in candidates[:2000]:
        net = ipaddress.ip_network(text)
        if not any(net.overlaps(t) for t in taken):
            return net
    raise RuntimeError("no free block of %d addresses on this machine" % (members + 1))


# ---------------------------------------------------------------- web API client

class Web:
    """One member's web JSON API, with its session, over one kept-alive HTTP connection.

    The connection is opened on the first call and reused by every later one, so a member costs
    the driver one local port rather than one per call (a few hundred members polled a few
    times a second would otherwise fill the machine's ephemeral ports with closed connections).
    A call that finds the connection reset or closed by the server, or that gets no local
    address (EADDRNOTAVAIL, another bed filling the ports), reopens it and tries again after a
    short back-off; any other error closes it and is raised."""

    RETRIES = 6
    BACKOFF_S = 0.05  # doubled after each failed try: at most about 3 s in all

    def __init__(self, address):
        self.address = address
        self.cookie = None
        self.csrf = None
        self.conn = None
        self.lock = threading.Lock()
        self.reconnects = 0
        self.calls = 0
        self.opened = 0

    def close(self):
        if self.conn is not None:
            self.conn.close()
            self.conn = None

    @staticmethod
    def retryable(e):
        if isinstance(e, (ConnectionResetError, ConnectionAbortedError, BrokenPipeError,
                          http.client.RemoteDisconnected, http.client.BadStatusLine)):
            return True
        return isinstance(e, OSError) and e.errno in (errno.EADDRNOTAVAIL, errno.ECONNRESET,
                                                      errno.EPIPE)

    def call(self, method, path, body=None, timeout=5.0):
        with self.lock:
            self.calls += 1
            delay = self.BACKOFF_S
            for attempt in range(self.RETRIES):
                try:
                    return self._call_once(method, path, body, timeout)
                except (OSError, http.client.HTTPException) as e:
                    self.close()
                    if attempt + 1 == self.RETRIES or not self.retryable(e):
                        raise
                    self.reconnects += 1
                    time.sleep(delay)
                    delay *= 2

    def _call_once(self, method, path, body, timeout):
        if self.conn is None:
            self.conn = http.client.HTTPConnection(self.address, WEB_PORT, timeout=timeout)
            self.opened += 1
        conn = self.conn
        conn.timeout = timeout
        if conn.sock is not None:
            conn.sock.settimeout(timeout)
        headers = {"Content-Type": "application/json"}
        if self.cookie:
            headers["Cookie"] = self.cookie
        if self.csrf and method == "POST":
            headers["X-CSRF-Token"] = self.csrf
        conn.request(method, path, json.dumps(body) if body is not None else None, headers)
        reply = conn.getresponse()
        data = reply.read()
        if reply.will_close:
            self.close()
        cookie = reply.getheader("Set-Cookie")
        if cookie:
            self.cookie = cookie.split(";")[0]
        return reply.status, (json.loads(data) if data else {})

    LOGIN_WAIT_S = 30.0

    def login(self):
        """Logs in; a 429 (an earlier attempt's check still running on the member, or too many
        at once) is waited out, a second at a time, within LOGIN_WAIT_S."""
        deadline = time.monotonic() + self.LOGIN_WAIT_S
        while True:
            status, body = self.call("POST", "/api/login", {"password": PASSWORD}, timeout=10)
            if status == 200:
                break
            if status != 429 or time.monotonic() >= deadline:
                raise RuntimeError("login to %s: %s %s" % (self.address, status, body))
            time.sleep(1.0)
        self.csrf = body["csrf"]

    def status(self):
        return self.call("GET", "/api/status")[1]

    def action(self, dialog, control, action, **fields):
        body = dict(dialog=dialog, id=control, action=action, **fields)
        return self.call("POST", "/api/action", body)[1]


def links_of(status):
    """The link count from the connection counts text ("N tessorinNet ...")."""
    try:
        return int(status.get("connectionCounts", "0").split()[0])
    except (ValueError, IndexError):
        return 0


def counter(text):
    return int(str(text).replace(",", "") or 0)


# ---------------------------------------------------------------- the bed

class Member:
    def __init__(self, index, address, directory):
        self.index = index
        self.address = str(address)
        self.directory = directory
        self.netns = None
        self.process = None
        self.web = Web(self.address)
        self.firewalled = False
        self.delayed = False
        self.started_at = None
        self.files = {}  # name -> sha256 of what it shares

    @property
    def host(self):
        return "%s:%d" % (self.address, SERVENT_PORT)


class Bed:
    def __init__(self, args):
        self.args = args
        self.rng = random.Random(args.seed)
        self.tag = "tb%04d" % (os.getpid() % 10000)
        self.uplink = self.tag + "up"
        self.members = []
        self.root = tempfile.mkdtemp(prefix="tessorin-netbed.")
        self.vde = []  # the filters of the delayed members
        self.vde_pidfiles = []  # the switches (daemons), by the pid files they wrote
        self.made_links = []
        self.made_netns = []
        self.figures = {"members": args.members, "keepupnet": args.keepup}
        self.pool = concurrent.futures.ThreadPoolExecutor(max_workers=32)
        self.searchers = concurrent.futures.ThreadPoolExecutor(max_workers=16)

    # -- set-up and removal

    def setup(self):
        self.subnet = pick_subnet(self.rng, self.args.members)
        self.hosts = list(self.subnet.hosts())
        self.prefix = self.subnet.prefixlen
        self.bridge_address = self.hosts[-1]
        # The bridges live in a namespace of the bed's own: a core bridge, and one bridge per
        # BRIDGE_PORTS members joined to it by a veth pair (a bridge takes at most 1,024
        # ports). The machine itself gets one veth pair into the core bridge, holding the
        # driver's address, and a route to the block through it: nothing else.
        self.switch = self.tag + "-sw"
        run(["ip", "netns", "add", self.switch])
        self.made_netns.append(self.switch)
        sw = ["ip", "-n", self.switch]
        run(sw + ["link", "set", "lo", "up"])
        run(sw + ["link", "add", "core", "type", "bridge"])
        run(sw + ["link", "set", "core", "up"])
        self.bridges = []
        for k in range((self.args.members + BRIDGE_PORTS - 1) // BRIDGE_PORTS):
            name = "br%d" % k
            run(sw + ["link", "add", name, "type", "bridge"])
            run(sw + ["link", "add", "up%d" % k, "type", "veth", "peer", "name", "down%d" % k])
            run(sw + ["link", "set", "up%d" % k, "master", "core", "up"])
            run(sw + ["link", "set", "down%d" % k, "master", name, "up"])
            run(sw + ["link", "set", name, "up"])
            self.bridges.append(name)
        run(["ip", "link", "add", self.uplink, "type", "veth", "peer", "name", "driver", "netns",
             self.switch])
        self.made_links.append(self.uplink)
        run(sw + ["link", "set", "driver", "master", "core", "up"])
        run(["ip", "addr", "add", "%s/%d" % (self.bridge_address, self.prefix), "dev",
             self.uplink])
        run(["ip", "link", "set", self.uplink, "up"])
        log("addresses %s (checked against every address and route of the machine), %d "
            "bridge(s) of at most %d members in namespace %s, the driver at %s on %s" % (
                self.subnet, len(self.bridges), BRIDGE_PORTS, self.switch, self.bridge_address,
                self.uplink))
        password_dir = os.path.join(self.root, "password")
        os.makedirs(password_dir)
        run([self.args.program, "--profile", password_dir, "--web-password"],
            input=PASSWORD + "\n")
        self.password_file = os.path.join(password_dir, "webpassword")
        firewalled = set(self.rng.sample(range(1, self.args.members), self.args.firewalled))
        self.figures["firewalled"] = sorted(firewalled)
        delayed = set(self.rng.sample(range(self.args.members), self.args.delayed))
        if delayed:
            self.make_hub()
        for i in range(self.args.members):
            m = Member(i, self.hosts[i], os.path.join(self.root, "m%04d" % i
                                                      if self.args.members > 1000 else
                                                      "m%03d" % i))
            m.firewalled = i in firewalled
            m.delayed = i in delayed
            self.members.append(m)
            self.make_namespace(m)
            self.make_profile(m)

    def make_hub(self):
        """The switch the delayed members' filters lead to, its tap on the core bridge."""
        self.vde_dir = os.path.join(self.root, "vde")
        os.makedirs(self.vde_dir)
        tap = self.tag + "hub"
        pidfile = os.path.join(self.vde_dir, "hub.pid")
        run(["ip", "netns", "exec", self.switch, "vde_switch", "-s",
             os.path.join(self.vde_dir, "hub"), "-n", str(self.args.members + 50), "-tap", tap,
             "-daemon", "-p", pidfile])
        self.vde_pidfiles.append(pidfile)
        deadline_wait(lambda: run(["ip", "-n", self.switch, "link", "show", tap],
                                  check=False).returncode == 0, 5, 0.05)
        run(["ip", "-n", self.switch, "link", "set", tap, "master", "core", "up"])

    def make_namespace(self, m):
        m.netns = "%s-%d" % (self.tag, m.index)
        outside = "%sh%d" % (self.tag, m.index)
        run(["ip", "netns", "add", m.netns])
        self.made_netns.append(m.netns)
        if m.delayed:
            # eth0 is the tap of a switch of the member's own, joined to the hub through a
            # filter that holds every frame 100 ms +- 20 ms (uniform), each way.
            sock = os.path.join(self.vde_dir, "m%d" % m.index)
            pidfile = sock + ".pid"
            run(["ip", "netns", "exec", m.netns, "vde_switch", "-s", sock, "-tap", "eth0",
                 "-daemon", "-p", pidfile])
            self.vde_pidfiles.append(pidfile)
            self.vde.append(subprocess.Popen(
                ["wirefilter", "-v", "%s:%s" % (sock, os.path.join(self.vde_dir, "hub")), "-d",
                 "%d+%d" % (self.args.delay_ms, self.args.jitter_ms)], stdin=subprocess.PIPE,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            deadline_wait(lambda: run(["ip", "-n", m.netns, "link", "show", "eth0"],
                                      check=False).returncode == 0, 5, 0.05)
        else:
            run(["ip", "-n", self.switch, "link", "add", outside, "type", "veth", "peer", "name",
                 "eth0", "netns", m.netns])
            run(["ip", "-n", self.switch, "link", "set", outside, "master",
                 self.bridges[m.index // BRIDGE_PORTS], "up"])
        run(["ip", "-n", m.netns, "addr", "add", "%s/%d" % (m.address, self.prefix), "dev",
             "eth0"])
        run(["ip", "-n", m.netns, "link", "set", "eth0", "up"])
        run(["ip", "-n", m.netns, "link", "set", "lo", "up"])
        if m.firewalled:
            # Every incoming connection to the servent's port is dropped (its SYN, nothing
            # answered), as a home router does; its own outgoing connections still work.
            rules = ("table inet netbed {\n chain input {\n  type filter hook input priority 0;"
                     "\n  tcp dport %d tcp flags & (syn | ack) == syn drop\n }\n}\n" % SERVENT_PORT)
            run(["ip", "netns", "exec", m.netns, "nft", "-f", "-"], input=rules)

    def make_profile(self, m):
        share = os.path.join(m.directory, "shared")
        os.makedirs(share)
        os.makedirs(os.path.join(m.directory, "downloads"))
        shutil.copy(self.password_file, os.path.join(m.directory, "webpassword"))
        os.chmod(os.path.join(m.directory, "webpassword"), 0o600)
        # One file every search for the common word finds once per member; one only this
        # member holds, of a size that takes a moment to send.
        for name, size in (("%s m%03d.dat" % (COMMON_WORD, m.index), 2000),
                           ("unique%03d payload.dat" % m.index, self.args.file_kb * 1024)):
            data = random.Random(m.index * 7919 + size).randbytes(size)
            with open(os.path.join(share, name), "wb") as f:
                f.write(data)
            m.files[name] = hashlib.sha256(data).hexdigest()
        with open(os.path.join(m.directory, "tessorin.ini"), "w") as f:
            f.write("[tessorin]\nport=%d\nkeepupnet=%d\nconspeed=1000\ndatabasepath=%s\n"
                    "downloadpath=%s\nextlist=dat\nmyttl2=7\nmaxttl2=7\nwebenabled=1\n"
                    "webaddress=%s\nwebport=%d\nlocaldiscovery=0\nportmapping=0\n" % (
                        SERVENT_PORT, self.args.keepup, share,
                        os.path.join(m.directory, "downloads"), m.address, WEB_PORT))
            if self.args.linkmsgspertick is not None:
                f.write("linkmsgspertick=%d\n" % self.args.linkmsgspertick)
        # Discovery is off: the members meet through their net files alone, and
        # none asks the machine's own avahi-daemon (its bus socket is the machine's); nor
        # does any ask a gateway to map its port (the bed has none).
        # A few other members drawn at random from the whole bed, so that every member is
        # named by about as many net files as any other and no early member becomes a hub;
        # one of them started before this one and not firewalled (when there is one), so that
        # each new member reaches a running servent at once: the later ones refuse it now
        # and leave its host catcher, and a firewalled member that reached no one would stay
        # alone, since no one can reach it. Always four or more lines, so the servent never
        # adds an entry of its own outside the bed.
        # --net-files earlier gives the net files of the committed results instead: up to
        # --seeds members started before this one, topped up to four with later ones.
        if self.args.net_files == "earlier":
            earlier = list(range(m.index))
            later = list(range(m.index + 1, self.args.members))
            seeds = self.rng.sample(earlier, min(len(earlier), self.args.seeds))
            seeds += self.rng.sample(later, min(len(later), max(0, 4 - len(seeds))))
        else:
            others = [j for j in range(self.args.members) if j != m.index]
            seeds = self.rng.sample(others, min(len(others), max(4, self.args.seeds)))
            running = [j for j in range(m.index) if not self.members[j].firewalled]
            if running and not any(j in running for j in seeds):
                seeds[0] = self.rng.choice(running)
        with open(os.path.join(m.directory, "tessorin.net"), "w") as f:
            for j in seeds:
                f.write("%s:%d\n" % (self.hosts[j], SERVENT_PORT))
            f.write("\n")

    def start(self, m):
        err = open(os.path.join(m.directory, "status.log"), "ab")
        m.process = subprocess.Popen(
            ["ip", "netns", "exec", m.netns, self.args.program, "--headless", "--profile",
             m.directory], stdin=subprocess.DEVNULL, stdout=err, stderr=err,
            start_new_session=True)
        m.started_at = time.monotonic()
        for k in ("calls", "opened", "reconnects"):
            setattr(m, "old_" + k, getattr(m, "old_" + k, 0) + getattr(m.web, k))
        m.web.close()
        m.web = Web(m.address)

    def wait_web(self, m, seconds=60):
        """Logs in as soon as the member's web interface answers; the login's own connection
        is the one every later call reuses (a refused connect leaves no closed one behind)."""
        def up():
            try:
                m.web.login()
                return True
            except (OSError, http.client.HTTPException):
                return False
        if not deadline_wait(up, seconds, 0.1):
            raise RuntimeError("member %d did not open its web interface" % m.index)

    def stop(self, m, sig=signal.SIGTERM, seconds=15):
        if not m.process or m.process.poll() is not None:
            return m.process.returncode if m.process else None
        try:
            os.killpg(m.process.pid, sig)
        except ProcessLookupError:
            pass
        try:
            return m.process.wait(seconds)
        except subprocess.TimeoutExpired:
            os.killpg(m.process.pid, signal.SIGKILL)
            return m.process.wait(5)

    def cleanup(self):
        log("web API: %d calls over %d connections, %d retried on a new one" % tuple(
            sum(getattr(m.web, k) + getattr(m, "old_" + k, 0) for m in self.members)
            for k in ("calls", "opened", "reconnects")))
        for m in self.members:
            m.web.close()
            try:
                self.stop(m)
            except Exception as e:  # keep removing the rest
                log("stop member %d: %s" % (m.index, e))
        for p in self.vde:
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
        for pidfile in self.vde_pidfiles:
            try:
                with open(pidfile) as f:
                    os.kill(int(f.read().strip()), signal.SIGTERM)
            except (OSError, ValueError):
                pass
        for ns in self.made_netns:
            run(["ip", "netns", "del", ns], check=False)
        for link in reversed(self.made_links):
            run(["ip", "link", "del", link], check=False)
        self.pool.shutdown(wait=True)
        self.searchers.shutdown(wait=True)
        if not self.args.keep:
            shutil.rmtree(self.root, ignore_errors=True)
        left = run(["ip", "-br", "link"], check=False).stdout.count(self.tag)
        log("removed: %d namespaces, %d links, %s%s" % (
            len(self.made_netns), len(self.made_links),
            self.root if self.args.keep else "the profiles",
            "" if left == 0 else " (%d links left!)" % left))

    # -- reading the members

    def all(self, fn, members=None):
        members = self.members if members is None else members
        return list(self.pool.map(fn, members))

    def statuses(self, members=None):
        def one(m):
            try:
                return m.web.status()
            except (OSError, ValueError, http.client.HTTPException):
                return {}
        return self.all(one, members)

    def graph(self):
        """The links every member reports in its network view, as neighbour sets."""
        index = {m.address: m.index for m in self.members}
        adj = {m.index: set() for m in self.members}

        def rows(m):
            try:
                ui = m.web.call("GET", "/api/ui", timeout=10)[1]
            except (OSError, ValueError, http.client.HTTPException):
                return []
            for d in ui.get("dialogs", []):
                for c in d.get("controls", []):
                    if c.get("id") == 1025 and "table" in c:
                        return c["table"].get("rows", [])
            return []
        for m, table in zip(self.members, self.all(rows)):
            for row in table:
                cells = row.get("cells", [])
                if len(cells) < 3 or not cells[2].startswith("OK"):
                    continue
                other = index.get(cells[0].split(":")[0])
                if other is not None and other != m.index:
                    adj[m.index].add(other)
                    adj[other].add(m.index)
        return adj

    # -- scenarios

    def formation(self):
        log("\n== formation: %d members, keepupnet %d, %d seeds each, %d firewalled" % (
            len(self.members), self.args.keepup, self.args.seeds, self.args.firewalled))
        t0 = time.monotonic()
        for m in self.members:
            self.start(m)
            self.wait_web(m)
        t_last = time.monotonic()
        log("started %d servents in %.1f s" % (len(self.members), t_last - t0))
        want = self.args.keepup

        progress = []  # (s after the last start, members holding their links), on change

        def formed():
            links = [links_of(s) for s in self.statuses()]
            formed.links = links
            count = sum(n >= want for n in links)
            if not progress or progress[-1][1] != count:
                progress.append((round(time.monotonic() - t_last, 2), count))
            return count == len(links)
        done = deadline_wait(formed, self.args.formation_deadline, 0.5)
        t_done = time.monotonic()
        links = formed.links
        adj = self.graph()
        degrees = [len(adj[i]) for i in adj]
        hist = collections.Counter(degrees)
        f = {
            "formed": bool(done),
            "members_formed": sum(n >= want for n in links),
            "formation_s": round(t_done - t_last, 2) if done else None,
            "formation_from_first_s": round(t_done - t0, 2) if done else None,
            "progress": progress,
            "start_s": round(t_last - t0, 1),
            "degree_hist": dict(sorted(hist.items())),
            "degree_mean": round(statistics.mean(degrees), 2),
            "degree_min": min(degrees), "degree_max": max(degrees),
            "edges": sum(degrees) // 2,
            "graph": sorted([u, v] for u in adj for v in adj[u] if u < v),
            "components": len(components(adj)),
            "messages_at_formation": sum(counter(s.get("messages", 0)) for s in self.statuses()),
        }
        delayed = {m.index for m in self.members if m.delayed}
        if delayed:
            crossing = sum(1 for u in adj for v in adj[u] if u < v and (u in delayed or
                                                                       v in delayed))
            f["delayed_members"] = len(delayed)
            f["delayed_link_share"] = round(crossing / max(1, f["edges"]), 3)
            log("%d members behind %d ms +- %d ms: %d of %d links (%.1f%%) cross one" % (
                len(delayed), self.args.delay_ms, self.args.jitter_ms, crossing, f["edges"],
                100.0 * f["delayed_link_share"]))
        if done:
            log("every member holds >= %d links %.2f s after the last start (%.2f s after the "
                "first)" % (want, f["formation_s"], f["formation_from_first_s"]))
        else:
            log("NOT formed within %.0f s: %d of %d members hold >= %d links" % (
                self.args.formation_deadline, f["members_formed"], len(links), want))
            short = [(m, n) for m, n in zip(self.members, links) if n < want]
            f["short"] = [{"member": m.index, "links": n, "firewalled": m.firewalled}
                          for m, n in short]
            for m, n in short[:10]:
                try:
                    with open(os.path.join(m.directory, "status.log"), errors="replace") as log_:
                        tail = log_.read().splitlines()[-6:]
                except OSError:
                    tail = []
                log("  member %d%s holds %d link(s); its status log ends: %s" % (
                    m.index, " (firewalled)" if m.firewalled else "", n, " | ".join(tail)))
        log("link degrees (graph from the network views): mean %.2f, min %d, max %d, %d links, "
            "%d component(s)" % (f["degree_mean"], f["degree_min"], f["degree_max"], f["edges"],
                                 f["components"]))
        log("degree histogram: " + ", ".join("%d:%d" % kv for kv in sorted(hist.items())))
        log("messages received by all members up to now (start-up pings and pongs): %d" %
            f["messages_at_formation"])
        self.figures["formation"] = f
        self.adj = adj
        return f

    def set_ttl(self, m, ttl):
        m.web.action(106, 1050, "type", text=str(ttl))

    def total_messages(self):
        return sum(counter(s.get("messages", 0)) for s in self.statuses())

    def settle_counters(self):
        # The message counter is redrawn every 32 ticks (640 ms); read until it stops moving.
        last = self.total_messages()
        for _ in range(20):
            time.sleep(0.7)
            now = self.total_messages()
            if now == last:
                return now
            last = now
        return last

    def search_once(self, source, text, quiet_s, deadline_s):
        """Starts a search on source and follows its result count; (hits by member index,
        first hit s, last hit s)."""
        status, body = source.web.call("POST", "/api/search", {"text": text})
        if status != 200:
            raise RuntimeError("search on member %d refused: %s" % (source.index, body))
        t0 = time.monotonic()
        first = last = None
        count = 0
        while time.monotonic() - t0 < deadline_s:
            n = source.web.status().get("results", 0)
            now = time.monotonic() - t0
            if n > count:
                count = n
                last = now
                if first is None:
                    first = now
            if now - (last if last is not None else 0) > quiet_s and now > quiet_s:
                break
            time.sleep(0.03)
        rows = source.web.call("GET", "/api/results")[1].get("rows", [])
        return rows, first, last

    def search_reach(self, label="search", sources=None):
        n_src = min(self.args.sources, len(self.members))
        live = [m for m in self.members if m.process and m.process.poll() is None]
        sources = sources or self.rng.sample(live, min(n_src, len(live)))
        log("\n== %s reach: from %d members, TTL 1..7" % (label, len(sources)))
        adj = self.graph()
        self.adj = adj
        by_address = {m.address: m.index for m in self.members}
        rows_out = []
        settled = self.settle_counters()
        for ttl in range(1, 8):
            shares, firsts, lasts, measured, predicted, hits_total = [], [], [], [], [], []
            batch = max(1, self.args.search_batch)
            found = {}
            for k in range(0, len(sources), batch):
                group = sources[k:k + batch]
                for s in group:
                    self.set_ttl(s, ttl)
                before = settled
                # A batch searches at once; the counters' sum over it is shared out evenly.
                for s, result in zip(group, self.searchers.map(
                        lambda s: self.search_once(s, COMMON_WORD, self.args.settle, 30),
                        group)):
                    found[s.index] = result
                after = settled = self.settle_counters()
                for s in group:
                    found[s.index] += ((after - before) / len(group),)
            for s in sources:
                rows, first, last, spent = found[s.index]
                dist = bfs(adj, s.index)
                within = {v for v, d in dist.items() if 1 <= d <= ttl}
                answered = set()
                for row in rows:
                    loc = row["cells"][3] if len(row.get("cells", [])) > 3 else ""
                    idx = by_address.get(loc.split(":")[0])
                    if idx is not None:
                        answered.add(idx)
                share = len(answered & within) / len(within) if within else 1.0
                shares.append(share)
                hits_total.append(len(answered))
                if first is not None:
                    firsts.append(first)
                    lasts.append(last)
                measured.append(spent)
                predicted.append(flood_prediction(adj, s.index, ttl))
            row = {
                "ttl": ttl,
                "reach_share_mean": round(statistics.mean(shares), 3),
                "reach_share_min": round(min(shares), 3),
                "hits_mean": round(statistics.mean(hits_total), 1),
                "within_mean": round(statistics.mean(
                    [len([v for v, d in bfs(adj, s.index).items() if 1 <= d <= ttl])
                     for s in sources]), 1),
                "first_hit_ms": round(1000 * statistics.median(firsts)) if firsts else None,
                "last_hit_ms": round(1000 * statistics.median(lasts)) if lasts else None,
                "last_hit_max_ms": round(1000 * max(lasts)) if lasts else None,
                "messages_mean": round(statistics.mean(measured), 1),
                "predicted_mean": round(statistics.mean(predicted), 1),
            }
            row["model_ratio"] = (round(row["messages_mean"] / row["predicted_mean"], 3)
                                  if row["predicted_mean"] else None)
            rows_out.append(row)
            log("TTL %d: within %5.1f, answered %5.1f, share mean %.3f min %.3f, first hit %s ms,"
                " last hit %s ms (max %s), messages/search %.1f, flooding predicts %.1f (ratio %s)"
                % (ttl, row["within_mean"], row["hits_mean"], row["reach_share_mean"],
                   row["reach_share_min"], row["first_hit_ms"], row["last_hit_ms"],
                   row["last_hit_max_ms"], row["messages_mean"], row["predicted_mean"],
                   row["model_ratio"]))
        for s in sources:
            self.set_ttl(s, 7)
        self.figures[label] = {"sources": [s.index for s in sources], "rows": rows_out,
                               "degrees": sorted(len(v) for v in adj.values())}
        return rows_out

    def download(self, downloader, holder, deadline_s):
        """Searches the holder's unique file from downloader and downloads it; (done, seconds,
        how), how being "push" when the status log shows the Push."""
        name = "unique%03d payload.dat" % holder.index
        rows, _, _ = self.search_once(downloader, "unique%03d" % holder.index, 1.0, 15)
        row = next((i for i, r in enumerate(rows) if r["cells"][0] == name), None)
        if row is None:
            return False, None, "not found"
        t0 = time.monotonic()
        downloader.web.call("POST", "/api/download", {"rows": [row]})
        target = os.path.join(downloader.directory, "downloads", name)

        def complete():
            try:
                if os.path.getsize(target) != self.args.file_kb * 1024:
                    return False
                with open(target, "rb") as f:
                    return hashlib.sha256(f.read()).hexdigest() == holder.files[name]
            except OSError:
                return False
        done = deadline_wait(complete, deadline_s, 0.1)
        seconds = time.monotonic() - t0
        with open(os.path.join(downloader.directory, "status.log"), errors="replace") as f:
            text = f.read()
        how = "push" if 'download waiting for push: "%s"' % name in text else "direct"
        return bool(done), round(seconds, 2), how

    def firewall(self, label="firewall", count=None):
        fw = [m for m in self.members if m.firewalled and m.process.poll() is None]
        open_ = [m for m in self.members if not m.firewalled and m.process.poll() is None]
        count = count or self.args.downloads
        log("\n== %s: %d of %d members drop every incoming connection; %d downloads from each "
            "kind" % (label, len(fw), len(self.members), min(count, len(fw))))
        results = {"push": [], "direct": []}
        pairs = []
        for kind, holders in (("push", fw), ("direct", open_)):
            for h in self.rng.sample(holders, min(count, len(holders), len(fw) or count)):
                d = self.rng.choice([m for m in open_ if m is not h])
                pairs.append((kind, d, h))
        for kind, d, h in pairs:
            done, seconds, how = self.download(d, h, self.args.download_deadline)
            results[kind].append({"done": done, "s": seconds, "how": how,
                                  "from": h.index, "to": d.index})
            log("download %s member %d -> %d: %s in %s s (%s)" % (
                kind, h.index, d.index, "complete" if done else "NOT complete", seconds, how))
        f = {}
        for kind, items in results.items():
            ok = [r for r in items if r["done"]]
            f[kind] = {"tried": len(items), "complete": len(ok),
                       "share": round(len(ok) / len(items), 3) if items else None,
                       "median_s": statistics.median([r["s"] for r in ok]) if ok else None,
                       "max_s": max([r["s"] for r in ok]) if ok else None, "items": items}
            log("%s: %d of %d complete, median %s s, max %s s" % (
                kind, len(ok), len(items), f[kind]["median_s"], f[kind]["max_s"]))
        self.figures[label] = f
        return f


def many_sources_reach(bed):
    """Searches from many members at TTL 1..4, a batch of them at once: the share of the members
    within the TTL (on the measured graph) that answered, and the messages per search (the
    counters' sum over a batch, divided by its searches), beside flooding's count on the graph.
    Reach before a search covers the bed is what a model of larger networks must get right."""
    a = bed.args
    adj = bed.graph()
    live = [m for m in bed.members if m.process and m.process.poll() is None]
    sources = bed.rng.sample(live, min(a.reach_sources, len(live)))
    batch = max(1, a.reach_batch)
    by_address = {m.address: m.index for m in bed.members}
    log("\n== reach from %d members, TTL 1..4, %d searching at once" % (len(sources), batch))
    rows = []
    every = {v: bfs(adj, v) for v in adj}
    with concurrent.futures.ThreadPoolExecutor(max_workers=batch) as searchers:
        for ttl in range(1, 5):
            bed.all(lambda m: bed.set_ttl(m, ttl), sources)
            per_source = []
            measured = []
            settled = bed.settle_counters()
            for k in range(0, len(sources), batch):
                group = sources[k:k + batch]
                found = list(searchers.map(
                    lambda s: bed.search_once(s, COMMON_WORD, a.settle, 30), group))
                after = bed.settle_counters()
                measured.append((after - settled) / len(group))
                settled = after
                for s, (result_rows, first, last) in zip(group, found):
                    within = {v for v, d in every[s.index].items() if 1 <= d <= ttl}
                    answered = {by_address.get(r["cells"][3].split(":")[0])
                                for r in result_rows if len(r.get("cells", [])) > 3}
                    answered.discard(None)
                    per_source.append({
                        "source": s.index, "within": len(within),
                        "answered": len(answered & within),
                        "share": round(len(answered & within) / len(within), 3) if within
                        else 1.0,
                        "last_hit_ms": round(1000 * last) if last else None})
            predicted = [flood_prediction(adj, s.index, ttl) for s in sources]
            row = {
                "ttl": ttl, "sources": len(sources),
                "within_mean": round(statistics.mean(p["within"] for p in per_source), 1),
                "within_all_members": round(statistics.mean(
                    len([v for v, d in every[u].items() if 1 <= d <= ttl]) for u in every), 2),
                "answered_mean": round(statistics.mean(p["answered"] for p in per_source), 1),
                "reach_share_mean": round(statistics.mean(p["share"] for p in per_source), 3),
                "reach_share_min": min(p["share"] for p in per_source),
                "messages_mean": round(statistics.mean(measured), 1),
                "predicted_mean": round(statistics.mean(predicted), 1),
                "per_source": per_source}
            rows.append(row)
            log("TTL %d: %d sources, within %.1f (every member: %.1f), answered %.1f, share "
                "mean %.3f min %.3f, messages/search %.1f, flooding predicts %.1f" % (
                    ttl, len(sources), row["within_mean"], row["within_all_members"],
                    row["answered_mean"], row["reach_share_mean"], row["reach_share_min"],
                    row["messages_mean"], row["predicted_mean"]))
    bed.all(lambda m: bed.set_ttl(m, 7), sources)
    bed.figures["reach"] = {"rows": rows, "sources": [s.index for s in sources],
                            "batch": batch}
    return rows


def counts_of(m):
    """The member's drop counters from its network view ("N +xL +yF": sent messages refused by
    a full queue, requests dropped late, requests dropped by a full queue) and every link's
    counters from its connection list ("OK: sent,received,dropped" and, once a received
    request was dropped, " late L full F"): ((full, late, queue), {peer address: (sent,
    received, dropped, late, full)}). A link's "dropped" are messages the member did not send
    to that peer because its send queue was full; late and full the peer's requests the member
    dropped unanswered (waited past their age, or arrived to a full queue). None when the
    member does not answer."""
    try:
        ui = m.web.call("GET", "/api/ui", timeout=10)[1]
    except (OSError, ValueError, http.client.HTTPException):
        return None
    totals, links = (0, 0, 0), {}
    for d in ui.get("dialogs", []):
        for c in d.get("controls", []):
            if c.get("id") == 1047:
                parts = str(c.get("text", "")).replace(",", "").split()
                try:
                    totals = (int(parts[0]) if parts else 0,
                              int(parts[1].strip("+L")) if len(parts) > 1 else 0,
                              int(parts[2].strip("+F")) if len(parts) > 2 else 0)
                except ValueError:
                    pass
            if c.get("id") != 1025 or "table" not in c:
                continue
            for row in c["table"].get("rows", []):
                cells = row.get("cells", [])
                if len(cells) < 3 or not cells[2].startswith("OK:"):
                    continue
                words = cells[2][3:].replace(",", " ").split()
                try:
                    nums = [int(words[0]), int(words[1]), int(words[2])]
                    nums += [int(words[words.index("late") + 1]),
                             int(words[words.index("full") + 1])] if "late" in words else [0, 0]
                except (ValueError, IndexError):
                    continue
                links[cells[0].split(":")[0]] = tuple(nums)
    return totals, links


def cpu_seconds(pid):
    """The CPU (user and system) a process has used, in seconds; None once it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, ValueError, IndexError):
        return None


LAG_S = 0.5  # a driver thread this far behind its schedule skips (counts) the searches due


def drive_searches(targets, rate_each, start_at, seconds, seed, out):
    """One driver process: a thread per (member, connection) in targets, each starting searches
    for the common word at random moments (rate_each a second) on its own kept-alive connection,
    from start_at for seconds. A thread that falls LAG_S behind skips what is due and counts
    it, so the offered rate is bounded by what the members take. Puts (issued, skipped, failed,
    seconds spent in calls) on out."""
    totals = [0, 0, 0, 0.0]
    lock = threading.Lock()

    def one(k, address, cookie, csrf):
        web = Web(address)
        web.cookie, web.csrf = cookie, csrf
        rng = random.Random(seed * 7919 + k)
        issued = skipped = failed = 0
        busy = 0.0
        next_at = start_at + rng.expovariate(rate_each)
        end = start_at + seconds
        while True:
            now = time.monotonic()
            if next_at >= end:
                break
            if next_at > now:
                time.sleep(next_at - now)
                continue
            while next_at < now - LAG_S:
                skipped += 1
                next_at += rng.expovariate(rate_each)
            t = time.monotonic()
            try:
                if web.call("POST", "/api/search", {"text": COMMON_WORD})[0] != 200:
                    failed += 1
            except (OSError, ValueError, http.client.HTTPException):
                failed += 1
            busy += time.monotonic() - t
            issued += 1
            next_at += rng.expovariate(rate_each)
        web.close()
        with lock:
            for i, v in enumerate((issued, skipped, failed, busy)):
                totals[i] += v
    threads = [threading.Thread(target=one, args=(k,) + t, daemon=True)
               for k, t in enumerate(targets)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(seconds + 60)
    out.put(tuple(totals))


def load(bed):
    """Many users searching at once: at each step every member but the probes starts TTL 7
    searches for the common word at the stated rate (searches per member per minute, at random
    moments), while the probes search one after the other and count who answered. Steps up
    until the probes' reach falls below half. Beside each step: the model's capacity ratio,
    what one member receives per second at that rate (the rate times flooding's messages per
    search on the measured graph) against what its links deliver (degree x messages per tick
    x 50 ticks a second); the drops on every link; the CPU the servents used.

    The searches come from --load-drivers processes, each with a thread per loading member and
    connection (--load-conns per member), each on a kept-alive connection of its own, so what
    the driver offers is bounded by what the members answer, not by one process."""
    a = bed.args
    adj = bed.graph()
    live = [m for m in bed.members if m.process and m.process.poll() is None]
    # A probe must hold a link: a member left alone measures nothing (it still searches).
    linked = [m for m in live if adj[m.index]]
    probes = bed.rng.sample(linked, min(a.probes, len(linked)))
    loaders = [m for m in live if m not in probes]
    per_tick = a.linkmsgspertick if a.linkmsgspertick is not None else 64
    degree_mean = statistics.mean(len(v) for v in adj.values())
    picks = bed.rng.sample(sorted(adj), min(50, len(adj)))
    per_search = statistics.mean(flood_prediction(adj, s, 7) for s in picks)
    capacity = degree_mean * per_tick / 0.020
    within = {p.index: {v for v, d in bfs(adj, p.index).items() if 1 <= d <= 7} for p in probes}
    by_address = {m.address: m.index for m in bed.members}
    rates = [float(x) for x in a.load_rates.split(",") if x]
    drivers = max(1, min(a.load_drivers, len(loaders)))
    conns = max(1, a.load_conns)
    log("\n== load: %d members searching, %d probes, linkmsgspertick %d; a TTL 7 search costs "
        "%.0f messages on the measured graph, a member's links deliver %.0f a second; %d "
        "driver processes, %d connection(s) per member" % (
            len(loaders), len(probes), per_tick, per_search, capacity, drivers, conns))
    steps = []
    forked = multiprocessing.get_context("fork")
    degree_of = {m.address: len(adj[m.index]) for m in bed.members}
    hub_degree = sorted(degree_of.values())[int(0.9 * (len(degree_of) - 1))]

    def totals():
        counts = bed.all(counts_of)
        cpu = [cpu_seconds(m.process.pid) for m in live]
        dropped = [sum(c[0][k] for c in counts if c) for k in range(3)]
        return (bed.total_messages(), dropped, [c[1] if c else None for c in counts],
                sum(c for c in cpu if c is not None))

    def link_drops(before, after):
        """Per link, what the step added to its drop counters (by the member's end)."""
        drops = []
        for m, b, c in zip(bed.members, before, after):
            for peer, now in (c or {}).items():
                was = (b or {}).get(peer, (0, 0, 0, 0, 0))
                if was[0] > now[0]:  # a new link to the same peer: counted from zero
                    was = (0, 0, 0, 0, 0)
                d = [now[k] - was[k] for k in (2, 3, 4)]
                if any(d):
                    drops.append({"member": m.index, "peer": by_address.get(peer),
                                  "degree": degree_of.get(m.address),
                                  "peer_degree": degree_of.get(peer), "dropped": d[0],
                                  "late": d[1], "full": d[2]})
        return sorted(drops, key=lambda x: -sum((x["dropped"], x["late"], x["full"])))
    for rate in rates:
        msgs0, drop0, links0, cpu0 = totals()
        stop = threading.Event()
        probe_results = []
        lock = threading.Lock()

        def probe(p):
            while not stop.is_set():
                error = None
                try:
                    rows, first, last = bed.search_once(p, COMMON_WORD, a.probe_quiet, 20)
                except (OSError, ValueError, RuntimeError, http.client.HTTPException) as e:
                    rows, last = [], None  # a probe that got no answer reached no one
                    error = str(e)
                got = {by_address.get(r["cells"][3].split(":")[0]) for r in rows
                       if len(r.get("cells", [])) > 3}
                share = len(got & within[p.index]) / max(1, len(within[p.index]))
                with lock:
                    probe_results.append({"probe": p.index, "share": round(share, 3),
                                          "last_hit_ms": round(1000 * last) if last
                                          else None, "error": error})
                stop.wait(1.0)  # a user reads the results before searching again
        threads = [threading.Thread(target=probe, args=(p,), daemon=True) for p in probes]
        # Every loading member's session, on connections of the driver processes' own.
        targets = [(m.address, m.web.cookie, m.web.csrf) for m in loaders for _ in range(conns)]
        rate_each = rate / 60.0 / conns
        out = forked.Queue()
        t0 = time.monotonic() + 0.5  # the driver processes start together
        procs = [forked.Process(target=drive_searches, args=(
            targets[k::drivers], rate_each, t0, a.load_step_s, a.seed * 1000 + k, out))
            for k in range(drivers)]
        for pr in procs:
            pr.start()
        time.sleep(max(0.0, t0 - time.monotonic()))
        for t in threads:
            t.start()
        got = []
        for _ in procs:
            try:
                got.append(out.get(timeout=a.load_step_s + 90))
            except Exception:  # a driver that died or hung: its searches are not counted
                break
        for pr in procs:
            pr.join(10)
            if pr.is_alive():
                pr.kill()
                pr.join(5)
        load_s = a.load_step_s
        stop.set()
        for t in threads:
            t.join(30)
        issued = sum(g[0] for g in got)
        skipped = sum(g[1] for g in got)
        failed = sum(g[2] for g in got)
        call_ms = 1000 * sum(g[3] for g in got) / max(1, issued)
        msgs1, drop1, links1, cpu1 = totals()
        elapsed = time.monotonic() - t0
        cpu_step = cpu1 - cpu0
        drops = link_drops(links0, links1)
        shares = [r["share"] for r in probe_results] or [0.0]
        lasts = [r["last_hit_ms"] for r in probe_results if r["last_hit_ms"] is not None]
        # What was offered: the searches the driver got out, not the rate it aimed at.
        offered = issued / load_s / len(loaders) * per_search
        sums = [sum(x[k] for x in drops) for k in ("dropped", "late", "full")]
        at_hubs = sum(sum((x["dropped"], x["late"], x["full"])) for x in drops
                      if (x["degree"] or 0) >= hub_degree)
        step = {
            "rate_per_min": rate, "issued": issued, "skipped": skipped, "failed": failed,
            "drivers": len(got), "call_ms": round(call_ms, 1),
            "searches_per_s": round(issued / load_s, 2),
            "offered_msgs_s_per_member": round(offered, 1),
            "capacity_ratio": round(offered / capacity, 4),
            "capacity_ratio_one_per_tick": round(offered / (degree_mean / 0.020), 4),
            "received_msgs_s_per_member": round((msgs1 - msgs0) / elapsed / len(live), 1),
            "dropped_full": drop1[0] - drop0[0], "dropped_late": drop1[1] - drop0[1],
            "dropped_queue_full": drop1[2] - drop0[2],
            "link_dropped": sums, "links_dropping": len(drops),
            "links": sum(len(v) for v in adj.values()) // 2,
            "drops_at_top_degrees": at_hubs, "top_degree": hub_degree,
            "link_drops": drops[:20],
            "servent_cores": round(cpu_step / elapsed, 2),
            "load_s": round(elapsed, 1),
            "probe_searches": len(probe_results),
            "reach_mean": round(statistics.mean(shares), 3), "reach_min": min(shares),
            "last_hit_ms_median": statistics.median(lasts) if lasts else None,
            "probes": probe_results}
        steps.append(step)
        log("rate %g/min per member: %d searches (%.1f/s, %d skipped, %d failed, %.1f ms a "
            "call), capacity ratio %.3f, received %.0f msgs/s per member (offered %.0f), "
            "servents used %.2f cores; dropped %d full +%d late +%d queue full (%d +%d +%d at "
            "%d ends of links still up, %d at members of degree >= %d); probes (%d) reached "
            "%.3f on average, least %.3f, last hit median %s ms" % (
                rate, issued, step["searches_per_s"], skipped, failed, call_ms,
                step["capacity_ratio"], step["received_msgs_s_per_member"], offered,
                step["servent_cores"], step["dropped_full"], step["dropped_late"],
                step["dropped_queue_full"], sums[0], sums[1], sums[2], len(drops), at_hubs,
                hub_degree, len(probe_results), step["reach_mean"], step["reach_min"],
                step["last_hit_ms_median"]))
        bed.settle_counters()  # let the queues drain before the next step
        if step["reach_mean"] < 0.5:
            break
    bed.figures["load"] = {"linkmsgspertick": per_tick, "probes": [p.index for p in probes],
                           "degree_mean": round(degree_mean, 3),
                           "messages_per_search": round(per_search, 1),
                           "capacity_msgs_s": round(capacity, 1), "step_s": a.load_step_s,
                           "drivers": drivers, "conns_per_member": conns,
                           "cores": len(os.sched_getaffinity(0)), "steps": steps}
    return steps


def host_catcher_size(m):
    try:
        ui = m.web.call("GET", "/api/ui", timeout=10)[1]
    except (OSError, ValueError, http.client.HTTPException):
        return None
    for d in ui.get("dialogs", []):
        for c in d.get("controls", []):
            if c.get("id") == 1043:
                return len(c.get("items", []))
    return None


def churn(bed):
    """Stops and restarts members at a steady rate while searching from one member that stays."""
    a = bed.args
    live = [m for m in bed.members if not m.firewalled]
    source = bed.rng.choice(live)
    candidates = [m for m in bed.members if m is not source]
    log("\n== churn: one member stopped every %.1f s for %.0f s (every 4th with SIGKILL), each "
        "restarted %.0f s later from its files; TTL 7 searches from member %d" % (
            a.churn_every, a.churn_s, a.churn_down, source.index))
    bed.set_ttl(source, 7)
    down = []  # (restart time, member, how)
    restarted = []
    checks = []
    searches = []
    t0 = time.monotonic()
    next_stop = t0
    next_search = t0 + 2
    stops = 0
    while time.monotonic() - t0 < a.churn_s or down:
        now = time.monotonic()
        if now >= next_stop and now - t0 < a.churn_s:
            pool = [m for m in candidates if m.process.poll() is None and
                    all(m is not d[1] for d in down)]
            if pool:
                m = bed.rng.choice(pool)
                stops += 1
                how = "SIGKILL" if stops % 4 == 0 else "SIGTERM"
                code = bed.stop(m, signal.SIGKILL if how == "SIGKILL" else signal.SIGTERM)
                down.append((now + a.churn_down, m, how, code))
            next_stop += a.churn_every
        for item in [d for d in down if d[0] <= now]:
            down.remove(item)
            _, m, how, code = item
            checks.append(check_member_files(m, how, code))
            bed.start(m)
            try:
                bed.wait_web(m)
            except RuntimeError as e:
                checks[-1]["problems"].append(str(e))
            restarted.append(m)
        if now >= next_search:
            adj = bed.graph()
            running = {m.index for m in bed.members if m.process.poll() is None}
            dist = bfs({k: v & running for k, v in adj.items() if k in running}, source.index)
            reachable = {v for v, d in dist.items() if 1 <= d <= 7}
            rows, first, last = bed.search_once(source, COMMON_WORD, a.settle, 20)
            by_address = {m.address: m.index for m in bed.members}
            answered = {by_address.get(r["cells"][3].split(":")[0]) for r in rows}
            share = len(answered & reachable) / len(reachable) if reachable else 1.0
            searches.append({"running": len(running), "reachable": len(reachable),
                             "answered": len(answered), "share": round(share, 3),
                             "last_hit_ms": round(1000 * last) if last else None})
            log("search during churn: %d running, %d reachable within TTL 7, %d answered "
                "(share %.3f of the reachable)" % (len(running), len(reachable), len(answered),
                                                   share))
            next_search = time.monotonic() + 3
        time.sleep(0.1)
    # Host catchers refill and every restarted member holds its links again.
    want = a.keepup
    back = list({m.index: m for m in restarted}.values())

    def recovered():
        return all(links_of(s) >= want for s in bed.statuses(back))
    t1 = time.monotonic()
    ok = deadline_wait(recovered, 60, 0.5)
    recovery_s = round(time.monotonic() - t1, 2)
    sizes = bed.all(host_catcher_size, back)
    problems = [p for c in checks for p in c["problems"]]
    f = {"stops": stops, "sigkill": sum(1 for c in checks if c["how"] == "SIGKILL"),
         "restarts": len(checks), "searches": searches,
         "share_mean": round(statistics.mean([x["share"] for x in searches]), 3)
         if searches else None,
         "share_min": min([x["share"] for x in searches]) if searches else None,
         "links_recovered": bool(ok), "recovery_s": recovery_s,
         "host_catcher_sizes": sorted(x for x in sizes if x is not None),
         "file_problems": problems}
    log("%d stops (%d SIGKILL), %d restarts; searches found %s of the reachable on average "
        "(least %s)" % (stops, f["sigkill"], len(checks), f["share_mean"], f["share_min"]))
    log("restarted members %s their %d links %.1f s after the churn ended; their host catchers "
        "hold %s entries" % ("all hold" if ok else "do NOT all hold", want, recovery_s,
                            f["host_catcher_sizes"]))
    log("restarted members' files: %s" % ("all intact" if not problems else "; ".join(problems)))
    bed.figures["churn"] = f
    return f


def check_member_files(m, how, code):
    """The files of a member just stopped: shared files byte for byte, a settings file with
    its keys, a net file of host lines (written at a clean stop, the earlier one after kill)."""
    problems = []
    if how == "SIGTERM" and code != 0:
        problems.append("member %d ended with %s after SIGTERM" % (m.index, code))
    for name, digest in m.files.items():
        try:
            with open(os.path.join(m.directory, "shared", name), "rb") as f:
                if hashlib.sha256(f.read()).hexdigest() != digest:
                    problems.append("member %d: %s changed" % (m.index, name))
        except OSError as e:
            problems.append("member %d: %s: %s" % (m.index, name, e))
    try:
        with open(os.path.join(m.directory, "tessorin.ini")) as f:
            ini = f.read()
        for key in ("port=%d" % SERVENT_PORT, "webaddress=%s" % m.address):
            if key not in ini:
                problems.append("member %d: settings lost %s" % (m.index, key))
    except OSError as e:
        problems.append("member %d: settings: %s" % (m.index, e))
    try:
        with open(os.path.join(m.directory, "tessorin.net")) as f:
            lines = f.read().split("\n")
        hosts = lines[:lines.index("")] if "" in lines else None
        if hosts is None or not all(":" in h for h in hosts):
            problems.append("member %d: net file damaged" % m.index)
    except OSError as e:
        problems.append("member %d: net file: %s" % (m.index, e))
    return {"member": m.index, "how": how, "problems": problems}


def bfs(adj, source):
    dist = {source: 0}
    frontier = [source]
    while frontier:
        nxt = []
        for u in frontier:
            for v in adj[u]:
                if v not in dist:
                    dist[v] = dist[u] + 1
                    nxt.append(v)
        frontier = nxt
    return dist


def components(adj):
    seen, comps = set(), []
    for v in adj:
        if v not in seen:
            c = set(bfs(adj, v))
            seen |= c
            comps.append(c)
    return comps


def flood_prediction(adj, source, ttl, answering=None):
    """Messages received in the whole network for one search by pure flooding: the source
    sends to each neighbour; a member first reached at distance d < ttl forwards to all its
    neighbours but the one it came from; every member within the TTL answers with one hit
    that travels d links back."""
    dist = bfs(adj, source)
    queries = len(adj[source])
    hits = 0
    for v, d in dist.items():
        if 1 <= d <= ttl - 1:
            queries += len(adj[v]) - 1
        if 1 <= d <= ttl and (answering is None or v in answering):
            hits += d
    return queries + hits


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--program", default=os.path.join(here, "..", "..", "build", "tessorin"))
    p.add_argument("--members", type=int, default=10)
    p.add_argument("--keepup", type=int, default=4,
                   help="keepupnet of every member (the documented results use 4; CI 3)")
    p.add_argument("--seeds", type=int, default=4, help="members each net file names")
    p.add_argument("--net-files", choices=("random", "earlier"), default="random",
                   help="random: members drawn from the whole bed; earlier: mostly members "
                        "started before (how tests/netbed/results/ were made)")
    p.add_argument("--sources", type=int, default=10)
    p.add_argument("--search-batch", type=int, default=1,
                   help="search: sources searching at once (1: one after the other, as in the "
                        "documented tables)")
    p.add_argument("--firewalled", type=int, default=None, help="default: a quarter")
    p.add_argument("--downloads", type=int, default=3, help="downloads of each kind")
    p.add_argument("--file-kb", type=int, default=256)
    p.add_argument("--settle", type=float, default=1.5, help="s without a new hit ends a search")
    p.add_argument("--formation-deadline", type=float, default=None,
                   help="s after the last start (default 120; with --ci the bound and 15 s)")
    p.add_argument("--download-deadline", type=float, default=60)
    p.add_argument("--scenarios", default="formation,search,firewall",
                   help="formation always runs; search, firewall, churn, reach, load")
    p.add_argument("--delay", action="store_true",
                   help="put enough members behind a delay that about a quarter of the links "
                        "cross one (vde_switch + wirefilter)")
    p.add_argument("--delayed", type=int, default=None, help="members behind the delay")
    p.add_argument("--delay-ms", type=int, default=100)
    p.add_argument("--jitter-ms", type=int, default=20)
    p.add_argument("--churn-s", type=float, default=45)
    p.add_argument("--churn-every", type=float, default=3)
    p.add_argument("--churn-down", type=float, default=5)
    p.add_argument("--seed", type=int, default=19)
    p.add_argument("--linkmsgspertick", type=int, default=None,
                   help="messages a link delivers per tick (the servent's default 64; 1 is the "
                        "old one-message-per-tick pump)")
    p.add_argument("--reach-sources", type=int, default=60,
                   help="reach: members searching, TTL 1..4, a batch at a time")
    p.add_argument("--reach-batch", type=int, default=10)
    p.add_argument("--load-rates", default="1,2,4,8,16,32,64",
                   help="load: searches per member per minute, one step each")
    p.add_argument("--load-step-s", type=float, default=15)
    p.add_argument("--load-drivers", type=int, default=4,
                   help="load: driver processes starting the searches")
    p.add_argument("--load-conns", type=int, default=1,
                   help="load: connections (and threads) per loading member")
    p.add_argument("--probes", type=int, default=3, help="load: members measuring reach")
    p.add_argument("--probe-quiet", type=float, default=3.0,
                   help="load: s without a new hit ends a probe's search (hits come late "
                        "when queues fill)")
    p.add_argument("--json", help="write the figures here")
    p.add_argument("--ci", action="store_true", help="check the stated bounds")
    p.add_argument("--keep", action="store_true", help="keep the profiles (not the namespaces)")
    args = p.parse_args()
    args.program = os.path.abspath(args.program)
    if args.firewalled is None:
        args.firewalled = args.members // 4
    if args.ci and args.formation_deadline is None:
        # Past the bound with room to say which members are short, within the CI's 120 s.
        args.formation_deadline = BOUNDS["formation_s"] + 15
    if args.formation_deadline is None:
        args.formation_deadline = 120
    if args.delayed is None:
        # A link crosses a delayed member when either end is one: 1 - (1 - f)^2 = 1/4.
        args.delayed = round(args.members * (1 - 0.75 ** 0.5)) if args.delay else 0
    if os.geteuid() != 0:
        sys.exit("netbed: needs root for network namespaces")
    if not 4 <= args.members <= 2000:
        sys.exit("netbed: 4 to 2,000 members")
    ensure_packages(["iproute2", "nftables"] + (["vde2"] if args.delayed else []))
    for tool in ("ip", "nft"):
        if not shutil.which(tool):
            sys.exit("netbed: %s is missing (Debian: iproute2, nftables)" % tool)
    scenarios = args.scenarios.split(",")

    bed = Bed(args)

    def interrupted(signum, frame):
        raise KeyboardInterrupt
    signal.signal(signal.SIGTERM, interrupted)
    failures = []
    try:
        bed.setup()
        f = bed.formation()
        if "search" in scenarios:
            bed.search_reach()
        if "firewall" in scenarios:
            bed.firewall()
        if "churn" in scenarios:
            churn(bed)
        if "reach" in scenarios:
            many_sources_reach(bed)
        if "load" in scenarios:
            load(bed)
        if args.ci:
            failures = check_bounds(bed.figures)
    except KeyboardInterrupt:
        log("interrupted")
        failures = ["interrupted"]
    finally:
        bed.cleanup()
        if args.json:
            with open(args.json, "w") as out:
                json.dump(bed.figures, out, indent=1)
    if failures:
        for text in failures:
            log("BOUND BROKEN: " + text)
        sys.exit(1)
    if args.ci:
        log("every figure within its bound")


def check_bounds(fig):
    failures = []
    f = fig.get("formation", {})
    if not f.get("formed") or f["formation_s"] > BOUNDS["formation_s"]:
        failures.append("formation: %s (bound %s s)" % (f.get("formation_s"),
                                                          BOUNDS["formation_s"]))
    rows = fig.get("search", {}).get("rows", [])
    for r in rows:
        if r["reach_share_min"] < BOUNDS["reach_min"]:
            failures.append("TTL %d reach %.3f < %.2f" % (r["ttl"], r["reach_share_min"],
                                                          BOUNDS["reach_min"]))
    if rows:
        r7 = rows[-1]
        if r7["reach_share_min"] < BOUNDS["reach_ttl7"]:
            failures.append("TTL 7 reach %.3f < 1" % r7["reach_share_min"])
        ratio = r7["model_ratio"] or 0
        if not BOUNDS["model_ratio_low"] <= ratio <= BOUNDS["model_ratio_high"]:
            failures.append("TTL 7 measured/predicted messages %.3f outside %s..%s" % (
                ratio, BOUNDS["model_ratio_low"], BOUNDS["model_ratio_high"]))
    for kind in ("push", "direct"):
        k = fig.get("firewall", {}).get(kind)
        if k and k["tried"] and k["share"] < BOUNDS["downloads"]:
            failures.append("%s downloads: %d of %d" % (kind, k["complete"], k["tried"]))
        if k and k["max_s"] is not None and k["max_s"] > BOUNDS[kind + "_s"]:
            failures.append("%s download took %.1f s (bound %s s)" % (kind, k["max_s"],
                                                                  BOUNDS[kind + "_s"]))
        if k and kind == "push":
            if any(i["how"] != "push" for i in k["items"] if i["done"]):
                failures.append("a download from a firewalled member did not go by Push")
    return failures


if __name__ == "__main__":
    main()
