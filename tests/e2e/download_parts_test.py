#!/usr/bin/env python3
"""Downloads in parts between real headless servents on loopback, driven through the web
interface with tessorin-remote's own client, as a user would.

  kills    Four holders serve "Parts Song.mp3" (one of them other bytes of the same size). A
           downloader fetches it in parts and is killed with SIGKILL at a random moment (the
           seed is printed), then started again on the same profile and asked again, 50 times.
           After every kill: a file the servent would call whole (its full size and no entry in
           the part map) has the holders' bytes, and every stretch the part map claims has the
           holders' bytes. At the end the download completes byte-identical.
  holders  Four holders of the same file: one is killed with SIGKILL half-way, one serves other
           bytes of the same name and size. The download completes byte-identical; its row
           names the one with other bytes ("dropped, other bytes: host") and no longer uses the
           killed one.

Usage: download_parts_test.py kills|holders TESSORIN TESSORIN-REMOTE WORKDIR [--seed N]
       [--runs N] [--other HOLDER]
(--other: which of the four holders, by speed from 0, the fastest, serves other bytes.)
"""
import importlib.machinery
import importlib.util
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "browser"))
import web_interface_browser_test as bed  # noqa: E402  (the servents and waits of the browser test)

NAME = "Parts Song.mp3"
PASSWORD = "parts test password"
WAIT = 20


def wait_for(what, condition, timeout=WAIT):
    """As the browser test's, looking more often: a run of the kill test is short."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.02)
    raise AssertionError("timed out waiting for " + what)


def option(name, default):
    return sys.argv[sys.argv.index(name) + 1] if name in sys.argv else default


def load_remote(path):
    """tessorin-remote as a module: its web client, without a process per request."""
    loader = importlib.machinery.SourceFileLoader("tessorin_remote", path)
    spec = importlib.util.spec_from_loader("tessorin_remote", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


class Servent(bed.Servent):
    """A servent whose status lines of every start are kept, one start after another."""

    def start(self):
        self.log = open(self.log_path, "ab")
        self.process = subprocess.Popen(
            [self.program, "--headless", "--profile", self.directory],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.log)

    def text(self):
        return super().text() if os.path.exists(self.log_path) else ""

    def kill(self):
        self.process.send_signal(signal.SIGKILL)
        self.process.wait(timeout=WAIT)
        self.log.close()

    def tail(self, count=60):
        return "".join(self.text().splitlines(True)[-count:])


class Bed:
    """Four holders of NAME, the one at `other` with other bytes of the same size, and a
    downloader linked to all four whose web interface the test drives."""

    def __init__(self, program, remote, work, size, other, speeds, per_tick=4096):
        os.makedirs(work, exist_ok=True)
        self.root = tempfile.mkdtemp(prefix="parts-", dir=work)
        self.remote = load_remote(remote)
        rng = random.Random(26)
        self.good = rng.randbytes(size)
        self.other = self.good[::-1]
        dead = ["127.0.0.1:%d" % bed.free_port() for _ in range(4)]
        self.holders = []
        for n, speed in enumerate(speeds):
            directory = os.path.join(self.root, "holder%d" % n)
            shared = os.path.join(directory, "shared")
            os.makedirs(shared)
            with open(os.path.join(shared, NAME), "wb") as f:
                f.write(self.other if n == other else self.good)
            port = bed.free_port()
            holder = Servent(program, directory,
                             "port=%d\nkeepupnet=0\nwebenabled=0\nlocaldiscovery=0\nconspeed=%d\n"
                             "ulpertick=%d\ndatabasepath=%s\ndownloadpath=%s\n"
                             % (port, speed, per_tick, shared,
                                os.path.join(directory, "downloads")), dead)
            holder.port = port
            holder.address = "127.0.0.1:%d" % port
            self.holders.append(holder)
        self.downloads = os.path.join(self.root, "downloader", "downloads")
        self.web_port = bed.free_port()
        self.downloader = Servent(
            program, os.path.join(self.root, "downloader"),
            "port=%d\nkeepupnet=4\nlocaldiscovery=0\nwebport=%d\ndownloadpath=%s\n"
            % (bed.free_port(), self.web_port, self.downloads),
            [h.address for h in self.holders] + dead)
        os.makedirs(self.downloads)
        subprocess.run([program, "--profile", self.downloader.directory, "--web-password"],
                       input=(PASSWORD + "\n").encode(), check=True, timeout=WAIT,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.path = os.path.join(self.downloads, NAME)
        self.client = None

    def start_holders(self):
        for holder in self.holders:
            holder.start()
        for holder in self.holders:
            wait_for("a holder's scan", lambda: "scan finished: 1 files" in holder.text(),
                         WAIT)

    def start_downloader(self):
        """Starts the downloader and waits for its links to every holder and its web interface;
        `mark` is where this start's status lines begin."""
        mark = len(self.downloader.text())
        self.downloader.start()

        def since():
            return self.downloader.text()[mark:]
        for holder in self.holders:
            wait_for("the link to " + holder.address,
                         lambda: "link up: " + holder.address in since(), WAIT)
        wait_for("the web interface",
                     lambda: "web interface on http://127.0.0.1:%d/" % self.web_port in since(),
                     WAIT)
        with open(os.path.join(self.downloader.directory, "webtoken"), encoding="ascii") as f:
            token = f.read().strip()
        self.client = self.remote.Servent("http://127.0.0.1:%d" % self.web_port, token=token)

    def search(self):
        """Searches and waits for the one row of NAME that knows all four holders."""
        self.client.post("/api/search", {"text": "Parts Song"})

        def row():
            _, rows = self.remote.table_rows(self.client.get("/api/results"))
            return rows if len(rows) == 1 and len(rows[0].get("sources", [])) == 4 else None
        wait_for("one row with four sources", row, WAIT)

    def download(self):
        return self.client.post("/api/download", {"rows": [0]})

    def download_row(self):
        """The downloads row of NAME with its values (the parts' sources among them)."""
        table = self.client.get("/api/transfers")["downloads"]
        titles, rows = self.remote.table_rows(table)
        for number, row in enumerate(rows):
            if row.get("File") == NAME:
                row["values"] = table["rows"][number].get("values") or {}
                return row
        return None

    def holds_good_bytes(self):
        with open(self.path, "rb") as f:
            return f.read() == self.good

    def stop_all(self):
        codes = [self.downloader.stop()]
        for holder in self.holders:
            if holder.process and holder.process.poll() is None:
                codes.append(holder.stop())
        return codes


def part_map(directory):
    """The part map's entries: (inode, size, [(begin, end)], path)."""
    entries = []
    try:
        with open(os.path.join(directory, "tessorin.parts"), encoding="utf-8") as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        return entries
    for line in lines:
        fields = line.split(" ", 5)
        assert len(fields) == 6, "a part map line of %d fields: %r" % (len(fields), line)
        ranges = []
        if fields[4] != "-":
            for stretch in fields[4].split(","):
                begin, end = stretch.split("-")
                ranges.append((int(begin), int(end)))
        entries.append((int(fields[0]), int(fields[3]), ranges, fields[5]))
    return entries


def check_after_kill(net, run):
    """What a restart would take from the disk: the part map's claims, or without an entry the
    file up to its length. Whether the file is whole, and the bytes the map claims for it."""
    described = False
    mapped = 0
    data = None
    if os.path.exists(net.path):
        with open(net.path, "rb") as f:
            data = f.read()
        inode = os.stat(net.path).st_ino
    for entry_inode, size, ranges, path in part_map(net.downloader.directory):
        if path != net.path or data is None or entry_inode != inode:
            continue  # another file's, or one gone: forgotten when read
        described = True
        assert size == len(net.good), "run %d: the map's size %d" % (run, size)
        for begin, end in ranges:
            assert 0 <= begin < end <= len(data), (
                "run %d: the map claims %d-%d of a file of %d bytes" % (run, begin, end, len(data)))
            if data[begin:end] != net.good[begin:end]:
                first = next(i for i in range(begin, end) if data[i] != net.good[i])
                raise AssertionError(
                    "run %d: the map claims %d-%d, whose bytes differ from the holders' from %d"
                    % (run, begin, end, first))
            mapped += end - begin
    # Without an entry a file counts as held from its start to its length, as one source
    # writes it: those bytes must be the holders'.
    if data is not None and not described:
        assert data == net.good[:len(data)], (
            "run %d: a file of %d bytes without a map entry differs" % (run, len(data)))
    whole = data is not None and len(data) == len(net.good) and not described
    return whole, mapped


def kills(program, remote, work):
    seed = int(option("--seed", os.environ.get("TESSORIN_PARTS_SEED") or
                      int.from_bytes(os.urandom(4), "little")))
    runs = int(option("--runs", 50))
    print("seed %d (again with --seed %d)" % (seed, seed), flush=True)
    rng = random.Random(seed)
    # Three good holders at twice the usual ceiling, 409,600 B/s each, bring the file in about
    # half a second: a kill up to 0.7 s after the download was asked for lands before the
    # first part, between parts, while the last bytes arrive or after the file is whole. The
    # holder with other bytes is the fastest: its part starts the file.
    net = Bed(program, remote, work, 600 * 1000, other=int(option("--other", 0)),
              speeds=(900, 700, 500, 300), per_tick=8192)
    started = time.monotonic()
    counts = {"complete before the kill": 0, "whole after the kill": 0, "called whole": 0,
              "parts mapped after the kill": 0}
    try:
        net.start_holders()
        for run in range(runs):
            net.start_downloader()
            net.search()
            answer = net.download()
            if "Already downloaded" in (answer.get("notice") or ""):
                # The servent calls the file here whole: it must be the file.
                assert net.holds_good_bytes(), "run %d: called whole with other bytes" % run
                counts["called whole"] += 1
                os.unlink(net.path)
                answer = net.download()
            assert not answer.get("notice"), "run %d: %s" % (run, answer)
            time.sleep(rng.uniform(0.0, 0.7))
            row = net.download_row()
            net.downloader.kill()
            if row and row.get("Status") == "Complete":
                assert net.holds_good_bytes(), "run %d: \"Complete\" with other bytes" % run
                counts["complete before the kill"] += 1
            whole, mapped = check_after_kill(net, run)
            counts["whole after the kill"] += whole
            counts["parts mapped after the kill"] += mapped > 0
        # From wherever the last kill left it, the download ends whole and right.
        net.start_downloader()
        net.search()
        answer = net.download()
        if "Already downloaded" not in (answer.get("notice") or ""):
            wait_for("the download complete",
                         lambda: (net.download_row() or {}).get("Status") == "Complete", WAIT)
        assert net.holds_good_bytes(), "the file differs from the holders' at the end"
        print("%d runs in %.1f s; %s" % (runs, time.monotonic() - started,
                                        ", ".join("%s: %d" % kv for kv in counts.items())))
    except BaseException:
        print("--- the downloader's last status lines\n" + net.downloader.tail())
        raise
    finally:
        codes = net.stop_all()
    assert codes == [0] * len(codes), codes
    shutil.rmtree(net.root, ignore_errors=True)


def holders(program, remote, work):
    # 1.2 MB from three or four holders at 204,800 B/s each: about 1.5 s, time to kill one.
    other_at = int(option("--other", 3))
    net = Bed(program, remote, work, 1200 * 1000, other=other_at, speeds=(900, 700, 500, 300))
    killed, other = net.holders[1 if other_at == 2 else 2], net.holders[other_at]
    started = time.monotonic()
    try:
        net.start_holders()
        net.start_downloader()
        net.search()
        assert not net.download().get("notice")

        def running(row):
            return [s["source"] for s in row["values"].get("partSources", []) if s["running"]]

        # Parts arrive from several holders, the killed one among them, a third of the file in.
        def under_way():
            row = net.download_row()
            percent = ((row or {}).get("progress") or {}).get("percent")
            if percent is None or percent < 33 or killed.address not in running(row):
                return None
            return row
        row = wait_for("a third of the file from several holders", under_way, WAIT)
        assert len(running(row)) >= 2, row
        killed.kill()
        killed_at = row["progress"]["percent"]

        # The killed holder drops out of the sources in use while the others go on.
        def without_killed():
            row = net.download_row()
            if row is None or row.get("Status") == "Complete":
                return row
            return row if killed.address not in running(row) and running(row) else None
        row = wait_for("the sources in use without the killed holder", without_killed, WAIT)
        if row.get("Status") != "Complete":
            assert killed.address not in row["Location"], row

        wait_for("the download complete",
                     lambda: (net.download_row() or {}).get("Status") == "Complete", WAIT)
        assert net.holds_good_bytes(), "the file differs from the holders' copy"

        # As the terminal client shows it: the one with other bytes named, the killed one not.
        shown = subprocess.run([sys.executable, sys.argv[3], "--profile",
                                net.downloader.directory, "transfers"],
                               capture_output=True, text=True, timeout=WAIT)
        assert shown.returncode == 0, shown.stderr
        assert "dropped, other bytes: " + other.address in shown.stdout, shown.stdout
        assert killed.address not in shown.stdout, shown.stdout
        row = net.download_row()
        parts = {s["source"]: s for s in row["values"]["partSources"]}
        assert parts[other.address]["disagreed"], parts
        assert not parts[killed.address]["disagreed"] and not parts[killed.address]["running"], parts
        assert not any(s["disagreed"] for a, s in parts.items() if a != other.address), parts
        tips = row["values"].get("tips", {}).values()
        assert any(other.address + ": dropped, its bytes differed" in t for t in tips), tips
        print("killed %s at %s%%; complete and byte-identical after %.1f s"
              % (killed.address, killed_at, time.monotonic() - started))
    except BaseException:
        print("--- the downloader's last status lines\n" + net.downloader.tail())
        raise
    finally:
        codes = net.stop_all()
    assert codes == [0] * len(codes), codes
    shutil.rmtree(net.root, ignore_errors=True)


def main():
    mode, program, remote, work = sys.argv[1:5]
    {"kills": kills, "holders": holders}[mode](program, remote, work)
    print("PASS")


if __name__ == "__main__":
    main()
