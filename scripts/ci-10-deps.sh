#!/bin/bash
# CI step: each command needs only the packages it installs.
#
# On a machine with every package installed, a command that needs one it does not install
# still passes; this step shows what it would do on a machine with only its own packages:
#   - the packages of scripts/try.sh (build.list, try.list and what they depend on) include
#     none of the test toolchain, and those of scripts/test.sh none of the try-out's own;
#   - every library the build links through pkg-config is in a package of build.list;
#   - scripts/try.sh runs, without a display, with only the programs of its packages (and of
#     Debian's essential, required and important ones) on PATH;
#   - the test suite runs with only the programs of test.sh's packages on PATH.
#
# Environment: KIV_BUILD_DIR (the build of scripts/test.sh, default build-test), KIV_JOBS.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh test try
jobs=${KIV_JOBS:-$(nproc)}
suite=${KIV_BUILD_DIR:-build-test}

fail() {
    echo "ci-10-deps.sh: FAIL: $*" >&2
    exit 1
}
say() { echo "ci-10-deps.sh: $*"; }

work=$(mktemp -d /tmp/kiv-deps.XXXXXX)
trap 'rm -rf "$work"' EXIT

# What a fresh Debian 12 has: the essential, required and important packages.
dpkg-query -W -f='${Package} ${Essential} ${Priority}\n' |
    awk '$2 == "yes" || $3 == "required" || $3 == "important" { print $1 }' >"$work/base"

# closure GROUP...: the installed packages that the groups' packages and the base pull in.
closure() {
    # shellcheck disable=SC2046
    apt-cache depends --recurse --installed --no-recommends --no-suggests --no-conflicts \
        --no-breaks --no-replaces --no-enhances \
        $(scripts/deps.sh --list "$@" | grep -v ':') $(cat "$work/base") 2>/dev/null |
        grep -v '^[ <]' | grep -v ':' | sort -u |
        { xargs dpkg-query -W -f='${db:Status-Abbrev} ${binary:Package}\n' 2>/dev/null || true; } |
        awk -v native=":$native" '$1 == "ii" && ($2 !~ /:/ || substr($2, length($2) - length(native) + 1) == native) { print $2 }' |
        sort -u
}
native=$(dpkg --print-architecture)
# names FILE: the package names of a closure, without the native architecture's qualifier.
names() { sed "s/:$native\$//" "$1" | sort -u; }
closure try >"$work/try"
closure test >"$work/test"

sort -u -o "$work/base" "$work/base"
# The packages a group lists that the other command's lists and the base do not.
only() {
    comm -23 <(scripts/deps.sh --list "$1" | sort -u) <(scripts/deps.sh --list "$2" | sort -u) |
        comm -23 - "$work/base"
}
leaked=$(comm -12 <(only test try) <(names "$work/try") | tr '\n' ' ')
[ -z "$leaked" ] || fail "scripts/try.sh's packages bring in the test toolchain: $leaked"
leaked=$(comm -12 <(only try test) <(names "$work/test") | tr '\n' ' ')
[ -z "$leaked" ] || fail "scripts/test.sh's packages bring in the try-out's: $leaked"
say "try.sh's packages hold none of the test toolchain ($(only test try | tr '\n' ' '))"
say "test.sh's packages hold none of the try-out's own ($(only try test | tr '\n' ' '))"

# pathdir NAME: a directory of links to the programs that the packages of $work/NAME install.
pathdir() {
    local dir=$work/bin-$1 f real
    mkdir -p "$dir"
    # shellcheck disable=SC2046
    dpkg -L $(cat "$work/$1") 2>/dev/null | grep -E '^(/usr)?/s?bin/[^/]+$' | sort -u >"$work/files-$1"
    while read -r f; do
        [ -x "$f" ] && [ ! -d "$f" ] && ln -sf "$f" "$dir/${f##*/}"
    done <"$work/files-$1"
    # Programs that update-alternatives links (java, import, ...): those whose target a
    # package of the set installs.
    for f in /usr/bin/* /bin/* /usr/sbin/* /sbin/*; do
        [ -L "$f" ] && [ ! -e "$dir/${f##*/}" ] || continue
        real=$(realpath -e "$f" 2>/dev/null) || continue
        echo "$real $f"
    done >"$work/links-$1"
    # shellcheck disable=SC2046
    dpkg -S $(cut -d' ' -f1 "$work/links-$1" | sort -u) 2>/dev/null |
        sed -n 's/, [^ ]*//g; s/^\([^ ]*\): \(\/.*\)$/\1 \2/p' | while read -r owner real; do
            names "$work/$1" | grep -qx "${owner%":$native"}" || continue
            awk -v r="$real" '$1 == r { print $2 }' "$work/links-$1" | while read -r f; do
                [ -e "$dir/${f##*/}" ] || ln -s "$f" "$dir/${f##*/}"
            done
        done
    echo "$dir"
}

# The libraries a configured build links through pkg-config (CMake keeps each in the cache as
# pkgcfg_lib_PREFIX_NAME) are each in a package of the build group.
closure >"$work/build"
libs() { sed -n 's/^pkgcfg_lib_[A-Za-z0-9]*_[^:]*:FILEPATH=//p' "$1/CMakeCache.txt" | sort -u; }
cmake -S . -B "$work/build-release" -G Ninja -DBUILD_TESTING=OFF -DKIV_BENCH=OFF >/dev/null
for lib in $(libs "$work/build-release"); do
    owner=$(dpkg -S "$(realpath "$lib")" 2>/dev/null | sed 's/: .*//; s/, .*//') ||
        fail "no package holds $lib, which the build links"
    names "$work/build" | grep -qx "${owner%":$native"}" ||
        fail "the build links $lib of $owner, which no package of build.list brings in"
done
say "every library the build links is in a package of build.list: $(libs "$work/build-release" | xargs -n1 basename | tr '\n' ' ')"

trypath=$(pathdir try)
testpath=$(pathdir test)
# The directories hide what the other command installs.
for prog in java wish wmctrl clang-format; do
    [ ! -e "$trypath/$prog" ] || fail "$prog is on the try-out's PATH"
done
[ ! -e "$testpath/import" ] || fail "import is on the test suite's PATH"
env -u DISPLAY PATH="$trypath" KIV_TRY_BUILD="$work/build-try" KIV_TRY_OUT="$work/try-out" \
    scripts/try.sh >"$work/try.log" 2>&1 || {
    cat "$work/try.log" >&2
    fail "scripts/try.sh fails with only its packages' programs on PATH"
}
say "scripts/try.sh runs with only its packages' programs on PATH"

[ -f "$suite/CTestTestfile.cmake" ] || fail "no test build in $suite (run by scripts/test.sh)"
scripts/reaper.sh env PATH="$testpath" ctest --test-dir "$suite" -j "$jobs" --output-on-failure \
    --no-tests=error >"$work/ctest.log" 2>&1 || {
    tail -n 60 "$work/ctest.log" >&2
    fail "the test suite fails with only test.sh's packages' programs on PATH"
}
say "the test suite passes with only test.sh's packages' programs on PATH ($(grep -o '[0-9]*% tests passed.*' "$work/ctest.log"))"
