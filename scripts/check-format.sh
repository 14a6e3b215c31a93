#!/bin/sh
# Fails (non-zero) when a tracked C++ source or header does not follow .clang-format, naming
# each place. Run it before landing; `clang-format -i FILE` mends a file it names.
set -eu
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null 2>&1; then
    echo "check-format: clang-format is not installed (scripts/install-deps.sh installs it)" >&2
    exit 2
fi
# -z and xargs -0 keep names with spaces whole; an empty list runs nothing.
git ls-files -z -- '*.cpp' '*.h' | xargs -0 -r clang-format --dry-run -Werror
echo "check-format: every tracked .cpp/.h follows .clang-format"
