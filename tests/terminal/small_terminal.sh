#!/usr/bin/env bash
# A terminal smaller than 80x25 is first asked to grow (the xterm window-size request), then
# shows what is wrong and how to get 25 rows until it is resized; then the screen is drawn
# again in full. A larger terminal shows the 80- and 40-column screens centred, cell for cell
# as at 80x25.
set -u
build=$(cd "$1" && pwd)
src=$2
source "$src/tests/terminal/journey_lib.bash"

# $1 at 80x25 and $2 at $3 x $4: each row of the first, moved down and right by half the
# rows and columns to spare, is that row of the second.
check_centred() {
    local -a small big
    local top=$(((${4} - 25) / 2)) left pad i
    left=$(((${3} - 80) / 2))
    printf -v pad '%*s' "$left" ''
    mapfile -t small <<<"$1"
    mapfile -t big <<<"$2"
    for ((i = 0; i < top; ++i)); do
        [[ -z ${big[i]// /} ]] || fail "row $((i + 1)) above the centred screen is not blank: ${big[i]}"
    done
    for ((i = 0; i < 25; ++i)); do
        local want=${small[i]:-}
        [[ -n $want ]] && want=$pad$want
        [[ ${big[top + i]:-} == "$want" ]] ||
            fail "row $((i + 1)) not centred at $3x$4: '${big[top + i]:-}', expected '$want'"
    done
}

# Waits until row $1 (from 1) shows $2: after a resize, the screen drawn at its new place.
wait_row() {
    local deadline=$((SECONDS + timeout_s))
    while ((SECONDS < deadline)); do
        [[ $(screen | sed -n "${1}p") == *"$2"* ]] && return 0
        sleep 0.1
    done
    fail "timed out waiting for '$2' on row $1"
}

start_dro 60 20 --motion still
wait_for "Press any key to continue..."
tmx pipe-pane -o -t dro "cat >>'$work/output'"
keys Enter
wait_for "Terminal too small: need 80 x 25, have 60 x 20." "enlarge the window." "To get 25 rows"
grep -q $'\e\\[8;25;80t' "$work/output" || fail "the terminal was not asked to grow to 80x25"
tmx resize-window -t dro -x 100 -y 30
wait_row 3 "DIGITAL READOUT  Quadrature encoder reader"
wait_for "Read Encoders" "Esc to Quit"
menu_large=$(screen)
keys r
wait_row 4 "Ｍａｓｔｅｒ  Ｍｏｄｅ"
wait_narrow "X 0.0000"
readout_large=$(screen)
keys Escape
wait_for "Read Encoders"
tmx resize-window -t dro -x 79 -y 25
wait_for "Terminal too small: need 80 x 25, have 79 x 25."
# Keys typed blind are dropped: this q must not open the exit question.
keys q
[[ $(screen) != *"Read Encoders"* ]] || fail "the menu is still shown on a small terminal"
tmx resize-window -t dro -x 80 -y 25
wait_row 1 "DIGITAL READOUT  Quadrature encoder reader"
wait_for "Read Encoders" "About" "IRQ OFF" "Esc to Quit"
[[ $(screen) != *"Terminal too small"* ]] || fail "the message stayed after the resize"
[[ $(screen) != *"Are you sure"* ]] || fail "a key typed on the small terminal was acted on"
# Every row is back: the frame from the title bar down to the bottom corners.
rows=$(screen | grep -c '║')
((rows == 22)) || fail "the frame has $rows of 22 rows after the resize"
check_centred "$(screen)" "$menu_large" 100 30
keys r
wait_row 2 "Ｍａｓｔｅｒ  Ｍｏｄｅ"
wait_narrow "X 0.0000"
readout=$(screen)
check_centred "$readout" "$readout_large" 100 30
# An odd number of rows and columns to spare: the extra one goes below and to the right.
tmx resize-window -t dro -x 83 -y 28
wait_row 3 "Ｍａｓｔｅｒ  Ｍｏｄｅ"
check_centred "$readout" "$(screen)" 83 28
tmx resize-window -t dro -x 80 -y 25
wait_row 2 "Ｍａｓｔｅｒ  Ｍｏｄｅ"
keys Escape
wait_for "Read Encoders"
exit_dro
check_terminal_restored

# 80x24, where most terminal windows open: asked to grow, then told how, with the fix for the
# terminal it runs in. The program runs inside tmux here; the others are made up by a wrapper
# that sets what they set.
joined() { screen | tr '\n' ' ' | tr -s ' '; }
cat >"$work/as_xterm" <<WRAPPER
#!/bin/sh
unset TMUX STY
XTERM_VERSION='XTerm(379)' exec '$build/dro-sim' "\$@"
WRAPPER
cat >"$work/as_screen" <<WRAPPER
#!/bin/sh
unset TMUX XTERM_VERSION
STY=1234.pts-1.host exec '$build/dro-sim' "\$@"
WRAPPER
cat >"$work/as_other" <<WRAPPER
#!/bin/sh
unset TMUX STY XTERM_VERSION
exec '$build/dro-sim' "\$@"
WRAPPER
chmod +x "$work"/as_*
declare -A fix=(
    [tmux]="inside tmux, whose status line takes one: turn it off (tmux set status off), or make the terminal window 26 rows tall."
    [as_xterm]="start it with xterm -geometry 80x25, or allow the request with xterm -xrm '*allowWindowOps: true'"
    [as_screen]="inside GNU screen: make the terminal window taller"
    [as_other]="or open the terminal at 80x25 (xterm -geometry 80x25, gnome-terminal --geometry=80x25)."
)
for kind in tmux as_xterm as_screen as_other; do
    tmx kill-server 2>/dev/null || true
    rm -f "$work/encode.cfg"  # so the missing-file message holds the screen back
    program=$build/dro-sim
    [[ $kind == tmux ]] || program=$work/$kind
    DRO_PROGRAM=$program start_dro 80 24 --motion still
    wait_for "Press any key to continue..."
    rm -f "$work/output"
    tmx pipe-pane -o -t dro "cat >>'$work/output'"
    keys Enter
    wait_for "Terminal too small: need 80 x 25, have 80 x 24. Please enlarge the window." "To get 25 rows"
    wait_shown_by joined "${fix[$kind]}"
    for other in "${!fix[@]}"; do
        [[ $other == "$kind" || $(joined) != *"${fix[$other]}"* ]] || fail "$kind: the fix for $other is shown too"
    done
    grep -q $'\e\\[8;25;80t' "$work/output" || fail "$kind: the 80x24 terminal was not asked to grow"
    tmx resize-window -t dro -x 80 -y 25
    wait_for "Read Encoders"
done
echo "ok"
