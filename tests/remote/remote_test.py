#!/usr/bin/env python3
"""tessorin-remote against real servents on loopback: a headless servent with its web
interface and a second one sharing a file. Each command runs as the installed program would,
with --json output parsed; the token file's mode, a wrong token, a wrong password and an
unreachable servent give their exit codes.

Usage: remote_test.py TESSORIN TESSORIN-REMOTE WORKDIR
"""
import json
import os
import random
import shutil
import stat
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "browser"))
import web_interface_browser_test as bed  # noqa: E402  (the servents and waits of the browser test)

PASSWORD = "remote test password"
FILE_NAME = "remote tune.mp3"


def main():
    program, remote, work = sys.argv[1:4]
    os.makedirs(work, exist_ok=True)
    root = tempfile.mkdtemp(prefix="remote-", dir=work)
    song = random.Random(29).randbytes(256 * 1024)
    holder_port, searcher_port, web_port = bed.free_port(), bed.free_port(), bed.free_port()
    dead = ["127.0.0.1:%d" % bed.free_port() for _ in range(3)]
    holder = bed.Servent(program, os.path.join(root, "holder"),
                         "port=%d\nkeepupnet=0\nwebenabled=0\ndatabasepath=%s\ndownloadpath=%s\n"
                         % (holder_port, os.path.join(root, "holder", "shared"),
                            os.path.join(root, "holder", "downloads")), dead + ["127.0.0.1:1"])
    os.makedirs(os.path.join(root, "holder", "shared"))
    os.makedirs(os.path.join(root, "holder", "downloads"))
    with open(os.path.join(root, "holder", "shared", FILE_NAME), "wb") as f:
        f.write(song)
    downloads = os.path.join(root, "searcher", "downloads")
    searcher = bed.Servent(program, os.path.join(root, "searcher"),
                           "port=%d\nkeepupnet=1\nwebport=%d\ndownloadpath=%s\n"
                           % (searcher_port, web_port, downloads),
                           ["127.0.0.1:%d" % holder_port] + dead)
    os.makedirs(downloads)
    subprocess.run([program, "--profile", searcher.directory, "--web-password"],
                   input=(PASSWORD + "\n").encode(), check=True, timeout=30,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def run(*args, expect=0, stdin=None, profile=None):
        done = subprocess.run([sys.executable, remote, "--profile", profile or searcher.directory]
                              + list(args), input=stdin, capture_output=True, text=True,
                              timeout=60)
        assert done.returncode == expect, "%s: exit %d, wanted %d\n%s%s" % (
            " ".join(args), done.returncode, expect, done.stdout, done.stderr)
        return done.stdout

    def run_json(*args):
        return json.loads(run("--json", *args))

    try:
        holder.start()
        bed.wait_for("the holder's scan", lambda: "scan finished: 1 files" in holder.text())
        searcher.start()
        bed.wait_for("the searcher's link",
                     lambda: "link up: 127.0.0.1:%d" % holder_port in searcher.text())
        bed.wait_for("the web interface",
                     lambda: "web interface on http://127.0.0.1:%d/" % web_port in searcher.text())

        # The token: this user's alone, found through the profile's settings.
        token = os.path.join(searcher.directory, "webtoken")
        mode = stat.S_IMODE(os.stat(token).st_mode)
        assert mode == 0o600, oct(mode)

        status = run_json("status")
        assert status["version"] and status["connections"] >= 1, status
        assert "version: " in run("status")

        # A search, its results, a download by name.
        assert run_json("search", "remote", "tune")["searchStatus"]
        bed.wait_for("the result", lambda: len(run_json("results")) == 1)
        rows = run_json("results", "--sort", "size")
        assert rows[0]["File"] == FILE_NAME and rows[0]["row"] == 0, rows
        assert FILE_NAME in run("results")
        run("results", "--sort", "nonesuch", expect=6)
        run("download", "no such file", expect=6)
        run("download", "7", expect=6)
        assert run_json("download", "remote tune")["rows"] == [0]
        bed.wait_for("the download", lambda: any(
            d["Status"] == "Complete" for d in run_json("transfers")["downloads"]))
        with open(os.path.join(downloads, FILE_NAME), "rb") as f:
            assert f.read() == song, "the downloaded file differs"
        assert "Downloads (1)" in run("transfers")
        # Asked for again, the finished file is not fetched twice, and the client says why.
        again = run_json("download", "remote tune")
        assert again["notice"] == "Already downloaded: " + os.path.join(downloads, FILE_NAME), \
            again
        assert "Already downloaded: " in run("download", "remote tune")
        assert "Downloads (1)" in run("transfers")
        run("abort", "3", expect=6)
        run("abort", "0")

        # Hosts and settings.
        run("add-host", "127.0.0.1:%d" % bed.free_port())
        # A host the servent will not dial is refused with its reason, never said to be added.
        for host, reason in (("127.0.0.1:%d" % holder_port, "already linked"),
                             ("[::1]:6346", "IPv4 addresses only"),
                             ("no host here:1", "is not a host")):
            done = subprocess.run([sys.executable, remote, "--profile", searcher.directory,
                                   "add-host", host], capture_output=True, text=True, timeout=60)
            assert done.returncode == 5 and reason in done.stderr, (host, done)
        settings = run_json("get")
        assert settings["web"]["port"] == web_port, settings
        run("set", "myTtl", "5")
        assert run("get", "myTtl").strip() == "5"
        run("set", "myTtl", "five", expect=5)
        run("get", "nonesuch", expect=6)
        elsewhere = os.path.join(root, "typed downloads")
        os.makedirs(elsewhere)
        run("set", "downloadDirectory", os.path.join(root, "missing"), expect=5)
        run("set", "downloadDirectory", elsewhere)
        assert run_json("get", "downloadDirectory")["downloadDirectory"] == elsewhere

        # The password instead of the token (read from standard input without a terminal).
        assert "version: " in run("--password", "status", stdin=PASSWORD + "\n")
        run("--password", "status", stdin="wrong\n", expect=4)

        # A wrong token, and no servent at all.
        stranger = os.path.join(root, "stranger")
        os.makedirs(stranger)
        shutil.copy(os.path.join(searcher.directory, "tessorin.ini"), stranger)
        with open(os.path.join(stranger, "webtoken"), "w") as f:
            f.write("0" * 64 + "\n")
        run("status", profile=stranger, expect=4)
        os.remove(os.path.join(stranger, "webtoken"))
        run("status", profile=stranger, expect=4)
        run("--url", "http://127.0.0.1:%d" % bed.free_port(), "status", expect=3)
    finally:
        codes = [searcher.stop(), holder.stop()]
    for servent in (searcher, holder):
        print("--- status lines of", os.path.basename(servent.directory))
        print(servent.text(), end="")
    assert codes == [0, 0], codes
    shutil.rmtree(root, ignore_errors=True)
    print("PASS")


if __name__ == "__main__":
    main()
