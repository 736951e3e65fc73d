#!/usr/bin/env bash
# Every signal whose default action ends the process, sent to dro-sim while its screen is up:
# the terminal is given back (tty modes as before, alternate screen left, cursor shown), the
# process ends by that very signal, and encode.cfg is left as it was. Also: a CPU limit met
# at the readout, two interrupt characters in one burst, and a stop from outside followed
# by a continue after the shell has put the terminal back to its own modes.
set -u
build=$(cd "$1" && pwd)
src=$2
source "$src/tests/terminal/journey_lib.bash"

[[ -x $build/terminal_crash_probe ]] || { echo "no terminal_crash_probe in $build"; exit 1; }

default_cfg | sed 's/^888$/632/' >"$work/original.cfg"

# $1: what happened, $2: the signals it may have ended by
check_ended_by() {
    local what=$1 ended
    shift
    wait_file ended
    ended=$(cat "$work/ended")
    local ok=
    for sig in "$@"; do [[ $ended == "signal $sig" ]] && ok=1; done
    [[ -n $ok ]] || fail "$what: ended with '$ended', expected by signal $*"
    check_terminal_restored
    [[ $(pane '#{alternate_on}') == 0 ]] || fail "$what: the alternate screen is still on"
    [[ $(pane '#{cursor_flag}') == 1 ]] || fail "$what: the cursor is still hidden"
    cmp -s "$work/encode.cfg" "$work/original.cfg" || fail "$what: encode.cfg changed"
}

start_at_menu() {
    cp "$work/original.cfg" "$work/encode.cfg"
    tmx kill-server 2>/dev/null || true
    start_dro 80 25 --motion still "$@"
    wait_for "Read Encoders"
    wait_file pid
    [[ $(pane '#{alternate_on}') == 1 ]] || fail "the screen is not on the alternate screen"
}

# The table: every such signal by name, then the real-time ones by number. SIGXFSZ is not
# among them: dro-sim ignores it, and meets a file size limit at the write (it is sent to
# the crash probe below instead).
signals=(HUP INT QUIT ILL TRAP ABRT BUS FPE USR1 SEGV USR2 PIPE ALRM TERM XCPU VTALRM PROF IO PWR SYS)
kill -l STKFLT >/dev/null 2>&1 && signals+=(STKFLT)
for ((n = $(kill -l RTMIN); n <= $(kill -l RTMAX); n++)); do signals+=("$n"); done
for sig in "${signals[@]}"; do
    num=$sig
    [[ $sig == [0-9]* ]] || num=$(kill -l "$sig")
    start_at_menu
    kill -s "$sig" "$(cat "$work/pid")" || fail "cannot send SIG$sig"
    check_ended_by "SIG$sig" "$num"
done

# The terminal's own code, where nothing ignores a file size limit.
tmx kill-server 2>/dev/null || true
DRO_PROGRAM=$build/terminal_crash_probe start_dro 80 25 segv
wait_for "crash probe: press a key to crash"
wait_file pid
kill -s XFSZ "$(cat "$work/pid")" || fail "cannot send SIGXFSZ"
check_ended_by "SIGXFSZ to the crash probe" "$(kill -l XFSZ)"

# A CPU time limit met at the readout: the kernel sends SIGXCPU.
cat >"$work/limited.sh" <<SCRIPT
#!/bin/sh
ulimit -St 2
exec "$build/dro-sim" "\$@"
SCRIPT
chmod +x "$work/limited.sh"
cp "$work/original.cfg" "$work/encode.cfg"
tmx kill-server 2>/dev/null || true
DRO_PROGRAM=$work/limited.sh start_dro 80 25 --motion demo
wait_for "Read Encoders"
keys r
check_ended_by "a CPU limit at the readout" "$(kill -l XCPU)"

# Ctrl+C and Ctrl+\ in one burst: whichever ends the program, it is by a signal, with the
# screen given back.
for i in 1 2 3 4 5; do
    start_at_menu
    keys C-c 'C-\'
    check_ended_by "Ctrl+C Ctrl+\\ ($i)" "$(kill -l INT)" "$(kill -l QUIT)"
done

# Stopped from outside, the terminal put back to the shell's modes and drawn over, then
# continued: the program takes its modes again and redraws, and single keys work at once.
start_at_menu
tty=$(pane '#{pane_tty}')
kill -STOP "$(cat "$work/pid")" || fail "cannot stop dro-sim"
wait_stopped "$(cat "$work/pid")"
stty -F "$tty" sane
printf '\033[H\033[2J[1]+  Stopped                 dro-sim\n' >"$tty"
[[ $(screen) != *"Read Encoders"* ]] || fail "the screen was not drawn over"
kill -CONT "$(cat "$work/pid")" || fail "cannot continue dro-sim"
wait_for "DIGITAL READOUT  Quadrature encoder reader" "Read Encoders"
modes=$(stty -F "$tty" -a)
[[ $modes == *"-icanon"* && $modes == *"-echo "* ]] || fail "the terminal modes were not set again: $modes"
keys r
wait_narrow "Master Mode"
keys Escape
wait_for "Read Encoders"
[[ $(screen) != *'^['* ]] || fail "Esc was echoed"
exit_dro
check_terminal_restored
echo "ok"
