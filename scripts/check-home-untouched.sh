#!/bin/sh
# Runs tests of an existing build with HOME pointing at a home made for the purpose, whose
# file-dialog settings name a large directory, and fails unless that home is byte for byte as
# it was afterwards (no file changed, added or removed): the tests keep to their own home in
# the build tree. Usage: scripts/check-home-untouched.sh BUILD_DIR [ctest arguments...]
set -eu
build="$1"
shift
# First, from the test list itself: every test has its HOME set into the build tree.
ctest --test-dir "$build" --show-only=json-v1 | python3 -c '
import json, sys
tests = json.load(sys.stdin)["tests"]
bare = [t["name"] for t in tests
        if not any(p["name"] == "ENVIRONMENT_MODIFICATION" and
                   any(e.startswith("HOME=set:") for e in p["value"])
                   for p in t.get("properties", []))]
for name in bare:
    print("check-home-untouched: runs with the real home:", name, file=sys.stderr)
sys.exit(1 if bare else 0)
'
home="$(mktemp -d "${TMPDIR:-/tmp}/tessorin-home-XXXXXX")"
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/.config" "$home/.local/share" "$home/.cache"
cat >"$home/.config/QtProject.conf" <<'CONF'
[FileDialog]
history=file:///usr/lib, file:///usr/lib/x86_64-linux-gnu
lastVisited=file:///usr/lib
shortcuts=file:, file:///usr/lib
viewMode=Detail
CONF
printf 'user file\n' >"$home/notes.txt"
snapshot() {
    (cd "$home" && find . -print | LC_ALL=C sort && find . -type f -print0 | LC_ALL=C sort -z |
        xargs -0 sha256sum)
}
before="$(snapshot)"
status=0
env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u XDG_STATE_HOME -u XDG_RUNTIME_DIR \
    HOME="$home" ctest --test-dir "$build" --output-on-failure --timeout 600 "$@" || status=$?
after="$(snapshot)"
if [ "$before" != "$after" ]; then
    echo "check-home-untouched: the tests changed the home they were started with:" >&2
    printf '%s\n' "$before" >"$home.before"
    printf '%s\n' "$after" | diff "$home.before" - >&2 || true
    rm -f "$home.before"
    exit 1
fi
echo "check-home-untouched: the home the tests were started with is byte-identical"
exit "$status"
