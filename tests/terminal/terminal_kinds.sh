#!/usr/bin/env bash
# Terminals that cannot show the screen as elsewhere: a dumb terminal, or one of a type with no
# terminfo entry, is refused with a message naming the cause and the fix (not a blank screen
# that takes keys), before anything else is said on it; the Linux text console, whose fonts
# have the box lines but no fullwidth forms, gets the 40-column screens letter-spaced.
set -u
build=$(cd "$1" && pwd)
src=$2
source "$src/tests/terminal/journey_lib.bash"

default_cfg >"$work/encode.cfg"
# Each is told the cause and the fix.
declare -A said=(
    [dumb]="dro-sim: cannot use the terminal (TERM=dumb): it cannot place the cursor."
    [foo]="dro-sim: cannot use the terminal (TERM=foo): no terminfo entry."
)
declare -A fix=([dumb]="TERM=xterm-256color dro-sim" [foo]="sudo apt-get install ncurses-term")
for term in dumb foo; do
    tmx kill-server 2>/dev/null || true
    DRO_TERM=$term start_dro 80 25
    wait_file status
    [[ $(cat "$work/status") == 1 ]] || fail "TERM=$term: exit status $(cat "$work/status"), expected 1"
    wait_for "${said[$term]}" "${fix[$term]}" "TERM=xterm-256color dro-sim"
    [[ $(screen) != *"Read Encoders"* ]] || fail "TERM=$term: the menu was drawn"
    check_terminal_restored
done

# Without encode.cfg too: the terminal is refused before the message about the file, which
# could only be answered to be refused then.
rm -f "$work/encode.cfg"
tmx kill-server 2>/dev/null || true
DRO_TERM=dumb start_dro 80 25
wait_file status
[[ $(cat "$work/status") == 1 ]] || fail "TERM=dumb without encode.cfg: exit status $(cat "$work/status"), expected 1"
wait_for "dro-sim: cannot use the terminal (TERM=dumb)"
[[ $(screen) != *"ENCODE.CFG"* ]] || fail "TERM=dumb: the missing file was reported first"
[[ ! -e $work/encode.cfg ]] || fail "TERM=dumb: encode.cfg was written"
default_cfg >"$work/encode.cfg"

tmx kill-server 2>/dev/null || true
DRO_TERM=linux start_dro 80 25 --motion still
wait_for "DIGITAL READOUT  Quadrature encoder reader" "║" "Read Encoders"
keys r
wait_for "M a s t e r   M o d e" "X           0 . 0 0 0 0" "M o d e             R o t a r y             E s c"
screen | perl -CS -ne 'exit 1 if /[\x{FF01}-\x{FF5E}]/' || fail "fullwidth forms on the Linux console"
keys Escape
wait_for "Read Encoders"
exit_dro
cmp -s "$work/modes.before" "$work/modes.after" || fail "TERM=linux: terminal modes not restored"
echo "ok"
