#!/bin/sh
# Builds the servent and starts it from the build directory.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSORIN_TESTS=OFF -DTESSORIN_BENCH=OFF
cmake --build build --target tessorin
exec build/tessorin
