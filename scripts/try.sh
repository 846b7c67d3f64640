#!/bin/bash
# Builds kiv and runs it for a try.
#
#   scripts/try.sh
#
# With DISPLAY set: kiv runs in a nested X server (Xephyr) in a window of your session, with a
# terminal open and the launcher (qpick_run, Alt+p) of this build on its PATH; quit it with
# Alt+Shift+q (or close the window). Without DISPLAY: kiv runs on a private Xvfb with two
# terminals open, the launcher is opened with Alt+p and "xte" typed, a screenshot of the menu is
# saved and its path printed, Return starts a third terminal, and kiv is quit through its key
# binding.
#
# It installs the build's packages and the try-out's (scripts/deps.d/build.list and try.list:
# the X servers, xterm, a font, xdotool and the X tools), not the test toolchain.
# Environment: KIV_TRY_BUILD (build directory, default build-try), KIV_TRY_OUT (where the
# screenshot and kiv's log go, default out/try).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh try

build=${KIV_TRY_BUILD:-build-try}
out=$(realpath -m "${KIV_TRY_OUT:-out/try}")
mkdir -p "$out"
# xterm draws with a bitmap font of the X server's by default, which a fresh Xvfb or Xephyr
# lacks (it comes with xfonts-base); these resources give it fontconfig's monospace instead,
# in the terminals started here and in those that kiv starts.
printf 'XTerm*faceName: monospace\nXTerm*faceSize: 10\n' >"$out/xterm.resources"
export XENVIRONMENT=$out/xterm.resources
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
    -DKIV_BENCH=OFF >/dev/null
cmake --build "$build" --target kiv qpick qpick_run
kiv=$(realpath "$build/kiv")
# kiv finds the launcher, and the launcher its menu, on PATH, as when they are installed
export PATH="$(realpath "$build/qpick"):$PATH"

pids=()
# Ends what this script started, newest first: the clients before their server.
cleanup() {
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || true
    done
    wait 2>/dev/null || true
}
trap cleanup EXIT

# startserver and waitfor
source scripts/xserver.sh

kivready() { xprop -display "$display" -root _NET_SUPPORTED | grep -q _NET_CLIENT_LIST; }
clients() { xprop -display "$display" -root _NET_CLIENT_LIST | grep -o '0x[0-9a-f]*' | wc -l; }
hasclients() { [ "$(clients)" -ge "$1" ]; }
allviewable() {
    local w
    for w in $(xprop -display "$display" -root _NET_CLIENT_LIST | grep -o '0x[0-9a-f]*'); do
        xwininfo -display "$display" -id "$w" | grep -q IsViewable || return 1
    done
}

: >"$out/server.log"
if [ -n "${DISPLAY:-}" ]; then
    startserver "$out/server.log" Xephyr -ac -br -noreset -nolisten tcp -screen 1280x800
    echo "kiv runs in the Xephyr window (display $display); Alt+Shift+q quits it."
    echo "Keys: Alt+Shift+Return opens a terminal, Alt+p the launcher (type, then Return),"
    echo "Alt+j/k moves the focus, Alt+h/l resizes."
    # kiv's output to the terminal and the log through tee; $! is then kiv's own process.
    DISPLAY=$display "$kiv" > >(tee "$out/kiv.log") 2>&1 &
    kivpid=$!
    waitfor 10 kivready || { echo "try.sh: kiv did not start (see $out/kiv.log)" >&2; exit 1; }
    DISPLAY=$display xterm &
    pids+=($!)
    wait "$kivpid"
    echo "kiv has quit."
    exit 0
fi

startserver "$out/server.log" Xvfb -noreset -nolisten tcp -screen 0 1280x800x24
DISPLAY=$display "$kiv" >"$out/kiv.log" 2>&1 &
kivpid=$!
waitfor 10 kivready || { echo "try.sh: kiv did not start (see $out/kiv.log)" >&2; exit 1; }
for title in "kiv try: terminal 1" "kiv try: terminal 2"; do
    DISPLAY=$display xterm -title "$title" -e sh -c "echo '$title'; exec sleep 600" &
    pids+=($!)
done
waitfor 20 hasclients 2 || { echo "try.sh: the terminals did not appear" >&2; exit 1; }
waitfor 10 allviewable || { echo "try.sh: the terminals are not shown" >&2; exit 1; }

# The launcher: Alt+p, a few letters, the menu on the screenshot, then Return starts the
# program chosen, a third terminal.
menufocused() { xprop -display "$display" -id "$(xdotool getwindowfocus)" WM_CLASS | grep -q qpick; }
DISPLAY=$display xdotool key --clearmodifiers alt+p
DISPLAY=$display waitfor 10 menufocused || { echo "try.sh: Alt+p opened no menu (see $out/kiv.log)" >&2; exit 1; }
DISPLAY=$display xdotool type xte

shot=$out/kiv-try.png
import -display "$display" -window root "$shot"
DISPLAY=$display xdotool key Return
waitfor 20 hasclients 3 || { echo "try.sh: the launcher started no terminal" >&2; exit 1; }
waitfor 10 allviewable || { echo "try.sh: the third terminal is not shown" >&2; exit 1; }
echo "kiv is running on $display with two terminals and the launcher; screenshot: $shot"
echo "Alt+p, \"xte\" and Return started a third terminal."

DISPLAY=$display xdotool key --clearmodifiers alt+shift+q
status=0
waitfor 10 sh -c "! kill -0 $kivpid" || status=$?
if [ "$status" != 0 ]; then
    echo "try.sh: kiv did not quit on Alt+Shift+q" >&2
    exit 1
fi
wait "$kivpid" && echo "kiv quit with status 0 ($(head -n1 "$out/kiv.log"))." || {
    echo "try.sh: kiv exited with status $? (see $out/kiv.log)" >&2
    exit 1
}
