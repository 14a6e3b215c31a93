#!/bin/sh
# Builds the libFuzzer targets of fuzz/ with clang (ASan and UBSan) and runs each for a bounded
# time on its seed corpus in fuzz/corpus (read only; new inputs go to a scratch directory).
# The targets run side by side. Fails when a target finds a crash, a leak, a sanitizer report
# or a broken property; the input that did it is kept in build-fuzz/artifacts/.
#   FUZZ_SECONDS  seconds per target (default 60)
#   FUZZ_RUNS     stop a target after this many executions instead (default: no limit)
#   FUZZ_TARGETS  the targets to run (default: all)
set -eu
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-60}"
runs="${FUZZ_RUNS:--1}"
targets="${FUZZ_TARGETS:-fuzz_message fuzz_upload_request fuzz_download_reply fuzz_first_line fuzz_net_file fuzz_settings}"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
    -DTESSORIN_FUZZ=ON -DTESSORIN_TESTS=OFF -DTESSORIN_BENCH=OFF -DTESSORIN_QT=OFF >/dev/null
cmake --build build-fuzz --target fuzz_targets
mkdir -p build-fuzz/artifacts build-fuzz/logs
rm -f build-fuzz/logs/*.status
# Each target leaves its exit status beside its log.
for target in $targets; do
    (
        scratch="$(mktemp -d)"
        status=0
        ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
            "build-fuzz/fuzz/$target" -max_total_time="$seconds" -runs="$runs" -timeout=10 \
            -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="build-fuzz/artifacts/$target-" \
            "$scratch" "fuzz/corpus/$target" >"build-fuzz/logs/$target.log" 2>&1 || status=$?
        rm -rf "$scratch"
        echo "$status" >"build-fuzz/logs/$target.status"
    ) &
done
wait
status=0
for target in $targets; do
    log="build-fuzz/logs/$target.log"
    if [ "$(cat "build-fuzz/logs/$target.status" 2>/dev/null)" = 0 ]; then
        echo "$target: $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') executions, no finding"
    else
        echo "$target: FINDING (see $log)"
        tail -n 40 "$log"
        status=1
    fi
done
exit $status
