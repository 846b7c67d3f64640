#!/bin/bash
# A longer stress soak: runs kiv-stress round after round, each round a fresh X server and kiv
# with its own seed, until the duration is used up; stops at the first failure and prints the
# command that replays it.
#
#   scripts/stress.sh                          an hour from a random seed, sanitized build
#   scripts/stress.sh --seed 42 --duration 600 ten minutes, rounds seeded 42, 43, 44...
#   scripts/stress.sh --keep-going             run every round, report all failures at the end
#   scripts/stress.sh -- --no-fakes --trace    further arguments go to each kiv-stress round
#
# Options:
#   --seed N       first round's seed (default: random); round i uses N+i
#   --duration S   seconds to keep starting rounds (default 3600)
#   --steps N      random steps per round (default 3000)
#   --jobs N       rounds run side by side (default 1)
#   --build DIR    build directory with kiv and kiv_stress (default build-stress-soak, built
#                  here with AddressSanitizer and UndefinedBehaviorSanitizer when missing)
#   --keep-going   do not stop at the first failing round
#
# Each failing round's full output is kept in DIR/stress-logs/seed-N.log. A round replays
# exactly with: DIR/tests/stress/kiv_stress --seed N --steps STEPS (the requests the clients
# send depend on the seed alone; kiv's timing may differ).
set -euo pipefail
cd "$(dirname "$0")/.."

seed=""
duration=3600
steps=3000
jobs=1
build=build-stress-soak
keepgoing=0
extra=()
while [ $# -gt 0 ]; do
    case "$1" in
    --seed) seed=$2; shift ;;
    --duration) duration=$2; shift ;;
    --steps) steps=$2; shift ;;
    --jobs) jobs=$2; shift ;;
    --build) build=$2; shift ;;
    --keep-going) keepgoing=1 ;;
    --) shift; extra=("$@"); break ;;
    *) sed -n '2,/^set -euo/{/^#/s/^# \{0,1\}//p}' "$0" >&2; exit 2 ;;
    esac
    shift
done
[ -n "$seed" ] || seed=$(( (RANDOM << 15 | RANDOM) ))

if [ ! -x "$build/tests/stress/kiv_stress" ]; then
    scripts/deps.sh test
    cmake -S . -B "$build" -G Ninja -DKIV_SANITIZE=ON -DBUILD_TESTING=ON \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" --target kiv kiv_stress
stress=$build/tests/stress/kiv_stress
logs=$build/stress-logs
mkdir -p "$logs"

end=$(( $(date +%s) + duration ))
next=$seed
rounds=0
failed=()
declare -A running=()

# The check that no process of a round outlives it (scripts/reaper.sh), built once here.
scripts/reaper.sh true

# round SEED: one kiv-stress run; its output goes to the log, which stays only on failure. A
# process of the round that outlives it fails the round.
round() {
    local s=$1 log=$logs/seed-$1.log st=0
    scripts/reaper.sh "$stress" --seed "$s" --steps "$steps" --max-seconds 600 "${extra[@]}" \
        >"$log" 2>&1 || st=$?
    case $st in
    0) rm -f "$log"; return 0 ;;
    77) cat "$log"; rm -f "$log"; return 77 ;;
    *) return 1 ;;
    esac
}

# collect: waits for one round to end and books its result.
collect() {
    local pid st=0
    wait -n -p pid "${!running[@]}" || st=$?
    local s=${running[$pid]}
    unset "running[$pid]"
    rounds=$((rounds + 1))
    case $st in
    0) echo "stress.sh: seed $s passed" ;;
    77) echo "stress.sh: skipped (see above)"; exit 77 ;;
    *) echo "stress.sh: seed $s FAILED; log: $logs/seed-$s.log"
       grep -m1 'kiv-stress: FAIL' "$logs/seed-$s.log" || true
       failed+=("$s") ;;
    esac
}

while [ "$(date +%s)" -lt "$end" ] && { [ "$keepgoing" = 1 ] || [ ${#failed[@]} = 0 ]; }; do
    round "$next" &
    running[$!]=$next
    next=$((next + 1))
    while [ ${#running[@]} -ge "$jobs" ]; do
        collect
    done
done
while [ ${#running[@]} -gt 0 ]; do
    collect
done

echo "stress.sh: $rounds rounds from seed $seed, ${#failed[@]} failed"
for s in "${failed[@]}"; do
    echo "  replay: $stress --seed $s --steps $steps ${extra[*]}"
done
[ ${#failed[@]} = 0 ]
