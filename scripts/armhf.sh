#!/bin/bash
# Builds kiv and its tests for armhf (32-bit ARM hard-float) and runs the suite under qemu-arm.
#
#   scripts/armhf.sh               build and run every test (build dir build-packaging-armhf)
#   scripts/armhf.sh --build-only  build only
#   scripts/armhf.sh -- -R Startup  extra arguments after -- go to ctest
#
# The toolchain (the armhf architecture, g++-arm-linux-gnueabihf, qemu-user and the :armhf
# libraries) comes from scripts/deps.sh armhf, which this script runs first.
# Environment: KIV_ARMHF_BUILD (build directory), KIV_JOBS (parallel jobs, default nproc).
set -euo pipefail
cd "$(dirname "$0")/.."

build_only=0
while [ $# -gt 0 ]; do
    case "$1" in
    --build-only) build_only=1 ;;
    --) shift; break ;;
    *) echo "usage: scripts/armhf.sh [--build-only] [-- ctest arguments]" >&2
       exit 2 ;;
    esac
    shift
done

scripts/deps.sh armhf
build=${KIV_ARMHF_BUILD:-build-packaging-armhf}
jobs=${KIV_JOBS:-$(nproc)}

# No sanitizers under emulation, and no optimisation: the suite's time goes to the X servers
# and to qemu's translation, not to kiv's code.
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/armhf.cmake \
    -DCMAKE_BUILD_TYPE= -DKIV_WERROR=ON -DKIV_SANITIZE=OFF -DBUILD_TESTING=ON -DKIV_BENCH=OFF
cmake --build "$build" -j "$jobs"

# The binaries are what the target runs: ELF class 1 (32-bit), machine 40 (ARM).
elf=$(od -An -tx1 -j4 -N1 "$build/kiv" | tr -d ' ')$(od -An -tx1 -j18 -N2 "$build/kiv" | tr -d ' ')
if [ "$elf" != 012800 ]; then
    echo "armhf.sh: $build/kiv is not a 32-bit ARM program (ELF class/machine $elf)" >&2
    exit 1
fi
[ "$build_only" = 1 ] && exit 0

# Each test starts its own X server and emulated processes; twice the cores keeps them busy
# while they wait for each other. No process a test started may outlive the suite.
scripts/reaper.sh ctest --test-dir "$build" -j "$((jobs * 2))" --output-on-failure --no-tests=error "$@"
