#!/bin/bash
# Tessorin in one minute, without a network: five headless servents on loopback, each sharing
# a few short WAV tones made here, linked to each other; then your own servent's window,
# already joined to them. Search for "tone", pick results, download them.
# Ctrl+C (or closing the window) stops every servent and removes all their files.
#
# TESSORIN_DEMO_PORT: the first of seven listening ports to try (default 26346);
# TESSORIN_DEMO_PORTS: seven ports to use as they are. TESSORIN_DEMO_PROGRAM: a tessorin
# executable to run instead of building build/tessorin.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -n "${TESSORIN_DEMO_PROGRAM:-}" ]; then
    program=$TESSORIN_DEMO_PROGRAM
else
    scripts/install-deps.sh run
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSORIN_TESTS=OFF \
        -DTESSORIN_BENCH=OFF >/dev/null
    cmake --build build --target tessorin >/dev/null
    program="$PWD/build/tessorin"
fi

demo=$(mktemp -d "${TMPDIR:-/tmp}/tessorin-demo.XXXXXX")
pids=()
cleanup() {
    trap - EXIT INT TERM
    if [ ${#pids[@]} -gt 0 ]; then
        echo "Stopping the demo servents..."
        kill -TERM "${pids[@]}" 2>/dev/null || true
        wait "${pids[@]}" 2>/dev/null || true
    fi
    rm -rf "$demo"
    echo "Removed $demo."
}
trap cleanup EXIT
trap 'exit 130' INT TERM

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# Seven free ports: one for each demo servent, one for yours and one for its web interface.
read -r -a ports <<<"${TESSORIN_DEMO_PORTS:-}"
port=${TESSORIN_DEMO_PORT:-26346}
while [ ${#ports[@]} -lt 7 ]; do
    [ "$port" -lt 65535 ] || { echo "demo: no free ports" >&2; exit 1; }
    listening "$port" || ports+=("$port")
    port=$((port + 1))
done

# A mono 16-bit WAV tone: path, frequency in Hz, seconds.
make_tone() {
    perl -e '
        my ($path, $freq, $secs) = @ARGV;
        my $rate = 22050;
        my $n = int($rate * $secs);
        my $data = "";
        for my $i (0 .. $n - 1) {
            my $fade = $i < 500 ? $i / 500 : ($n - $i < 500 ? ($n - $i) / 500 : 1);
            $data .= pack("s<", int(9000 * $fade * sin(6.283185307 * $freq * $i / $rate)));
        }
        open(my $f, ">", $path) or die "$path: $!";
        binmode $f;
        print $f "RIFF", pack("V", 36 + length $data), "WAVE",
            "fmt ", pack("VvvVVvv", 16, 1, 1, $rate, 2 * $rate, 2, 16),
            "data", pack("V", length $data), $data;
    ' "$1" "$2" "$3"
}

notes=("C4 262" "D4 294" "E4 330" "F4 349" "G4 392" "A4 440" "B4 494" "C5 523" "D5 587"
    "E5 659" "F5 698" "G5 784" "A5 880" "B5 988" "C6 1047")

# 127.0.0.2 to 127.0.0.6 stand for five machines; each servent knows the other four (four
# loopback hosts: it never reaches for anything else) and keeps links to two of them. Their
# links all come from one address (a servent dials from 127.0.0.1 whatever it dials), so each
# takes up to six links from one address ("maxlinksperip", 4 by default).
host_of() { echo "127.0.0.$(($1 + 2)):${ports[$1]}"; }
for i in 0 1 2 3 4; do
    dir="$demo/servent$((i + 1))"
    mkdir -p "$dir/shared" "$dir/downloads"
    for k in 0 1 2; do
        read -r name freq <<<"${notes[$((i * 3 + k))]}"
        make_tone "$dir/shared/tone $name $freq Hz.wav" "$freq" 1.5
    done
    printf '[tessorin]\nport=%s\nkeepupnet=2\nconspeed=1000\ndatabasepath=%s\ndownloadpath=%s\n' \
        "${ports[$i]}" "$dir/shared" "$dir/downloads" >"$dir/tessorin.ini"
    # The five meet through their net files; none announces itself on the user's network.
    printf 'webenabled=0\nlocaldiscovery=0\nportmapping=0\nmaxlinksperip=6\n' >>"$dir/tessorin.ini"
    : >"$dir/tessorin.net"
    for j in 0 1 2 3 4; do [ "$j" -eq "$i" ] || host_of "$j" >>"$dir/tessorin.net"; done
    echo >>"$dir/tessorin.net"
done
you="$demo/you"
mkdir -p "$you/downloads"
printf '[tessorin]\nport=%s\nkeepupnet=4\nmaxlinksperip=6\ndownloadpath=%s\nwebport=%s\nlocaldiscovery=0\nportmapping=0\n' "${ports[5]}" \
    "$you/downloads" "${ports[6]}" >"$you/tessorin.ini"
: >"$you/tessorin.net"
for j in 0 1 2 3 4; do host_of "$j" >>"$you/tessorin.net"; done
echo >>"$you/tessorin.net"

for i in 0 1 2 3 4; do
    dir="$demo/servent$((i + 1))"
    "$program" --headless --profile "$dir" </dev/null 2>"$dir/status.log" &
    pids+=($!)
done
for i in 0 1 2 3 4; do
    for _ in $(seq 1 200); do listening "${ports[$i]}" && break; sleep 0.05; done
    listening "${ports[$i]}" || { echo "demo: servent $((i + 1)) did not start" >&2; exit 1; }
done
echo "Five servents share 15 tones on $(host_of 0) ... $(host_of 4) (files in $demo)."

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "Your window joins them: in Search, type tone and press Search; select results and"
    echo "press \"Download selected files\". Downloads land in $you/downloads."
    echo "Close the window or press Ctrl+C here to stop everything."
    "$program" --profile "$you" </dev/null &
    pids+=($!)
elif "$program" --help | grep -q -- --web-password; then
    password=$(LC_ALL=C tr -dc 'a-km-z2-9' </dev/urandom | head -c 12 || true)
    printf '%s\n' "$password" | "$program" --profile "$you" --web-password 2>/dev/null
    "$program" --headless --profile "$you" </dev/null 2>"$you/status.log" &
    pids+=($!)
    for _ in $(seq 1 200); do listening "${ports[6]}" && break; sleep 0.05; done
    echo "There is no display for the window: your servent runs headless, joined to the five."
    echo "Open its web interface in a browser on this machine:"
    echo "    http://127.0.0.1:${ports[6]}/    password: $password"
    echo "(from another machine: ssh -L ${ports[6]}:127.0.0.1:${ports[6]} this-machine first)."
    echo "Search for tone, then download results. Downloads land in $you/downloads."
    echo "Press Ctrl+C here to stop everything."
else
    "$program" --headless --profile "$you" </dev/null 2>"$you/status.log" &
    pids+=($!)
    echo "There is no display for the window. Your servent runs headless (port ${ports[5]},"
    echo "profile $you) and is joined to the five. To search and download, run this demo in a"
    echo "desktop session, where it opens the window, or start a window elsewhere and add"
    echo "$(host_of 0) in its tessorinNet view (address field, then Add)."
    echo "Press Ctrl+C to stop everything."
fi
# Until Ctrl+C, or until the window is closed.
wait "${pids[5]}" 2>/dev/null || true
