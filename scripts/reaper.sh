#!/bin/bash
# Runs a command and fails when a process it started is still alive once it has ended (see
# scripts/reaper.cpp, which this builds for the machine it runs on, once and when it changes).
#
#   scripts/reaper.sh [--grace SECONDS] COMMAND [ARGS...]
#
# Environment: KIV_REAPER_DIR (where the program is built, default build-reaper in the tree).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${KIV_REAPER_DIR:-$root/build-reaper}
bin=$dir/kiv-reaper
sources=("$root/scripts/reaper.cpp" "$root/support/proctree.cpp" "$root/support/proctree.h"
    "$root/support/process.h")
stale=0
[ -x "$bin" ] || stale=1
for f in "${sources[@]}"; do
    [ "$stale" = 1 ] || [ "$f" -ot "$bin" ] || stale=1
done
if [ "$stale" = 1 ]; then
    mkdir -p "$dir"
    # Built aside and renamed: runs side by side may build it at once.
    tmp=$(mktemp "$dir/kiv-reaper.XXXXXX")
    c++ -std=c++20 -O2 -Wall -Wextra -Werror -I"$root/support" -o "$tmp" \
        "$root/scripts/reaper.cpp" "$root/support/proctree.cpp"
    mv -f "$tmp" "$bin"
fi
exec "$bin" "$@"
