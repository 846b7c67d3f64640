#!/bin/bash
# Installs the Debian packages that a command of kiv's needs, when any is missing, and says
# which.
#
#   scripts/deps.sh [--list] [GROUP...]
#
# Each group is a file scripts/deps.d/GROUP.list: package names, one or more a line, '#'
# starts a comment, '@OTHER' takes in the group OTHER. The group build (the compiler and the
# libraries' development files) always comes first. A name NAME:ARCH adds the foreign
# architecture ARCH first. --list prints the packages of the groups, one a line, and changes
# nothing.
#
# As root the missing packages are installed with apt-get (without recommended packages),
# which updates its lists only when they cannot provide one; otherwise the one command to run
# is printed and the script fails, before anything is built.
set -euo pipefail
cd "$(dirname "$0")/.."

list=0
if [ "${1:-}" = --list ]; then
    list=1
    shift
fi

wanted=()
seen=" "
# addgroup NAME: the packages of scripts/deps.d/NAME.list and of the groups it takes in.
addgroup() {
    local file=scripts/deps.d/$1.list word
    case "$seen" in *" $1 "*) return 0 ;; esac
    seen+="$1 "
    if [ ! -f "$file" ]; then
        local known
        known=$(cd scripts/deps.d && ls -- *.list | sed 's/\.list$//' | tr '\n' ' ')
        echo "deps.sh: no package group '$1' (groups: $known)" >&2
        exit 2
    fi
    for word in $(sed 's/#.*//' "$file"); do
        case "$word" in
        @*) addgroup "${word#@}" ;;
        *) wanted+=("$word") ;;
        esac
    done
}
addgroup build
for group in "$@"; do
    addgroup "$group"
done
mapfile -t wanted < <(printf '%s\n' "${wanted[@]}" | awk '!seen[$0]++')

if [ "$list" = 1 ]; then
    printf '%s\n' "${wanted[@]}"
    exit 0
fi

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

groups="build${*:+ $*}"
if [ "$(id -u)" != 0 ]; then
    cmd=""
    for arch in "${newarchs[@]}"; do
        cmd+="sudo dpkg --add-architecture $arch && "
    done
    [ ${#newarchs[@]} -gt 0 ] && cmd+="sudo apt-get update && "
    echo "deps.sh: missing Debian packages ($groups): ${missing[*]}" >&2
    echo "Install them with:" >&2
    echo "  ${cmd}sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
fi

export DEBIAN_FRONTEND=noninteractive
# Another apt on the machine holds the lock for a while: wait for it rather than fail.
apt=(apt-get -y -q -o Dpkg::Use-Pty=0 -o DPkg::Lock::Timeout=600)
updated=0
update() {
    "${apt[@]}" update </dev/null
    updated=1
}
for arch in "${newarchs[@]}"; do
    echo "deps.sh: adding the $arch architecture (dpkg --add-architecture $arch)"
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

echo "deps.sh: installing for $groups: ${missing[*]}"
# A download can still fail on lists that are merely old: update once and retry.
if ! "${apt[@]}" install --no-install-recommends --no-remove "${missing[@]}" </dev/null; then
    [ "$updated" = 1 ] && exit 1
    update
    "${apt[@]}" install --no-install-recommends --no-remove "${missing[@]}" </dev/null
fi
