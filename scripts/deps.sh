#!/bin/bash
# Installs the Debian packages that kiv's build and tests need, when any is missing.
#
#   scripts/deps.sh [GROUP...]
#
# Groups: base (always: the build, the test suite, the try-out), armhf (the cross build and
# its emulated tests), and one more per file scripts/deps.d/GROUP.list (package names, one a
# line, '#' starts a comment). A name NAME:ARCH adds the foreign architecture ARCH first.
# As root the packages are installed with apt-get, which updates its lists only when they
# cannot provide a missing package; otherwise the one command to run is printed and the
# script fails.
set -euo pipefail
cd "$(dirname "$0")/.."

base=(
    cmake ninja-build g++ pkgconf
    libx11-dev libx11-xcb-dev libxcb1-dev libxinerama-dev libxft-dev libfontconfig-dev
    libxtst-dev libharfbuzz-dev libfribidi-dev libutf8proc-dev
    libgtest-dev googletest nlohmann-json3-dev
    xvfb xserver-xephyr xterm tk xdotool wmctrl x11-utils x11-apps imagemagick
    fonts-dejavu-core fonts-noto-color-emoji unicode-data
    openjdk-17-jdk-headless openjdk-17-jre
    clang-format clang-tidy
)
armhf=(
    g++-arm-linux-gnueabihf qemu-user pkgconf:armhf libstdc++6:armhf
    libx11-dev:armhf libx11-xcb-dev:armhf libxcb1-dev:armhf libxinerama-dev:armhf
    libxft-dev:armhf libfontconfig-dev:armhf libxtst-dev:armhf libgtest-dev:armhf
    libharfbuzz-dev:armhf libfribidi-dev:armhf libutf8proc-dev:armhf
)

wanted=("${base[@]}")
for group in "$@"; do
    case "$group" in
    base) ;;
    armhf) wanted+=("${armhf[@]}") ;;
    *)
        list=scripts/deps.d/$group.list
        if [ ! -f "$list" ]; then
            echo "deps.sh: no package group '$group' (base, armhf, or $list)" >&2
            exit 2
        fi
        mapfile -t extra < <(sed 's/#.*//' "$list" | tr -s ' \t' '\n' | grep -v '^$')
        wanted+=("${extra[@]}")
        ;;
    esac
done

native=$(dpkg --print-architecture)

# NAME means the native (or an architecture-independent) package, NAME:ARCH that one.
installed() {
    local arch=$native
    case "$1" in
    *:*) arch=${1#*:} ;;
    esac
    dpkg-query -W -f='${Architecture} ${Status}\n' "$1" 2>/dev/null |
        grep -qE "^($arch|all) install ok installed\$"
}

missing=()
archs=()
for pkg in "${wanted[@]}"; do
    if ! installed "$pkg"; then
        missing+=("$pkg")
        case "$pkg" in
        *:*) archs+=("${pkg#*:}") ;;
        esac
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

newarchs=()
for arch in $(printf '%s\n' "${archs[@]}" | sort -u); do
    if [ "$arch" != "$native" ] &&
        ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
        newarchs+=("$arch")
    fi
done

if [ "$(id -u)" != 0 ]; then
    cmd=""
    for arch in "${newarchs[@]}"; do
        cmd+="sudo dpkg --add-architecture $arch && "
    done
    [ ${#newarchs[@]} -gt 0 ] && cmd+="sudo apt-get update && "
    echo "deps.sh: missing Debian packages: ${missing[*]}" >&2
    echo "Install them with:" >&2
    echo "  ${cmd}sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt=(apt-get -y -q -o Dpkg::Use-Pty=0)
updated=0
update() {
    "${apt[@]}" update </dev/null
    updated=1
}
for arch in "${newarchs[@]}"; do
    dpkg --add-architecture "$arch"
done
[ ${#newarchs[@]} -gt 0 ] && update

# The lists are stale or absent when apt cannot name a candidate for a missing package.
if [ "$updated" = 0 ]; then
    for pkg in "${missing[@]}"; do
        if ! apt-cache policy "$pkg" 2>/dev/null | grep -q 'Candidate: [^(]'; then
            update
            break
        fi
    done
fi

echo "deps.sh: installing ${missing[*]}"
# A download can still fail on lists that are merely old: update once and retry.
if ! "${apt[@]}" install --no-install-recommends --no-remove "${missing[@]}" </dev/null; then
    [ "$updated" = 1 ] && exit 1
    update
    "${apt[@]}" install --no-install-recommends --no-remove "${missing[@]}" </dev/null
fi
