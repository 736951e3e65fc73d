#!/usr/bin/env bash
# The jog link however dro-sim ends. Under a file-size limit of 0 (ulimit -f 0) dro-sim
# still runs and jogs (the link is a socket: nothing to write), is not ended by SIGXFSZ
# when it saves, and leaves nothing behind. Killed together with its watcher, it leaves a
# stale socket: dro-jog says so (not "no jog link"), and the next dro-sim replaces it.
set -u
build=$(cd "$1" && pwd)
src=$2
source "$src/tests/terminal/journey_lib.bash"
link_file=$XDG_RUNTIME_DIR/dro-sim-jog-$dro_link

# A file-size limit of 0 for dro-sim alone.
cat >"$work/limited.sh" <<SCRIPT
#!/bin/sh
ulimit -f 0 || exit 98
exec '$build/dro-sim' "\$@"
SCRIPT
chmod +x "$work/limited.sh"
DRO_PROGRAM=$work/limited.sh open_still_readout
[[ -S $link_file ]] || fail "under ulimit -f 0: no jog link (a socket) at $link_file"
start_jog
jog_keys 1 Right Right
wait_jog "made X +2"
wait_value X 0.0020 E0
keys Escape
wait_for "Read Encoders"
keys q
wait_for "Are you sure you want to exit? y/n"
keys y
# The save fails with a message (the write is refused, EFBIG), and a key goes on.
wait_for "Cannot write ENCODE.CFG"
keys Enter
wait_file status
status=$(cat "$work/status")
[[ $status != 153 ]] || fail "under ulimit -f 0: dro-sim was ended by SIGXFSZ (status 153)"
[[ ! -s $work/encode.cfg ]] || fail "under ulimit -f 0 encode.cfg was written: $(head -c 100 "$work/encode.cfg")"
wait_jog "dro-sim has ended."
[[ ! -e $link_file ]] || fail "under ulimit -f 0: dro-sim left its jog link behind"
tmx kill-session -t dro

# Killed, and its watcher with it: the socket stays, answered by nobody.
open_still_readout
pid=$(cat "$work/pid")
read -r watcher _ <"/proc/$pid/task/$pid/children"
[[ -n ${watcher-} && $(cat "/proc/$watcher/comm") == dro-sim-link ]] ||
    fail "no watcher (dro-sim-link) beside dro-sim $pid: '$watcher'"
# The watcher first: once it has SIGKILL pending it runs no more, whenever dro-sim ends.
kill -KILL "$watcher" "$pid"
wait_file status
[[ $(cat "$work/status") == 137 ]] || fail "dro-sim killed: status $(cat "$work/status"), expected 137"
[[ -S $link_file ]] || fail "the killed dro-sim's socket is not there to test with"
out=$("$build/dro-jog" --link "$dro_link" 2>&1 </dev/null)
[[ $? == 1 ]] || fail "dro-jog on a stale link: status is not 1"
[[ $out == "dro-jog: no dro-sim is running with --link $dro_link: the jog link $link_file is stale, left by a dro-sim that was killed; start it first (it replaces the link)." ]] ||
    fail "dro-jog on a stale link said: $out"
tmx kill-session -t dro

# The next dro-sim takes the link over, and dro-jog reaches it.
open_still_readout
start_jog
jog_keys 1 Up
wait_jog "made X +0 Y +1"
wait_value Y 0.0010 E0
keys Escape
wait_for "Read Encoders"
exit_dro
wait_jog "dro-sim has ended."
[[ ! -e $link_file ]] || fail "dro-sim left its jog link behind"

# The fallback folder of another user, and no home folder of the user's own to go to
# instead: said, with what to do (as root only: run as nobody, whose /tmp/dro-65534 is
# made by root here when nobody has one; made and tested at once, so a run of this test
# beside it leaves the folder alone).
if [[ $(id -u) == 0 ]] && command -v setpriv >/dev/null && mkdir -m 0700 /tmp/dro-65534 2>/dev/null; then
    as_nobody() { env -u XDG_RUNTIME_DIR setpriv --reuid=65534 --regid=65534 --clear-groups "$@" </dev/null 2>&1; }
    expected="the jog link's folder /tmp/dro-65534 belongs to another user (uid 0); set XDG_RUNTIME_DIR to a folder of yours with mode 0700"
    out=$(as_nobody "$build/dro-sim" --motion still)
    status=$?
    out_jog=$(as_nobody "$build/dro-jog")
    status_jog=$?
    rmdir /tmp/dro-65534
    # The home folder named by HOME (root's here) is no place for nobody's link either.
    [[ $status == 1 && $out == "dro-sim: $expected; nor can it be $HOME/.dro-sim ("*")" ]] ||
        fail "dro-sim, another user's folder: status $status, said: $out"
    [[ $status_jog == 1 && $out_jog == "dro-jog: $expected; nor can it be $HOME/.dro-sim ("*")" ]] ||
        fail "dro-jog, another user's folder: status $status_jog, said: $out_jog"
else
    echo "skipped: another user's /tmp/dro-UID (needs root, setpriv, and no /tmp/dro-65534)"
fi
echo "ok"
