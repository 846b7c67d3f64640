#!/bin/bash
# Builds kiv and its tests for armhf (32-bit ARM hard-float) and runs the suite under qemu-arm.
#
#   scripts/armhf.sh                 build and run every test (build dir build-packaging-armhf)
#   scripts/armhf.sh --install-deps  first add the armhf architecture and install the toolchain
#   scripts/armhf.sh --build-only    build only
#
# Environment: KIV_ARMHF_BUILD (build directory), KIV_JOBS (parallel jobs, default nproc),
# extra arguments after -- go to ctest (for example -- -R Startup).
set -euo pipefail
cd "$(dirname "$0")/.."

# Everything the cross build and the emulated tests need, beside the native build's packages.
# libstdc++6:armhf is the runtime the emulated programs load and that dpkg-shlibdeps resolves.
armhf_packages=(
    g++-arm-linux-gnueabihf qemu-user pkgconf:armhf libstdc++6:armhf
    libx11-dev:armhf libxinerama-dev:armhf libxft-dev:armhf libfontconfig-dev:armhf
    libxtst-dev:armhf libgtest-dev:armhf
)

install_deps() {
    if ! dpkg --print-foreign-architectures | grep -qx armhf; then
        dpkg --add-architecture armhf
    fi
    apt-get update -qq
    # The :armhf libraries must be the same versions as the amd64 ones (multiarch): refuse an
    # install that would remove anything rather than lose the native build's packages.
    if apt-get -s install --no-install-recommends "${armhf_packages[@]}" | grep -q '^Remv '; then
        echo "armhf.sh: installing the armhf packages would remove packages:" >&2
        apt-get -s install --no-install-recommends "${armhf_packages[@]}" | grep '^Remv ' >&2
        exit 1
    fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        "${armhf_packages[@]}"
}

check_tools() {
    local missing=()
    for tool in arm-linux-gnueabihf-g++ arm-linux-gnueabihf-pkg-config qemu-arm cmake ninja; do
        command -v "$tool" >/dev/null || missing+=("$tool")
    done
    if [ ! -e /usr/lib/arm-linux-gnueabihf/libstdc++.so.6 ]; then
        missing+=("libstdc++6:armhf")
    fi
    if [ ${#missing[@]} -gt 0 ]; then
        echo "armhf.sh: missing ${missing[*]}; run scripts/armhf.sh --install-deps" >&2
        exit 1
    fi
}

build_only=0
while [ $# -gt 0 ]; do
    case "$1" in
    --install-deps) install_deps ;;
    --build-only) build_only=1 ;;
    --) shift; break ;;
    *) echo "usage: scripts/armhf.sh [--install-deps] [--build-only] [-- ctest arguments]" >&2
       exit 2 ;;
    esac
    shift
done

check_tools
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
# while they wait for each other.
ctest --test-dir "$build" -j "$((jobs * 2))" --output-on-failure --no-tests=error "$@"
