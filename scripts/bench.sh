#!/bin/bash
# Builds kiv and its benchmark in Release mode and runs the benchmark: kiv, the installed
# peers (bspwm, i3, openbox) and the bare X server side by side on a private 1920x1080 Xvfb.
#
#   scripts/bench.sh [kiv-bench options]     (scripts/bench.sh --help lists them)
#
# Environment: KIV_BENCH_BUILD (build directory, default build-bench). The figures go to the
# terminal and, as JSON, to $KIV_BENCH_BUILD/kiv-bench.json unless --json says otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."

# The build, Xvfb and the peers (skipped by the benchmark where one is not installed).
scripts/deps.sh bench

build=${KIV_BENCH_BUILD:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIV_BENCH=ON -DBUILD_TESTING=OFF \
    >/dev/null
# kiv-allswitches: the restart in place needs its keepstate, and --allswitches runs it
cmake --build "$build" --target kiv kiv-allswitches kiv-bench >/dev/null

json=()
case " $* " in
*" --json "*) ;;
*) json=(--json "$build/kiv-bench.json") ;;
esac
# No process of the benchmark (a server, a window manager, a peer's helper) may outlive it.
exec scripts/reaper.sh "$build/bench/kiv-bench" --kiv "$build/kiv" "${json[@]}" "$@"
