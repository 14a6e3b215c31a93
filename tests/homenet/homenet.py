#!/usr/bin/python3
"""Servents on a home network, with the real daemons: each in a network namespace of its own
on one bridge, each namespace with its own dbus-daemon (a private system bus, named to the
servent by DBUS_SYSTEM_BUS_ADDRESS) and its own avahi-daemon (in a mount namespace of its own,
so that its run directory is its own too).

  discovery  two servents with nothing in their host catchers but addresses of the bed that
             refuse at once: each must link to the other within 5 s through local discovery,
             then one searches and downloads a file from the other. The avahi-daemon of one
             goes away (its status says so) and comes back (it finds the other again).
  refusals   a scripted neighbour in a third namespace publishes records a servent must
             refuse (an address outside the bed, loopback, port 0, an oversized TXT record, no
             or a bad identifier, the servent's own) and a flood of well-formed ones: the
             servent keeps at most 64, dials none of the refused ones and stays responsive.

Every address is inside the bed's own /24, picked after reading every address and route of the
machine; every namespace, link and daemon made here is removed at the end, on an error too.
Exits 77 when namespaces cannot be made here (not root, no ip, no daemons), 1 on a failure.
"""

import argparse
import hashlib
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "netbed"))
import netbed  # noqa: E402  (its subnet picker, web client and helpers)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import bed_run  # noqa: E402  (how the run ends: cleanup, figures, failures, exit code)

SKIP = 77
SERVENT_PORT = 6346
WEB_PORT = 6347
LINK_DEADLINE_S = 5.0
FILE_BYTES = 96 * 1024

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""

AVAHI_CONFIG = """[server]
host-name=%s
use-ipv4=yes
use-ipv6=no
allow-interfaces=eth0
enable-dbus=yes
entries-per-entry-group-max=4000
objects-per-client-max=4000
ratelimit-interval-usec=1000000
ratelimit-burst=10000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
[reflector]
[rlimits]
"""


def log(text):
    print(text, flush=True)


def run(args, check=True, **kw):
    return netbed.run(args, check=check, **kw)


class Space:
    """One namespace of the bed: its address, bus, avahi-daemon and maybe a servent."""

    def __init__(self, bed, name, address):
        self.bed = bed
        self.name = name  # short: used in link names
        self.netns = "%s-%s" % (bed.tag, name)
        self.address = str(address)
        self.dir = os.path.join(bed.root, name)
        self.bus = os.path.join(self.dir, "bus")
        self.bus_process = None
        self.avahi = None
        self.servent = None
        self.web = None
        self.started_at = None
        os.makedirs(self.dir)

    def env(self):
        return dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS="unix:path=" + self.bus)

    def start_bus(self):
        conf = os.path.join(self.dir, "bus.conf")
        with open(conf, "w") as f:
            f.write(BUS_CONFIG % self.bus)
        self.bus_process = subprocess.Popen(
            ["ip", "netns", "exec", self.netns, "dbus-daemon", "--config-file=" + conf,
             "--nofork", "--nopidfile"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        if not netbed.deadline_wait(lambda: os.path.exists(self.bus), 5, 0.02):
            raise RuntimeError("%s: dbus-daemon did not open its socket" % self.name)

    def start_avahi(self):
        conf = os.path.join(self.dir, "avahi.conf")
        with open(conf, "w") as f:
            f.write(AVAHI_CONFIG % ("%s-%s" % (self.bed.tag, self.name)))
        # A run directory of its own (its pid file and socket live there): a mount namespace
        # with a private tmpfs over /run/avahi-daemon.
        script = ("mkdir -p /run/avahi-daemon && mount -t tmpfs tmpfs /run/avahi-daemon && "
                  "exec avahi-daemon --no-drop-root --no-chroot --no-rlimits -f '%s'" % conf)
        err = open(os.path.join(self.dir, "avahi.log"), "ab")
        self.avahi = subprocess.Popen(
            ["ip", "netns", "exec", self.netns, "unshare", "-m", "--propagation", "private",
             "sh", "-c", script], env=self.env(), stdout=err, stderr=err,
            start_new_session=True)

        def registered():
            names = run(["ip", "netns", "exec", self.netns, "dbus-send", "--system",
                         "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus.ListNames"], check=False, env=self.env()).stdout
            return "org.freedesktop.Avahi" in names
        if not netbed.deadline_wait(registered, 10, 0.05):
            raise RuntimeError("%s: avahi-daemon did not come up (see %s)" % (
                self.name, os.path.join(self.dir, "avahi.log")))

    def stop_avahi(self):
        stop(self.avahi)
        self.avahi = None

    def start_servent(self, share_name=None):
        profile = os.path.join(self.dir, "profile")
        shared = os.path.join(profile, "shared")
        os.makedirs(shared, exist_ok=True)
        os.makedirs(os.path.join(profile, "downloads"), exist_ok=True)
        shutil.copy(self.bed.password_file, os.path.join(profile, "webpassword"))
        os.chmod(os.path.join(profile, "webpassword"), 0o600)
        if share_name:
            data = random.Random(share_name).randbytes(FILE_BYTES)
            with open(os.path.join(shared, share_name), "wb") as f:
                f.write(data)
            self.bed.digests[share_name] = hashlib.sha256(data).hexdigest()
        with open(os.path.join(profile, "tessorin.ini"), "w") as f:
            f.write("[tessorin]\nport=%d\nkeepupnet=2\nconspeed=1000\ndatabasepath=%s\n"
                    "downloadpath=%s\nextlist=dat\nwebenabled=1\nwebaddress=%s\nwebport=%d\n"
                    "connecttimeout=2\nportmapping=0\n" % (SERVENT_PORT, shared,
                                            os.path.join(profile, "downloads"), self.address,
                                            WEB_PORT))
        # No servent's address: four entries on the bridge's own address, on ports that refuse
        # at once (so the servent adds no entry of its own outside the bed).
        with open(os.path.join(profile, "tessorin.net"), "w") as f:
            for port in (1, 2, 3, 4):
                f.write("%s:%d\n" % (self.bed.bridge_address, port))
            f.write("\n")
        self.log_path = os.path.join(profile, "status.log")
        err = open(self.log_path, "ab")
        self.started_at = time.monotonic()
        self.servent = subprocess.Popen(
            ["ip", "netns", "exec", self.netns, self.bed.program, "--headless", "--profile",
             profile], env=self.env(), stdin=subprocess.DEVNULL, stdout=err, stderr=err,
            start_new_session=True)
        self.profile = profile
        self.web = netbed.Web(self.address)
        netbed.WEB_PORT = WEB_PORT

    def login(self):
        import socket

        def up():
            try:
                with socket.create_connection((self.address, WEB_PORT), timeout=0.5):
                    return True
            except OSError:
                return False
        if not netbed.deadline_wait(up, 10, 0.02):
            raise RuntimeError("%s: the web interface did not open" % self.name)
        self.web.login()

    def status(self):
        try:
            return self.web.status()
        except Exception:
            return {}

    def client_id(self):
        with open(os.path.join(self.profile, "tessorin.ini")) as f:
            for line in f:
                if line.lower().startswith("clientid128="):
                    return line.split("=", 1)[1].strip()
        return ""

    def status_log(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()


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


class Bed:
    def __init__(self, program):
        self.program = os.path.abspath(program)
        self.tag = "hn%05d" % (os.getpid() % 100000)
        self.root = tempfile.mkdtemp(prefix="tessorin-homenet.")
        self.bridge = self.tag + "br"
        self.spaces = []
        self.made_links = []
        self.digests = {}
        self.responder = None
        self.figures = {}

    def setup(self):
        self.subnet = netbed.pick_subnet(random.Random())
        self.hosts = list(self.subnet.hosts())
        self.bridge_address = str(self.hosts[-1])
        log("subnet %s, bridge %s at %s" % (self.subnet, self.bridge, self.bridge_address))
        run(["ip", "link", "add", self.bridge, "type", "bridge"])
        self.made_links.append(self.bridge)
        run(["ip", "addr", "add", "%s/24" % self.bridge_address, "dev", self.bridge])
        run(["ip", "link", "set", self.bridge, "up"])
        password_dir = os.path.join(self.root, "password")
        os.makedirs(password_dir)
        run([self.program, "--profile", password_dir, "--web-password"],
            input=netbed.PASSWORD + "\n")
        self.password_file = os.path.join(password_dir, "webpassword")

    def space(self, name):
        s = Space(self, name, self.hosts[len(self.spaces)])
        run(["ip", "netns", "add", s.netns])
        self.spaces.append(s)
        outside = "%s%s" % (self.tag, name)
        run(["ip", "link", "add", outside, "type", "veth", "peer", "name", "eth0", "netns",
             s.netns])
        self.made_links.append(outside)
        run(["ip", "link", "set", outside, "master", self.bridge, "up"])
        run(["ip", "-n", s.netns, "addr", "add", "%s/24" % s.address, "dev", "eth0"])
        run(["ip", "-n", s.netns, "link", "set", "eth0", "up"])
        run(["ip", "-n", s.netns, "link", "set", "lo", "up"])
        s.start_bus()
        s.start_avahi()
        return s

    def cleanup(self):
        if self.responder and self.responder.poll() is None:
            self.responder.stdin.close()
            stop(self.responder)
        for s in self.spaces:
            for p in (s.servent, s.avahi, s.bus_process):
                try:
                    stop(p)
                except Exception as e:  # keep removing the rest
                    log("stop in %s: %s" % (s.name, e))
        for s in self.spaces:
            run(["ip", "netns", "del", s.netns], check=False)
        for link in reversed(self.made_links):
            run(["ip", "link", "del", link], check=False)
        shutil.rmtree(self.root, ignore_errors=True)
        left = run(["ip", "-br", "link"], check=False).stdout.count(self.tag)
        left += run(["ip", "netns", "list"], check=False).stdout.count(self.tag)
        log("removed: %d namespaces, %d links%s" % (
            len(self.spaces), len(self.made_links), "" if left == 0 else " (%d left!)" % left))


def links(space):
    return netbed.links_of(space.status())


def connection_hosts(space):
    rows = space.web.call("GET", "/api/ui")[1]
    return json.dumps(rows)


def discovery(bed, failures):
    a = bed.space("a")
    b = bed.space("b")
    a.start_servent("homenet alpha.dat")
    b.start_servent("homenet beta.dat")
    a.login()
    b.login()
    linked = netbed.deadline_wait(lambda: links(a) >= 1 and links(b) >= 1, LINK_DEADLINE_S,
                                  0.02)
    first_link = time.monotonic() - min(a.started_at, b.started_at)
    bed.figures["first_link_s"] = round(first_link, 2)
    log("both linked %s %.2f s after the first start (bound %.0f s); a: %r" % (
        "" if linked else "NOT", first_link, LINK_DEADLINE_S, a.status().get("localDiscovery")))
    if not linked:
        failures.append("no link through local discovery within %.0f s" % LINK_DEADLINE_S)
        return a, b
    # Each finds the other (the link may have come from the other's side first).
    netbed.deadline_wait(
        lambda: a.status().get("localDiscovery", "") == "local discovery: on, 1 found", 5, 0.05)
    found = a.status().get("localDiscovery", "")
    if found != "local discovery: on, 1 found":
        failures.append("a's discovery status: %r" % found)

    # A search from a finds b's file; the download comes straight from b.
    name = "homenet beta.dat"
    rows, _, _ = netbed.Bed.search_once(None, type("M", (), {"web": a.web, "index": 0})(),
                                        "beta", 0.5, 10)
    row = next((i for i, r in enumerate(rows) if r["cells"][0] == name), None)
    if row is None:
        failures.append("a's search did not find b's file")
        return a, b
    t0 = time.monotonic()
    a.web.call("POST", "/api/download", {"rows": [row]})
    target = os.path.join(a.profile, "downloads", name)

    def complete():
        try:
            with open(target, "rb") as f:
                return hashlib.sha256(f.read()).hexdigest() == bed.digests[name]
        except OSError:
            return False
    done = netbed.deadline_wait(complete, 15, 0.05)
    bed.figures["download_s"] = round(time.monotonic() - t0, 2)
    log("download from b %s in %.2f s" % ("complete" if done else "NOT complete",
                                         bed.figures["download_s"]))
    if not done:
        failures.append("the download from b did not complete")

    # b's avahi-daemon goes away: b says so; it comes back: b finds a again.
    b.stop_avahi()
    off = netbed.deadline_wait(
        lambda: "no avahi-daemon" in b.status().get("localDiscovery", ""), 10, 0.05)
    log("b without its avahi-daemon: %r" % b.status().get("localDiscovery"))
    if not off:
        failures.append("b's status did not follow its daemon going away")
    b.start_avahi()
    back = netbed.deadline_wait(
        lambda: b.status().get("localDiscovery", "") == "local discovery: on, 1 found", 10, 0.05)
    log("b with its avahi-daemon back: %r" % b.status().get("localDiscovery"))
    if not back:
        failures.append("b did not find a again after its daemon came back")
    return a, b


def refusals(bed, a, failures, flood):
    r = bed.space("r")
    far = "192.0.2.77"  # TEST-NET-1: outside the bed, never dialled
    env = r.env()
    bed.responder = subprocess.Popen(
        ["ip", "netns", "exec", r.netns, sys.executable,
         os.path.join(os.path.dirname(os.path.abspath(__file__)), "responder.py"), r.address,
         far, a.client_id(), str(flood)], env=env, stdin=subprocess.PIPE,
        stdout=subprocess.PIPE, text=True, start_new_session=True)
    line = bed.responder.stdout.readline().strip()
    log("scripted neighbour: %s" % line)
    if not line.startswith("published"):
        failures.append("the scripted neighbour published nothing")
        return

    def found():
        text = a.status().get("localDiscovery", "")
        return int(text.split()[3]) if text.startswith("local discovery: on, ") else -1
    # b and the canary, and none of the refused records.
    netbed.deadline_wait(lambda: found() >= 2, 10, 0.05)
    time.sleep(0.5)  # the refused records came with the canary; a late one would show now
    bed.figures["found_with_refused"] = found()
    log("with the refused records and the canary: %d found (b and the canary)" % found())
    if found() != 2:
        failures.append("a keeps %d neighbours, not b and the canary alone" % found())
    # The flood comes in; a keeps at most 64 (b among them) and stays responsive.
    bed.responder.stdin.write("flood\n")
    bed.responder.stdin.flush()
    log("scripted neighbour: %s" % bed.responder.stdout.readline().strip())
    netbed.deadline_wait(lambda: found() >= 64, 15, 0.1)
    count = found()
    text = a.status().get("localDiscovery", "")
    t0 = time.monotonic()
    answered = bool(a.status())
    answer_ms = (time.monotonic() - t0) * 1000
    bed.figures["flood_found"] = count
    log("after %d flood records and 7 bad ones: %r; a answers its web status in %.0f ms" % (
        flood, text, answer_ms))
    if count < 1 or count > 64:
        failures.append("a keeps %d neighbours (at most 64)" % count)
    if not answered:
        failures.append("a stopped answering during the flood")
    if links(a) < 1:
        failures.append("a lost its link to b during the flood")
    # None of the refused records was offered or dialled.
    ui = connection_hosts(a)
    for bad in (far, "127.0.0.1:6346", ":0\""):
        if bad in ui:
            failures.append("a shows a refused record (%s)" % bad)
    if a.servent.poll() is not None:
        failures.append("a ended during the flood")


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--program", required=True)
    p.add_argument("--flood", type=int, default=120)
    p.add_argument("--json", help="write the figures here")
    args = p.parse_args()
    if os.geteuid() != 0:
        log("SKIPPED: network namespaces need root")
        sys.exit(SKIP)
    for tool in ("ip", "unshare", "dbus-daemon", "dbus-send", "avahi-daemon"):
        if not shutil.which(tool) and not os.path.exists("/usr/sbin/" + tool):
            log("SKIPPED: %s is missing (scripts/install-deps.sh installs the test set)" % tool)
            sys.exit(SKIP)
    probe = "hnprobe%d" % os.getpid()
    if run(["ip", "netns", "add", probe], check=False).returncode != 0:
        log("SKIPPED: network namespaces cannot be made here")
        sys.exit(SKIP)
    run(["ip", "netns", "del", probe], check=False)
    os.environ["PATH"] += ":/usr/sbin:/sbin"

    bed = Bed(args.program)

    def steps(failures):
        a, b = discovery(bed, failures)
        if not failures:
            refusals(bed, a, failures, args.flood)

    bed_run.run(bed, steps, args.json)


if __name__ == "__main__":
    main()
