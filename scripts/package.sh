#!/bin/bash
# Builds Debian packages of kiv (kiv, its manual page, the launcher and the X session entry)
# into out/ with CPack and checks them with lintian.
#
#   scripts/package.sh                    the package for this machine's architecture
#   scripts/package.sh --arch armhf       the armhf one (cross-built; --arch amd64,armhf: both)
#   scripts/package.sh --local --install  a local build of this tree, installed over the
#                                         installed kiv (what scripts/install.sh does)
#
# Options:
#   --arch LIST    the architectures to build, a comma-separated list or the option repeated
#                  (default: this machine's). A foreign one adds the cross toolchain first.
#   --local        version VERSION+localYYYYMMDDHHMMSS (the time of the build, UTC), which
#                  apt orders after the released VERSION and after every earlier local build,
#                  and before the next release; its changelog entry says it is a local build.
#   --install      then install the package of this machine's architecture with apt, over the
#                  kiv installed (also while it runs). Without root, print the command that
#                  does it and exit 0.
#   --downgrade    with --install: install also over a newer kiv (a local build), with
#                  apt's --allow-downgrades; what scripts/install.sh --release does.
#   --no-lintian   do not check the packages with lintian.
#
# The release build is reproducible: the same tree gives the same .deb. SOURCE_DATE_EPOCH
# (default: the date of the newest entry of cmake/debian/changelog) dates every file.
# Environment: KIV_JOBS (parallel jobs, default nproc), KIV_PACKAGE_DIR (default out),
# KIV_PACKAGE_BUILD (prefix of the build directories, default build-packaging-deb).
# What the packages need comes from scripts/deps.sh, which this script runs first.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
    echo "usage: scripts/package.sh [--arch ARCH[,ARCH]] [--local] [--install [--downgrade]] [--no-lintian]" >&2
    exit 2
}

native=$(dpkg --print-architecture)
archs=()
local_build=0
install=0
downgrade=0
lintian=1
while [ $# -gt 0 ]; do
    case "$1" in
    --arch)
        [ $# -ge 2 ] || usage
        IFS=, read -ra more <<<"$2"
        archs+=("${more[@]}")
        shift
        ;;
    --arch=*) IFS=, read -ra more <<<"${1#--arch=}"; archs+=("${more[@]}") ;;
    --local) local_build=1 ;;
    --install) install=1 ;;
    --downgrade) downgrade=1 ;;
    --no-lintian) lintian=0 ;;
    *) usage ;;
    esac
    shift
done
[ ${#archs[@]} -gt 0 ] || archs=("$native")
mapfile -t archs < <(printf '%s\n' "${archs[@]}" | awk '!seen[$0]++')

fail() {
    echo "package.sh: $*" >&2
    exit 1
}

groups=(package)
[ "$lintian" = 1 ] && groups+=(lintian)
for arch in "${archs[@]}"; do
    case "$arch" in
    "$native") ;;
    armhf) groups+=(cross) ;;
    *) fail "cannot build for $arch (architectures: $native, armhf)" ;;
    esac
done
[ "$downgrade" = 0 ] || [ "$install" = 1 ] || fail "--downgrade goes with --install"
if [ "$install" = 1 ] && ! printf '%s\n' "${archs[@]}" | grep -qx "$native"; then
    fail "--install installs the $native package: add --arch $native"
fi
scripts/deps.sh "${groups[@]}"

jobs=${KIV_JOBS:-$(nproc)}
out=$(realpath -m "${KIV_PACKAGE_DIR:-out}")
prefix=${KIV_PACKAGE_BUILD:-build-packaging-deb}
mkdir -p "$out"
upstream=$(sed -n 's/^project(kiv VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
changelog_version=$(dpkg-parsechangelog -l cmake/debian/changelog -SVersion)
[ "$changelog_version" = "$upstream" ] ||
    fail "cmake/debian/changelog is at $changelog_version, CMakeLists.txt at $upstream"

# A local build is dated now and carries the time in its version; a release build is dated
# by its changelog, so that building it again gives the same bytes.
if [ "$local_build" = 1 ]; then
    SOURCE_DATE_EPOCH=$(date +%s)
    version=$upstream+local$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y%m%d%H%M%S)
else
    : "${SOURCE_DATE_EPOCH:=$(dpkg-parsechangelog -l cmake/debian/changelog -STimestamp)}"
    version=$upstream
fi
export SOURCE_DATE_EPOCH
# The modes of the members of the .deb are those of CPack's files, so the umask is fixed as
# dpkg-buildpackage fixes it.
umask 022

# build_deb ARCH: a release build with Debian's hardening flags, then CPack; prints the file.
build_deb() {
    local arch=$1 dir=$prefix-$1 cross=()
    [ "$arch" = "$native" ] || cross=(-DCMAKE_TOOLCHAIN_FILE=cmake/armhf.cmake)
    buildflag() { DEB_HOST_ARCH=$arch DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
    # Only kiv and its launcher: the package must not wait for the tests or the benchmark.
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=None -DBUILD_TESTING=OFF -DKIV_BENCH=OFF \
        -DKIV_WERROR=OFF -DKIV_SANITIZE=OFF -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
        -DKIV_DEB_VERSION="$version" "${cross[@]}" \
        -DCMAKE_CXX_FLAGS="$(buildflag CXXFLAGS) $(buildflag CPPFLAGS)" \
        -DCMAKE_EXE_LINKER_FLAGS="$(buildflag LDFLAGS)" >/dev/null
    cmake --build "$dir" -j "$jobs" --target kiv kivc qpick qpick_run >&2
    rm -f "$dir"/kiv_*.deb
    (cd "$dir" && cpack -G DEB >/dev/null)
    local deb=$dir/kiv_${version}_${arch}.deb
    [ -f "$deb" ] || fail "cpack wrote no $deb"
    cp "$deb" "$out/"
    echo "$out/${deb##*/}"
}

# check_deb FILE ARCH: the control fields, then lintian at its pedantic level.
check_deb() {
    local deb=$1 arch=$2
    [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "$deb is not labelled $arch"
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$deb is not version $version"
    if [ "$lintian" = 1 ]; then
        # No tag at all, down to the pedantic ones (as root lintian says so on stderr).
        lintian --pedantic --display-info --fail-on error,warning,info,pedantic "$deb" \
            2> >(grep -v 'with root privileges' >&2) || fail "lintian finds fault with $deb"
    fi
    echo "package.sh: $deb ($(dpkg-deb -f "$deb" Depends))"
}

debs=()
for arch in "${archs[@]}"; do
    deb=$(build_deb "$arch")
    check_deb "$deb" "$arch"
    [ "$arch" = "$native" ] && debs+=("$deb")
done
[ "$install" = 1 ] || exit 0

deb=${debs[0]}
aptinstall=(apt install)
[ "$downgrade" = 0 ] || aptinstall+=(--allow-downgrades)
if [ "$(id -u)" != 0 ]; then
    # Debian installed with a root password has no sudo: su -c does the same there.
    command="${aptinstall[*]} $(printf '%q' "$deb")"
    echo "package.sh: to install it over the kiv installed, run"
    echo "  sudo $command"
    echo "or, on a system without sudo:"
    echo "  su -c '${command//\'/\'\\\'\'}'"
    if grep -Eq '^inline constinit int keepstate = 1;' src/config.h; then
        echo "then press Mod1+Shift+r to restart the kiv running in place with the new program."
    fi
    exit 0
fi
installed=$(dpkg-query -W -f='${Status} ${Version}' kiv 2>/dev/null | sed -n 's/^install ok installed //p')
if [ "$downgrade" = 0 ] && [ -n "$installed" ] && dpkg --compare-versions "$version" le "$installed"; then
    fail "kiv $installed is installed, not older than $version: apt would keep it (scripts/install.sh --release goes back to $version)"
fi
export DEBIAN_FRONTEND=noninteractive
apt-get install -y -q -o Dpkg::Use-Pty=0 -o DPkg::Lock::Timeout=600 --no-remove \
    "${aptinstall[@]:2}" "$deb" </dev/null
echo "package.sh: kiv $version is installed${installed:+ (it was $installed)}; a kiv running"
# With keepstate on, Mod1+Shift+r runs the new program with the arrangement kept.
if grep -Eq '^inline constinit int keepstate = 1;' src/config.h; then
    echo "now goes on with the old program: press Mod1+Shift+r to restart it in place with the new one."
else
    echo "now goes on with the old program: quit it (Mod1+Shift+q) or log out and in to run the new one."
fi
