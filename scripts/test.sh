#!/bin/sh
# Builds everything with warnings as errors and runs every test once, with HOME pointing at a
# home of its own that must stay untouched (scripts/check-home-untouched.sh).
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSORIN_WERROR=ON
cmake --build build-test
scripts/check-home-untouched.sh build-test -j "$(nproc)"
