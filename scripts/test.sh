#!/bin/bash
# Runs kiv's whole test suite: a build with warnings as errors and its tests, the style
# checks, the same suite under AddressSanitizer and UndefinedBehaviorSanitizer, then the
# further CI steps.
#
#   scripts/test.sh
#
# It installs the build's packages and the test toolchain (scripts/deps.d/build.list and
# test.list); each CI step asks for the packages of its own.
# Environment: KIV_JOBS (parallel jobs, default nproc), KIV_BUILD_DIR (prefix of the build
# directories, default build-test).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh test

jobs=${KIV_JOBS:-$(nproc)}
prefix=${KIV_BUILD_DIR:-build-test}

section() {
    echo
    echo "==== $*"
}

# The tally that closes the run, passed or not: every test of every suite (the summary lines
# of ctest in the output, the armhf suite's too) and every other check, one each.
tally=$(mktemp)
checks_passed=0
checks_failed=0
closing() {
    local status=$? failed total passed=$checks_passed fails=$checks_failed
    while read -r failed total; do
        passed=$((passed + total - failed))
        fails=$((fails + failed))
    done < <(sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests* failed out of \([0-9]*\)$/\1 \2/p' "$tally")
    rm -f "$tally"
    echo
    echo "$passed passed, $fails failed"
    exit "$status"
}
trap closing EXIT
# counted COMMAND...: runs it with its output copied to the tally.
counted() {
    "$@" 2>&1 | tee -a "$tally"
    return "${PIPESTATUS[0]}"
}
# check COMMAND...: one check of its own, counted as passed or failed.
check() {
    if counted "$@"; then
        checks_passed=$((checks_passed + 1))
    else
        local status=$?
        checks_failed=$((checks_failed + 1))
        return "$status"
    fi
}

# suite DIR [cmake arguments]: configure, build, and run every test in parallel; it fails when
# a process a test started (a server, kiv, a client, a shell) outlives the suite.
suite() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja -DKIV_WERROR=ON -DBUILD_TESTING=ON "$@"
    cmake --build "$dir" -j "$jobs"
    counted scripts/reaper.sh ctest --test-dir "$dir" -j "$jobs" --output-on-failure --no-tests=error
}

section "build with warnings as errors, and the test suite"
suite "$prefix"

section "formatting and clang-tidy"
check scripts/check-style.sh "$prefix"

section "the test suite under AddressSanitizer and UndefinedBehaviorSanitizer"
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0
suite "$prefix-sanitize" -DKIV_SANITIZE=ON
unset ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS

# Further steps, each a script of its own: scripts/ci-*.sh, run in name order, and each must
# pass: the armhf build and its emulated tests (scripts/ci-20-armhf.sh) and the packages
# (scripts/ci-30-package.sh). The bounded stress runs need no step of their own: they are
# ctest tests (label "stress"), so each suite above and the armhf one runs them. A step that
# needs more packages asks scripts/deps.sh for its group itself. No process a step starts may
# outlive it either.
shopt -s nullglob
for step in scripts/ci-*.sh; do
    section "$step"
    check env KIV_JOBS="$jobs" scripts/reaper.sh bash "$step"
done

section "all passed"
