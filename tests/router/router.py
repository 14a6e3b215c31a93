#!/usr/bin/python3
"""A servent behind a home router, with the real daemons, in network namespaces made here:

  home      the home network (a bridge): the servent "h" at .2, the router's LAN side at .1
  router    miniupnpd (its nftables backend, its chains made here with nft) and nftables
            masquerading the home network onto the internet side
  internet  a second bridge, in a documentation range: the router's WAN side at .1, the
            servent "o" at .2, stund on .3 and .4 (two addresses)

Both bridges live in a namespace of the bed's own ("w"): nothing of the bed has an address or
a route in the machine's own namespace, so the documentation range of the internet side may be
one the machine itself reaches through its gateway, and beds running side by side never meet.
The driver talks to each servent's web interface over a socket made inside that servent's
namespace.

The WAN address is reserved, so miniupnpd asks stund (ext_perform_stun=yes) before it forwards
a port, and a gateway with a reserved external address is what a servent behind two routers
meets too: the servent maps its port there and says its external address may itself be behind
another router.

  upnp      h maps its port by UPnP; o, linked by h, gets h's Pongs and Query Hits carrying the
            router's external address, links to it through the mapping and downloads from it
            directly, with no Push.
  natpmp    the same with miniupnpd answering NAT-PMP only.
  fallback  miniupnpd stops: h says the gateway stopped answering and announces its local
            address again; o's download then goes by Push, as without a router that maps.
  refusals  a scripted fake gateway (fake_gateway.py) in the router's place answers with a
            private, zero or broadcast external address, an absurd lease, an oversized
            description or one on a foreign host: h believes none of it, keeps its local
            address and dials nothing it named.

No SSDP or NAT-PMP leaves the bed: the servents' only interfaces are on its bridges. Every
namespace, link and daemon made here is removed at the end, on an error too. Exits 77 when
namespaces cannot be made here (not root, no ip, no daemons), 1 on a failure.
"""

import argparse
import contextlib
import ctypes
import hashlib
import ipaddress
import json
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import http.client
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "netbed"))
import netbed  # noqa: E402  (its subnet picker, web client and helpers)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import bed_run  # noqa: E402  (how the run ends: cleanup, figures, failures, exit code)

SKIP = 77
SERVENT_PORT = 6346
WEB_PORT = 6347
FILE_BYTES = 160 * 1024
MAP_DEADLINE_S = 15.0
INTERNET_CANDIDATES = ("203.0.113.0/24", "198.51.100.0/24")

# The counters tell how a download came: "inbound" counts connections from the internet side
# let in through a mapping, "outbound" the home network's connections to a servent's port
# outside (a Push answered).
RULESET = """table inet filter {
    counter inbound {
    }
    counter outbound {
    }
    chain forward {
        type filter hook forward priority 0; policy drop;
        ct state new iifname "wan" oifname "lan" counter name "inbound"
        ct state new iifname "lan" oifname "wan" tcp dport %d counter name "outbound"
        ct state established,related accept
        iifname "lan" oifname "wan" accept
        jump miniupnpd
    }
    chain miniupnpd {
    }
    chain prerouting {
        type nat hook prerouting priority -100; policy accept;
        jump prerouting_miniupnpd
    }
    chain postrouting {
        type nat hook postrouting priority 100; policy accept;
        jump postrouting_miniupnpd
        oifname "wan" masquerade
    }
    chain prerouting_miniupnpd {
    }
    chain postrouting_miniupnpd {
    }
}
"""

MINIUPNPD_CONFIG = """ext_ifname=wan
listening_ip=lan
http_port=5000
enable_upnp=%(upnp)s
enable_natpmp=yes
ext_perform_stun=yes
ext_stun_host=%(stun)s
ext_stun_port=3478
secure_mode=yes
system_uptime=yes
notify_interval=60
min_lifetime=120
max_lifetime=86400
upnp_table_name=filter
upnp_nat_table_name=filter
upnp_forward_chain=miniupnpd
upnp_nat_chain=prerouting_miniupnpd
upnp_nat_postrouting_chain=postrouting_miniupnpd
uuid=3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b
serial=12345678
model_number=1
allow 1024-65535 %(home)s 1024-65535
deny 0-65535 0.0.0.0/0 0-65535
"""


def log(text):
    print(text, flush=True)


def run(args, check=True, **kw):
    return netbed.run(args, check=check, **kw)


def stop(process, seconds=10):
    if not process or process.poll() is not None:
        return
    try:
        os.killpg(process.pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    try:
        process.wait(seconds)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait(5)


def pick_home(rng):
    """A 10.x.y.0/24: it exists only inside the bed's namespaces, so any one will do."""
    return ipaddress.ip_network("10.%d.%d.0/24" % (rng.randrange(64, 250), rng.randrange(256)))


def pick_internet(rng):
    return ipaddress.ip_network(rng.choice(INTERNET_CANDIDATES))


_libc = ctypes.CDLL(None, use_errno=True)
CLONE_NEWNET = 0x40000000


def _setns(fd):
    if _libc.setns(fd, CLONE_NEWNET) != 0:
        err = ctypes.get_errno()
        raise OSError(err, os.strerror(err))


@contextlib.contextmanager
def in_netns(netns):
    """Sockets made inside stay in the namespace netns after it ends (the thread returns)."""
    own = os.open("/proc/thread-self/ns/net", os.O_RDONLY)
    target = os.open("/run/netns/" + netns, os.O_RDONLY)
    try:
        _setns(target)
        try:
            yield
        finally:
            _setns(own)
    finally:
        os.close(target)
        os.close(own)


class NsWeb(netbed.Web):
    """The web client of netbed, its connections made inside the servent's namespace."""

    def __init__(self, address, netns):
        super().__init__(address)
        self.netns = netns

    def _call_once(self, method, path, body, timeout):
        if self.conn is None:
            conn = http.client.HTTPConnection(self.address, WEB_PORT, timeout=timeout)
            with in_netns(self.netns):
                conn.connect()
            self.conn = conn
            self.opened += 1
        return super()._call_once(method, path, body, timeout)


class Servent:
    def __init__(self, bed, name, netns, address, peers, share_name=None):
        self.bed = bed
        self.name = name
        self.netns = netns
        self.address = address
        self.profile = os.path.join(bed.root, name)
        shared = os.path.join(self.profile, "shared")
        os.makedirs(shared)
        os.makedirs(os.path.join(self.profile, "downloads"))
        shutil.copy(bed.password_file, os.path.join(self.profile, "webpassword"))
        os.chmod(os.path.join(self.profile, "webpassword"), 0o600)
        if share_name:
            data = random.Random(share_name).randbytes(FILE_BYTES)
            with open(os.path.join(shared, share_name), "wb") as f:
                f.write(data)
            bed.digests[share_name] = hashlib.sha256(data).hexdigest()
        self.peers = peers
        self.process = None
        self.web = NsWeb(address, netns)

    def start(self, mapping):
        # Only the servent inside the home network asks its gateway; the one outside has none.
        with open(os.path.join(self.profile, "tessorin.ini"), "w") as f:
            f.write("[tessorin]\nport=%d\nkeepupnet=2\nconspeed=1000\ndatabasepath=%s\n"
                    "downloadpath=%s\nextlist=dat\nwebenabled=1\nwebaddress=%s\nwebport=%d\n"
                    "connecttimeout=2\nlocaldiscovery=0\nportmapping=%d\nportmapcheck=1\n"
                    % (SERVENT_PORT, os.path.join(self.profile, "shared"),
                       os.path.join(self.profile, "downloads"), self.address, WEB_PORT,
                       1 if mapping else 0))
        # Hosts of the bed only (with four entries the default host-cache entry is never
        # added): the peers named, then addresses of the bed that refuse at once.
        with open(os.path.join(self.profile, "tessorin.net"), "w") as f:
            for host in self.peers:
                f.write(host + "\n")
            for port in range(1, 5 - min(len(self.peers), 3)):
                f.write("%s:%d\n" % (self.bed.refuser, port))
            f.write("\n")
        self.log_path = os.path.join(self.profile, "status.log")
        out = open(self.log_path, "ab")
        self.started_at = time.monotonic()
        self.process = subprocess.Popen(
            ["ip", "netns", "exec", self.netns, self.bed.program, "--headless", "--profile",
             self.profile], stdin=subprocess.DEVNULL, stdout=out, stderr=out,
            start_new_session=True)

        def up():
            try:
                with in_netns(self.netns):
                    probe = socket.create_connection((self.address, WEB_PORT), timeout=0.5)
                probe.close()
                return True
            except OSError:
                return False
        if not netbed.deadline_wait(up, 10, 0.02):
            raise RuntimeError("%s: the web interface did not open" % self.name)
        self.web = NsWeb(self.address, self.netns)
        self.web.login()

    def stop(self):
        stop(self.process)
        self.process = None

    def status(self):
        try:
            return self.web.status()
        except Exception:
            return {}

    def mapping(self):
        return self.status().get("portMapping", "")

    def ui(self):
        try:
            return json.dumps(self.web.call("GET", "/api/ui")[1])
        except Exception:
            return ""

    def status_log(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()


class Bed:
    def __init__(self, program):
        self.program = os.path.abspath(program)
        self.tag = "rt%05d" % (os.getpid() % 100000)
        self.root = tempfile.mkdtemp(prefix="tessorin-router.")
        self.namespaces = []
        self.links = []
        self.processes = []
        self.digests = {}
        self.figures = {}
        self.miniupnpd = None

    def ns(self, name):
        netns = "%s-%s" % (self.tag, name)
        run(["ip", "netns", "add", netns])
        self.namespaces.append(netns)
        run(["ip", "-n", netns, "link", "set", "lo", "up"])
        return netns

    def bridge(self, name, address, prefix):
        """A bridge inside the switch namespace, with an address of the bed's there."""
        br = self.tag + name
        run(["ip", "-n", self.switch, "link", "add", br, "type", "bridge"])
        run(["ip", "-n", self.switch, "addr", "add", "%s/%d" % (address, prefix), "dev", br])
        run(["ip", "-n", self.switch, "link", "set", br, "up"])
        return br

    def plug(self, netns, bridge, inside, addresses, prefix):
        outside = "%s%s" % (self.tag, inside[:2] + netns[-1])
        run(["ip", "-n", self.switch, "link", "add", outside, "type", "veth", "peer", "name",
             inside, "netns", netns])
        run(["ip", "-n", self.switch, "link", "set", outside, "master", bridge, "up"])
        for a in addresses:
            run(["ip", "-n", netns, "addr", "add", "%s/%d" % (a, prefix), "dev", inside])
        run(["ip", "-n", netns, "link", "set", inside, "up"])

    def setup(self):
        rng = random.Random()
        self.home = pick_home(rng)
        self.inet = pick_internet(rng)
        h = list(self.home.hosts())
        i = list(self.inet.hosts())
        self.lan_gw, self.home_addr, self.home_bridge_addr = str(h[0]), str(h[1]), str(h[-1])
        self.wan, self.out_addr, self.stun1, self.stun2, self.far_addr = (
            str(i[0]), str(i[1]), str(i[2]), str(i[3]), str(i[4]))
        self.inet_bridge_addr = str(i[-1])
        # The refusing address every net file is padded with: the home bridge, no listener.
        self.refuser = self.home_bridge_addr
        log("home %s, internet %s; router WAN %s" % (self.home, self.inet, self.wan))
        self.switch = self.ns("w")
        self.home_br = self.bridge("h", self.home_bridge_addr, 24)
        self.inet_br = self.bridge("i", self.inet_bridge_addr, 24)
        self.router = self.ns("r")
        self.plug(self.router, self.home_br, "lan", [self.lan_gw], 24)
        self.plug(self.router, self.inet_br, "wan", [self.wan], 24)
        run(["ip", "netns", "exec", self.router, "sysctl", "-q", "-w", "net.ipv4.ip_forward=1"])
        self.h_ns = self.ns("h")
        self.plug(self.h_ns, self.home_br, "eth0", [self.home_addr], 24)
        run(["ip", "-n", self.h_ns, "route", "add", "default", "via", self.lan_gw])
        self.o_ns = self.ns("o")
        self.plug(self.o_ns, self.inet_br, "eth0", [self.out_addr], 24)
        self.p_ns = self.ns("p")
        self.plug(self.p_ns, self.inet_br, "eth0", [self.far_addr], 24)
        self.s_ns = self.ns("s")
        self.plug(self.s_ns, self.inet_br, "eth0", [self.stun1, self.stun2], 24)
        ruleset = os.path.join(self.root, "router.nft")
        with open(ruleset, "w") as f:
            f.write(RULESET % SERVENT_PORT)
        run(["ip", "netns", "exec", self.router, "nft", "-f", ruleset])
        stun_log = open(os.path.join(self.root, "stund.log"), "ab")
        self.stund = subprocess.Popen(
            ["ip", "netns", "exec", self.s_ns, "stund", "-h", self.stun1, "-a", self.stun2],
            stdout=stun_log, stderr=stun_log, start_new_session=True)
        self.processes.append(self.stund)
        password_dir = os.path.join(self.root, "password")
        os.makedirs(password_dir)
        run([self.program, "--profile", password_dir, "--web-password"],
            input=netbed.PASSWORD + "\n")
        self.password_file = os.path.join(password_dir, "webpassword")
        netbed.WEB_PORT = WEB_PORT

    def start_miniupnpd(self, upnp):
        conf = os.path.join(self.root, "miniupnpd.conf")
        with open(conf, "w") as f:
            f.write(MINIUPNPD_CONFIG % {"upnp": "yes" if upnp else "no", "stun": self.stun1,
                                        "home": str(self.home)})
        out = open(os.path.join(self.root, "miniupnpd.log"), "ab")
        self.miniupnpd = subprocess.Popen(
            ["ip", "netns", "exec", self.router, "miniupnpd", "-f", conf, "-d",
             "-P", os.path.join(self.root, "miniupnpd.pid")],
            stdout=out, stderr=out, start_new_session=True)
        self.processes.append(self.miniupnpd)

        def ready():
            text = open(os.path.join(self.root, "miniupnpd.log"), errors="replace").read()
            return "Port forwarding is now enabled" in text or "now enabled" in text or \
                "Listening for NAT-PMP" in text
        netbed.deadline_wait(ready, 10, 0.05)

    def stop_miniupnpd(self):
        stop(self.miniupnpd)
        self.miniupnpd = None

    def miniupnpd_log(self):
        try:
            return open(os.path.join(self.root, "miniupnpd.log"), errors="replace").read()
        except OSError:
            return ""

    def cleanup(self):
        for p in self.processes:
            try:
                stop(p)
            except Exception as e:  # keep removing the rest
                log("stop: %s" % e)
        for netns in self.namespaces:
            run(["ip", "netns", "del", netns], check=False)
        for link in reversed(self.links):
            run(["ip", "link", "del", link], check=False)
        shutil.rmtree(self.root, ignore_errors=True)
        left = run(["ip", "-br", "link"], check=False).stdout.count(self.tag)
        left += run(["ip", "netns", "list"], check=False).stdout.count(self.tag)
        log("removed: %d namespaces, %d links%s" % (
            len(self.namespaces), len(self.links), "" if left == 0 else " (%d left!)" % left))


def counters(bed):
    """(inbound, outbound) connections the router has counted."""
    found = []
    for name in ("inbound", "outbound"):
        text = run(["ip", "netns", "exec", bed.router, "nft", "list", "counter", "inet",
                    "filter", name], check=False).stdout
        words = text.split()
        found.append(int(words[words.index("packets") + 1]) if "packets" in words else -1)
    return tuple(found)


def source_of(row):
    """"host:port" of a search result's best source."""
    sources = row.get("values", {}).get("sources", [])
    if sources:
        return "%s:%s" % (sources[0].get("host"), sources[0].get("port"))
    return row["cells"][3] if len(row["cells"]) > 3 else ""


def search(space, text):
    status, body = space.web.call("POST", "/api/search", {"text": text})
    if status != 200:
        raise RuntimeError("search refused: %s" % body)
    netbed.deadline_wait(lambda: space.status().get("results", 0) > 0, 10, 0.05)
    time.sleep(0.3)
    return space.web.call("GET", "/api/results")[1].get("rows", [])


def download(bed, space, rows, name, deadline_s=20):
    """Downloads the result `name`; (complete, its location cell, the statuses it went
    through, seconds)."""
    row = next((i for i, r in enumerate(rows) if r["cells"][0] == name), None)
    if row is None:
        return False, "", set(), 0.0
    location = source_of(rows[row])
    t0 = time.monotonic()
    space.web.call("POST", "/api/download", {"rows": [row]})
    target = os.path.join(space.profile, "downloads", name)
    seen = set()

    def complete():
        try:
            table = space.web.call("GET", "/api/rows?table=downloads")[1]
            for r in table.get("rows", []):
                if r["cells"] and r["cells"][0] == name and len(r["cells"]) > 2:
                    seen.add(r["cells"][2])
        except Exception:
            pass
        try:
            with open(target, "rb") as f:
                return hashlib.sha256(f.read()).hexdigest() == bed.digests[name]
        except OSError:
            return False
    done = netbed.deadline_wait(complete, deadline_s, 0.02)
    seconds = round(time.monotonic() - t0, 2)
    try:
        os.unlink(target)
    except OSError:
        pass
    return bool(done), location, seen, seconds


def mapped_through(bed, h, o, far, label, failures):
    """h maps its port; o, which h linked to, gets hits naming the router's external address
    and downloads from h directly; far, which knows only o, learns that address from h's
    Pongs and links to h through the mapping."""
    t0 = time.monotonic()
    expected = "port mapping: TCP %d mapped on the gateway, external address %s" % (
        SERVENT_PORT, bed.wan)
    ok = netbed.deadline_wait(lambda: h.mapping().startswith(expected), MAP_DEADLINE_S, 0.05)
    bed.figures[label + "_map_s"] = round(time.monotonic() - t0, 2)
    log("%s: h says %r after %.2f s" % (label, h.mapping(), bed.figures[label + "_map_s"]))
    if not ok:
        failures.append("%s: h did not map its port (%r; miniupnpd: %s)" % (
            label, h.mapping(), bed.miniupnpd_log()[-600:]))
        return
    if "(it may itself be behind another router)" not in h.mapping():
        failures.append("%s: h does not say its reserved external address may be behind "
                        "another router" % label)
    # o links to the router's external address, learnt from h's Pongs, through the mapping.
    # far starts once h's Pongs carry the external address: it links to o, pings, and links
    # to the address h's Pong names, through the mapping.
    before = counters(bed)
    far.start(mapping=False)
    bed.processes.append(far.process)
    linked = netbed.deadline_wait(
        lambda: netbed.links_of(far.status()) >= 2 and bed.far_addr in h.ui(), 15, 0.1)
    after = counters(bed)
    log("%s: far has %d links; h shows a link from %s: %s; %d in by the mapping" % (
        label, netbed.links_of(far.status()), bed.far_addr, bed.far_addr in h.ui(),
        after[0] - before[0]))
    if not linked or after[0] - before[0] < 1:
        failures.append("%s: far did not link to h through the mapping" % label)
    rows = search(o, "router")
    name = "router tune.dat"
    before = counters(bed)
    done, location, seen, seconds = download(bed, o, rows, name)
    after = counters(bed)
    inbound, outbound = after[0] - before[0], after[1] - before[1]
    log("%s: through the router during the download: %d in by the mapping, %d out" % (
        label, inbound, outbound))
    if inbound < 1 or outbound != 0:
        failures.append("%s: the download did not come in through the mapping (%d in, %d out)"
                        % (label, inbound, outbound))
    bed.figures[label + "_download_s"] = seconds
    bed.figures[label + "_location"] = location
    log("%s: o's hit names %s; download %s in %.2f s, states %s" % (
        label, location, "complete" if done else "NOT complete", seconds, sorted(seen)))
    if location != "%s:%d" % (bed.wan, SERVENT_PORT):
        failures.append("%s: o's Query Hit carries %r, not the external address" % (
            label, location))
    if not done:
        failures.append("%s: the download from h did not complete" % label)
    if "Connecting(2)" in seen:
        failures.append("%s: the download went by Push" % label)


def fallback(bed, h, o, failures):
    """miniupnpd stops; `o` (a servent outside that has not downloaded the file yet) then gets
    hits naming h's local address and downloads by Push."""
    bed.stop_miniupnpd()
    ok = netbed.deadline_wait(lambda: "stopped answering" in h.mapping(), 15, 0.05)
    log("fallback: h says %r" % h.mapping())
    bed.figures["fallback_status"] = h.mapping()
    if not ok:
        failures.append("fallback: h did not say the gateway stopped answering (%r)" %
                        h.mapping())
        return
    if "port mapping: the gateway stopped answering" not in h.status_log():
        failures.append("fallback: h's status output does not say so")
    rows = search(o, "router")
    before = counters(bed)
    done, location, seen, seconds = download(bed, o, rows, "router tune.dat")
    after = counters(bed)
    inbound, outbound = after[0] - before[0], after[1] - before[1]
    log("fallback: through the router during the download: %d in, %d out (a Push answered)" % (
        inbound, outbound))
    if inbound != 0:
        failures.append("fallback: a connection still came in through the router")
    if outbound < 1:
        failures.append("fallback: h did not answer a Push (no connection out to o's port)")
    bed.figures["fallback_download_s"] = seconds
    bed.figures["fallback_location"] = location
    log("fallback: o's hit names %s; download %s in %.2f s, states %s" % (
        location, "complete" if done else "NOT complete", seconds, sorted(seen)))
    if not location.startswith(bed.home_addr + ":"):
        failures.append("fallback: o's Query Hit carries %r, not h's local address" % location)
    if not done:
        failures.append("fallback: the download by Push did not complete")


REFUSALS = [
    # (mode, what h must say)
    ("private", "is private: another router stands beyond it, the local address is announced"),
    ("zero", "gives no usable external address, the local address is announced"),
    ("broadcast", "gives no usable external address, the local address is announced"),
    ("oversized", "port mapping: the gateway's answers are not believed"),
    ("foreign", "port mapping: the gateway's answers are not believed"),
    ("lease", "external address"),
]


def refusals(bed, h, o, failures):
    """The fake gateway in miniupnpd's place, once per kind of answer."""
    canary = subprocess.Popen(
        ["ip", "netns", "exec", bed.o_ns, sys.executable, os.path.join(HERE, "fake_gateway.py"),
         "canary", bed.out_addr], stdout=subprocess.PIPE, text=True, start_new_session=True)
    bed.processes.append(canary)
    canary.stdout.readline()
    for mode, said in REFUSALS:
        h.stop()
        gw = subprocess.Popen(
            ["ip", "netns", "exec", bed.router, sys.executable,
             os.path.join(HERE, "fake_gateway.py"), mode, bed.lan_gw, bed.out_addr],
            stdout=subprocess.PIPE, text=True, start_new_session=True)
        bed.processes.append(gw)
        gw.stdout.readline()
        h.start(mapping=True)
        ok = netbed.deadline_wait(lambda: said in h.mapping(), MAP_DEADLINE_S, 0.05)
        text = h.mapping()
        log("refusal %s: h says %r" % (mode, text))
        if not ok:
            failures.append("refusal %s: h says %r" % (mode, text))
        if mode == "lease" and "198.18.7.7" not in text:
            failures.append("refusal lease: the mapping with an absurd lease was lost")
        # Whatever the gateway said, h's Pongs carry its local address unless believed.
        netbed.deadline_wait(lambda: netbed.links_of(h.status()) >= 1, 10, 0.05)
        rows = search(o, "router")
        location = next((source_of(r) for r in rows if r["cells"][0] == "router tune.dat"), "")
        want = "198.18.7.7" if mode == "lease" else bed.home_addr
        if location != "%s:%d" % (want, SERVENT_PORT):
            failures.append("refusal %s: o's hit names %r" % (mode, location))
        stop(gw)
    stop(canary)
    dialled = canary.stdout.read() if canary.stdout else ""
    if "dialled" in dialled:
        failures.append("h dialled the foreign host a gateway named")


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--program", required=True)
    p.add_argument("--json", help="write the figures here")
    p.add_argument("--skip-refusals", action="store_true")
    args = p.parse_args()
    if os.geteuid() != 0:
        log("SKIPPED: network namespaces need root")
        sys.exit(SKIP)
    os.environ["PATH"] += ":/usr/sbin:/sbin"
    for tool in ("ip", "nft", "miniupnpd", "stund", "ss"):
        if not shutil.which(tool):
            log("SKIPPED: %s is missing (scripts/install-deps.sh installs the test set)" % tool)
            sys.exit(SKIP)
    probe = "rtprobe%d" % os.getpid()
    if run(["ip", "netns", "add", probe], check=False).returncode != 0:
        log("SKIPPED: network namespaces cannot be made here")
        sys.exit(SKIP)
    run(["ip", "netns", "del", probe], check=False)

    bed = Bed(args.program)

    def steps(failures):
        for label, upnp in (("upnp", True), ("natpmp", False)):
            bed.start_miniupnpd(upnp)
            o = Servent(bed, "o-" + label, bed.o_ns, bed.out_addr, [])
            far = Servent(bed, "p-" + label, bed.p_ns, bed.far_addr,
                          ["%s:%d" % (bed.out_addr, SERVENT_PORT)])
            h = Servent(bed, "h-" + label, bed.h_ns, bed.home_addr,
                        ["%s:%d" % (bed.out_addr, SERVENT_PORT)], "router tune.dat")
            o.start(mapping=False)
            h.start(mapping=True)
            bed.processes += [o.process, h.process]
            mapped_through(bed, h, o, far, label, failures)
            if label == "natpmp":
                fallback(bed, h, far, failures)
                if not args.skip_refusals:
                    refusals(bed, h, o, failures)
            else:
                # At exit h removes its mapping: miniupnpd's chain forwards nothing to it.
                held = lambda: bed.home_addr in run(
                    ["ip", "netns", "exec", bed.router, "nft", "list", "chain", "inet", "filter",
                     "prerouting_miniupnpd"], check=False).stdout
                was_held = held()
                h.stop()
                removed = netbed.deadline_wait(lambda: not held(), 5, 0.05)
                log("upnp: miniupnpd forwarded to h: %s; after h's exit: %s" % (
                    was_held, not removed))
                if not was_held or not removed:
                    failures.append("upnp: the mapping was not held, or not removed at exit")
                bed.stop_miniupnpd()
            h.stop()
            o.stop()
            far.stop()

    bed_run.run(bed, steps, args.json)


if __name__ == "__main__":
    main()
