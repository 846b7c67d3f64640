# shellcheck shell=bash
# Shell functions for the scripts that run kiv on an X server of their own (sourced, not run).
# They append the processes they start to the array pids, for the caller to end.

# startserver LOG PROGRAM ARGS...: starts an X server on a free display (-displayfd), its
# messages appended to LOG, and sets $display once it accepts connections.
startserver() {
    local log=$1 fdfile
    shift
    fdfile=$(mktemp)
    "$@" -displayfd 3 3>"$fdfile" 2>>"$log" &
    pids+=($!)
    for _ in $(seq 300); do
        if [ -s "$fdfile" ]; then
            display=:$(head -n1 "$fdfile")
            rm -f "$fdfile"
            return 0
        fi
        sleep 0.05
    done
    rm -f "$fdfile"
    echo "$1 did not start (see $log)" >&2
    exit 1
}

# waitfor SECONDS COMMAND...: polls until the command succeeds.
waitfor() {
    local tries=$(($1 * 20))
    shift
    for _ in $(seq "$tries"); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.05
    done
    return 1
}
