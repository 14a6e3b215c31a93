#!/bin/sh
# Installs the Debian packages one set of commands needs, when any is missing (as root or
# through sudo).
#   scripts/install-deps.sh run    what building and running the program need (scripts/run.sh)
#   scripts/install-deps.sh test   that and what the tests, checks and package need
#                                  (scripts/test.sh; the default)
#   scripts/install-deps.sh SET --list   prints the set's packages, one a line, and installs nothing
set -eu
set_name=${1:-test}
case "$set_name" in
    run | test) ;;
    *)
        echo "usage: $0 [run|test] [--list]" >&2
        exit 2
        ;;
esac

# --- run: the compiler and build tools, and the libraries the program links.
# qt6-base-dev: the desktop front end (Widgets, DBus for notifications); its platform plugins
# come with it. fonts-dejavu-core: a sans-serif font, so that text has real metrics.
# xdg-utils: xdg-open, which opens a finished download or a playlist with the user's program.
PACKAGES="cmake ninja-build g++ pkg-config qt6-base-dev fonts-dejavu-core xdg-utils"
# The web interface: its HTTP server, password hashing and JSON (pkg-config finds the first two).
PACKAGES="$PACKAGES libmicrohttpd-dev libsodium-dev nlohmann-json3-dev"
# Local discovery: DNS-SD through the system's avahi-daemon (libavahi-client).
PACKAGES="$PACKAGES libavahi-client-dev"
# Port mapping on the home router: UPnP IGD (miniupnpc, the client most routers are tested
# against) and NAT-PMP (libnatpmp); both are small C libraries that do the protocol for us.
PACKAGES="$PACKAGES libminiupnpc-dev libnatpmp-dev"

if [ "$set_name" = test ]; then
    # --- test: the test and benchmark libraries, the format check (clang-format).
    PACKAGES="$PACKAGES libgtest-dev libgmock-dev libbenchmark-dev clang-format"
    # xvfb: a real X server for the desktop's keyboard and accessibility tests.
    PACKAGES="$PACKAGES xvfb"
    # dpkg-dev, file, lintian, desktop-file-utils, appstream, scdoc, librsvg2-bin: the Debian
    # package (cpack with dpkg-shlibdeps, the man page from scdoc, PNG icons drawn from the
    # SVG) and its checks in the package test; systemd: systemd-analyze checks the user unit.
    PACKAGES="$PACKAGES dpkg-dev file lintian desktop-file-utils appstream scdoc librsvg2-bin systemd"
    # The web interface's test in a real browser: headless Chromium driven through Selenium.
    PACKAGES="$PACKAGES chromium chromium-driver python3-selenium"
    # The same test in headless Firefox: Debian has no driver program for it, so puppeteer-core
    # from npm (tests/browser/package-lock.json) drives it over WebDriver BiDi, run by Node.js
    # and installed by npm. A nodejs build that brings its own npm conflicts with Debian's npm
    # package: npm is asked for only when there is no npm command.
    PACKAGES="$PACKAGES firefox-esr nodejs"
    command -v npm >/dev/null 2>&1 || PACKAGES="$PACKAGES npm"
    # The fuzz targets (scripts/fuzz.sh): clang and its libFuzzer and sanitizer runtimes.
    PACKAGES="$PACKAGES clang-14 libclang-rt-14-dev"
    # The test bed of servents in network namespaces (tests/netbed): ip and nft; matplotlib
    # draws the plots of docs/SCALING.md from its results (tests/netbed/model.py --write).
    PACKAGES="$PACKAGES iproute2 nftables python3-matplotlib"
    # The home network bed (tests/homenet): a private system bus and avahi-daemon per
    # namespace, a scripted neighbour that publishes through it (python3-dbus), unshare
    # (util-linux).
    PACKAGES="$PACKAGES dbus-daemon dbus-bin avahi-daemon python3-dbus util-linux"
    # The transfer-rate benchmark (bench/bench_transfer_rates.py): nginx-light, the reference
    # server it starts as a plain process with its own paths, and curl, the reference client.
    PACKAGES="$PACKAGES nginx-light curl"
    # Profiling the servent under that benchmark's load (perf record -p PID).
    PACKAGES="$PACKAGES linux-perf"
    # The router bed (tests/router): a home router with miniupnpd on nftables and a STUN
    # server on the "internet" side.
    PACKAGES="$PACKAGES miniupnpd-nftables stun-server"
    # The cold scan's reference (bench_search --cold): fdfind, a walk over several threads.
    PACKAGES="$PACKAGES fd-find"
fi

if [ "${2:-}" = --list ]; then
    for p in $PACKAGES; do echo "$p"; done
    exit 0
fi

missing=""
for p in $PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends $missing
