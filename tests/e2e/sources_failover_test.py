#!/usr/bin/env python3
"""Three real headless servents share the same two files and a fourth searches them through
its web interface, with tessorin-remote as a user would: each file is one row with 3 hosts;
the small one downloads whole; while the large one arrives from the fastest holder, that
holder is killed, and the download goes on from the next source, byte for byte the same.

Usage: sources_failover_test.py TESSORIN TESSORIN-REMOTE WORKDIR
"""
import json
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

PASSWORD = "sources test password"
SMALL, LARGE = "grouped tune.mp3", "grouped album.mp3"
WAIT = 20


def main():
    program, remote, work = sys.argv[1:4]
    os.makedirs(work, exist_ok=True)
    root = tempfile.mkdtemp(prefix="sources-", dir=work)
    rng = random.Random(25)
    small = rng.randbytes(100 * 1000)
    # Uploads move about 200 kB/s here: the kill lands within the first seconds.
    large = rng.randbytes(1500 * 1000)
    dead = ["127.0.0.1:%d" % bed.free_port() for _ in range(4)]

    holders = []
    for n, speed in enumerate((900, 500, 100)):
        directory = os.path.join(root, "holder%d" % n)
        shared = os.path.join(directory, "shared")
        os.makedirs(shared)
        for name, data in ((SMALL, small), (LARGE, large)):
            with open(os.path.join(shared, name), "wb") as f:
                f.write(data)
        port = bed.free_port()
        holder = bed.Servent(program, directory,
                             "port=%d\nkeepupnet=0\nwebenabled=0\nlocaldiscovery=0\nconspeed=%d\n"
                             "databasepath=%s\ndownloadpath=%s\n"
                             % (port, speed, shared, os.path.join(directory, "downloads")), dead)
        holder.port = port
        holders.append(holder)

    downloads = os.path.join(root, "searcher", "downloads")
    web_port = bed.free_port()
    searcher = bed.Servent(program, os.path.join(root, "searcher"),
                           "port=%d\nkeepupnet=3\nlocaldiscovery=0\nwebport=%d\ndownloadpath=%s\n"
                           % (bed.free_port(), web_port, downloads),
                           ["127.0.0.1:%d" % h.port for h in holders] + dead)
    os.makedirs(downloads)
    subprocess.run([program, "--profile", searcher.directory, "--web-password"],
                   input=(PASSWORD + "\n").encode(), check=True, timeout=30,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def remote_json(*args):
        done = subprocess.run([sys.executable, remote, "--profile", searcher.directory, "--json"]
                              + list(args), capture_output=True, text=True, timeout=30)
        assert done.returncode == 0, "%s: exit %d\n%s%s" % (
            " ".join(args), done.returncode, done.stdout, done.stderr)
        return json.loads(done.stdout)

    def download_row(name):
        rows = [d for d in remote_json("transfers")["downloads"] if d["File"] == name]
        return rows[0] if rows else None

    def same_file(name, data):
        path = os.path.join(downloads, name)
        if not os.path.exists(path) or os.path.getsize(path) != len(data):
            return False
        with open(path, "rb") as f:
            return f.read() == data

    started = time.monotonic()
    try:
        for holder in holders:
            holder.start()
        for holder in holders:
            bed.wait_for("a holder's scan", lambda: "scan finished: 2 files" in holder.text(),
                         WAIT)
        searcher.start()
        for holder in holders:
            bed.wait_for("the link to a holder",
                         lambda: "link up: 127.0.0.1:%d" % holder.port in searcher.text(), WAIT)
        bed.wait_for("the web interface",
                     lambda: "web interface on http://127.0.0.1:%d/" % web_port
                     in searcher.text(), WAIT)

        # One row per file, each with its three hosts, the fastest first.
        remote_json("search", "grouped")

        def grouped_rows():
            rows = remote_json("results")
            return rows if len(rows) == 2 and all(r["Sources"] == "3" for r in rows) else None
        rows = bed.wait_for("two rows of three sources", grouped_rows, WAIT)
        for row in rows:
            assert row["Host"] == "3 hosts", row
            assert row["Speed"] == "900", row
            assert [s["port"] for s in row["sources"]] == [h.port for h in holders], row
            assert [s["speed"] for s in row["sources"]] == [900, 500, 100], row

        # The terminal client lists the hosts of each row under the table.
        listed = subprocess.run([sys.executable, remote, "--profile", searcher.directory,
                                 "results", "--sources"], capture_output=True, text=True,
                                timeout=30).stdout
        want = ", ".join("127.0.0.1:%d %d kbps" % (h.port, s)
                         for h, s in zip(holders, (900, 500, 100)))
        assert "0: " + want in listed and "1: " + want in listed, listed

        # The small file downloads whole, from the best source.
        remote_json("download", SMALL)
        bed.wait_for("the small download", lambda: (download_row(SMALL) or {}).get("Status")
                     == "Complete", WAIT)
        assert same_file(SMALL, small), "the small file differs"
        assert download_row(SMALL).get("source") == 0, download_row(SMALL)

        # The large one: its source is killed while the file arrives.
        remote_json("download", LARGE)

        def part_way():
            row = download_row(LARGE)
            percent = ((row or {}).get("progress") or {}).get("percent")
            return row if percent is not None and 0 < percent < 70 else None
        row = bed.wait_for("the large download under way", part_way, WAIT)
        assert row.get("source") == 0, row
        holders[0].process.send_signal(signal.SIGKILL)
        holders[0].process.wait(timeout=WAIT)
        killed_at = row["progress"]["percent"]

        try:
            bed.wait_for("the large download from another source",
                         lambda: (download_row(LARGE) or {}).get("Status") == "Complete", WAIT)
        except AssertionError:
            print("the large download's row:", download_row(LARGE))
            raise
        row = download_row(LARGE)
        assert row.get("source") == 1, row
        assert row["Location"].startswith("127.0.0.1:%d:" % holders[1].port), row
        assert same_file(LARGE, large), "the large file differs from the holders' copy"
        print("killed the first source at %s%%; whole after %.1f s"
              % (killed_at, time.monotonic() - started))
    finally:
        codes = [searcher.stop()] + [h.stop() for h in holders[1:]]
        holders[0].stop()
        for servent in [searcher] + holders:
            print("--- status lines of", os.path.basename(servent.directory))
            print(servent.text(), end="")
    assert codes == [0, 0, 0], codes
    shutil.rmtree(root, ignore_errors=True)
    print("PASS")


if __name__ == "__main__":
    main()
