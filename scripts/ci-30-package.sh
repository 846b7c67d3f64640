#!/bin/bash
# CI step: the Debian packages of kiv.
#
#   - both packages (this machine's and armhf) build and pass lintian at its pedantic level;
#   - they are reproducible: built again from a copy of the tree at another path, at another
#     time, with other file dates and another umask, they are the same bytes;
#   - this machine's package installs, runs and registers the x-window-manager alternative,
#     and its maintainer scripts keep the alternative right on each of their paths;
#   - the configuration loop: with the package installed and kiv running, a constant changed in
#     src/config.h of a copy of the tree and scripts/install.sh there (without root: it builds
#     and prints the command; as root: it installs) put the changed kiv in /usr/bin, while the
#     kiv running goes on and quits as usual;
#   - the package removes and purges without a trace; the armhf one installs through multiarch,
#     runs under qemu-arm and removes too.
#
# The install checks need root. They change which kiv is installed, so outside CI they are
# skipped when kiv is installed already.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh package-check

native=$(dpkg --print-architecture)
version=$(sed -n 's/^project(kiv VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
out=$(realpath -m "${KIV_PACKAGE_DIR:-out}")
deb=$out/kiv_${version}_$native.deb
armdeb=$out/kiv_${version}_armhf.deb

fail() {
    echo "ci-30-package.sh: FAIL: $*" >&2
    exit 1
}
say() { echo "ci-30-package.sh: $*"; }

pids=()
scratch=()
cleanup() {
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    [ -z "${fakesm:-}" ] || update-alternatives --remove x-session-manager "$fakesm" >/dev/null 2>&1 || true
    [ ${#scratch[@]} -eq 0 ] || rm -rf "${scratch[@]}"
}
trap cleanup EXIT

# copytree DIR: this tree's files (tracked and new, not the ignored builds) in DIR/kiv.
copytree() {
    mkdir -p "$1/kiv"
    git ls-files -z --cached --others --exclude-standard | xargs -0 cp -a --parents -t "$1/kiv"
}

# --- build, lintian, reproducibility -------------------------------------------------------

scripts/package.sh --arch "$native,armhf"
for f in "$deb" "$armdeb"; do
    [ "$(dpkg-deb -f "$f" Provides)" = x-window-manager ] || fail "$f provides no x-window-manager"
    [ "$(dpkg-deb -f "$f" Recommends)" = xterm ] || fail "$f does not recommend xterm"
    [ "$(dpkg-deb -f "$f" Suggests)" = "xinit, fonts-noto-color-emoji" ] ||
        fail "$f does not suggest xinit and the colour emoji font"
    depends=$(dpkg-deb -f "$f" Depends)
    for lib in libc6 libx11-6 libx11-xcb1 libxcb1 libxinerama1 libxft2 libfontconfig1 libstdc++6 \
        libharfbuzz0b libfribidi0 libutf8proc2; do
        grep -q "\\b$lib\\b" <<<"$depends" || fail "$f does not depend on $lib: $depends"
    done
    files=$(dpkg-deb -c "$f" | awk '{print $6}')
    for want in ./usr/bin/kiv ./usr/bin/kivc ./usr/share/man/man1/kivc.1.gz ./usr/bin/qpick ./usr/bin/qpick_run ./usr/share/man/man1/kiv.1.gz \
        ./usr/share/man/man1/qpick.1.gz ./usr/share/man/man1/qpick_run.1.gz \
        ./usr/share/xsessions/kiv.desktop ./usr/share/doc/kiv/copyright \
        ./usr/share/doc/kiv/changelog.gz ./usr/share/doc/kiv/README; do
        grep -qx -- "$want" <<<"$files" || fail "$f lacks $want"
    done
    # The copyright file carries LICENSE's copyright line and text, word for word.
    copyright=$(dpkg-deb --fsys-tarfile "$f" | tar -xO ./usr/share/doc/kiv/copyright)
    licence=$(awk '/^License: Expat$/ { n++; next } n == 2' <<<"$copyright" |
        sed 's/^ //; s/^\.$//')
    [ "$licence" = "$(sed -n '/^Permission/,$p' LICENSE)" ] ||
        fail "the licence text of $f's copyright file is not LICENSE's"
    grep -qx "Copyright: $(sed -n 's/^Copyright (c) //p' LICENSE)" <<<"$copyright" ||
        fail "the copyright line of $f's copyright file is not LICENSE's"
    dpkg-deb --fsys-tarfile "$f" | tar -xO ./usr/share/doc/kiv/changelog.gz | gzip -dc |
        grep -q qpick || fail "the changelog of $f does not mention the launcher"
    # The users' README points at nothing in the source tree (no Markdown links).
    if dpkg-deb --fsys-tarfile "$f" | tar -xO ./usr/share/doc/kiv/README | grep -q '\]('; then
        fail "the README of $f links into the source tree"
    fi
done

repro=$(mktemp -d /tmp/kiv-repro.XXXXXX)
scratch+=("$repro")
copytree "$repro"
find "$repro/kiv" -exec touch -h -d '2001-02-03 04:05:06' {} +
(
    cd "$repro/kiv"
    umask 077
    env -u KIV_PACKAGE_BUILD KIV_PACKAGE_DIR="$repro/out" scripts/package.sh --arch "$native,armhf" --no-lintian >/dev/null
)
for f in "$deb" "$armdeb"; do
    if ! cmp -s "$f" "$repro/out/${f##*/}"; then
        diff <(dpkg-deb -c "$f") <(dpkg-deb -c "$repro/out/${f##*/}") >&2 || true
        fail "${f##*/} built again is not the same (see $repro/out)"
    fi
done
say "both packages are the same bytes when built again elsewhere, later, with other dates"

if [ "$(id -u)" != 0 ]; then
    say "not root: the install checks are skipped"
    exit 0
fi
if dpkg-query -W -f='${Status}' kiv 2>/dev/null | grep -q 'ok installed' && [ "${CI:-}" != true ]; then
    say "kiv is installed here: the install checks, which would replace it, are skipped"
    exit 0
fi
export DEBIAN_FRONTEND=noninteractive
apt=(apt-get -y -qq -o Dpkg::Use-Pty=0 -o DPkg::Lock::Timeout=600)
dpkg --purge kiv >/dev/null 2>&1 || true

# --- the installed package -------------------------------------------------------------------

isalternative() { update-alternatives --list x-window-manager 2>/dev/null | grep -qx /usr/bin/kiv; }
installedversion() { dpkg-query -W -f='${Version}' kiv 2>/dev/null; }

"${apt[@]}" install --no-remove "$deb" >/dev/null
status=0
err=$(/usr/bin/kiv -v 2>&1 >/dev/null) || status=$?
[ "$err" = "kiv-$version" ] && [ "$status" = 1 ] ||
    fail "installed kiv -v answered '$err' with status $status"
isalternative || fail "kiv is not an x-window-manager alternative"
update-alternatives --query x-window-manager | grep -A3 '^Alternative: /usr/bin/kiv$' |
    grep -q '^ x-window-manager.1.gz /usr/share/man/man1/kiv.1.gz$' ||
    fail "the alternative's manual page is not kiv(1)"
for page in kiv qpick qpick_run; do
    [ "$(man -w $page 2>/dev/null)" = /usr/share/man/man1/$page.1.gz ] || fail "man cannot find $page(1)"
done
status=0
got=$(/usr/bin/qpick -v 2>&1) || status=$?
[ "$got" = "qpick-$version" ] && [ "$status" = 0 ] ||
    fail "installed qpick -v answered '$got' with status $status"
# The launcher runs the installed menu, found on PATH (without a display it says so).
status=0
got=$(env -u DISPLAY PATH=/usr/bin:/bin /usr/bin/qpick_run 2>&1) || status=$?
[ "$got" = "qpick: cannot open display" ] && [ "$status" = 0 ] ||
    fail "installed qpick_run without a display answered '$got' with status $status"
say "$deb installs and answers kiv-$version and qpick-$version"

# The maintainer scripts as dpkg calls them (Debian policy, chapter 6): each path that withdraws
# the alternative, and each that undoes that and must bring it back.
postinst=/var/lib/dpkg/info/kiv.postinst
prerm=/var/lib/dpkg/info/kiv.prerm
# step SCRIPT ARGS... WANT: runs a maintainer script, then checks the alternative (yes/no).
step() {
    local want=${*: -1} args=("${@:1:$#-1}")
    "${args[@]}" >/dev/null || fail "${args[*]##*/} failed"
    if isalternative; then
        [ "$want" = yes ] || fail "the alternative is left after ${args[*]##*/}"
    else
        [ "$want" = no ] || fail "no alternative after ${args[*]##*/}"
    fi
}
step "$prerm" upgrade "$version" yes
step "$prerm" failed-upgrade "$version" yes
step "$prerm" remove no
step "$postinst" abort-remove yes
step "$prerm" deconfigure in-favour other 1.0 removing kiv "$version" no
step "$postinst" abort-deconfigure in-favour other 1.0 removing kiv "$version" yes
update-alternatives --remove x-window-manager /usr/bin/kiv >/dev/null 2>&1
step "$postinst" abort-upgrade "$version" yes
step "$postinst" configure "$version" yes
for script in "$postinst" "$prerm"; do
    if "$script" bogus >/dev/null 2>&1; then fail "${script##*/} accepts an unknown argument"; fi
done
say "the maintainer scripts keep the alternative on every path"

# --- the configuration loop --------------------------------------------------------------------

# startserver and waitfor
source scripts/xserver.sh
startxvfb() { startserver /dev/null Xvfb -nolisten tcp -noreset -screen 0 1280x800x24; }
kivready() { xprop -display "$1" -root _NET_SUPPORTED | grep -q _NET_CLIENT_LIST; }
firstclient() { xprop -display "$1" -root _NET_CLIENT_LIST | grep -o '0x[0-9a-f]*' | head -n1; }
hasclient() { [ -n "$(firstclient "$1")" ]; }

# borderof: runs the installed kiv with an xterm on a display of its own and sets $border to
# the border width kiv gives the terminal; kiv quits through its key binding.
borderof() {
    local d pid term w server
    startxvfb
    d=$display
    server=${pids[-1]}
    DISPLAY=$d /usr/bin/kiv >/dev/null 2>&1 &
    pid=$!
    pids+=("$pid")
    waitfor 10 kivready "$d" || fail "the installed kiv did not start"
    DISPLAY=$d xterm 2>/dev/null &
    term=$!
    pids+=("$term")
    waitfor 20 hasclient "$d" || fail "kiv managed no xterm"
    w=$(firstclient "$d")
    # kiv sends a new window's place and border before it maps it
    waitfor 10 sh -c "xwininfo -display $d -id $w | grep -q IsViewable" ||
        fail "kiv did not map the xterm"
    border=$(xwininfo -display "$d" -id "$w" | sed -n 's/^ *Border width: //p')
    DISPLAY=$d xdotool key --clearmodifiers alt+shift+q
    waitfor 10 sh -c "! kill -0 $pid" || fail "the installed kiv did not quit"
    kill "$term" "$server" 2>/dev/null || true
}

borderof
[ "$border" = 0 ] || fail "the released kiv does not give windows a border of 0"

# --- Debian's Xsession -------------------------------------------------------------------------

# The check window names kiv -w, however Xsession started it (through ssh-agent, say).
kivwmcheck() {
    local w
    w=$(xprop -display "$1" -root _NET_SUPPORTING_WM_CHECK | grep -o '0x[0-9a-f]*') &&
        xprop -display "$1" -id "$w" _NET_WM_NAME | grep -q '"kiv"'
}
# xsession HOME ARGS...: runs /etc/X11/Xsession with ARGS as a display manager does, for a
# user whose home is HOME, and checks that it starts the installed kiv -w, which then quits.
xsession() {
    local home=$1 d pid server
    shift
    startxvfb
    d=$display
    server=${pids[-1]}
    DISPLAY=$d HOME=$home PATH=/usr/bin:/bin /etc/X11/Xsession "$@" >/dev/null 2>&1 &
    pid=$!
    pids+=("$pid")
    waitfor 20 kivwmcheck "$d" || fail "Xsession $* did not start kiv -w (see $home/.xsession-errors)"
    DISPLAY=$d xdotool key --clearmodifiers alt+shift+q
    waitfor 10 sh -c "! kill -0 $pid" || fail "the X session of Xsession $* did not end with kiv"
    kill "$server" 2>/dev/null || true
}
home=$(mktemp -d /tmp/kiv-home.XXXXXX)
scratch+=("$home")
# A display manager names the session entry's command.
session=$(sed -n 's/^Exec=//p' /usr/share/xsessions/kiv.desktop)
xsession "$home" "$session"
# With no session named, a session manager comes before the x-window-manager alternative, and
# ~/.xsession before both: a stand-in session manager that only leaves a mark shows the order.
fakesm=$home/session-manager
printf '#!/bin/sh\ntouch "$HOME/session-manager-ran"\n' >"$fakesm"
chmod +x "$fakesm"
update-alternatives --install /usr/bin/x-session-manager x-session-manager "$fakesm" 1000 >/dev/null
startxvfb
DISPLAY=$display HOME=$home PATH=/usr/bin:/bin /etc/X11/Xsession >/dev/null 2>&1 ||
    fail "Xsession with the stand-in session manager failed"
[ -e "$home/session-manager-ran" ] || fail "Xsession did not start the x-session-manager alternative"
kill "${pids[-1]}" 2>/dev/null || true
rm -f "$home/session-manager-ran"
printf '#!/bin/sh\nexec kiv -w\n' >"$home/.xsession"
chmod +x "$home/.xsession"
xsession "$home"
[ ! -e "$home/session-manager-ran" ] || fail "Xsession started the session manager, not ~/.xsession"
update-alternatives --remove x-session-manager "$fakesm" >/dev/null
fakesm=
say "Debian's Xsession starts the installed kiv from the session entry and from ~/.xsession"

# The kiv of the release runs while it is replaced.
startxvfb
old_display=$display
DISPLAY=$old_display /usr/bin/kiv >/dev/null 2>&1 &
old_kiv=$!
pids+=("$old_kiv")
waitfor 10 kivready "$old_display" || fail "the installed kiv did not start"

loop=$(mktemp -d /tmp/kiv-config.XXXXXX)
scratch+=("$loop")
copytree "$loop"
sed -i 's/borderpx = 0;/borderpx = 3;/; s/keepstate = 0;/keepstate = 1;/' "$loop/kiv/src/config.h"
grep -q 'borderpx = 3;' "$loop/kiv/src/config.h" || fail "cannot change borderpx in config.h"
grep -q 'keepstate = 1;' "$loop/kiv/src/config.h" || fail "cannot turn keepstate on in config.h"

# Without root: it builds, says how to install, exits 0, and installs nothing.
chown -R nobody:nogroup "$loop"
status=0
said=$(cd "$loop/kiv" && setpriv --reuid=nobody --regid=nogroup --clear-groups \
    env -u KIV_PACKAGE_DIR -u KIV_PACKAGE_BUILD HOME="$loop" scripts/install.sh 2>&1) || status=$?
[ "$status" = 0 ] || fail "scripts/install.sh without root exited with $status: $said"
grep -qE "^  sudo apt install $loop/kiv/out/kiv_${version}\\+local[0-9]{14}_$native\\.deb\$" <<<"$said" ||
    fail "scripts/install.sh without root did not print the command to install: $said"
grep -qE "^  su -c 'apt install $loop/kiv/out/kiv_${version}\\+local[0-9]{14}_$native\\.deb'\$" <<<"$said" ||
    fail "scripts/install.sh without root did not print the su command to install: $said"
[ "$(installedversion)" = "$version" ] || fail "scripts/install.sh without root changed the package"
grep -q "press Mod1+Shift+r" <<<"$said" || fail "scripts/install.sh with keepstate on does not say to restart: $said"

# As root it installs over the release, while the release's kiv runs.
(cd "$loop/kiv" && unset KIV_PACKAGE_DIR KIV_PACKAGE_BUILD && scripts/install.sh >/dev/null) || fail "scripts/install.sh as root failed"
new=$(installedversion)
[[ "$new" =~ ^$version\+local[0-9]{14}$ ]] || fail "scripts/install.sh installed version '$new'"
dpkg --compare-versions "$new" gt "$version" || fail "$new does not order after $version"
isalternative || fail "the upgrade lost the x-window-manager alternative"
kill -0 "$old_kiv" 2>/dev/null || fail "the running kiv did not survive the upgrade"
[[ "$(readlink "/proc/$old_kiv/exe")" == *"(deleted)" ]] ||
    fail "the running kiv's program was not replaced"
borderof
[ "$border" = 3 ] || fail "the installed kiv is not the one built from the changed config.h"
DISPLAY=$old_display xdotool key --clearmodifiers alt+shift+q
waitfor 10 sh -c "! kill -0 $old_kiv" || fail "the kiv of the release did not quit"
status=0
wait "$old_kiv" || status=$?
[ "$status" = 0 ] || fail "the kiv of the release quit with status $status"

# Once more: a later local build orders after the earlier one (the version counts seconds,
# and the install before took more than one).
(cd "$loop/kiv" && unset KIV_PACKAGE_DIR KIV_PACKAGE_BUILD && scripts/install.sh >/dev/null) || fail "scripts/install.sh failed the second time"
dpkg --compare-versions "$(installedversion)" gt "$new" ||
    fail "the second local build $(installedversion) does not order after $new"
say "scripts/install.sh installs a changed config.h over the release ($version -> $new) and over itself"

# And back: --release installs this tree's release build over the newer local one.
(cd "$loop/kiv" && unset KIV_PACKAGE_DIR KIV_PACKAGE_BUILD && scripts/install.sh --release >/dev/null) ||
    fail "scripts/install.sh --release failed"
[ "$(installedversion)" = "$version" ] || fail "scripts/install.sh --release installed $(installedversion)"
isalternative || fail "going back to the release lost the x-window-manager alternative"
say "scripts/install.sh --release goes back to $version"

# --- removal -----------------------------------------------------------------------------------

"${apt[@]}" remove kiv >/dev/null
for prog in kiv qpick qpick_run; do
    [ ! -e /usr/bin/$prog ] || fail "/usr/bin/$prog is left after apt-get remove"
done
[ ! -e /usr/share/doc/kiv ] || fail "/usr/share/doc/kiv is left after apt-get remove"
! isalternative || fail "the x-window-manager alternative is left after apt-get remove"
# Without configuration files dpkg forgets the package at removal; a purge finds nothing left.
dpkg --purge kiv >/dev/null
if dpkg-query -W -f='${Status}' kiv 2>/dev/null | grep -qv 'not-installed'; then
    fail "dpkg still knows kiv after the purge: $(dpkg-query -W -f='${Status}' kiv)"
fi
say "the package removes and purges without a trace"

# The armhf package: multiarch installs its libraries beside the native ones, qemu-arm runs it.
"${apt[@]}" install --no-remove "$armdeb" >/dev/null
status=0
err=$(qemu-arm /usr/bin/kiv -v 2>&1 >/dev/null) || status=$?
[ "$err" = "kiv-$version" ] && [ "$status" = 1 ] ||
    fail "installed armhf kiv -v answered '$err' with status $status"
status=0
got=$(qemu-arm /usr/bin/qpick -v 2>&1) || status=$?
[ "$got" = "qpick-$version" ] && [ "$status" = 0 ] ||
    fail "installed armhf qpick -v answered '$got' with status $status"
isalternative || fail "the armhf kiv is not an x-window-manager alternative"
dpkg --purge kiv >/dev/null
! isalternative || fail "the x-window-manager alternative is left after purging the armhf kiv"
say "$armdeb installs, answers under qemu-arm, and purges"
