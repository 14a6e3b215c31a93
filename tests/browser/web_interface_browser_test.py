#!/usr/bin/env python3
"""End to end in a real browser: headless Chromium or Firefox logs in to the web interface of a
headless servent, searches a second servent on loopback, sorts the results, downloads one, sees
its progress bar and "Complete", and the file is checked byte for byte.

The servents, the shared file, the ports and the checks afterwards are this script's for both
browsers. Chromium is driven from here through Selenium; Firefox by firefox_scenario.js beside
this file, through puppeteer-core over WebDriver BiDi, with the same steps.

Usage: web_interface_browser_test.py TESSORIN WORKDIR [--screenshot PNG]
       web_interface_browser_test.py TESSORIN WORKDIR --browser firefox --firefox FIREFOX
           --node NODE --node-modules DIR [--screenshot PNG]
"""
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import loopback_ports  # noqa: E402  (tests/support, shared with the C++ tests' port blocks)

PASSWORD = "browser test password"
WAIT = 60


def free_port():
    return loopback_ports.free_loopback_port()


def write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def wait_for(what, condition, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


class Servent:
    def __init__(self, program, directory, ini, hosts):
        self.directory = directory
        os.makedirs(directory, exist_ok=True)
        # No gateway is asked to map a port from a test.
        write(os.path.join(directory, "tessorin.ini"), "[tessorin]\nportmapping=0\n" + ini)
        # Four or more loopback hosts: the servent never adds the default host-cache entry.
        write(os.path.join(directory, "tessorin.net"), "".join(h + "\n" for h in hosts) + "\n")
        self.program = program
        self.log_path = os.path.join(directory, "stderr.log")
        self.process = None

    def start(self):
        self.log = open(self.log_path, "wb")
        self.process = subprocess.Popen(
            [self.program, "--headless", "--profile", self.directory],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.log)

    def text(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                return self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
                return -1
        return self.process.returncode if self.process else -1


def option(name, default=None):
    return sys.argv[sys.argv.index(name) + 1] if name in sys.argv else default


def browser(profile):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--disable-dev-shm-usage", "--window-size=880,640",
                 "--user-data-dir=" + profile):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # the sandbox refuses to run as root
    service = Service(executable_path=shutil.which("chromedriver") or "/usr/bin/chromedriver")
    return webdriver.Chrome(service=service, options=options)


def control(driver, resource, control_id):
    from selenium.webdriver.common.by import By

    return driver.find_element(
        By.CSS_SELECTOR, '.dialog[data-resource="%d"] [data-id="%d"]' % (resource, control_id))


def click_fresh(what, find):
    """Clicks the element `find` returns, finding it again when the page redrew it in between
    (the tables are redrawn whenever their rows change)."""
    from selenium.common.exceptions import StaleElementReferenceException

    def attempt():
        try:
            find().click()
            return True
        except (StaleElementReferenceException, IndexError):
            return False
    wait_for(what, attempt)


FILE_NAME = "browser tune.mp3"


def press(driver, *keys):
    from selenium.webdriver.common.action_chains import ActionChains

    ActionChains(driver).send_keys(*keys).perform()


def select_all(driver):
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.keys import Keys

    ActionChains(driver).key_down(Keys.CONTROL).send_keys("a").key_up(Keys.CONTROL).perform()


def tab_to(driver, what, selector):
    """Moves the focus with Tab alone until it is on `selector`."""
    from selenium.webdriver.common.keys import Keys

    for _ in range(120):
        if driver.execute_script(
                "return !!document.activeElement && document.activeElement.matches(arguments[0])",
                selector):
            return
        press(driver, Keys.TAB)
    raise AssertionError("Tab never reached " + what)


# The views in the order of the view menu: tessorinNet, Uploads, Downloads, Search, Monitor,
# Config.
MENU = [102, 103, 105, 104, 107, 106]


def open_view(driver, resource):
    """Shows a view through the view menu, by keyboard: Home, then down one entry at a time.
    Each press waits until the servent has shown the entry's view: pressing again on a time
    limit instead would go past the view asked for whenever an answer is slow."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys

    def shown(r):
        return driver.find_element(By.CSS_SELECTOR, '.dialog[data-resource="%d"]' % r).is_displayed

    tab_to(driver, "the view menu", '.dialog[data-resource="101"] [data-id="1000"]')
    press(driver, Keys.HOME)
    # Home's choice first: a view shown by an earlier action (a download shows the downloads
    # view) must not pass for the one asked for before Home has taken effect.
    wait_for("the first view", shown(MENU[0]))
    for r in MENU[1:MENU.index(resource) + 1]:
        press(driver, Keys.ARROW_DOWN)
        wait_for("view %d from the view menu" % r, shown(r))


# The page at each width: nothing scrolls sideways and no text is cut.
LAYOUT_CHECK = """
const cut = [];
for (const e of document.querySelectorAll('.static, label.control, button.control, legend, .listbox .item')) {
  if (e.offsetParent === null) continue;
  if (e.scrollWidth > e.clientWidth + 1) cut.push(e.textContent.slice(0, 40));
}
const page = document.documentElement;
return [page.scrollWidth - page.clientWidth, cut];
"""


def check_widths(driver, shots):
    for width in (360, 400, 800, 1280, 1920):
        driver.set_window_size(width, 900)
        time.sleep(0.3)
        inner = driver.execute_script("return window.innerWidth")
        overflow, cut = driver.execute_script(LAYOUT_CHECK)
        print("width %d (inner %d): %d px sideways, cut: %s" % (width, inner, overflow, cut))
        assert overflow <= 0, "the page scrolls sideways at %d px" % width
        assert not cut, "text cut at %d px: %s" % (width, cut)
        if shots:
            driver.execute_script("window.scrollTo(0, 0)")
            driver.save_screenshot(os.path.join(shots, "web-%d.png" % width))


CROWD_ROWS = 4096


class CrowdPeer:
    """A raw peer that links to the searcher from 127.0.0.2 and answers a search for "crowd"
    with CROWD_ROWS results at once, in QueryHits of at most 255 results; other messages it
    reads and drops."""

    def __init__(self, port):
        import socket
        import threading

        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind(("127.0.0.2", 0))
        self.sock.settimeout(WAIT)
        self.sock.connect(("127.0.0.1", port))
        self.sock.sendall(b"TESSORIN CONNECT/0.4\n\n")
        self.buffer = b""
        while b"\n\n" not in self.buffer:
            chunk = self.sock.recv(4096)
            assert chunk, "the searcher closed the crowd's link in the handshake"
            self.buffer += chunk
        head, self.buffer = self.buffer.split(b"\n\n", 1)
        assert head.startswith(b"TESSORIN OK"), head
        self.answered = threading.Event()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def hits(self, guid):
        import struct

        messages, index = [], 0
        while index < CROWD_ROWS:
            count = min(255, CROWD_ROWS - index)
            body = bytes([count]) + struct.pack("<H", 9) + bytes([127, 0, 0, 2]) + struct.pack("<I", 56)
            for n in range(index, index + count):
                body += struct.pack("<II", n, 1000 + n) + b"crowd song %04d.mp3\0\0" % n
            body += bytes(range(16))
            messages.append(guid + bytes([0x81, 7, 0]) + struct.pack("<I", len(body)) + body)
            index += count
        return b"".join(messages)

    def serve(self):
        import struct

        try:
            while True:
                while len(self.buffer) >= 23:
                    length = struct.unpack("<I", self.buffer[19:23])[0]
                    if len(self.buffer) < 23 + length:
                        break
                    message, self.buffer = self.buffer[:23 + length], self.buffer[23 + length:]
                    if message[16] == 0x80 and b"crowd" in message[25:]:
                        self.sock.sendall(self.hits(message[:16]))
                        self.answered.set()
                chunk = self.sock.recv(65536)
                if not chunk:
                    return
                self.buffer += chunk
        except OSError:
            return

    def close(self):
        self.sock.close()


# Every long task (over 50 ms) the page runs from here on, kept for the test to read; beside
# it the longest stall of the page's thread below that, from the late arrivals of a 10 ms timer.
WATCH_LONG_TASKS = """
window.longTasks = [];
new PerformanceObserver(list => {
  for (const e of list.getEntries()) window.longTasks.push(e.duration);
}).observe({type: 'longtask'});
window.longestStall = 0;
let last = performance.now();
window.stallTimer = setInterval(() => {
  const now = performance.now();
  window.longestStall = Math.max(window.longestStall, now - last - 10);
  last = now;
}, 10);
return PerformanceObserver.supportedEntryTypes.includes('longtask');
"""


def longest_task_while_rows_arrive(driver, peer_port):
    """Searches for "crowd", which the crowd peer answers with CROWD_ROWS results at once, and
    prints the page's longest task until they are all in the list and the page is at rest."""
    from selenium.webdriver.common.keys import Keys

    crowd = CrowdPeer(peer_port)
    try:
        open_view(driver, 104)
        assert driver.execute_script(WATCH_LONG_TASKS), "no longtask entries in this Chromium"
        tab_to(driver, "the search field", '.dialog[data-resource="104"] [data-id="1007"]')
        select_all(driver)
        press(driver, "crowd")
        tab_to(driver, "the Search button", '.dialog[data-resource="104"] [data-id="1006"]')
        press(driver, Keys.ENTER)
        wait_for("the crowd's answer", crowd.answered.is_set)
        wait_for("%d results in the page" % CROWD_ROWS, lambda: driver.execute_script(
            "return document.body.innerText.includes(arguments[0])",
            "%d item(s) found" % CROWD_ROWS))
        # The last row is drawn once the list is scrolled to its end (the list is sorted by
        # size, so one end or the other of the crowd's numbers).
        ends = ("crowd song 0000.mp3", "crowd song %04d.mp3" % (CROWD_ROWS - 1))
        wait_for("the list's last row", lambda: driver.execute_script(
            "const t = document.querySelector("
            "'.dialog[data-resource=\"104\"] [data-id=\"1009\"]');"
            "t.scrollTop = t.scrollHeight;"
            "const text = t.querySelector('tbody').textContent;"
            "return text.includes(arguments[0]) || text.includes(arguments[1]);", *ends))
        time.sleep(0.5)
        tasks, stall = driver.execute_script(
            "clearInterval(window.stallTimer); return [window.longTasks, window.longestStall]")
        print("page: longest task while %d rows arrive: %.0f ms (goal <= 50 ms; %d tasks over "
              "50 ms in the performance log), longest stall of the page's thread %.0f ms"
              % (CROWD_ROWS, max(tasks or [0]), len(tasks), stall))
    finally:
        crowd.close()


def in_chromium(work, root, url, size, screenshot, peer_port):
    """The user's steps in Chromium, through Selenium: by keyboard alone from the login to the
    download, then the page at each width."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import Select

    typed_folder = os.path.join(root, "typed downloads")
    os.makedirs(typed_folder)

    driver = browser(os.path.join(root, "chromium"))
    try:
        driver.get(url)
        wait_for("the login form", lambda: driver.find_element(By.ID, "login").is_displayed())
        # Keyboard only from here to the download: the password field has the focus.
        press(driver, "not the password", Keys.ENTER)
        wait_for("the refusal", lambda: "Wrong password" in driver.find_element(By.ID, "loginMessage").text)
        # A wrong password makes this address wait a second before the next try.
        time.sleep(1.2)
        tab_to(driver, "the password", "#password")
        press(driver, PASSWORD, Keys.ENTER)
        wait_for("the dialogs", lambda: driver.find_elements(By.CSS_SELECTOR, '.dialog[data-resource="101"]'))
        assert driver.title == "tessorin v0.56", driver.title

        # The download folder, typed into the configuration view.
        open_view(driver, 106)
        tab_to(driver, "the download folder", '.dialog[data-resource="106"] [data-id="1019"]')
        select_all(driver)
        press(driver, typed_folder, Keys.ENTER)
        wait_for("the typed folder", lambda: control(driver, 106, 1019).get_attribute("aria-invalid") == "false")

        # The view list of the main window: "Search" shows the search view.
        open_view(driver, 104)
        tab_to(driver, "the search field", '.dialog[data-resource="104"] [data-id="1007"]')
        press(driver, "browser tune")
        button = control(driver, 104, 1006)
        wait_for("the Search button", button.is_enabled)
        tab_to(driver, "the Search button", '.dialog[data-resource="104"] [data-id="1006"]')
        press(driver, Keys.ENTER)
        results = control(driver, 104, 1009)
        rows = wait_for("a result", lambda: results.find_elements(By.CSS_SELECTOR, "tbody tr"))
        tds = rows[0].find_elements(By.TAG_NAME, "td")
        cells = [td.text for td in tds]
        # The size reads in decimal units; its tooltip gives every byte.
        size_tip = tds[1].get_attribute("title")
        assert cells[0] == FILE_NAME and size_tip.startswith(f"{size:,} bytes"), (cells, size_tip)
        # The filters choose among the rows at once: no video among them, then every kind.
        kinds = Select(control(driver, 104, 1070))
        assert [o.text for o in kinds.options] == ["Any", "Audio", "Video", "Archive", "Other"]
        kinds.select_by_visible_text("Video")
        wait_for("the filtered list", lambda: not results.find_elements(By.CSS_SELECTOR, "tbody tr"))
        wait_for("the count", lambda: control(driver, 104, 1075).text == "0 of 1 shown")
        kinds.select_by_visible_text("Any")
        wait_for("the row again", lambda: results.find_elements(By.CSS_SELECTOR, "tbody tr"))
        # The rows are reached by the arrows; the headers sort by Enter.
        tab_to(driver, "the results", '.dialog[data-resource="104"] [data-id="1009"]')
        press(driver, Keys.ARROW_DOWN)
        wait_for("the selected row", lambda: results.find_elements(By.CSS_SELECTOR, "tbody tr.selected"))
        tab_to(driver, "the Size header", '.dialog[data-resource="104"] [data-id="1009"] th:nth-child(2)')
        press(driver, Keys.ENTER)
        wait_for("the sorted column", lambda: results.find_elements(By.CSS_SELECTOR, "th.sorted"))
        shots = option("--screenshots")
        if shots:
            # Sizes in a unit, the Sources and Host of each row, the filters open.
            driver.set_window_size(1280, 900)
            time.sleep(0.3)
            driver.execute_script("window.scrollTo(0, 0)")
            driver.save_screenshot(os.path.join(shots, "web-search.png"))
        tab_to(driver, "the Download button", '.dialog[data-resource="104"] [data-id="1010"]')
        press(driver, Keys.ENTER)  # "Download selected files"
        open_view(driver, 105)

        downloads_view = driver.find_element(By.CSS_SELECTOR, '.dialog[data-resource="105"]')
        wait_for("the downloads view", downloads_view.is_displayed)

        # The rows are redrawn as they change: read them in one go inside the page.
        def row_state():
            return driver.execute_script(
                "const rows = document.querySelectorAll("
                "'.dialog[data-resource=\"105\"] [data-id=\"1012\"] tbody tr');"
                "if (!rows.length) return ['', false];"
                "const cell = rows[0].children[2];"
                "return [cell.textContent, cell.classList.contains('progress') &&"
                " cell.style.backgroundImage.includes('%')];")

        def status():
            return row_state()[0]

        def part_done():
            text, bar = row_state()
            match = re.match(r"(\d+)%", text)
            return bar and match and 5 <= int(match.group(1)) < 100

        wait_for("a progress bar part of the way", part_done)
        seen = status()
        if screenshot:
            driver.execute_script("window.scrollTo(0, 0)")
            driver.save_screenshot(screenshot)
        wait_for("Complete", lambda: status() == "Complete")
        print("progress seen:", seen, "then", status())
        if shots:
            driver.set_window_size(1280, 900)
            time.sleep(0.3)
            driver.execute_script("window.scrollTo(0, 0)")
            driver.save_screenshot(os.path.join(shots, "web-downloads.png"))
        # Asked for again, the file says where it is; the page has no Open of its own.
        open_view(driver, 104)
        tab_to(driver, "the Download button", '.dialog[data-resource="104"] [data-id="1010"]')
        press(driver, Keys.ENTER)
        where = os.path.join(typed_folder, FILE_NAME)
        wait_for("Already downloaded", lambda: control(driver, 104, 1045).text ==
                 "Already downloaded: " + where)
        assert not control(driver, 104, 1076).is_displayed()
        open_view(driver, 105)
        check_widths(driver, shots)
        longest_task_while_rows_arrive(driver, peer_port)
        return typed_folder
    except BaseException:
        driver.save_screenshot(os.path.join(work, "failure.png"))
        print(driver.page_source[:3000])
        print("focus:", driver.execute_script(
            "return document.activeElement ? document.activeElement.outerHTML.slice(0, 300) : ''"))
        print("state:", driver.execute_script("return document.getElementById('state').textContent"))
        raise
    finally:
        driver.quit()


def end_processes_using(path):
    """Ends, by id, the processes whose command line names `path` (this run's own browser
    profile): what is left of a browser whose driver died before it could close it."""
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                named = path.encode() in f.read()
        except OSError:
            continue
        if named:
            try:
                os.kill(int(pid), signal.SIGKILL)
            except OSError:
                pass


def in_firefox(work, root, url, size, screenshot, peer_port):
    """The same steps in Firefox, by firefox_scenario.js through puppeteer-core."""
    profile = os.path.join(root, "firefox")
    temporary = os.path.join(root, "tmp")
    os.makedirs(temporary)
    settings = {"firefox": option("--firefox"), "profile": profile, "url": url, "password": PASSWORD,
                "fileName": FILE_NAME, "size": size, "wait": WAIT, "screenshot": screenshot,
                "failure": os.path.join(work, "failure-firefox.png")}
    env = dict(os.environ, NODE_PATH=option("--node-modules"), PUPPETEER_SKIP_DOWNLOAD="1",
               TMPDIR=temporary)
    process = subprocess.Popen([option("--node"), os.path.join(HERE, "firefox_scenario.js"),
                                json.dumps(settings)], env=env, stdin=subprocess.DEVNULL,
                               start_new_session=True)
    try:
        code = process.wait(timeout=3 * WAIT + 20)
    except subprocess.TimeoutExpired:
        # SIGTERM first: puppeteer ends the browser it started on its way out.
        os.killpg(process.pid, signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
        code = "timed out"
    finally:
        end_processes_using(profile)
    assert code == 0, "the steps in Firefox failed: %s" % code


def main():
    program, work = sys.argv[1], sys.argv[2]
    screenshot = option("--screenshot")
    in_browser = {"chromium": in_chromium, "firefox": in_firefox}[option("--browser", "chromium")]
    os.makedirs(work, exist_ok=True)
    root = tempfile.mkdtemp(prefix="browser-", dir=work)
    song = random.Random(16).randbytes(1536 * 1024)
    holder_port, searcher_port, web_port = free_port(), free_port(), free_port()
    dead = ["127.0.0.1:%d" % free_port() for _ in range(3)]

    holder = Servent(program, os.path.join(root, "holder"),
                     "port=%d\nkeepupnet=0\nwebenabled=0\ndatabasepath=%s\ndownloadpath=%s\n"
                     % (holder_port, os.path.join(root, "holder", "shared"),
                        os.path.join(root, "holder", "downloads")), dead + ["127.0.0.1:1"])
    os.makedirs(os.path.join(root, "holder", "shared"))
    os.makedirs(os.path.join(root, "holder", "downloads"))
    with open(os.path.join(root, "holder", "shared", FILE_NAME), "wb") as f:
        f.write(song)
    downloads = os.path.join(root, "searcher", "downloads")
    searcher = Servent(program, os.path.join(root, "searcher"),
                       "port=%d\nkeepupnet=1\nwebport=%d\ndownloadpath=%s\n"
                       % (searcher_port, web_port, downloads),
                       ["127.0.0.1:%d" % holder_port] + dead)
    os.makedirs(downloads)
    subprocess.run([program, "--profile", searcher.directory, "--web-password"],
                   input=(PASSWORD + "\n").encode(), check=True, timeout=30,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    codes = []
    try:
        holder.start()
        wait_for("the holder's scan", lambda: "scan finished: 1 files" in holder.text())
        searcher.start()
        wait_for("the searcher's link", lambda: "link up: 127.0.0.1:%d" % holder_port in searcher.text())
        wait_for("the web interface", lambda: "web interface on http://127.0.0.1:%d/" % web_port in searcher.text())
        assert PASSWORD not in searcher.text(), "the password was printed"

        typed = in_browser(work, root, "http://127.0.0.1:%d/" % web_port, len(song), screenshot,
                           searcher_port)

        path = os.path.join(typed or downloads, FILE_NAME)
        with open(path, "rb") as f:
            got = f.read()
        assert got == song, "the downloaded file differs: %d of %d bytes" % (len(got), len(song))
        print("downloaded %d bytes, byte for byte the same" % len(got))
    finally:
        codes = [searcher.stop(), holder.stop()]
        # Also when a step failed: what the servents said meanwhile, and how they ended.
        for servent in (searcher, holder):
            print("--- status lines of", os.path.basename(servent.directory))
            print(servent.text(), end="")
        print("exit codes of the searcher and the holder:", codes)
    assert codes == [0, 0], codes
    # What the browser did shows in the servents' status lines.
    for servent, lines in ((searcher, ['search sent: "browser tune" ttl 7 to 1 links',
                                       'download started: "browser tune.mp3" size %d' % len(song),
                                       'download completed: "browser tune.mp3" size %d' % len(song),
                                       "shutdown: asked to end", "settings written: "]),
                           (holder, ['upload ended: "browser tune.mp3" to 127.0.0.1, %d bytes, complete'
                                     % len(song)])):
        for line in lines:
            assert line in servent.text(), line
    assert "error" not in searcher.text() and "error" not in holder.text()
    shutil.rmtree(root, ignore_errors=True)
    print("PASS")


if __name__ == "__main__":
    main()
