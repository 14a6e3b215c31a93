#!/bin/bash
# Builds the Debian package from the source tree, checks it with lintian, desktop-file-validate
# and appstreamcli, extracts it (dpkg-deb -x, no root) and runs the extracted program: --version,
# then headless with HOME in a sandbox, where it must keep its files in the profile directory
# (not beside the writable extracted binary) and write them at SIGTERM.
# Usage: deb_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source_dir=$1
work=$2
skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

for tool in dpkg-deb dpkg-shlibdeps dpkg-buildflags lintian desktop-file-validate appstreamcli \
    scdoc rsvg-convert; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/install-deps.sh)"
done

# The package build, as scripts/package.sh makes it (at most four compiler jobs here).
build="$work/build"
mkdir -p "$work"
CMAKE_BUILD_PARALLEL_LEVEL=4 "$source_dir/scripts/package.sh" "$build" >"$work/package.txt" \
    2>"$work/build.log" || { tail -40 "$work/build.log"; fail "package build"; }
deb=$(cat "$work/package.txt")
[ -f "$deb" ] || fail "no package: $deb"
echo "package: $deb"

echo "--- lintian"
lintian --fail-on error,warning --color never "$deb" 2>&1 | grep -v 'running with root privileges' \
    | tee "$work/lintian.log" || true
lintian --fail-on error,warning --color never "$deb" >/dev/null 2>&1 || fail "lintian"

root="$work/root"
rm -rf "$root"
dpkg-deb -x "$deb" "$root"
dpkg-deb -c "$deb" | awk '{print $6}' >"$work/files.txt"
for f in ./usr/bin/tessorin ./usr/share/applications/org.tessorin.Tessorin.desktop \
    ./usr/share/metainfo/org.tessorin.Tessorin.metainfo.xml \
    ./usr/share/icons/hicolor/scalable/apps/tessorin.svg \
    ./usr/share/icons/hicolor/48x48/apps/tessorin.png ./usr/share/man/man1/tessorin.1.gz \
    ./usr/lib/systemd/user/tessorin.service ./usr/share/doc/tessorin/copyright \
    ./usr/share/tessorin/installed ./usr/bin/tessorin-remote \
    ./usr/share/man/man1/tessorin-remote.1.gz \
    ./usr/share/bash-completion/completions/tessorin-remote; do
    grep -qx "$f" "$work/files.txt" || fail "the package lacks $f"
done
grep -q '^ExecStart=/usr/bin/tessorin --headless$' "$root/usr/lib/systemd/user/tessorin.service" \
    || fail "the user unit does not start /usr/bin/tessorin --headless"
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "no dependencies from shlibdeps"
dpkg-deb -f "$deb" Depends | grep -q 'python3' || fail "tessorin-remote's python3 is not a dependency"
"$root/usr/bin/tessorin-remote" --help | grep -q 'add-host' || fail "tessorin-remote --help"

# The user unit: systemd's own checks, on a copy that starts the extracted program. Its
# hardening keeps the exposure that systemd-analyze security reports at 2.5 or below (of 10).
if command -v systemd-analyze >/dev/null; then
    echo "--- systemd-analyze"
    units="$work/units"
    rm -rf "$units"
    mkdir -p "$units/runtime"
    chmod 700 "$units/runtime"
    sed "s|^ExecStart=/usr/bin/tessorin|ExecStart=$root/usr/bin/tessorin|" \
        "$root/usr/lib/systemd/user/tessorin.service" >"$units/tessorin.service"
    XDG_RUNTIME_DIR="$units/runtime" systemd-analyze verify --man=no --user \
        "$units/tessorin.service" || fail "systemd-analyze verify"
    XDG_RUNTIME_DIR="$units/runtime" systemd-analyze security --offline=true --user \
        --threshold=25 "$units/tessorin.service" >"$work/security.txt" 2>&1 \
        || { cat "$work/security.txt"; fail "the user unit's exposure is above 2.5"; }
    grep 'Overall exposure level' "$work/security.txt"
fi

echo "--- desktop-file-validate"
desktop-file-validate "$root/usr/share/applications/org.tessorin.Tessorin.desktop"
echo "--- appstreamcli validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.tessorin.Tessorin.metainfo.xml"

# The extracted program, with no display, HOME in a sandbox.
program="$root/usr/bin/tessorin"
version=$(sed -n 's/^project(tessorin VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
[ "$("$program" --version)" = "tessorin $version" ] || fail "--version: $("$program" --version)"
dpkg-deb -f "$deb" Version | grep -qx "$version" || fail "package version"
grep -q "release version=\"$version\"" "$root/usr/share/metainfo/org.tessorin.Tessorin.metainfo.xml" \
    || fail "metainfo version"

home="$work/home"
rm -rf "$home"
mkdir -p "$home"
profile="$home/.config/tessorin"
# A port of the test's own block (tests/support/loopback_ports.py runs this script).
ports=${TESSORIN_TEST_PORTS:-}
port=${ports%% *}
[ -n "$port" ] || fail "no test port: run through tests/support/loopback_ports.py run"
# Settings made beforehand only so that the servent dials nothing (no automatic connections)
# and opens no web interface. The profile directory itself is the program's.
mkdir -m 0700 -p "$profile"
printf '[tessorin]\nkeepupnet=0\nportmapping=0\nport=%s\nwebenabled=0\n' "$port" >"$profile/tessorin.ini"
env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_CONFIG_HOME HOME="$home" "$program" --headless --quiet \
    >"$work/run.out" 2>"$work/run.err" &
pid=$!
trap 'kill -9 $pid 2>/dev/null || true' EXIT
for _ in $(seq 1 200); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
    kill -0 $pid 2>/dev/null || { cat "$work/run.err"; fail "the servent ended early"; }
    sleep 0.05
done
(exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || fail "the servent does not listen on $port"
kill -TERM $pid
code=0
for _ in $(seq 1 200); do kill -0 $pid 2>/dev/null || break; sleep 0.05; done
kill -0 $pid 2>/dev/null && fail "the servent did not end at SIGTERM"
wait $pid || code=$?
trap - EXIT
[ "$code" -eq 0 ] || { cat "$work/run.err"; fail "exit code $code at SIGTERM"; }
[ -f "$profile/tessorin.net" ] || fail "no net file written in the profile directory"
grep -Eq '^clientid128=[0-9A-F]{32}$' "$profile/tessorin.ini" || fail "no identifier saved"
[ "$(stat -c %a "$profile")" = 700 ] || fail "profile directory mode $(stat -c %a "$profile")"
for f in "$root/usr/bin/tessorin.ini" "$root/usr/bin/tessorin.net"; do
    [ ! -e "$f" ] || fail "$f written beside the installed program"
done
echo "PASS: profile $profile holds $(ls "$profile" | tr '\n' ' ')"
