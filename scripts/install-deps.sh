#!/bin/sh
# Installs the Debian packages the build needs, when any is missing (as root or through sudo).
set -eu
# qt6-base-dev: the desktop front end (Widgets, and Test for its tests); its platform plugins,
# the offscreen one the tests draw with among them, come with it. fonts-dejavu-core: a
# sans-serif font, so that offscreen text has real metrics. clang-format: scripts/check-format.sh.
# dpkg-dev, file, lintian, desktop-file-utils, appstream, scdoc, librsvg2-bin: the Debian
# package (cpack with dpkg-shlibdeps, the man page from scdoc, PNG icons drawn from the SVG)
# and its checks in the package test.
PACKAGES="cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev qt6-base-dev fonts-dejavu-core clang-format"
PACKAGES="$PACKAGES dpkg-dev file lintian desktop-file-utils appstream scdoc librsvg2-bin"
# The web interface: its HTTP server, password hashing and JSON (pkg-config finds the first two).
PACKAGES="$PACKAGES pkg-config libmicrohttpd-dev libsodium-dev nlohmann-json3-dev"
# Local discovery: DNS-SD through the system's avahi-daemon (libavahi-client).
PACKAGES="$PACKAGES libavahi-client-dev"
# Its test in a real browser: headless Chromium driven through Selenium.
PACKAGES="$PACKAGES chromium chromium-driver python3-selenium"
# The same test in headless Firefox: Debian has no driver program for it, so puppeteer-core
# from npm (tests/browser/package-lock.json) drives it over WebDriver BiDi, run by Node.js and
# installed by npm. A nodejs build that brings its own npm conflicts with Debian's npm package:
# npm is asked for only when there is no npm command.
PACKAGES="$PACKAGES firefox-esr nodejs"
command -v npm >/dev/null 2>&1 || PACKAGES="$PACKAGES npm"
# The fuzz targets (scripts/fuzz.sh): clang and its libFuzzer and sanitizer runtimes.
PACKAGES="$PACKAGES clang-14 libclang-rt-14-dev"
# The test bed of servents in network namespaces (tests/netbed): ip and nft.
PACKAGES="$PACKAGES iproute2 nftables"
# The home network bed (tests/homenet): a private system bus and avahi-daemon per namespace,
# a scripted neighbour that publishes through it (python3-dbus), unshare (util-linux).
PACKAGES="$PACKAGES dbus-daemon dbus-bin avahi-daemon python3-dbus util-linux"
missing=""
for p in $PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends $missing
