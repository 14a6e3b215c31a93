#!/bin/sh
# Runs the desktop tests given (a tests_qt program and its arguments) under a real X server:
# an Xvfb of its own on the first free display, its window system reached through the xcb
# platform, ended when the tests end. Usage: run_under_xvfb.sh XVFB TESTS_QT [ARGUMENT]...
set -eu
xvfb=$1
shift
work=$(mktemp -d)
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; rm -rf "$work"' EXIT
# -displayfd: the server picks a free display and writes its number once it accepts clients.
mkfifo "$work/display"
"$xvfb" -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$work/display" \
    >"$work/xvfb.log" 2>&1 &
server=$!
display=$(timeout 20 head -n 1 "$work/display") || {
    cat "$work/xvfb.log" >&2
    echo "Xvfb did not start" >&2
    exit 1
}
DISPLAY=":$display" QT_QPA_PLATFORM=xcb "$@"
