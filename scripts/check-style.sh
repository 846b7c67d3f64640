#!/bin/bash
# Checks the formatting of kiv's C++ files (clang-format) and the sources of kiv, kivc and qpick
# with clang-tidy, warnings as errors.
#
#   scripts/check-style.sh BUILD_DIR   a configured build directory (compile_commands.json)
set -euo pipefail
build=$(realpath "${1:?usage: scripts/check-style.sh BUILD_DIR}")
cd "$(dirname "$0")/.."
jobs=${KIV_JOBS:-$(nproc)}

mapfile -t files < <(git ls-files '*.cpp' '*.h')
if ! clang-format --dry-run -Werror "${files[@]}"; then
    echo "check-style.sh: run clang-format -i on the files above" >&2
    exit 1
fi

printf '%s\n' src/*.cpp qpick/*.cpp kivc/*.cpp |
    xargs -P "$jobs" -n 1 clang-tidy -p "$build" --quiet --warnings-as-errors='*' 2>/dev/null
echo "check-style.sh: formatting and clang-tidy clean"
