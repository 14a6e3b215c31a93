#!/bin/sh
# Builds the Debian package: the program with Debian's hardening flags, installed under /usr,
# then cpack. Prints the path of the .deb. BUILD_DIR defaults to build-deb.
# Usage: scripts/package.sh [BUILD_DIR]
set -eu
cd "$(dirname "$0")/.."
build=${1:-build-deb}
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
    LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_INSTALL_PREFIX=/usr -DTESSORIN_TESTS=OFF -DTESSORIN_BENCH=OFF >&2
cmake --build "$build" >&2
rm -rf "$build/package"
(cd "$build" && cpack >&2)
ls "$build"/package/tessorin_*.deb
