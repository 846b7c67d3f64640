#!/bin/bash
# Builds the amd64 and armhf Debian packages of kiv into out/, checks them with lintian, then
# installs each with apt, runs its kiv -v and qpick -v (the armhf ones under qemu-arm) and
# removes it again.
#
#   scripts/package.sh             both packages and the install check
#   scripts/package.sh --no-armhf  the amd64 package only
#   scripts/package.sh --no-install  build and check the packages, leave the system alone
#
# Environment: KIV_JOBS (parallel jobs, default nproc), KIV_PACKAGE_DIR (default out).
# What the packages need (the package group, and the armhf toolchain for the armhf one) comes
# from scripts/deps.sh, which this script runs first.
set -euo pipefail
cd "$(dirname "$0")/.."

armhf=1
install=1
for arg in "$@"; do
    case "$arg" in
    --no-armhf) armhf=0 ;;
    --no-install) install=0 ;;
    *) echo "usage: scripts/package.sh [--no-armhf] [--no-install]" >&2; exit 2 ;;
    esac
done

if [ "$armhf" = 1 ]; then
    scripts/deps.sh package armhf
else
    scripts/deps.sh package
fi

jobs=${KIV_JOBS:-$(nproc)}
out=$(realpath -m "${KIV_PACKAGE_DIR:-out}")
mkdir -p "$out"
version=$(sed -n 's/^project(kiv VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

fail() {
    echo "package.sh: $*" >&2
    exit 1
}

# build_deb ARCH [cmake arguments]: a release build with Debian's hardening flags, then CPack.
build_deb() {
    local arch=$1 dir=build-packaging-deb-$1
    shift
    buildflag() { DEB_HOST_ARCH=$arch DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
    # Only kiv and its launcher: the install step must not wait for the tests or the benchmark.
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=None -DBUILD_TESTING=OFF -DKIV_BENCH=OFF \
        -DKIV_WERROR=OFF -DKIV_SANITIZE=OFF -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
        -DCMAKE_CXX_FLAGS="$(buildflag CXXFLAGS) $(buildflag CPPFLAGS)" \
        -DCMAKE_EXE_LINKER_FLAGS="$(buildflag LDFLAGS)" "$@" >/dev/null
    cmake --build "$dir" -j "$jobs" --target kiv qpick qpick_run
    rm -f "$dir"/kiv_*.deb
    (cd "$dir" && cpack -G DEB >/dev/null)
    local deb=$dir/kiv_${version}_${arch}.deb
    [ -f "$deb" ] || fail "cpack wrote no $deb"
    cp "$deb" "$out/"
    check_deb "$out/${deb##*/}" "$arch"
}

# check_deb FILE ARCH: the control fields and the files a user's system expects.
check_deb() {
    local deb=$1 arch=$2
    [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "$deb is not labelled $arch"
    [ "$(dpkg-deb -f "$deb" Provides)" = x-window-manager ] || fail "$deb provides no x-window-manager"
    local depends
    depends=$(dpkg-deb -f "$deb" Depends)
    for lib in libc6 libx11-6 libx11-xcb1 libxcb1 libxinerama1 libxft2 libfontconfig1 libstdc++6; do
        grep -q "\\b$lib\\b" <<<"$depends" || fail "$deb does not depend on $lib: $depends"
    done
    local files
    files=$(dpkg-deb -c "$deb" | awk '{print $6}')
    for f in ./usr/bin/kiv ./usr/bin/qpick ./usr/bin/qpick_run ./usr/share/man/man1/kiv.1.gz \
        ./usr/share/man/man1/qpick.1.gz ./usr/share/man/man1/qpick_run.1.gz \
        ./usr/share/xsessions/kiv.desktop ./usr/share/doc/kiv/copyright \
        ./usr/share/doc/kiv/changelog.gz; do
        grep -qx -- "$f" <<<"$files" || fail "$deb lacks $f"
    done
    for script in postinst prerm; do
        dpkg-deb -I "$deb" "$script" | grep -q 'update-alternatives' || fail "$deb: $script"
    done
    if command -v lintian >/dev/null; then
        # The package must have no error and no warning (as root lintian says so on stderr).
        lintian --fail-on error,warning "$deb" 2> >(grep -v 'with root privileges' >&2) ||
            fail "lintian finds fault with $deb"
    else
        echo "package.sh: lintian is not installed; $deb not checked with it" >&2
    fi
    echo "package.sh: $deb ($depends)"
}

# check_install FILE [EMULATOR]: installs the package with apt, runs kiv -v and qpick -v (through the
# emulator for a foreign architecture, whose libraries multiarch installs beside the native
# ones), and removes the package again.
check_install() {
    local deb=$1 emulator=${2:-}
    export DEBIAN_FRONTEND=noninteractive
    if dpkg-query -W -f='${Status}' kiv 2>/dev/null | grep -q 'ok installed'; then
        fail "a kiv package is installed already; remove it first"
    fi
    apt-get install -y -qq "$deb" >/dev/null
    local status=0 err
    err=$($emulator /usr/bin/kiv -v 2>&1 >/dev/null) || status=$?
    [ "$err" = "kiv-$version" ] && [ "$status" = 1 ] ||
        fail "installed kiv -v answered '$err' with status $status"
    update-alternatives --list x-window-manager | grep -qx /usr/bin/kiv ||
        fail "kiv is not an x-window-manager alternative"
    [ "$(man -w kiv 2>/dev/null)" = /usr/share/man/man1/kiv.1.gz ] || fail "man cannot find kiv(1)"
    local out
    status=0
    out=$($emulator /usr/bin/qpick -v 2>&1) || status=$?
    [ "$out" = "qpick-$version" ] && [ "$status" = 0 ] ||
        fail "installed qpick -v answered '$out' with status $status"
    # The launcher runs the installed menu, found on PATH (without a display it says so); only
    # natively: the emulated launcher cannot start another emulated program without binfmt.
    if [ -z "$emulator" ]; then
        status=0
        out=$(env -u DISPLAY PATH=/usr/bin:/bin /usr/bin/qpick_run 2>&1) || status=$?
        [ "$out" = "qpick: cannot open display" ] && [ "$status" = 0 ] ||
            fail "installed qpick_run without a display answered '$out' with status $status"
    fi
    for page in qpick qpick_run; do
        [ "$(man -w $page 2>/dev/null)" = /usr/share/man/man1/$page.1.gz ] ||
            fail "man cannot find $page(1)"
    done

    apt-get remove -y -qq kiv >/dev/null
    for prog in kiv qpick qpick_run; do
        [ ! -e /usr/bin/$prog ] || fail "/usr/bin/$prog is left after apt-get remove"
    done
    [ ! -e /usr/share/doc/kiv ] || fail "/usr/share/doc/kiv is left after apt-get remove"
    if update-alternatives --list x-window-manager 2>/dev/null | grep -qx /usr/bin/kiv; then
        fail "the x-window-manager alternative is left after apt-get remove"
    fi
    if dpkg-query -W -f='${Status}' kiv 2>/dev/null | grep -qv 'not-installed'; then
        fail "dpkg still knows kiv after apt-get remove: $(dpkg-query -W -f='${Status}' kiv)"
    fi
    echo "package.sh: $deb installs, answers kiv-$version and qpick-$version, and removes cleanly"
}

build_deb amd64
if [ "$armhf" = 1 ]; then
    build_deb armhf -DCMAKE_TOOLCHAIN_FILE=cmake/armhf.cmake
fi
if [ "$install" = 1 ]; then
    check_install "$out/kiv_${version}_amd64.deb"
    if [ "$armhf" = 1 ]; then
        check_install "$out/kiv_${version}_armhf.deb" qemu-arm
    fi
fi
