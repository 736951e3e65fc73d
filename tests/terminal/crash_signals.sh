#!/usr/bin/env bash
# A crash while the screen is up (a real fault on the main thread or another one, or a crash
# signal sent from outside) gives the terminal back, alternate screen left, cursor shown, tty
# modes as before, and the process still dies by that signal.
set -u
build=$(cd "$1" && pwd)
src=$2
source "$src/tests/terminal/journey_lib.bash"

[[ -x $build/terminal_crash_probe ]] || { echo "no terminal_crash_probe in $build"; exit 1; }


# $1: what happened (for messages), $2: the status expected
check_crash_restored() {
    wait_file status
    [[ $(cat "$work/status") == "$2" ]] || fail "$1: exit status $(cat "$work/status"), expected $2"
    check_terminal_restored
    [[ $(pane '#{alternate_on}') == 0 ]] || fail "$1: the alternate screen is still on"
    [[ $(pane '#{cursor_flag}') == 1 ]] || fail "$1: the cursor is still hidden"
    [[ $(screen) != *"crash probe"* ]] || fail "$1: the probe's screen is still shown"
}

# The probe's fault, on the main thread and on one of its own.
for run in "segv 11" "bus 7" "fpe 8" "ill 4" "abrt 6" "segv 11 thread" "abrt 6 thread"; do
    read -r how sig where <<<"$run"
    tmx kill-server 2>/dev/null || true
    DRO_PROGRAM=$build/terminal_crash_probe start_dro 80 25 "$how" ${where:-}
    wait_for "crash probe: press a key to crash"
    [[ $(pane '#{alternate_on}') == 1 ]] || fail "$how: the probe's screen is not on the alternate screen"
    keys Enter
    check_crash_restored "$how ${where:-}" $((128 + sig))
done

# dro-sim itself, at the readout, sent a crash signal.
default_cfg >"$work/encode.cfg"
for sig in SEGV ABRT; do
    tmx kill-server 2>/dev/null || true
    start_dro 80 25
    wait_for "Read Encoders"
    keys r
    wait_narrow "Master Mode"
    wait_file pid
    kill -"$sig" "$(cat "$work/pid")" || fail "cannot signal dro-sim"
    check_crash_restored "dro-sim SIG$sig" $((128 + $(kill -l "$sig")))
done
echo "ok"
