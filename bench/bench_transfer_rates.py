#!/usr/bin/env python3
"""Transfer rates and the CPU they cost, each beside its reference measured in the same run,
on the real executable (`tessorin --headless`) over loopback:

  - one upload with the per-upload ceiling lifted ("ulpertick=0") to curl, beside nginx
    serving the same file to curl;
  - CPU per MB of that upload, beside nginx's at full speed;
  - CPU per MB of uploads at the default ceiling (4,096 bytes a tick, 204,800 B/s) to one and
    to 8 curls at once, beside nginx serving the same clients the same file at the same rate
    ("limit_rate 204800; limit_rate_after 0;" on a second port), and beside nginx held to
    that rate in 4,096-byte sends ("sendfile_max_chunk 4096" besides, on a third port), the
    pattern an upload at the ceiling sends in;
  - CPU per MB of a download from nginx, beside curl's of the same file;
  - a global upload limit of 1 MB/s over 8 uploads: the rate of all of them over 10 s and
    each one's share;
  - a quiet peer link's Ping round trip while 1 GB goes out with the ceiling lifted, beside
    the same link idle.

The bench starts its own nginx (nginx-light) as a plain process with a configuration, pid,
log and temporary paths in its work directory, on a loopback port; it never reads or touches
the system's nginx configuration. CPU is each process's own, from /proc/<pid>/task/*/schedstat
(nanoseconds on the processor: the user and system time of /proc/<pid>/stat counts in 10 ms
steps, coarser than what nginx spends on 2 MB at 204,800 B/s) and, for curl, from wait4's
rusage. The work directory (default
bench-transfer-rates/ beside the executable, so in the build tree) holds a sparse 1 GB file
and a generated 64 MB one; it is removed at the end. Every wait has a deadline; nothing is
asserted.

Usage: bench_transfer_rates.py TESSORIN [--work DIR] [--quick]
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
sys.path.insert(0, HERE)
import loopback_ports  # noqa: E402
from bench_login_flood import QuietPeer, percentile, ping_for, wait_for  # noqa: E402

MB = 1000 * 1000
SERVENT_ID = "0123456789ABCDEF0123456789ABCDEF"


def option(name, default):
    return sys.argv[sys.argv.index(name) + 1] if name in sys.argv else default


def cpu_seconds(pid):
    """Seconds on the processor of every thread of `pid` so far."""
    total = 0
    task_dir = "/proc/%d/task" % pid
    for task in os.listdir(task_dir):
        try:
            with open(os.path.join(task_dir, task, "schedstat")) as f:
                total += int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass
    return total / 1e9


def make_file(path, size, sparse):
    with open(path, "wb") as f:
        if sparse:
            f.truncate(size)
            return
        block = bytes((i * 7 + 3) & 0xFF for i in range(1 << 20))
        for _ in range(size // len(block)):
            f.write(block)
        f.write(block[:size % len(block)])


def curl(url, limit_seconds, output_file="/dev/null"):
    """Fetches `url` into `output_file`: (bytes, seconds, CPU seconds of curl)."""
    started = time.monotonic()
    child = subprocess.Popen(["curl", "-s", "-o", output_file, "--max-time", str(limit_seconds),
                              "-w", "%{size_download}", url], stdout=subprocess.PIPE)
    output = child.stdout.read()
    _, _, usage = os.wait4(child.pid, 0)
    child.returncode = 0
    seconds = time.monotonic() - started
    return int(output or 0), seconds, usage.ru_utime + usage.ru_stime


class Nginx:
    def __init__(self, work, root):
        self.port = loopback_ports.free_loopback_port()
        # A second port serves the same files at an upload's default ceiling, 204,800 B/s.
        self.limited_port = loopback_ports.free_loopback_port()
        # A third sends at that rate as an upload at the ceiling does: 4,096 bytes a send, so
        # one send each 20 ms.
        self.paced_port = loopback_ports.free_loopback_port()
        prefix = os.path.join(work, "nginx")
        os.makedirs(os.path.join(prefix, "tmp"), exist_ok=True)
        conf = os.path.join(prefix, "nginx.conf")
        temp = os.path.join(prefix, "tmp")
        with open(conf, "w") as f:
            f.write("daemon off;\nmaster_process off;\nworker_processes 1;\n"
                    "pid %s/nginx.pid;\nerror_log %s/error.log;\n"
                    "events { worker_connections 64; }\n"
                    "http {\n access_log off;\n sendfile on;\n tcp_nopush on;\n"
                    " default_type application/octet-stream;\n"
                    " client_body_temp_path %s/body;\n proxy_temp_path %s/proxy;\n"
                    " fastcgi_temp_path %s/fastcgi;\n uwsgi_temp_path %s/uwsgi;\n"
                    " scgi_temp_path %s/scgi;\n"
                    " server { listen 127.0.0.1:%d; root %s; }\n"
                    " server { listen 127.0.0.1:%d; root %s;\n"
                    "  limit_rate 204800; limit_rate_after 0; }\n"
                    " server { listen 127.0.0.1:%d; root %s;\n"
                    "  limit_rate 204800; limit_rate_after 0; sendfile_max_chunk 4096; }\n}\n"
                    % (prefix, prefix, temp, temp, temp, temp, temp, self.port, root,
                       self.limited_port, root, self.paced_port, root))
        self.process = subprocess.Popen(["nginx", "-p", prefix + "/", "-c", conf,
                                         "-e", os.path.join(prefix, "error.log")],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        wait_for("nginx", lambda: all(listening(p) for p in (self.port, self.limited_port,
                                                               self.paced_port)), 10)

    def stop(self):
        self.process.send_signal(signal.SIGQUIT)
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def listening(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
        return True
    except OSError:
        return False


class Servent:
    """The real executable with its own profile, sharing `shared`, on a loopback port."""

    def __init__(self, program, work, name, shared, settings="", net=""):
        self.root = os.path.join(work, name)
        self.profile = os.path.join(self.root, "profile")
        self.downloads = os.path.join(self.root, "downloads")
        os.makedirs(self.profile)
        os.makedirs(self.downloads)
        self.port = loopback_ports.free_loopback_port()
        with open(os.path.join(self.profile, "tessorin.ini"), "w") as f:
            f.write("[tessorin]\nport=%d\nkeepupnet=0\nlocaldiscovery=0\nwebenabled=0\n"
                    "extlist=bin\ndatabasepath=%s\ndownloadpath=%s\nclientid128=%s\n%s"
                    % (self.port, shared, self.downloads, SERVENT_ID, settings))
        with open(os.path.join(self.profile, "tessorin.net"), "w") as f:
            f.write("127.0.0.1:%d\n\n%s" % (loopback_ports.free_loopback_port(), net))
        environment = dict(os.environ, HOME=self.root,
                           XDG_CONFIG_HOME=os.path.join(self.root, "config"),
                           XDG_DATA_HOME=os.path.join(self.root, "data"),
                           XDG_CACHE_HOME=os.path.join(self.root, "cache"),
                           XDG_STATE_HOME=os.path.join(self.root, "state"))
        self.log = open(os.path.join(self.root, "stderr.log"), "wb")
        self.process = subprocess.Popen([program, "--headless", "--profile", self.profile],
                                        env=environment, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=self.log)
        wait_for("the servent", lambda: listening(self.port), 20)
        wait_for("the scan", lambda: b"scan" in open(self.log.name, "rb").read(), 20)

    def index_of(self, name):
        """The file index the scan gave `name`: the one whose HEAD request is answered 200."""
        for index in range(16):
            s = socket.create_connection(("127.0.0.1", self.port), timeout=10)
            s.sendall(b"HEAD /get/%d/%s HTTP/1.1\r\nHost: x\r\n\r\n" % (index, name.encode()))
            answer = b""
            while b"\r\n\r\n" not in answer:
                chunk = s.recv(4096)
                if not chunk:
                    break
                answer += chunk
            s.close()
            if answer.startswith(b"HTTP/1.1 200"):
                return index
        raise SystemExit("%s is not shared" % name)

    def url(self, name):
        return "http://127.0.0.1:%d/get/%d/%s" % (self.port, self.index_of(name), name)

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()


def serve_to_curl(pid, url, limit_seconds):
    """curl fetches `url` from the server `pid`: (bytes, seconds, server CPU s, curl CPU s)."""
    before = cpu_seconds(pid)
    size, seconds, curl_cpu = curl(url, limit_seconds)
    return size, seconds, cpu_seconds(pid) - before, curl_cpu


def many_curls(pid, url, clients, limit_seconds):
    """`clients` curls fetch `url` at once from the server `pid`: (bytes in all, seconds,
    server CPU seconds over the same window)."""
    before = cpu_seconds(pid)
    started = time.monotonic()
    children = [subprocess.Popen(["curl", "-s", "-o", "/dev/null", "--max-time", str(limit_seconds),
                                  "-w", "%{size_download}", url], stdout=subprocess.PIPE)
                for _ in range(clients)]
    total = 0
    for child in children:
        total += int(child.communicate()[0] or 0)
    return total, time.monotonic() - started, cpu_seconds(pid) - before


def eight_under_a_limit(port, index, name, seconds):
    """8 downloads at once from the servent for `seconds` after the first byte: bytes each."""
    sockets = []
    for _ in range(8):
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        s.sendall(b"GET /get/%d/%s HTTP/1.0\r\nUser-Agent: bench\r\n\r\n" % (index, name.encode()))
        s.setblocking(False)
        sockets.append(s)
    counts = [0] * 8
    start = None
    deadline = time.monotonic() + seconds + 10
    while time.monotonic() < deadline:
        for i, s in enumerate(sockets):
            try:
                while True:
                    chunk = s.recv(1 << 16)
                    if not chunk:
                        break
                    if start is None:
                        start = time.monotonic()
                    counts[i] += len(chunk)
            except BlockingIOError:
                pass
        if start is not None and time.monotonic() - start >= seconds:
            break
        time.sleep(0.005)
    elapsed = time.monotonic() - start if start else 0
    for s in sockets:
        s.close()
    return counts, elapsed


def row(figure, goal, measured):
    print("%-62s %-16s %s" % (figure, goal, measured))


def main():
    program = os.path.abspath(sys.argv[1])
    quick = "--quick" in sys.argv
    work = os.path.abspath(option("--work", os.path.join(os.path.dirname(program),
                                                         "bench-transfer-rates")))
    shutil.rmtree(work, ignore_errors=True)
    shared = os.path.join(work, "shared")
    www = os.path.join(work, "www", "get", "0")
    os.makedirs(shared)
    os.makedirs(www)
    big, small = os.path.join(shared, "big.bin"), os.path.join(shared, "small.bin")
    big_size = (256 if quick else 1000) * MB
    make_file(big, big_size, sparse=True)
    make_file(small, 64 * MB, sparse=False)
    slow_size = 2 * MB
    make_file(os.path.join(shared, "slow.bin"), slow_size, sparse=False)
    for name in ("big.bin", "small.bin", "slow.bin"):
        os.link(os.path.join(shared, name), os.path.join(www, name))
    nginx = lifted = ceiling = limited = downloader = None
    results = {}
    try:
        nginx = Nginx(work, os.path.join(work, "www"))
        lifted = Servent(program, work, "lifted", shared, "ulpertick=0\n")
        # Warm the page cache, then the best of three each.
        curl("http://127.0.0.1:%d/get/0/big.bin" % nginx.port, 60)
        ref, ours = [], []
        for _ in range(1 if quick else 3):
            ref.append(serve_to_curl(nginx.process.pid,
                                     "http://127.0.0.1:%d/get/0/big.bin" % nginx.port, 60))
            ours.append(serve_to_curl(lifted.process.pid, lifted.url("big.bin"), 60))
        best_ref = max(ref, key=lambda r: r[0] / r[1])
        best_ours = max(ours, key=lambda r: r[0] / r[1])
        results["nginx"] = best_ref
        results["lifted"] = best_ours

        # The tick while 1 GB goes out lifted: a quiet link's Ping round trip.
        peer = QuietPeer(lifted.port)
        idle, idle_lost = ping_for(peer, 3)
        child = subprocess.Popen(["curl", "-s", "-o", "/dev/null", "--limit-rate", "0",
                                  lifted.url("big.bin")])
        loaded, loaded_lost = ping_for(peer, 1.5)
        child.wait(timeout=120)
        peer.sock.close()
        results["ping"] = (idle, idle_lost, loaded, loaded_lost)
        lifted.stop()
        lifted = None

        # The default ceiling: 2 MB at 4,096 bytes a tick, about 10 s; the idle cost of the
        # same time beside it.
        ceiling = Servent(program, work, "ceiling", shared)
        idle_before = cpu_seconds(ceiling.process.pid)
        time.sleep(2)
        idle_cpu_per_s = (cpu_seconds(ceiling.process.pid) - idle_before) / 2
        results["ceiling"] = serve_to_curl(ceiling.process.pid, ceiling.url("slow.bin"), 60)
        results["idle"] = idle_cpu_per_s
        # Like for like: one and 8 clients of the servent at its ceiling, and of nginx held to
        # the same rate, each curl reading the same file whole.
        slow_url = ceiling.url("slow.bin")
        limited_url = "http://127.0.0.1:%d/get/0/slow.bin" % nginx.limited_port
        paced_url = "http://127.0.0.1:%d/get/0/slow.bin" % nginx.paced_port
        for clients in (1, 8):
            results["same-ours", clients] = many_curls(ceiling.process.pid, slow_url, clients, 60)
            results["same-nginx", clients] = many_curls(nginx.process.pid, limited_url, clients,
                                                        60)
            results["paced-nginx", clients] = many_curls(nginx.process.pid, paced_url, clients,
                                                         60)
        ceiling.stop()
        ceiling = None

        # 8 uploads under a global limit of 1 MB/s.
        limited = Servent(program, work, "limited", shared,
                          "ulpertick=0\nthrottle=1\nulrate=1000000\n")
        results["limit"] = eight_under_a_limit(limited.port, limited.index_of("small.bin"), "small.bin",
                                               4 if quick else 10)
        limited.stop()
        limited = None

        # A download from nginx, beside curl fetching the same file from it.
        # Both write the file beside each other, on the same file system.
        curl_file = os.path.join(work, "curl-small.bin")
        curl_ref = curl("http://127.0.0.1:%d/get/0/small.bin" % nginx.port, 60, curl_file)
        os.remove(curl_file)
        net = "small.bin\n127.0.0.1:%d:0:%s\n" % (nginx.port, SERVENT_ID)
        downloader = Servent(program, work, "downloader", os.path.join(work, "www"), net=net)
        target = os.path.join(downloader.downloads, "small.bin")
        deadline = time.monotonic() + 60
        first = None
        while time.monotonic() < deadline:
            size = os.path.getsize(target) if os.path.exists(target) else 0
            if first is None and size > 0:
                first = (size, cpu_seconds(downloader.process.pid), time.monotonic())
            if size >= 64 * MB:
                break
            time.sleep(0.002)
        last = (os.path.getsize(target) if os.path.exists(target) else 0,
                cpu_seconds(downloader.process.pid), time.monotonic())
        results["download"] = (first, last)
        results["curl"] = curl_ref
    finally:
        for s in (lifted, ceiling, limited, downloader):
            if s:
                s.stop()
        if nginx:
            nginx.stop()
        shutil.rmtree(work, ignore_errors=True)

    row("figure", "goal", "measured (reference beside it, same run)")
    size, secs, cpu, _ = results["lifted"]
    rsize, rsecs, rcpu, _ = results["nginx"]
    ours_rate, ref_rate = size / secs, rsize / rsecs
    row("one upload, ceiling lifted, to curl", ">= 0.5x nginx",
        "%.0f MB/s; nginx %.0f MB/s: %.2fx" % (ours_rate / MB, ref_rate / MB, ours_rate / ref_rate))
    ref_cpu_mb = rcpu / (rsize / MB) * 1e3
    lifted_cpu_mb = cpu / (size / MB) * 1e3
    row("CPU per MB, upload lifted", "<= 3x nginx",
        "%.3f ms/MB; nginx %.3f ms/MB: %.2fx" % (lifted_cpu_mb, ref_cpu_mb, lifted_cpu_mb / ref_cpu_mb))
    csize, csecs, ccpu, _ = results["ceiling"]
    ceiling_cpu_mb = ccpu / (csize / MB) * 1e3
    idle_share = results["idle"] * csecs / (csize / MB) * 1e3
    row("CPU per MB, upload at the default ceiling", "<= 3x nginx",
        "%.3f ms/MB (%.0f kB/s; of it %.3f ms/MB the idle tick); nginx %.3f ms/MB: %.2fx"
        % (ceiling_cpu_mb, csize / csecs / 1000, idle_share, ref_cpu_mb, ceiling_cpu_mb / ref_cpu_mb))
    for clients in (1, 8):
        osize, osecs, ocpu = results["same-ours", clients]
        nsize, nsecs, ncpu = results["same-nginx", clients]
        ours_mb = ocpu / (osize / MB) * 1e3 if osize else 0
        nginx_mb = ncpu / (nsize / MB) * 1e3 if nsize else 0
        row("  the same, %d client%s, beside nginx at 204,800 B/s each" %
            (clients, "s" if clients > 1 else ""), "<= 3x nginx",
            "%.3f ms/MB (%.0f kB/s); nginx %.3f ms/MB (%.0f kB/s): %.2fx"
            % (ours_mb, osize / osecs / 1000, nginx_mb, nsize / nsecs / 1000,
               ours_mb / nginx_mb if nginx_mb else 0))
        psize, psecs, pcpu = results["paced-nginx", clients]
        paced_mb = pcpu / (psize / MB) * 1e3 if psize else 0
        row("    nginx the same in 4,096-byte sends (sendfile_max_chunk)", "",
            "nginx %.3f ms/MB (%.0f kB/s): the servent %.2fx"
            % (paced_mb, psize / psecs / 1000, ours_mb / paced_mb if paced_mb else 0))
    first, last = results["download"]
    dsize, dcpu_start, dt_start = first
    lsize, dcpu_end, dt_end = last
    moved = (lsize - dsize) / MB
    down_cpu_mb = (dcpu_end - dcpu_start) / moved * 1e3 if moved > 0 else 0
    ksize, _, kcpu = results["curl"]
    curl_cpu_mb = kcpu / (ksize / MB) * 1e3
    row("CPU per MB, download from nginx", "<= 2x curl",
        "%.3f ms/MB (%.0f MB/s); curl %.3f ms/MB: %.2fx"
        % (down_cpu_mb, moved / (dt_end - dt_start) if dt_end > dt_start else 0, curl_cpu_mb,
           down_cpu_mb / curl_cpu_mb if curl_cpu_mb else 0))
    counts, elapsed = results["limit"]
    total = sum(counts) / elapsed
    share = [c / elapsed / (1e6 / 8) for c in counts]
    row("the servent idle (its tick alone)", "", "%.3f ms of CPU a second" % (results["idle"] * 1e3))
    row("global upload limit 1 MB/s over 8 uploads, %.0f s" % elapsed, "+-5 %",
        "%.0f B/s in all: %+.1f %%" % (total, (total / 1e6 - 1) * 100))
    row("  each upload against an equal share (125,000 B/s)", "+-20 %",
        "%s" % " ".join("%+.0f%%" % ((s - 1) * 100) for s in share))
    idle, idle_lost, loaded, loaded_lost = results["ping"]
    i50, l50 = percentile(idle, 0.5), percentile(loaded, 0.5)
    row("quiet link's Ping round trip, idle", "", "%.2f ms (p90 %.2f, %d pings, %d lost)"
        % (i50 * 1e3, percentile(idle, 0.9) * 1e3, len(idle), idle_lost))
    row("  during a lifted %d MB upload" % (big_size // MB), "<= 1.2x idle",
        "%.2f ms (p90 %.2f, %d pings, %d lost): %.2fx"
        % (l50 * 1e3, percentile(loaded, 0.9) * 1e3, len(loaded), loaded_lost,
           l50 / i50 if i50 else 0))


if __name__ == "__main__":
    main()
